#include "halvik/adapters/store_files.h"

#include <cmath>
#include <system_error>

#include "halvik/platform/user_environment.h"
#include "halvik/support/text.h"

namespace halvik::adapters {
namespace fs = std::filesystem;
using json::Json;

bool is_temporary_sibling_name(std::string_view entry_name, std::string_view target_name) {
  constexpr std::size_t HEX_DIGITS = 32;
  constexpr std::string_view SUFFIX = ".tmp";
  if (entry_name.size() != 1 + target_name.size() + 1 + HEX_DIGITS + SUFFIX.size()) return false;
  if (entry_name[0] != '.' || entry_name.substr(1, target_name.size()) != target_name) return false;
  std::string_view rest = entry_name.substr(1 + target_name.size());
  if (rest[0] != '.' || !rest.ends_with(SUFFIX)) return false;
  for (char c : rest.substr(1, HEX_DIGITS))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int remove_stale_temporaries(const fs::path& target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string name = platform::path_to_utf8(target.filename());
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (is_temporary_sibling_name(platform::path_to_utf8(it->path().filename()), name))
      stale.push_back(it->path());
  int removed = 0;
  for (const fs::path& p : stale) {
    std::error_code ignored;
    if (fs::remove(p, ignored)) ++removed;
  }
  return removed;
}

bool json_reads_back(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Json::value_t::string:
      return text::is_valid_utf8(value.get_ref<const std::string&>());
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::array:
      for (const Json& item : value)
        if (!json_reads_back(item)) return false;
      return true;
    case Json::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it)
        if (!text::is_valid_utf8(it.key()) || !json_reads_back(it.value())) return false;
      return true;
    default:
      return true;
  }
}

std::vector<std::string> split_lines(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace halvik::adapters
