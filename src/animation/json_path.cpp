/*
 * Follows a segmented path into a JSON object and writes one value at its end. The walk is
 * recursive and looks one segment ahead: whether the second segment is a channel name, an index or
 * a plain member name decides what the first one must hold. An index consumes two segments at
 * once, a member name one. Colour channels branch off to a writer that edits number arrays or hex
 * strings in place.
 */
#include "animation/json_path.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>

namespace quorvane::animation {

namespace {

std::optional<uint64_t> index_of(std::string_view s) {
  // from_chars takes no leading plus, so it is removed here; "+3" and "03" both give 3, and "+"
  // alone is no index.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits too large for 64 bits are no index, so the path walk treats such a segment as a member
  // name.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<int> channel_of(std::string_view s) {
  if (s == "$red") return 0;
  if (s == "$green") return 1;
  if (s == "$blue") return 2;
  if (s == "$alpha") return 3;
  return std::nullopt;
}

// The channel on the byte scale: alpha times 255, halves away from zero, clamped.
double channel_byte(int channel, double v) {
  // An alpha of 0.5 gives 127.5 and is stored as 128; the other channels are already on the byte
  // scale.
  const double scaled = channel == 3 ? v * 255.0 : v;
  return std::clamp(std::round(scaled), 0.0, 255.0);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void write_channel(qj::Value& object, const std::string& key, int channel, const qj::Value& value) {
  if (!value.is_number()) return;
  const double v = value.get<double>();
  if (!std::isfinite(v)) return;
  auto it = object.find(key);
  if (it == object.end()) return;
  if (it->is_array()) {
    const size_t n = it->size();
    // Alpha written to a three-number colour changes nothing, while a hex string without alpha
    // gains the two digits.
    if ((n == 3 || n == 4) && static_cast<size_t>(channel) < n) {
      // A whole byte, written as an integer: colour records read their channels as bytes
      // and refuse 128.0 where they take 128.
      (*it)[channel] = static_cast<uint64_t>(channel_byte(channel, v));
    }
    return;
  }
  if (it->is_string()) {
    if (auto s = set_hex_color_channel(it->get_ref<const std::string&>(), channel, v)) *it = *s;
  }
}

// The object's index-keyed members as an array of `length` slots (filler 1.0); none when the
// array would exceed the bound.
std::optional<qj::Value> object_to_array(qj::Value& object, uint64_t index) {
  std::map<uint64_t, qj::Value*> kept;  // the last key in text order wins a shared index
  uint64_t largest = index;
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto i = index_of(it.key());
    if (!i) continue;
    // Values are moved out only after every key has passed this check, so a refusal leaves the
    // object as it was.
    if (*i >= kMaxPathArrayLength) return std::nullopt;
    kept[*i] = &it.value();
    largest = std::max(largest, *i);
  }
  qj::Value array(qj::Value::value_t::array);
  // {"0": 5, "2": 7} with index 3 becomes [5, 1.0, 7, 1.0]; members whose keys are no index are
  // dropped.
  array.get_ref<qj::Value::array_t&>().assign(largest + 1, qj::Value(1.0));
  for (auto& [i, v] : kept) array[i] = std::move(*v);
  return array;
}

}  // namespace

std::optional<std::pair<uint64_t, qj::Value>> parse_index_key(std::string key, qj::Value value) {
  auto i = index_of(key);
  if (!i) return std::nullopt;
  return std::pair<uint64_t, qj::Value>{*i, std::move(value)};
}

std::optional<std::string> set_hex_color_channel(const std::string& colour, int channel,
                                                 double value) {
  if (!std::isfinite(value) || colour.empty() || colour.front() != '#') return std::nullopt;
  for (size_t i = 1; i < colour.size(); ++i) {
    if (hex_digit(colour[i]) < 0) return std::nullopt;
  }
  std::string digits;
  if (colour.size() == 4 || colour.size() == 5) {
    // Short forms double each digit: "#f80" is read as ff8800.
    for (size_t i = 1; i < colour.size(); ++i) digits += std::string(2, colour[i]);
  } else if (colour.size() == 7 || colour.size() == 9) {
    digits = colour.substr(1);
  } else {
    return std::nullopt;
  }
  const bool had_alpha = digits.size() == 8;
  int c[4] = {0, 0, 0, 255};
  for (size_t k = 0; k < digits.size() / 2; ++k) {
    c[k] = hex_digit(digits[2 * k]) * 16 + hex_digit(digits[2 * k + 1]);
  }
  // The channel indexes the array unchecked, so callers must pass 0 to 3.
  c[channel] = static_cast<int>(channel_byte(channel, value));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  // Setting alpha 0.5 on "#ff8800" gives "#ff880080"; other channels keep the length class of the
  // input.
  const int count = (channel == 3 || had_alpha) ? 4 : 3;
  for (int k = 0; k < count; ++k) {
    out += kHex[c[k] >> 4];
    out += kHex[c[k] & 15];
  }
  return out;
}

void set_json_path(qj::Value& object, std::span<const std::string> s, qj::Value value) {
  if (s.empty() || !object.is_object()) return;
  if (s.size() == 1) {
    object[s[0]] = std::move(value);
    return;
  }
  // Channel names count only in a path of exactly two segments; in a longer remainder "$red" is an
  // ordinary member name.
  if (s.size() == 2) {
    if (auto channel = channel_of(s[1])) {
      write_channel(object, s[0], *channel, value);
      return;
    }
  }
  if (auto index = index_of(s[1])) {
    const uint64_t i = *index;
    const bool grows_past_bound = i >= kMaxPathArrayLength;  // i + 1 slots would be needed
    auto it = object.find(s[0]);
    if (it == object.end()) {
      if (grows_past_bound && s.size() == 2) return;
      it = object.emplace(s[0], qj::Value::array()).first;
    } else if (it->is_object()) {
      if (grows_past_bound) return;
      auto array = object_to_array(*it, i);
      if (!array) return;
      *it = std::move(*array);
    } else if (!it->is_array()) {
      return;
    }
    qj::Value& array = *it;
    if (s.size() == 2) {
      if (array.size() <= i) {
        // Only growth is bounded: an element that already exists past the bound can still be
        // replaced.
        if (grows_past_bound) return;
        array.get_ref<qj::Value::array_t&>().resize(i + 1, qj::Value(1.0));
      }
      array[i] = std::move(value);
      return;
    }
    // A deeper path never grows the array; it continues only into an element that is already an
    // object.
    if (i < array.size() && array[i].is_object()) {
      set_json_path(array[i], s.subspan(2), std::move(value));
    }
    return;
  }
  auto it = object.find(s[0]);
  if (it == object.end()) it = object.emplace(s[0], qj::Value::object()).first;
  // A member holding null, a number, a string or an array is not replaced by an object; the write
  // is dropped.
  if (it->is_object()) set_json_path(*it, s.subspan(1), std::move(value));
}

}  // namespace quorvane::animation
