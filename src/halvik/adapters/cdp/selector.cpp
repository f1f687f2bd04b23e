/*
 * Builds selectors of four kinds, renders them as readable text and quotes strings for CSS. Each
 * factory sets the kind and the fields it needs, and among then narrows the result by a CSS
 * selector.
 */
#include "halvik/adapters/cdp/page.h"

#include <string>

#include "halvik/adapters/cdp/page_core.h"

namespace halvik::cdp {

using json::Json;

Selector Selector::css(std::string selector) {
  Selector s;
  s.kind_ = Kind::CSS;
  s.value_ = std::move(selector);
  return s;
}

Selector Selector::text(std::string text, Match match) {
  Selector s;
  s.kind_ = Kind::TEXT_CONTENT;
  s.value_ = std::move(text);
  s.match_ = match;
  return s;
}

Selector Selector::role(std::string role, std::optional<std::string> name, Match name_match) {
  Selector s;
  s.kind_ = Kind::ROLE;
  s.value_ = std::move(role);
  // No name and an empty name differ: describe adds a name part for the latter.
  s.name_ = std::move(name);
  s.match_ = name_match;
  return s;
}

Selector Selector::regex(std::string pattern, std::string flags) {
  Selector s;
  s.kind_ = Kind::REGEX;
  s.value_ = std::move(pattern);
  s.flags_ = std::move(flags);
  return s;
}

// On a temporary the strings are moved instead of copied; the overload below leaves a named
// selector unchanged.
Selector Selector::among(std::string css) && {
  among_ = std::move(css);
  return std::move(*this);
}

Selector Selector::among(std::string css) const& {
  Selector copy = *this;
  copy.among_ = std::move(css);
  return copy;
}

// A "~=" marks a match that is not exact, as in text~="Save". Values are not escaped, so this is
// not meant for parsing back.
std::string Selector::describe() const {
  std::string out;
  switch (kind_) {
    case Kind::CSS:
      return "css=" + value_;
    case Kind::TEXT_CONTENT:
      out = std::string(match_ == Match::EXACT ? "text=" : "text~=") + "\"" + value_ + "\"";
      break;
    case Kind::ROLE:
      out = "role=" + value_;
      if (name_)
        out += std::string("[name") + (match_ == Match::EXACT ? "=" : "~=") + "\"" + *name_ + "\"]";
      return out;
    case Kind::REGEX:
      out = "regex=/" + value_ + "/" + flags_;
      break;
  }
  if (!among_.empty()) out += " among " + among_;
  return out;
}

std::string css_string(std::string_view value) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters.
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      static constexpr char HEX[] = "0123456789abcdef";
      out += '\\';
      if (c >= 0x10) out += HEX[c >> 4];
      out += HEX[c & 0xf];
      // The space ends the escape: a line feed before "b" gives "\a b", where "\ab" would be one
      // character.
      out += ' ';
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace halvik::cdp
