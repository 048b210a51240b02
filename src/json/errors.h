// The reader's error texts, shared by the engine and by hand-written custom readers so
// that both produce the same words.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace quorvane::json {

// Shortest decimal text that reads back to the same value; whole values keep ".0"
// (2 -> "2.0"); very large or small magnitudes use an exponent ("1e300", "1.5e-7").
std::string format_f64(double v);
std::string format_f32(float v);

// Description of a value met: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string found_text(const Value& v);
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_type_of(const Value& found, std::string_view expected);
// "invalid value: {found}, expected {expected}".
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_value_of(const Value& found, std::string_view expected);
// "invalid length {count}, expected {expected}".
std::string invalid_length(size_t count, std::string_view expected);
// "missing field `{key}`", "duplicate field `{key}`".
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);
// "unknown variant `{name}`, expected {names}" ("there are no variants" for none).
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "unknown field `{key}`, expected {names}" ("there are no fields" for none).
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);
// "data did not match any variant of untagged enum {name}".
std::string no_untagged_match(std::string_view name);
// "invalid args `{key}` for command `{command}`: {error}".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view error);

}  // namespace quorvane::json
