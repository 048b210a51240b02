/*
 * Answers whether a pixel sort may leave the CPU path, by a chain of tests in which the first
 * failure decides. The stack renderer's check parses the settings, turns the channel name into a
 * numeric key and hands both to a gate, by default gpu_trace_enabled. That gate asks for the
 * opt-in switch, then for the GPU context, then tests the record; the text of a refusal goes no
 * further than the debug line. No result is kept here between calls, so a changed environment
 * takes effect at the next one.
 */
#include "effects/pixel_sort/gpu_trace_gate.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "gpu/context/gpu_context.h"

namespace quorvane::effects {

namespace {

// Whether `s` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool valid_utf8(const unsigned char* s) {
  while (*s) {
    unsigned char c = *s;
    int extra;
    uint32_t cp;
    if (c < 0x80) {
      ++s;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    ++s;
    for (int i = 0; i < extra; ++i, ++s) {
      // The terminating NUL is no continuation byte either, so a sequence cut short at the end of
      // the string fails here and the scan does not run past the terminator.
      if ((*s & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (*s & 0x3F);
    }
    // Indexed by the number of continuation bytes: the bytes C0 AF decode to 0x2F, below the 0x80
    // that two bytes must reach, and are refused as overlong.
    static constexpr uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return true;
}

bool switch_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && valid_utf8(reinterpret_cast<const unsigned char*>(v));
}

// Shortest text that reads back to the same f32, never with an exponent.
std::string number_text(float v) {
  // The longest fixed forms of an f32, 39 digits before the point or leading zeros down to about
  // 1e-45, fit in 64 characters; 100.0f comes out as "100".
  std::array<char, 64> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc{}) return std::to_string(v);
  return std::string(buf.data(), end);
}

// NaN is near nothing, so a NaN setting makes the record tests refuse.
bool near(float v, float target) {
  return std::fabs(v - target) <= 0.001f;
}

// Both image modes pass this list; pixel_sort_can_run_resident turns them away before it asks its
// gate.
constexpr std::string_view kFieldModes[] = {"perlin",         "karman",         "topographic",
                                            "flow_obstacle",  "image_gradient", "image_isophote",
                                            "magnetic_dipole"};

}  // namespace

SortKeyCode parse_sort_key(std::string_view name) {
  static constexpr std::pair<std::string_view, SortKeyCode> kNames[] = {
      {"hue", SortKeyCode::hue},         {"saturation", SortKeyCode::saturation},
      {"red", SortKeyCode::red},         {"green", SortKeyCode::green},
      {"blue", SortKeyCode::blue},       {"intensity", SortKeyCode::intensity},
      {"minimum", SortKeyCode::minimum}, {"alpha", SortKeyCode::alpha},
      {"random", SortKeyCode::random},
  };
  for (const auto& [n, code] : kNames) {
    if (n == name) return code;
  }
  return SortKeyCode::brightness;
}

uint32_t gpu_trace_max_iterations() {
  const char* v = std::getenv("TROSSENIK_PIXEL_SORT_GPU_TRACE_MAX_ITER");
  if (v == nullptr || !valid_utf8(reinterpret_cast<const unsigned char*>(v))) return 256;
  std::string_view text(v);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 256;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 256;
    // Computed in 64 bits so that an overflow shows before narrowing: 4294967296 is rejected and
    // gives 256, while 5000 fits and is capped to 4096.
    const uint64_t next = uint64_t{value} * 10 + static_cast<uint32_t>(c - '0');
    if (next > UINT32_MAX) return 256;
    value = static_cast<uint32_t>(next);
  }
  return std::min<uint32_t>(std::max<uint32_t>(value, 2), 4096);
}

bool gpu_trace_lane_available() {
  if (switch_set("TROSSENIK_DISABLE_GPU_TRACE")) return false;
  return gpu::gpu_context_available();
}

std::optional<std::string> gpu_trace_record_refusal(const PixelSortParameters& p,
                                                    uint32_t sort_key) {
  bool field_mode = false;
  for (std::string_view m : kFieldModes) field_mode = field_mode || m == p.pathMode;
  if (!field_mode) return "unsupported path_mode=" + p.pathMode;
  // Among the codes parse_sort_key returns, this refuses random, which is 11.
  if (sort_key >= 10) return "sort_mode=" + std::to_string(sort_key) + " not in 1..=9";
  if (p.continuousStreamlines) {
    return std::string("continuous_streamlines requested (GPU lane can't reproduce it)");
  }
  if (p.intervalMode != "all" && p.intervalMode != "threshold") {
    return "interval_mode=" + p.intervalMode;
  }
  // Strictly within 0.001 of 100, in "%" written exactly so.
  if (p.intervalLengthUnit != "%" || !(std::fabs(p.intervalLength - 100.0f) < 0.001f)) {
    return "interval_length=" + number_text(p.intervalLength) + " " + p.intervalLengthUnit;
  }
  // The negated comparison makes NaN a refusal, as a comparison with NaN is false; the length test
  // above has the same form.
  if (!(std::fabs(p.randomOffset) <= 0.001f)) return "random_offset=" + number_text(p.randomOffset);
  if (p.mirror || p.onlySorted) return std::string("mirror || only_sorted");
  if (!near(p.quantity, 100.0f)) return "quantity=" + number_text(p.quantity);
  bool post_pass = !near(p.smoothing, 0.0f) || !near(p.intervalBlur, 0.0f) ||
                   !near(p.featherStart, 0.0f) || !near(p.featherMid, 0.0f) ||
                   !near(p.featherEnd, 0.0f) || p.feather || p.gradient;
  if (post_pass) return std::string("post-pass set");
  return std::nullopt;
}

bool gpu_trace_enabled(const PixelSortParameters& p, uint32_t sort_key) {
  const bool debug = switch_set("TROSSENIK_PIXEL_SORT_GPU_TRACE_DEBUG");
  auto refuse = [debug](std::string_view detail) {
    if (debug) {
      std::string line = "[gpu_trace_enabled] rejected: " + std::string(detail) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return false;
  };
  // Comes ahead of the availability test, which may build the GPU context, so a process that has
  // not opted in does not pay for one here.
  if (!switch_set("TROSSENIK_ENABLE_GPU_FULL_IMAGE")) {
    return refuse("full-image lane not enabled (opt-in via TROSSENIK_ENABLE_GPU_FULL_IMAGE)");
  }
  if (!gpu_trace_lane_available()) return refuse("gpu streamline construction not enabled");
  if (auto detail = gpu_trace_record_refusal(p, sort_key)) return refuse(*detail);
  if (debug) {
    std::string line = "[gpu_trace_enabled] ENGAGED for path_mode=" + p.pathMode + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return true;
}

bool pixel_sort_can_run_resident(const qj::Value& parameters, PixelSortGate gate) {
  auto record = parse_pixel_sort_parameters(parameters);
  if (!record) return false;
  // Tested ahead of the gate, so a gate named by the caller is not consulted for these modes
  // either.
  if (record->pathMode == "image_gradient" || record->pathMode == "image_isophote") return false;
  return gate(*record, static_cast<uint32_t>(parse_sort_key(record->sortBy)));
}

}  // namespace quorvane::effects
