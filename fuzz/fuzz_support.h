// Shared pieces of the fuzz targets: a private scratch folder in memory-backed storage (the
// readers under test take files), an in-memory state store, and the rule that refusing bad
// input with an exception is the expected outcome while a crash, a leak, undefined behaviour
// or a broken promise of the code is a finding.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "halvik/ports/ports.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"
#include "halvik/support/time.h"

namespace halvik::fuzz {

// One folder per fuzzing process, under /dev/shm when there is one so that the writers'
// flushes to disk cost nothing; removed at exit.
inline const std::filesystem::path& scratch() {
  static const std::filesystem::path folder = [] {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/halvik-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::filesystem::path made(pattern);
    // The data protection keeps its key under the configuration folder: keep it here too.
    ::setenv("XDG_CONFIG_HOME", (made / "config").c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch(), ignored);
    });
    return made;
  }();
  return folder;
}

// A file of the scratch folder holding exactly these bytes.
inline std::filesystem::path file_with(const std::string& name, std::string_view bytes) {
  const std::filesystem::path path = scratch() / name;
  files::write_file_synced(path, bytes);
  return path;
}

// Runs a step; an exception is a refusal of bad input, which is what the step may do.
template <typename Step>
void refusing(Step step) {
  try {
    step();
  } catch (const std::exception&) {
  }
}

// A promise of the code that the input broke: abort, so libFuzzer keeps the input.
inline void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// The engine's state in memory, kept as text so that every load parses afresh.
class MemoryStateStore : public ports::StateStore {
 public:
  explicit MemoryStateStore(std::string text) : text_(std::move(text)) {}
  json::Json load() override { return json::parse(text_, false); }
  void save(json::Json state) override { text_ = json::dump_indented(state); }

 private:
  std::string text_;
};

// A fixed moment, so that runs of the same input behave alike.
inline time::DateTime fixed_now() {
  return *time::parse_iso("2026-03-02T14:30:00+03:00");
}

}  // namespace halvik::fuzz
