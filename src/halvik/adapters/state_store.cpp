#include "halvik/adapters/state_store.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "halvik/adapters/store_files.h"
#include "halvik/support/files.h"
#include "halvik/support/text.h"

namespace halvik::adapters {
namespace fs = std::filesystem;
using json::Json;

namespace {

std::string shown(const fs::path& path) {
  return files::path_to_utf8(path);
}

// Saves remove temporary siblings left by a crash; serialising them keeps one thread's cleanup
// away from another thread's replacement that is still under way.
std::mutex& save_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The file's bytes; nullopt when there is no file.
std::optional<std::string> read_bytes(const fs::path& path) {
  try {
    return files::read_file_if_exists(path);
  } catch (const std::exception&) {
    throw StateStoreError("Cannot read state file: " + shown(path));
  }
}

Json parse_state(const std::string& bytes, const fs::path& path, const fs::path& backup) {
  Json root;
  try {
    // Bytes that are not UTF-8 are as damaged as broken syntax: report the file, keep it.
    if (!text::is_valid_utf8(bytes)) throw std::invalid_argument("not UTF-8");
    root = json::parse(bytes, /*allow_bom=*/false);
  } catch (const std::invalid_argument&) {
    std::string hint;
    std::error_code ec;
    if (fs::exists(backup, ec)) hint = " Backup is available at " + shown(backup) + ".";
    throw StateStoreError("State file is corrupted: " + shown(path) + "." + hint);
  }
  if (!root.is_object()) throw StateStoreError("State root must be an object: " + shown(path));
  return root;
}

std::string state_text(const Json& state) {
  if (!state.is_object()) throw StateStoreError("State root must be an object");
  try {
    return files::with_platform_newlines(json::dump_indented_checked(state) + "\n");
  } catch (const std::exception&) {
    throw StateStoreError("State contains values that cannot be serialized");
  }
}

}  // namespace

JsonFileStateStore::JsonFileStateStore(fs::path path) : path_(std::move(path)) {}

fs::path JsonFileStateStore::backup_path() const {
  fs::path backup = path_;
  backup += ".bak";
  return backup;
}

std::optional<JsonFileStateStore::Stored> JsonFileStateStore::read_stored(bool want_root) {
  std::optional<std::string> bytes = read_bytes(path_);
  if (!bytes) return std::nullopt;
  Stored stored{.bytes = std::move(*bytes), .root = nullptr};
  {
    std::lock_guard lock(known_->mutex);
    if (known_->bytes == stored.bytes && (!want_root || known_->root)) {
      if (want_root) stored.root = known_->root;
      return stored;
    }
  }
  auto root = std::make_shared<Json>(parse_state(stored.bytes, path_, backup_path()));
  std::lock_guard lock(known_->mutex);
  known_->bytes = stored.bytes;
  known_->root = root;
  if (want_root) stored.root = std::move(root);
  return stored;
}

Json JsonFileStateStore::load() {
  std::optional<Stored> stored = read_stored(true);
  return stored ? *stored->root : Json::object();
}

void JsonFileStateStore::read(const std::function<void(const Json&)>& reader) {
  static const Json EMPTY = Json::object();
  const std::optional<Stored> stored = read_stored(true);
  reader(stored ? *stored->root : EMPTY);
}

void JsonFileStateStore::update(const std::function<bool(Json&)>& change) {
  std::optional<Stored> stored = read_stored(true);
  Json state = Json::object();
  if (stored) {
    std::lock_guard lock(known_->mutex);
    // Taken when nobody but this call and the store holds it; the save below puts the new
    // form in its place. Copies are made only under the lock, so the count cannot grow here.
    if (known_->root == stored->root && stored->root.use_count() == 2) {
      known_->root.reset();
      state = std::move(*stored->root);
    } else {
      state = *stored->root;
    }
    stored->root.reset();
  }
  if (!change(state)) {
    // Unchanged: still the parsed form of those bytes, unless another load has replaced it.
    std::lock_guard lock(known_->mutex);
    if (stored && known_->bytes == stored->bytes && !known_->root)
      known_->root = std::make_shared<Json>(std::move(state));
    return;
  }
  std::string text = state_text(state);
  write(std::move(state), std::move(text));
}

void JsonFileStateStore::save(Json state) {
  std::string text = state_text(state);
  write(std::move(state), std::move(text));
}

void JsonFileStateStore::write(Json state, std::string text) {
  std::lock_guard lock(save_mutex());
  try {
    if (path_.has_parent_path()) files::create_private_directories(path_.parent_path());
    remove_stale_temporaries(path_);
    remove_stale_temporaries(backup_path());
    // A damaged current file stops the save here: it stays for the user to inspect and the
    // backup keeps the last good version.
    if (std::optional<Stored> current = read_stored(false))
      files::write_file_atomic(backup_path(), current->bytes);
    files::write_file_atomic(path_, text);
    std::lock_guard known(known_->mutex);
    known_->bytes = std::move(text);
    known_->root = std::make_shared<Json>(std::move(state));
  } catch (const StateStoreError&) {
    throw;
  } catch (const std::exception&) {
    throw StateStoreError("Cannot save state file: " + shown(path_));
  }
}

}  // namespace halvik::adapters
