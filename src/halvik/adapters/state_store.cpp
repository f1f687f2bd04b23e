#include "halvik/adapters/state_store.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "halvik/adapters/store_files.h"
#include "halvik/platform/user_environment.h"
#include "halvik/support/files.h"
#include "halvik/support/text.h"

namespace halvik::adapters {
namespace fs = std::filesystem;
using json::Json;

namespace {

struct StoredState {
  std::string bytes;
  Json root;
};

std::string shown(const fs::path& path) {
  return files::path_to_utf8(path);
}

// Saves remove temporary siblings left by a crash; serialising them keeps one thread's cleanup
// away from another thread's replacement that is still under way.
std::mutex& save_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The file's bytes and, with `want_root`, its parsed root; nullopt when there is no file. The
// file is checked either way. Bytes equal to those of `known` take its root without a parse;
// bytes that had to be parsed become the new `known`.
template <typename Known>
std::optional<StoredState> read_state(const fs::path& path, const fs::path& backup, Known& known,
                                      bool want_root) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) {
    if (ec && ec != std::errc::no_such_file_or_directory)
      throw StateStoreError("Cannot read state file: " + shown(path));
    return std::nullopt;
  }
  StoredState state;
  try {
    state.bytes = files::read_file(path);
  } catch (const std::exception&) {
    if (!fs::exists(path, ec) && !ec) return std::nullopt;
    throw StateStoreError("Cannot read state file: " + shown(path));
  }
  {
    std::lock_guard lock(known.mutex);
    if (known.valid && known.bytes == state.bytes) {
      if (want_root) state.root = known.root;
      return state;
    }
  }
  try {
    // Bytes that are not UTF-8 are as damaged as broken syntax: report the file, keep it.
    if (!text::is_valid_utf8(state.bytes)) throw std::invalid_argument("not UTF-8");
    state.root = json::parse(state.bytes, /*allow_bom=*/false);
  } catch (const std::invalid_argument&) {
    std::string hint;
    if (fs::exists(backup, ec)) hint = " Backup is available at " + shown(backup) + ".";
    throw StateStoreError("State file is corrupted: " + shown(path) + "." + hint);
  }
  if (!state.root.is_object())
    throw StateStoreError("State root must be an object: " + shown(path));
  std::lock_guard lock(known.mutex);
  known.valid = true;
  known.bytes = state.bytes;
  if (want_root)
    known.root = state.root;
  else
    known.root = std::move(state.root);
  return state;
}

}  // namespace

JsonFileStateStore::JsonFileStateStore(fs::path path) : path_(std::move(path)) {}

fs::path JsonFileStateStore::backup_path() const {
  fs::path backup = path_;
  backup += ".bak";
  return backup;
}

Json JsonFileStateStore::load() {
  std::optional<StoredState> state = read_state(path_, backup_path(), *parsed_, true);
  return state ? std::move(state->root) : Json::object();
}

void JsonFileStateStore::save(Json state) {
  if (!state.is_object()) throw StateStoreError("State root must be an object");
  std::string text;
  try {
    text = files::with_platform_newlines(json::dump_indented_checked(state) + "\n");
  } catch (const std::exception&) {
    throw StateStoreError("State contains values that cannot be serialized");
  }

  std::lock_guard lock(save_mutex());
  try {
    if (path_.has_parent_path()) files::create_private_directories(path_.parent_path());
    remove_stale_temporaries(path_);
    remove_stale_temporaries(backup_path());
    // A damaged current file stops the save here: it stays for the user to inspect and the
    // backup keeps the last good version.
    if (std::optional<StoredState> current = read_state(path_, backup_path(), *parsed_, false))
      files::write_file_atomic(backup_path(), current->bytes);
    files::write_file_atomic(path_, text);
    std::lock_guard known(parsed_->mutex);
    parsed_->valid = true;
    parsed_->bytes = std::move(text);
    parsed_->root = std::move(state);
  } catch (const StateStoreError&) {
    throw;
  } catch (const std::exception&) {
    throw StateStoreError("Cannot save state file: " + shown(path_));
  }
}

}  // namespace halvik::adapters
