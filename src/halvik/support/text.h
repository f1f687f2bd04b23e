// UTF-8 text helpers. Lengths and positions visible to users count code points; the
// Unicode tables come from utf8proc so Cyrillic (and every other script) behaves alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvik::text {

// Decodes UTF-8; invalid sequences decode as U+FFFD so a damaged page never throws here.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view cps);
std::string to_utf8(char32_t cp);
bool is_valid_utf8(std::string_view utf8);

// Number of code points.
std::size_t length(std::string_view utf8);
// Number of UTF-16 code units (what Telegram counts).
std::size_t utf16_length(std::string_view utf8);
// The longest prefix that fits in max_units UTF-16 units, never splitting a character.
std::string cut_utf16(std::string_view utf8, std::size_t max_units);
// The first max_cps code points.
std::string cut_code_points(std::string_view utf8, std::size_t max_cps);

// Unicode white space and the ASCII separators 0x1C-0x1F (includes U+00A0, U+202F, U+2028, ...).
bool is_space(char32_t cp);
bool is_letter(char32_t cp);
bool is_alnum(char32_t cp);
// The value 0-9 of a decimal digit of any script, or -1.
int decimal_digit_value(char32_t cp);

std::string trim(std::string_view utf8);
// Every run of white space becomes one blank; both ends trimmed.
std::string collapse_whitespace(std::string_view utf8);
// Full Unicode lower case (one code point may become several).
std::string lower(std::string_view utf8);
std::string upper(std::string_view utf8);
std::string casefold(std::string_view utf8);
// First letter of every run of letters upper (title) case, the rest lower case.
std::string title_case(std::string_view utf8);

std::string replace_all(std::string_view haystack, std::string_view from, std::string_view to);
std::vector<std::string> split(std::string_view s, std::string_view sep);
// The lines of a stored text: cut at LF, the CR of a line end dropped (also a last line's
// lone CR, half a line end), a leading byte-order mark skipped. A final line end gives no
// extra empty line; a last line without one is kept.
std::vector<std::string> split_lines(std::string_view text);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace halvik::text
