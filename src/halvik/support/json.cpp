#include "halvik/support/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "halvik/support/numbers.h"
#include "halvik/support/text.h"

namespace halvik::json {
namespace {

// Whether any of the eight bytes in `word` is a control character, a quote or a backslash.
bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t ONES = 0x0101010101010101;
  constexpr std::uint64_t HIGHS = 0x8080808080808080;
  const auto has_zero = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
  const std::uint64_t below_space = (word - ONES * 0x20) & ~word & HIGHS;
  return (below_space | has_zero(word ^ (ONES * '"')) | has_zero(word ^ (ONES * '\\'))) != 0;
}

// The escape of a character that needs one.
void write_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    default: {
      constexpr char HEX[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
}

void write_string(std::string& out, const std::string& s) {
  out.push_back('"');
  // Runs of characters that need no escape go in whole, found eight bytes at a time: the
  // state file is written at every save, and most of it is identifiers and plain text.
  std::size_t plain = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      if (!needs_escape(word)) {
        i += 8;
        continue;
      }
    }
    for (const std::size_t stop = std::min(i + 8, s.size()); i < stop; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.append(s, plain, i - plain);
      plain = i + 1;
      write_escape(out, c);
    }
  }
  out.append(s, plain, s.size() - plain);
  out.push_back('"');
}

enum class Form { INDENTED, LINE, HASHING };

void write(std::string& out, const Json& v, Form form, bool checked, int depth) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      if (checked && !std::isfinite(v.get<double>()))
        throw std::invalid_argument("a number that is not finite does not read back");
      out += numbers::format_shortest(v.get<double>());
      return;
    case Json::value_t::string:
      if (checked && !text::is_valid_utf8(v.get_ref<const std::string&>()))
        throw std::invalid_argument("a text that is not UTF-8 does not read back");
      write_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::binary:
    case Json::value_t::discarded:
      throw std::invalid_argument("value cannot be written as JSON");
    case Json::value_t::array:
    case Json::value_t::object:
      break;
  }
  const bool is_object = v.is_object();
  out.push_back(is_object ? '{' : '[');
  if (v.empty()) {
    out.push_back(is_object ? '}' : ']');
    return;
  }
  const std::string indent = form == Form::INDENTED ? std::string(2 * (depth + 1), ' ') : "";
  const char* item_sep = form == Form::LINE ? ", " : ",";
  const char* key_sep = form == Form::HASHING ? ":" : ": ";
  bool first = true;
  auto begin_item = [&] {
    if (!first) out += item_sep;
    first = false;
    if (form == Form::INDENTED) {
      out.push_back('\n');
      out += indent;
    }
  };
  if (is_object) {
    // Members with their values at hand: looking a key up again costs a pass over the
    // object's members, as they are kept in order.
    std::vector<std::pair<const std::string*, const Json*>> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
    if (form == Form::HASHING)
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (const auto& [key, value] : members) {
      if (checked && !text::is_valid_utf8(*key))
        throw std::invalid_argument("a key that is not UTF-8 does not read back");
      begin_item();
      write_string(out, *key);
      out += key_sep;
      write(out, *value, form, checked, depth + 1);
    }
  } else {
    for (const Json& item : v) {
      begin_item();
      write(out, item, form, checked, depth + 1);
    }
  }
  if (form == Form::INDENTED) {
    out.push_back('\n');
    out += std::string(2 * depth, ' ');
  }
  out.push_back(is_object ? '}' : ']');
}

// Copying and destroying a value recurse once per level, so a deeply nested text could
// exhaust the stack long after parsing; it is refused before anything is built.
void check_nesting(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAXIMUM_DEPTH)
        throw std::invalid_argument("JSON nested deeper than " + std::to_string(MAXIMUM_DEPTH) +
                                    " levels");
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

}  // namespace

std::string dump_indented(const Json& value) {
  std::string out;
  write(out, value, Form::INDENTED, false, 0);
  return out;
}

std::string dump_indented_checked(const Json& value) {
  std::string out;
  write(out, value, Form::INDENTED, true, 0);
  return out;
}

std::string dump_line(const Json& value) {
  std::string out;
  write(out, value, Form::LINE, false, 0);
  return out;
}

std::string dump_line_checked(const Json& value) {
  std::string out;
  write(out, value, Form::LINE, true, 0);
  return out;
}

std::string dump_hashing(const Json& value) {
  std::string out;
  write(out, value, Form::HASHING, false, 0);
  return out;
}

Json parse(std::string_view text, bool allow_bom) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    // The parser itself would skip the mark; files read as plain UTF-8 must refuse it.
    if (!allow_bom) throw std::invalid_argument("Unexpected UTF-8 BOM");
    text.remove_prefix(3);
  }
  check_nesting(text);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // A number beyond the range of a double is the library's out-of-range error, not a
    // parse error; both are damaged input to every reader.
    throw std::invalid_argument(e.what());
  }
}

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    default:
      return !value.empty();
  }
}

std::string to_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "None";
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::number_float: {
      std::string s = numbers::format_shortest(value.get<double>());
      if (s == "NaN") return "nan";
      if (s == "Infinity") return "inf";
      if (s == "-Infinity") return "-inf";
      return s;
    }
    default:
      return dump_line(value);
  }
}

std::string type_name(const Json& value) {
  return value.type_name();
}

}  // namespace halvik::json
