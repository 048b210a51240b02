// Lenient field readers: any JSON number where a plain integer member would refuse
// fractions or out-of-range values; they round (halves away from zero) and clamp instead
// of failing. Use them with RecordDesc::with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace quorvane::json {

// Longest list read_numeric_list makes from an index-keyed object (indices 0..this-1).
inline constexpr uint64_t numeric_list_max_length = 65536;

// A number gives min(n, 255); a negative integer 0; a float is rounded and clamped.
// Anything else fails with "expected numeric value".
std::expected<uint8_t, std::string> read_lenient_u8(const Value& v);
std::expected<uint32_t, std::string> read_lenient_u32(const Value& v);
std::expected<uint64_t, std::string> read_lenient_int(const Value& v);
// null gives none; any other value as read_lenient_u32.
std::expected<std::optional<uint32_t>, std::string> read_lenient_number_texture(const Value& v);
// A list of f32 where 1.0 stands for a missing entry: null gives the empty list; an array
// one entry per element (null -> 1.0); an object is a sparse list keyed by decimal index
// ("007", "+1"; other keys are skipped). An index at or beyond numeric_list_max_length fails.
std::expected<std::vector<float>, std::string> read_numeric_list(const Value& v);

}  // namespace quorvane::json
