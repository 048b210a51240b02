/*
 * Converts parsed JSON values into clamped unsigned integers and float lists, reporting bad input
 * as an error string. The integer readers share one 64-bit core that takes the target's maximum,
 * so their narrowing casts lose nothing. The list reader copies arrays straight through, but turns
 * an object into index and value pairs, sorts them, then fills a dense vector. No state is kept
 * between calls.
 */
#include "json/lenient.h"

#include <algorithm>
#include <cmath>

namespace quorvane::json {

namespace {

std::expected<uint64_t, std::string> lenient(const Value& v, uint64_t max) {
  switch (v.type()) {
    case Value::value_t::number_unsigned:
      return std::min(v.get<uint64_t>(), max);
    case Value::value_t::number_integer: {
      int64_t i = v.get<int64_t>();
      // The sign is tested before the cast: -1 would otherwise wrap to a huge unsigned value and
      // clamp to max instead of 0.
      return i < 0 ? 0 : std::min(static_cast<uint64_t>(i), max);
    }
    case Value::value_t::number_float: {
      double r = std::round(v.get<double>());  // halves away from zero
      // Written as a negation so that NaN gives 0 too, along with zero and negatives.
      if (!(r > 0)) return 0;
      // The bound is 2^64; casting a double that large to uint64_t is undefined, so it must be
      // caught before the cast below.
      if (r >= 18446744073709551616.0) return max;
      return std::min(static_cast<uint64_t>(r), max);
    }
    default:
      return std::unexpected(std::string("expected numeric value"));
  }
}

float as_f32(const Value& v) {
  if (v.is_number_unsigned()) return static_cast<float>(static_cast<double>(v.get<uint64_t>()));
  if (v.is_number_integer()) return static_cast<float>(static_cast<double>(v.get<int64_t>()));
  return static_cast<float>(v.get<double>());
}

// A key that is one or more decimal digits after at most one leading "+", fitting 64 bits.
bool index_key(const std::string& key, uint64_t& out) {
  size_t i = 0;
  if (!key.empty() && key[0] == '+') i = 1;
  if (i == key.size()) return false;
  uint64_t n = 0;
  for (; i < key.size(); ++i) {
    char c = key[i];
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests n * 10 + d against the 64-bit limit without computing it: with n =
    // 1844674407370955161, a digit 5 still fits and a 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  out = n;
  return true;
}

}  // namespace

std::expected<uint8_t, std::string> read_lenient_u8(const Value& v) {
  auto r = lenient(v, 255);
  if (!r) return std::unexpected(r.error());
  return static_cast<uint8_t>(*r);
}
std::expected<uint32_t, std::string> read_lenient_u32(const Value& v) {
  auto r = lenient(v, UINT32_MAX);
  if (!r) return std::unexpected(r.error());
  return static_cast<uint32_t>(*r);
}
std::expected<uint64_t, std::string> read_lenient_int(const Value& v) {
  return lenient(v, UINT64_MAX);
}

std::expected<std::optional<uint32_t>, std::string> read_lenient_number_texture(const Value& v) {
  if (v.is_null()) return std::optional<uint32_t>{};
  auto r = read_lenient_u32(v);
  if (!r) return std::unexpected(r.error());
  return std::optional<uint32_t>(*r);
}

std::expected<std::vector<float>, std::string> read_numeric_list(const Value& v) {
  std::vector<float> out;
  if (v.is_null()) return out;
  if (v.is_array()) {
    out.reserve(v.size());
    for (const auto& e : v) {
      if (e.is_null())
        out.push_back(1.0f);
      else if (e.is_number())
        out.push_back(as_f32(e));
      else
        return std::unexpected(std::string("array element is not a number"));
    }
    return out;
  }
  if (!v.is_object()) return std::unexpected(std::string("expected array or numeric-keyed object"));
  // Keys are visited in byte order; a stable sort by index keeps that order among keys
  // naming the same index, so the last of them wins.
  std::vector<std::pair<uint64_t, float>> pairs;
  for (auto it = v.begin(); it != v.end(); ++it) {
    uint64_t index;
    // Skipped before its value is looked at, so a non-number under such a key is no error.
    if (!index_key(it.key(), index)) continue;
    const Value& e = *it;
    float f;
    if (e.is_null())
      f = 1.0f;
    else if (e.is_number())
      f = as_f32(e);
    else
      return std::unexpected(std::string("object value is not a number"));
    // Checked before anything is sized by the index, since one large key would otherwise set the
    // length of the whole list.
    if (index >= numeric_list_max_length) {
      return std::unexpected("numeric list index " + std::to_string(index) +
                             " is out of range (at most " +
                             std::to_string(numeric_list_max_length - 1) + ")");
    }
    pairs.emplace_back(index, f);
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (pairs.empty()) return out;
  // After the sort the last pair holds the largest index: {"0": 2, "3": 5} gives four entries, 2,
  // 1, 1, 5.
  out.assign(pairs.back().first + 1, 1.0f);
  for (const auto& [i, f] : pairs) out[i] = f;
  return out;
}

}  // namespace quorvane::json
