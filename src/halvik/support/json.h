// JSON values keep the key order of objects; the writers produce the three exact forms the
// files use (indented, one-line, hashing), byte for byte.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace halvik::json {

using Json = nlohmann::ordered_json;

// Two-space indentation, "key": value, final line feed not included.
std::string dump_indented(const Json& value);
// The same, refusing (std::invalid_argument) what a reader would not take back: a number
// that is not finite, a text or key that is not UTF-8, binary data.
std::string dump_indented_checked(const Json& value);
// {"a": 1, "b": [1, 2]}
std::string dump_line(const Json& value);
// The same, refusing what a reader would not take back, as dump_indented_checked does.
std::string dump_line_checked(const Json& value);
// {"a":1,"b":[1,2]} with object keys sorted by code point.
std::string dump_hashing(const Json& value);

// Deepest nesting of arrays and objects that parse accepts; what the program writes stays a
// few levels deep.
inline constexpr std::size_t MAXIMUM_DEPTH = 256;

// Parses JSON text; a leading UTF-8 byte-order mark is skipped when allow_bom is set.
// Throws std::invalid_argument with the parser's message on malformed input, on a number
// beyond the range of a double and on nesting deeper than MAXIMUM_DEPTH.
Json parse(std::string_view text, bool allow_bom = true);

// Whether a value counts as set: null, false, 0, "", [] and {} do not; everything else does.
bool truthy(const Json& value);
// A value as the stored texts spell it: a string as is, numbers in their shortest form,
// true/false as "True"/"False", null as "None", containers in their one-line form.
std::string to_text(const Json& value);
// The JSON type name of a value, for messages.
std::string type_name(const Json& value);

}  // namespace halvik::json
