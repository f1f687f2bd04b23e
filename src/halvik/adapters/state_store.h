// The engine's state and the runtime control record, each kept in one JSON file that is never
// lost or silently destroyed: every save keeps the previous text in a ".bak" sibling and
// replaces the file through a temporary sibling and one rename, and a file that cannot be
// parsed is never overwritten.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "halvik/ports/ports.h"
#include "halvik/support/errors.h"
#include "halvik/support/json.h"

namespace halvik::adapters {

// Every failure of the state store. The monitoring loop treats it as fatal, unlike most other
// errors of a cycle, so it must stay distinguishable.
class StateStoreError : public NamedError {
 public:
  using NamedError::NamedError;
  const char* type_name() const noexcept override { return "StateStoreError"; }
};

// Every load reads the file afresh and sees the last save of any other instance on the same
// file. What it keeps is the parsed form of the exact bytes it last read or wrote: a load
// that reads those same bytes again copies it instead of parsing them (the engine loads the
// state several times per card; parsing was most of its cost), and read and update use it
// without even that copy. Safe to use from several threads at once.
//
// File form: one JSON object, UTF-8 without a byte-order mark, two-space indentation,
// non-ASCII characters as they are, a final line end, the platform's line terminator.
// A byte-order mark is not skipped on reading: such a file counts as corrupted.
//
// Leftovers of a crash: a process killed inside a save may leave temporary siblings
// ("." + name + "." + 32 hex digits + ".tmp", of the file or of its backup). The next save on
// the same path removes them. Saves within one process are serialised so that this cleanup
// never removes a temporary file another thread is still writing; the program runs as a
// single instance, so no other process writes these files.
class JsonFileStateStore : public ports::StateStore {
 public:
  explicit JsonFileStateStore(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  // The file name with ".bak" appended.
  std::filesystem::path backup_path() const;

  // The stored object; an empty object when the file does not exist. Throws StateStoreError
  // when the file cannot be read, is not valid UTF-8 JSON, or its root is not an object.
  json::Json load() override;

  // Replaces the whole file with `state` after copying the current text to the backup.
  // Refuses (StateStoreError, nothing written) a state that is not an object, a state holding
  // values that would not read back (non-finite numbers, binary values, invalid UTF-8) and a
  // current file that does not load. Any other file-system failure becomes
  // StateStoreError "Cannot save state file: {path}"; the previous file then stays intact.
  void save(json::Json state) override;

  // As load, without copying the parsed form.
  void read(const std::function<void(const json::Json&)>& reader) override;
  // As load, change, save; the parsed form is handed to `change` instead of copied when no
  // reader holds it.
  void update(const std::function<bool(json::Json&)>& change) override;

 private:
  // The last bytes known to hold a good state and their parsed form. The form is shared with
  // readers and never changed; it is null while an update has taken it.
  struct Known {
    std::mutex mutex;
    std::optional<std::string> bytes;
    std::shared_ptr<json::Json> root;
  };

  struct Stored {
    std::string bytes;
    std::shared_ptr<json::Json> root;  // null unless asked for
  };

  // The file's bytes, checked, and with `want_root` their parsed form; nullopt when there is
  // no file. Bytes that had to be parsed become the known ones.
  std::optional<Stored> read_stored(bool want_root);
  // Replaces the file with `text`, the checked text of `state`, keeping the current file's
  // text as the backup.
  void write(json::Json state, std::string text);

  std::filesystem::path path_;
  std::shared_ptr<Known> known_ = std::make_shared<Known>();
};

}  // namespace halvik::adapters
