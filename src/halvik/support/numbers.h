// Number forms of the system's texts, byte-exact with C's printf.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvik::numbers {

// printf("%g"): six significant digits, no trailing zeros, exponent from 1e+06.
std::string format_g(double value);
// printf("%.Nf"): rounds the exact binary value, ties to even.
std::string format_fixed(double value, int decimals);
// The value of format_fixed(value, 1) read back: 66.65 -> 66.7, 0.25 -> 0.2.
double round1(double value);
// Shortest text that reads back to the same double, a whole number keeping ".0" and small
// or large ones in exponent form ("1500.0", "1e-05"): the stored files' number form.
std::string format_shortest(double value);
// A whole number in at least `width` characters, zeros put in front of its digits after any
// sign ("%0*lld"): zero_padded(7, 2) == "07", zero_padded(2026, 2) == "2026".
std::string zero_padded(long long value, int width);
// Whole-text decimal parse (surrounding white space allowed); nullopt when not a number.
std::optional<double> parse_double(std::string_view text);

}  // namespace halvik::numbers
