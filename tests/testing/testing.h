// Helpers shared by the test binaries.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace halvik::testing {

// A fresh directory under the system temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes a file (bytes as given) and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// The repository's top folder (for shipped files such as installer/defaults).
std::filesystem::path source_dir();

}  // namespace halvik::testing
