// File access used by every store: whole-file reads and durable atomic replacement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvik::files {

// A UTF-8 text as a path, and a path as UTF-8 text, the form of every text of the program
// (on Windows the native narrow form is the ANSI code page, which loses a Cyrillic name).
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// Reads the whole file as bytes; throws std::filesystem::filesystem_error on failure.
std::string read_file(const std::filesystem::path& path);

// The file's bytes; nullopt when there is no file (or it vanished while being read). Any other
// failure, such as a folder at the path, throws std::filesystem::filesystem_error.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

// What tells one file from another on its volume, whatever its name: a file replaced through a
// rename gets another identity. The system may hand a freed identity to a later file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The bytes of a file from `offset` to its end, read through one handle, with that handle's
// file identity. An offset at or past the end gives no bytes.
struct FileTail {
  FileIdentity identity;
  std::uint64_t offset = 0;
  std::string bytes;
};

// Reads a file's tail from `offset`; nullopt when the file does not exist. Other failures
// throw std::filesystem::filesystem_error. Reads sharing writing and deletion, so writers that
// append or replace the file meanwhile are not held up.
std::optional<FileTail> read_file_from(const std::filesystem::path& path, std::uint64_t offset);

// "." + name + "." + 32 random hex digits + ".tmp" beside the target.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Writes bytes to a temporary sibling, flushes it to disk, then renames it over the target
// in one step. The temporary file never survives, whether the call succeeds or throws.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// The same replacement without waiting for the disk: for files that a crash may cost, such
// as pictures, which readers can do without. Readers still never see a half-written file.
void write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

// Writes bytes to an exact path (created or truncated) and flushes them to disk.
void write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Appends bytes and forces them to disk before returning.
void append_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Appends bytes without waiting for the disk (log lines, where a crash may cost the last few).
void append_file(const std::filesystem::path& path, std::string_view bytes);

// Every file these writers create can be read by its owner alone (0600), every folder
// create_private_directories makes is the owner's alone (0700): the data hold clients' names
// and orders. On Windows the per-user folders are private already.
void create_private_directories(const std::filesystem::path& path);

// Takes every right of group and others away from an existing folder of this user. A folder
// of another user, or a shared one with the sticky bit (such as /tmp), is left as it is, and
// so is one whose rights cannot be changed.
void restrict_to_owner(const std::filesystem::path& path);

// Replaces target by source in one rename (the replace variant on Windows).
void replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

// The platform's line terminator for text files the program writes.
constexpr std::string_view LINE_TERMINATOR =
#ifdef _WIN32
    "\r\n";
#else
    "\n";
#endif

// The lines, each ended by the platform's terminator (a text file the program writes).
std::string join_lines(const std::vector<std::string>& lines);

// Converts "\n" to the platform terminator. Takes the text so that where the terminator is
// "\n" it comes back without a copy.
std::string with_platform_newlines(std::string text);

}  // namespace halvik::files
