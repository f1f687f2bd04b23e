#include "halvik/support/numbers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "halvik/support/text.h"

namespace halvik::numbers {

// to_chars with a precision writes exactly what printf does in the "C" locale; printf itself
// follows the process locale, which the window switches to Russian ("2500,5").
std::string format_g(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

std::string format_fixed(double value, int decimals) {
  const int precision = decimals < 0 ? 6 : decimals;  // as printf takes a negative one
  std::string buf(330 + static_cast<std::size_t>(precision), '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed,
                           precision);
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  return buf;
}

std::string zero_padded(long long value, int width) {
  char digits[24];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), value);
  (void)ec;  // 24 characters hold any long long
  std::string text(digits, end);
  const std::size_t sign = value < 0 ? 1 : 0;
  if (width > 0 && text.size() < static_cast<std::size_t>(width))
    text.insert(sign, static_cast<std::size_t>(width) - text.size(), '0');
  return text;
}

double round1(double value) {
  const std::string text = format_fixed(value, 1);
  double out = 0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

std::string format_shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci is "[-]d[.ddd]e[+-]XX": split into sign, digits and decimal exponent.
  std::string sign;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    sign = "-";
    pos = 1;
  }
  std::size_t epos = sci.find('e');
  std::string mantissa = sci.substr(pos, epos - pos);
  int exponent = 0;
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exponent);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  const int ndigits = static_cast<int>(digits.size());
  if (exponent < -4 || exponent >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (ndigits > 1) out += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + ebuf;
  }
  if (exponent < 0)
    return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  if (exponent + 1 >= ndigits)
    return sign + digits + std::string(static_cast<std::size_t>(exponent + 1 - ndigits), '0') +
           ".0";
  const auto point = static_cast<std::size_t>(exponent) + 1;
  return sign + digits.substr(0, point) + "." + digits.substr(point);
}

namespace {

// Whether a decimal text too large or too small for a double lies above the range (rather
// than below it): its decimal exponent decides. The text is known to hold a nonzero digit.
bool overflows(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc())
      exponent = std::numeric_limits<long long>::max() / 2;
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_not_of("0.");
  const long long position = first < point ? static_cast<long long>(point - first)
                                           : -static_cast<long long>(first - point);
  return position + exponent > 0;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
  std::string t = text::trim(text);
  if (t.empty()) return std::nullopt;
  // One optional sign, then digits or a point; from_chars alone would take a second sign
  // ("--1") and its own spellings of special values ("nan(1)").
  std::string_view body(t);
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string lowered = text::lower(body);
  if (lowered == "inf" || lowered == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (lowered == "nan") return std::nan("");
  if (body.empty() || (body[0] != '.' && !std::isdigit(static_cast<unsigned char>(body[0]))))
    return std::nullopt;
  std::string cleaned;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // Single underscores may group digits, as in 1_000.
    if (c == '_' && i > 0 && i + 1 < body.size() &&
        std::isdigit(static_cast<unsigned char>(body[i - 1])) &&
        std::isdigit(static_cast<unsigned char>(body[i + 1])))
      continue;
    cleaned += c;
  }
  double value = 0;
  auto res = std::from_chars(cleaned.data(), cleaned.data() + cleaned.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    value = overflows(cleaned) ? HUGE_VAL : 0.0;
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  if (res.ptr != cleaned.data() + cleaned.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace halvik::numbers
