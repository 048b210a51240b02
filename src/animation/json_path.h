// Writing one value into a JSON object by a dot-separated parameter path.
//
// Numeric segments ("3", "+3", "03") index arrays, which grow with the filler 1.0; an object
// met where an array is indexed becomes an array of its index-keyed members. A last segment
// "$red", "$green", "$blue" or "$alpha" after one member name writes one colour channel into
// a colour held as 3 or 4 numbers (the channel byte 0-255, as an integer) or as a hex string.
// A path that cannot be followed writes nothing (containers made on the way stay). No array
// is grown, or made from an object, beyond `kMaxPathArrayLength` elements: such a write
// writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "json/value.h"

namespace quorvane::animation {

namespace qj = quorvane::json;

inline constexpr uint64_t kMaxPathArrayLength = 65536;

// `object` must be a JSON object; `segments` holds at least one segment.
void set_json_path(qj::Value& object, std::span<const std::string> segments, qj::Value value);

// `colour` with channel `channel` (0 red .. 3 alpha) set to `value` (0-255; alpha 0-1),
// written as lower-case "#rrggbb" or "#rrggbbaa"; none for a malformed colour or a value that
// is not finite.
std::optional<std::string> set_hex_color_channel(const std::string& colour, int channel,
                                                 double value);

// The index of an index segment (digits, optionally after one "+", fitting in 64 bits) with
// the value; none otherwise (the value is dropped).
std::optional<std::pair<uint64_t, qj::Value>> parse_index_key(std::string key, qj::Value value);

}  // namespace quorvane::animation
