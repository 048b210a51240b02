/*
 * Runs the whole pixel sort on an RGBA frame, from the parsed parameters to the finished bytes.
 * Parameters are resolved first, then either a GPU field lane answers for the entire frame, or
 * paths are built, split into intervals, sorted and written back into a packed 32-bit buffer. Two
 * further GPU lanes can pre-sort the intervals; they hand over colours in slots shaped exactly
 * like the run list, and the CPU step processes each run with or without a slot. A lane that
 * declines or fails returns nothing, and the next slower way takes over. Spiral mode wraps all
 * this by reordering the frame before and after.
 */
#include "effects/pixel_sort/pixel_sort.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>
#include <numbers>

#include "effects/dispatch/dispatch_support.h"
#include "effects/color_stops/gradient_lut.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/pixel_sort/antialias.h"
#include "effects/pixel_sort/field_lane.h"
#include "effects/pixel_sort/gpu_trace_gate.h"
#include "effects/pixel_sort/intervals.h"
#include "effects/pixel_sort/sort_run.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/render_progress.h"
#include "gpu/context/gpu_context.h"
#include "gpu/gpu_log.h"
#include "gpu/pixel_sort/pixel_sort_gpu.h"

namespace quorvane::effects {

namespace rt = quorvane::effects::runtime;

namespace {

// Only the existence of the variable counts, whatever its value, unlike `switch_set` below.
bool present(const char* name) { return std::getenv(name) != nullptr; }

// Unrecognised names are not rejected: they share the value 1, just as an unrecognised target
// below gives 0.
uint32_t interval_mode(const std::string& m) {
  if (m == "all") return 0;
  if (m == "random") return 2;
  return 1;
}

uint32_t interval_target(const std::string& t) {
  if (t == "inclusive") return 1;
  if (t == "exclusive") return 2;
  return 0;
}

bool is_percent_either(const std::string& u) { return u == "%" || u == "percent"; }

// Turns the user's lengths into pixels. Percentages refer to the longest first run among the
// paths, so the settings must be computed while the path list still exists: with a longest run of
// 1920, 25 percent is 480 pixels. The result points to `r`, which has to outlive it.
IntervalSettings interval_settings(const PixelSortParameters& r, const SortPathList& paths) {
  IntervalSettings s;
  s.parameters = &r;
  // These two modes get their runs from the ribbon builder, not from the brush, so the brush
  // thickness does not apply to them.
  s.group_size = (r.pathMode == "path" || r.pathMode == "spline") ? 1 : path_thickness(r);
  size_t base = 0;
  for (const auto& entry : paths) {
    if (!entry.empty()) base = std::max(base, entry.front().colours.size());
  }
  const auto b = static_cast<float>(base);
  // With the constant as first argument, max turns NaN into 0 as well as negative lengths.
  s.interval_length = std::max(0.0f, r.intervalLength);
  if (is_percent_either(r.intervalLengthUnit)) s.interval_length = s.interval_length * b / 100.0f;
  s.length_variance = r.intervalLengthVariance;
  // The default differs from the interval length above: here only "px" means pixels and other
  // units are read as percent, while there only the percent names are.
  s.min_length = r.minLength <= 0.0f ? 0.0f : (r.minLengthUnit == "px" ? r.minLength : r.minLength * b / 100.0f);
  s.max_length = r.maxLengthUnit == "px" ? r.maxLength : r.maxLength * b / 100.0f;
  s.mode = interval_mode(r.intervalMode);
  s.trigger_key = static_cast<uint32_t>(parse_sort_key(r.trigger));
  s.target = interval_target(r.target);
  return s;
}

// Puts the sorted colours at their positions, run by run, so a later run overwrites an earlier one
// on a shared pixel. Runs without opacities, or with fewer opacities than colours, are written
// opaque from there on.
void write_back(std::vector<uint32_t>& buffer, const std::vector<std::vector<SortRun>>& runs, uint32_t width,
                bool only_sorted) {
  bool partial = false;
  for (const auto& path : runs) {
    for (const SortRun& r : path) partial = partial || r.partial_opacity;
  }
  std::vector<uint32_t> base_copy;
  if (only_sorted) {
    std::fill(buffer.begin(), buffer.end(), 0u);
  } else if (partial) {
    // Blending needs the colours from before any run was written; otherwise a pixel covered by two
    // runs would mix with the first result. The copy is skipped when no run reports partial
    // opacity.
    base_copy = buffer;
  }
  for (const auto& path : runs) {
    for (const SortRun& r : path) {
      for (size_t j = 0; j < r.colours.size() && j < r.positions.size(); ++j) {
        // Positions are signed and may lie outside the frame, so the index is formed in 64 bits
        // and tested before use.
        const int64_t idx = static_cast<int64_t>(width) * r.positions[j].y + r.positions[j].x;
        if (idx < 0 || static_cast<uint64_t>(idx) >= buffer.size()) continue;
        const uint32_t colour = r.colours[j];
        uint32_t& dst = buffer[static_cast<size_t>(idx)];
        if (!r.opacities || j >= r.opacities->size()) {
          dst = colour;
          continue;
        }
        const float a = (*r.opacities)[j];
        if (a >= 0.999f) {
          dst = colour;
          continue;
        }
        // Written as a negated comparison so that a NaN opacity also leaves the pixel untouched.
        if (!(a > 0.001f)) continue;
        const uint32_t base = only_sorted ? 0u
                              : static_cast<size_t>(idx) < base_copy.size() ? base_copy[static_cast<size_t>(idx)]
                                                                             : dst;
        uint32_t out = 0;
        // All four bytes, alpha included, are mixed alike: base 100 and colour 200 at opacity 0.25
        // give 0.75 × 100 + 0.25 × 200 = 125.
        for (int k = 0; k < 4; ++k) {
          const float bv = static_cast<float>((base >> (8 * k)) & 0xFF);
          const float cv = static_cast<float>((colour >> (8 * k)) & 0xFF);
          const float v = std::clamp(std::round((1.0f - a) * bv + a * cv), 0.0f, 255.0f);
          out |= static_cast<uint32_t>(v) << (8 * k);
        }
        dst = out;
      }
    }
  }
}


bool switch_set(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  // Set only with a value that is valid UTF-8.
  const auto* s = reinterpret_cast<const unsigned char*>(v);
  while (*s != 0) {
    // The leading byte tells how many continuation bytes follow: 0 below 0x80, then 1, 2 or 3 for
    // the bit patterns 110, 1110 and 11110. Anything else, such as a stray continuation byte,
    // makes the value invalid.
    int extra = *s < 0x80 ? 0 : (*s >> 5) == 0x6 ? 1 : (*s >> 4) == 0xE ? 2 : (*s >> 3) == 0x1E ? 3 : -1;
    if (extra < 0) return false;
    ++s;
    for (int k = 0; k < extra; ++k, ++s) {
      // The terminating zero also fails this test, so a sequence cut short ends the check before
      // it can read past the string.
      if ((*s & 0xC0) != 0x80) return false;
    }
  }
  return true;
}

using RunLists = std::vector<std::vector<SortRun>>;
using Slots = std::vector<std::vector<std::optional<std::vector<uint32_t>>>>;

// Prints how many runs fall into each length class, to help judge what the GPU lane would pick up.
// A run of 300 pixels counts in class 5, 256 to 511.
void write_distribution(const RunLists& runs) {
  uint64_t total = 0, pixels = 0;
  uint64_t buckets[8] = {};
  for (const auto& path : runs) {
    for (const SortRun& r : path) {
      const size_t n = r.colours.size();
      ++total;
      pixels += n;
      const int b = n < 16 ? 0 : n < 32 ? 1 : n < 64 ? 2 : n < 128 ? 3 : n < 256 ? 4 : n < 512 ? 5 : n < 1024 ? 6 : 7;
      ++buckets[b];
    }
  }
  std::fprintf(stderr,
               "[quorvane::pixel_sort] interval distrib: total=%llu px=%llu | <16=%llu | 16-31=%llu | 32-63=%llu | "
               "64-127=%llu | 128-255=%llu | 256-511=%llu | 512-1023=%llu | 1024+=%llu\n",
               (unsigned long long)total, (unsigned long long)pixels, (unsigned long long)buckets[0],
               (unsigned long long)buckets[1], (unsigned long long)buckets[2], (unsigned long long)buckets[3],
               (unsigned long long)buckets[4], (unsigned long long)buckets[5], (unsigned long long)buckets[6],
               (unsigned long long)buckets[7]);
}

// The GPU segmented sort of the runs of 256 to 1024 pixels, when they hold at least 65536
// pixels together: their sorted colours, one slot a run (empty for the other runs), or none
// when the lane is not used. `failed` tells that the GPU was asked and failed.
std::optional<Slots> segmented_lane(const RunLists& runs, uint32_t key, int32_t direction, bool& failed) {
  // Cleared first, so that the early returns below read as "not used" and not as a failure.
  failed = false;
  if (switch_set("TROSSENIK_DISABLE_GPU_SORT") || key < 1 || key > 9) return std::nullopt;
  if (!quorvane::gpu::gpu_context_available()) return std::nullopt;
  if (switch_set("TROSSENIK_GPU_SORT_DEBUG")) write_distribution(runs);
  struct Pick {
    uint32_t path, run;
  };
  std::vector<Pick> picks;
  // Pick s owns the entries from offsets[s] up to offsets[s + 1] in the flat arrays. Both lists
  // must therefore grow together.
  std::vector<uint32_t> offsets{0};
  for (uint32_t i = 0; i < runs.size(); ++i) {
    for (uint32_t j = 0; j < runs[i].size(); ++j) {
      const size_t n = runs[i][j].colours.size();
      if (n < 256 || n > quorvane::gpu::kSegmentedSortLimit) continue;
      picks.push_back({i, j});
      offsets.push_back(offsets.back() + static_cast<uint32_t>(n));
    }
  }
  // The total decides whether the dispatch goes ahead: 64 runs of 1024 pixels reach 65536 and go,
  // 63 of them hold 64512 and stay on the CPU.
  if (picks.empty() || offsets.back() < 65536) return std::nullopt;
  std::vector<int32_t> keys(offsets.back());
  std::vector<uint32_t> values(offsets.back());
  // The tasks share the flat arrays without locks, because the ranges of different picks do not
  // overlap.
  rt::parallel_ranges(picks.size(), 64, [&](size_t first, size_t end) {
    for (size_t s = first; s < end; ++s) {
      const SortRun& r = runs[picks[s].path][picks[s].run];
      for (size_t t = 0; t < r.colours.size(); ++t) {
        // Multiplying by the direction of 1 or -1 reverses the order through the key, so the GPU
        // pass itself needs no notion of direction.
        keys[offsets[s] + t] = sort_key_value(key, r.colours[t]) * direction;
        values[offsets[s] + t] = r.colours[t];
      }
    }
  });
  auto sorted = quorvane::gpu::dispatch_segmented_kv_sort(keys, values, offsets);
  if (!sorted) {
    quorvane::gpu::gpu_log(quorvane::gpu::GpuLogLevel::Warn, "quorvane::gpu",
                           "GPU segmented sort unavailable; using CPU stable sort",
                           {{"event", "fallback", true}, {"pipeline", "segmented_sort", true},
                            {"reason", sorted.error(), true}});
    // The caller uses this flag to request stable sorting on the CPU, as the warning announces.
    failed = true;
    return std::nullopt;
  }
  // The slots mirror the run list index for index. Those of runs that were not picked keep no
  // value.
  Slots slots(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) slots[i].resize(runs[i].size());
  for (size_t s = 0; s < picks.size(); ++s) {
    slots[picks[s].path][picks[s].run].emplace(sorted->begin() + offsets[s], sorted->begin() + offsets[s + 1]);
  }
  return slots;
}


// The opt-in lane that orders every run on the GPU: the sorted colours of every run, in
// run-list order, or none when it declines or fails.
std::optional<Slots> phase2_lane(const RunLists& runs, const std::string& path_mode, uint32_t key,
                                 int32_t direction) {
  // Unlike the segmented lane, this one has to be switched on, takes every run whatever its
  // length, and is limited to two path modes.
  if (!switch_set("TROSSENIK_ENABLE_GPU_ITERATIVE")) return std::nullopt;
  if (path_mode != "linear" && path_mode != "perlin") return std::nullopt;
  if (key > 9 || !quorvane::gpu::gpu_context_available()) return std::nullopt;
  struct Pick {
    uint32_t path, run;
  };
  std::vector<Pick> picks;
  std::vector<uint32_t> offsets{0};
  uint64_t total = 0, longest = 0;
  for (uint32_t i = 0; i < runs.size(); ++i) {
    for (uint32_t j = 0; j < runs[i].size(); ++j) {
      const uint64_t n = runs[i][j].colours.size();
      picks.push_back({i, j});
      total += n;
      longest = std::max(longest, n);
      // The cast can wrap for a huge total, but such a total is turned down below before any
      // offset is read.
      offsets.push_back(static_cast<uint32_t>(total));
    }
  }
  Slots slots(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) slots[i].resize(runs[i].size());
  // With nothing to sort, each slot gets an empty result. This also keeps the average below from
  // dividing by zero when there are no runs.
  if (total == 0) {
    for (auto& path : slots) {
      for (auto& slot : path) slot.emplace();
    }
    return slots;
  }
  // Declines when the work is too finely divided: ten runs with 300 pixels together average 30 and
  // are left to the other lanes.
  if (longest < 16 || static_cast<float>(total) / static_cast<float>(picks.size()) < 32.0f) return std::nullopt;
  // A run longer than the iterative sort orders within its pass budget would come back only
  // partly sorted: the lane declines and the CPU sorts.
  if (longest > quorvane::gpu::kIterativeSortLimit || total > UINT32_MAX) return std::nullopt;
  std::vector<int32_t> keys(total, 0);
  std::vector<uint32_t> values(total);
  std::vector<quorvane::gpu::PartnerField> links(total);
  rt::parallel_ranges(picks.size(), 64, [&](size_t first, size_t end) {
    for (size_t s = first; s < end; ++s) {
      const SortRun& r = runs[picks[s].path][picks[s].run];
      const uint32_t at = offsets[s], n = static_cast<uint32_t>(r.colours.size());
      for (uint32_t t = 0; t < n; ++t) {
        keys[at + t] = sort_key_value(key, r.colours[t]) * direction;
        values[at + t] = r.colours[t];
        // Each entry links to its next and previous neighbour within the run, and the ends link to
        // themselves so that runs never exchange pixels. A run of three starting at 100 gets {101,
        // 100, 0}, {102, 100, 1}, {102, 101, 2}, each with a fourth word of 0.
        links[at + t] = {t + 1 < n ? at + t + 1 : at + t, t > 0 ? at + t - 1 : at + t, t, 0};
      }
    }
  });
  // The pass budget is one more than the longest run, up to 4096: a longest run of 1500 gives
  // 1501.
  const auto limit = static_cast<uint32_t>(std::min<uint64_t>(longest + 1, 4096));
  const bool debug = switch_set("TROSSENIK_PHASE2_DEBUG");
  if (debug) {
    std::fprintf(stderr,
                 "[quorvane::phase2] path=%s sort_mode=%u total_pixels=%llu num_intervals=%zu longest_interval=%llu "
                 "max_iter=%u\n",
                 path_mode.c_str(), key, (unsigned long long)total, picks.size(), (unsigned long long)longest, limit);
    uint64_t hist[16] = {};
    for (size_t s = 0; s < picks.size(); ++s) {
      const uint64_t n = offsets[s + 1] - offsets[s];
      // Length 0 is placed by hand, since its logarithm is minus infinity and cannot be converted.
      // A length of 300 has log2 of about 8.2 and falls into bucket 8.
      ++hist[n == 0 ? 0 : std::min<uint32_t>(15, static_cast<uint32_t>(std::floor(std::log2(double(n)))))];
    }
    std::string line = "[quorvane::phase2] interval len histogram (log2 buckets): [";
    for (int b = 0; b < 16; ++b) line += (b ? ", " : "") + std::to_string(hist[b]);
    std::fprintf(stderr, "%s]\n", line.c_str());
  }
  std::expected<std::vector<uint32_t>, std::string> sorted;
  const char* message;
  const char* pipeline;
  // One run above 1024 pixels sends the whole frame to the iterative sort; otherwise the segmented
  // sort takes all runs in one dispatch.
  if (longest >= 1025) {
    if (debug) {
      std::fprintf(stderr, "[quorvane::phase2.gpu] using iterative compare-swap; n=%llu max_iter=%u\n",
                   (unsigned long long)total, limit);
    }
    // The links mark every pixel as taking part: the fourth word 1 enables the swap.
    for (auto& l : links) l[3] = 1;
    sorted = quorvane::gpu::dispatch_iterative_sort(keys, values, links, limit);
    message = "Phase 2 iterative dispatch failed; falling back to CPU + Phase 1";
    pipeline = "pixel_sort_iterative";
  } else {
    if (debug) {
      std::fprintf(stderr, "[quorvane::phase2.gpu] using segmented_kv fast-path; n=%llu segments=%zu\n",
                   (unsigned long long)total, picks.size());
    }
    sorted = quorvane::gpu::dispatch_segmented_kv_sort(keys, values, offsets);
    message = "Phase 2 segmented_kv dispatch failed; falling back to CPU + Phase 1";
    pipeline = "pixel_sort_segmented_kv";
  }
  if (!sorted) {
    quorvane::gpu::gpu_log(quorvane::gpu::GpuLogLevel::Warn, "quorvane::gpu", message,
                           {{"event", "fallback", true}, {"pipeline", pipeline, true}, {"reason", sorted.error(), true}});
    // Returns nothing without a separate failure flag, so the caller goes on to try the segmented
    // lane and then the CPU.
    return std::nullopt;
  }
  for (size_t s = 0; s < picks.size(); ++s) {
    slots[picks[s].path][picks[s].run].emplace(sorted->begin() + offsets[s], sorted->begin() + offsets[s + 1]);
  }
  return slots;
}

}  // namespace

// An explicit order name wins over the `inverse` flag, which counts only when the order is neither
// of the two names.
int32_t pixel_sort_direction(const PixelSortParameters& r) {
  if (r.order == "ascending") return 1;
  if (r.order == "descending") return -1;
  return r.inverse ? -1 : 1;
}

// The first source that yields stops wins: gradient preset, palette preset, the record's own
// stops, then the default. A known palette name therefore hides custom stops.
std::optional<std::array<uint32_t, 256>> pixel_sort_gradient_table(const PixelSortParameters& r) {
  namespace gr = quorvane::effects::gradient;
  if (!r.gradient) return std::nullopt;
  std::vector<gr::GradientStop> stops;
  if (auto preset = gr::gradient_preset_stops(r.palette)) {
    stops = std::move(*preset);
  } else if (auto palette = gr::preset_color_stops(r.palette)) {
    stops = std::move(*palette);
  } else if (!r.stops.empty()) {
    stops = gr::resolve_color_stops(r.stops);
  } else {
    // No stops of its own: black to white.
    stops = {{0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0}};
  }
  gr::GradientLutParams params;
  // One cycle, no offset and no looping, so the stops run across the 256 entries once.
  params.smoothing = 1.0f;
  params.cycles = 1.0f;
  params.offset = 0.0f;
  // Any colour space name other than the two tested here means RGB.
  params.color_space = r.colorSpace == "oklab" ? gr::kSpaceOklab : r.colorSpace == "hsl" ? gr::kSpaceHsl : gr::kSpaceRgb;
  params.loop_mode = gr::kLoopNone;
  return gr::build_gradient_lut(stops, params);
}

// Shortcut past the generators for one-pixel-wide paths along a multiple of 90 degrees. No value
// means the general builder has to be used, not that there are no paths.
std::optional<SortPathList> fast_cardinal_paths(const PixelSortParameters& r, std::span<const uint32_t> pixels) {
  if (present("TROSSENIK_DISABLE_FAST_CARDINAL_PIXEL_SORT")) return std::nullopt;
  // The spiral buffer is sorted along its rows at angle 0, where the generated straight
  // paths are exactly the rows: the row builder gives the same path list.
  const bool spiral_rows = r.pathMode == "linearSpiral" && r.angle == 0.0f;
  if ((r.pathMode != "linear" && !spiral_rows) || r.image_width < 1 || r.image_height < 1) return std::nullopt;
  // Any brush rules out the shortcut, since these builders only make one-pixel-wide runs.
  if (rounded_thickness(r) >= 2) return std::nullopt;
  const auto w = static_cast<uint32_t>(r.image_width), h = static_cast<uint32_t>(r.image_height);
  // The cardinal builders index the pixels without checking, so this test is their precondition.
  if (pixels.size() < static_cast<size_t>(w) * h) return std::nullopt;
  constexpr double two_pi = 2.0 * std::numbers::pi;
  // Applies the same sign change as the general builder and folds the angle into one turn: π/2
  // becomes -π/2, then 3π/2, which selects columns from bottom to top.
  double a = std::fmod(-static_cast<double>(r.angle), two_pi);
  if (a < 0) a += two_pi;
  const double targets[] = {0.0, std::numbers::pi / 2, std::numbers::pi, 3 * std::numbers::pi / 2};
  for (int t = 0; t < 4; ++t) {
    const double d = std::fabs(a - targets[t]);
    // The distance is measured around the circle, so an angle just below a full turn still matches
    // target 0.
    if (std::min(d, two_pi - d) > 0.0001) continue;
    switch (t) {
      case 0:
        return cardinal_paths_rows_forward(w, h, pixels);
      case 1:
        return cardinal_paths_columns_forward(w, h, pixels);
      case 2:
        return cardinal_paths_rows_reverse(w, h, pixels);
      default:
        return cardinal_paths_columns_reverse(w, h, pixels);
    }
  }
  return std::nullopt;
}

// The GPU streamline lane on CPU pixels: upload, sort, antialias on the GPU (on the CPU
// after a failed pass), download. Nothing when the frame does not match its size, no GPU
// context exists or the lane answers nothing.
std::optional<std::vector<uint8_t>> field_lane_output(const PixelSortParameters& r, std::span<const uint32_t> buffer,
                                                      uint32_t width, uint32_t height) {
  if (buffer.size() != uint64_t{width} * height) return std::nullopt;
  auto context = quorvane::gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  const quorvane::gpu::GpuContext& ctx = **context;
  // A byte view of the caller's buffer, not a copy. It serves as upload source, as input to the
  // lane and as the unsorted reference for the CPU antialiasing.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size_bytes());
  const quorvane::gpu::LayerBuffer source = quorvane::gpu::upload_layer_buffer(ctx, bytes);
  auto sorted = run_field_pixel_sort_gpu(r, source, width, height, bytes);
  if (!sorted) return std::nullopt;
  // Percent to 0 to 1, with NaN as 0 because clamp would pass it on. At strength 0 the GPU pass is
  // left out.
  const float strength = std::isnan(r.pathAntialias) ? 0.0f : std::clamp(r.pathAntialias / 100.0f, 0.0f, 1.0f);
  if (strength > 0.0f) {
    auto smoothed = quorvane::gpu::encode_pixel_sort_antialias(source, *sorted, width, height, strength);
    if (smoothed) {
      auto out = quorvane::gpu::download_layer_buffer(ctx, *smoothed, smoothed->size(), width, height);
      if (out) return std::move(*out);
    } else {
      quorvane::gpu::gpu_log(quorvane::gpu::GpuLogLevel::Warn, "quorvane::gpu",
                             "GPU pixel-sort path AA failed; downloading hard-edged sort for CPU fallback",
                             {{"event", "fallback", true}, {"pipeline", "pixel_sort_antialias", true},
                              {"reason", smoothed.error(), true}});
    }
  }
  // Reached without GPU antialiasing, after a failed pass, or when the smoothed frame could not be
  // downloaded. The hard-edged sort is still on the GPU and is fetched instead.
  auto hard = quorvane::gpu::download_layer_buffer(ctx, *sorted, sorted->size(), width, height);
  if (!hard) return std::nullopt;
  return antialias_sorted_paths_cpu(bytes, *hard, width, height, r.pathAntialias);
}

// The CPU and GPU ways share the same prepared input: resolved parameters and a buffer in sorting
// order. In spiral mode that order is the spiral one, and both exits have to undo it.
std::vector<uint8_t> apply_pixel_sort(std::span<const uint8_t> pixels, const PixelSortParameters& p) {
  const int32_t iw = p.image_width, ih = p.image_height;
  const uint32_t width = iw > 0 ? static_cast<uint32_t>(iw) : 0;
  const uint32_t height = ih > 0 ? static_cast<uint32_t>(ih) : 0;
  const bool spiral = p.pathMode == "linearSpiral";
  SpiralPixels spiral_frame;
  std::span<const uint8_t> frame = pixels;
  if (spiral) {
    spiral_frame = linearize_spiral(pixels, width, height);
    // `frame` only views the spiral pixels, so `spiral_frame` must live as long as it does. Its
    // index map is needed again at the end.
    frame = spiral_frame.pixels;
  }
  PixelSortParameters r = resolve_pixel_sort_parameters(p);
  // The angle is cleared after resolving, so that the spiral buffer is sorted along its rows
  // whatever angle was given.
  if (spiral) r.angle = 0.0f;

  // Only whole pixels are taken over; up to three trailing bytes are dropped.
  std::vector<uint32_t> buffer(frame.size() / 4);
  if (!buffer.empty()) std::memcpy(buffer.data(), frame.data(), buffer.size() * 4);
  const auto key = static_cast<uint32_t>(parse_sort_key(r.sortBy));

  if (gpu_trace_enabled(r, key)) {
    if (width < 1 || height < 1) return {};
    // If the lane has no answer, control simply continues with the CPU path below on the unchanged
    // buffer.
    if (auto sorted = field_lane_output(r, buffer, width, height)) {
      if (spiral) return unspiral_pixels(width, height, *sorted, spiral_frame.index_map);
      return std::move(*sorted);
    }
  }

  SortPathList paths;
  {
    const ProgressSubrange scope(0.0f, 0.85f);
    auto fast = fast_cardinal_paths(r, buffer);
    paths = fast ? std::move(*fast) : build_pixel_sort_paths(r, buffer);
  }
  // Has to come before the path list is released, because percentage lengths are measured against
  // its runs.
  const IntervalSettings settings = interval_settings(r, paths);
  std::vector<std::vector<SortRun>> runs(paths.size());
  rt::parallel_ranges(paths.size(), 16, [&](size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) runs[i] = split_run_into_intervals(settings, i, paths[i]);
  });
  // The intervals now hold what is needed, so the paths are freed before sorting to keep the peak
  // memory down.
  paths = SortPathList{};

  {
    const ProgressSubrange scope(0.85f, 1.0f);
    SortContext ctx;
    ctx.parameters = &r;
    ctx.key = key;
    ctx.direction = pixel_sort_direction(r);
    ctx.gradient = pixel_sort_gradient_table(r);
    bool failed = false;
    std::optional<Slots> phase2 = phase2_lane(runs, r.pathMode, key, ctx.direction);
    std::optional<Slots> slots;
    // Tried only when the first lane gave nothing, so at most one of the two slot sets exists.
    if (!phase2) slots = segmented_lane(runs, key, ctx.direction, failed);
    // Set whenever the segmented lane answered or failed, which makes the choice of CPU sort
    // depend on that lane having been asked.
    ctx.stable = slots.has_value() || failed;
    // Flattening path and run numbers lets the tasks divide the runs evenly even when one path
    // holds nearly all of them.
    std::vector<std::pair<uint32_t, uint32_t>> all;
    for (size_t i = 0; i < runs.size(); ++i) {
      for (size_t j = 0; j < runs[i].size(); ++j) all.emplace_back(uint32_t(i), uint32_t(j));
    }
    rt::parallel_ranges(all.size(), 64, [&](size_t first, size_t end) {
      for (size_t k = first; k < end; ++k) {
        auto* slot_a = phase2 ? &(*phase2)[all[k].first][all[k].second] : nullptr;
        auto* slot_b = slots ? &(*slots)[all[k].first][all[k].second] : nullptr;
        // A null pointer tells that the lane did not run. A pointer to a slot without a value
        // tells that it ran but skipped this run.
        process_sort_run(ctx, runs[all[k].first][all[k].second], slot_a, slot_b);
      }
    });
  }
  write_back(buffer, runs, width, p.onlySorted);
  runs.clear();

  std::vector<uint8_t> bytes(buffer.size() * 4);
  if (!buffer.empty()) std::memcpy(bytes.data(), buffer.data(), bytes.size());
  // Must precede the finishing step, which receives the original pixels in image order next to the
  // sorted bytes.
  if (spiral) bytes = unspiral_pixels(width, height, bytes, spiral_frame.index_map);
  return finish_pixel_sort_output(r, pixels, std::move(bytes));
}

// Entry point for one request. Bad parameters and a wrong buffer size come back as error text
// before any sorting starts.
std::expected<CpuArmResult, std::string> run_pixel_sort_arm(const CpuArmCall& call) {
  auto record = parse_pixel_sort_parameters(call.parameters);
  if (!record) return std::unexpected(parameter_error(ParameterError::pixel_sort, std::move(record.error())));
  const DispatchRequest& req = call.request;
  // Widened to 64 bits before multiplying so that large frames do not wrap: 100 × 50 pixels need
  // 20000 bytes.
  const uint64_t expected = static_cast<uint64_t>(req.width) * req.height * 4;
  if (req.pixels.size() != expected) {
    return std::unexpected("Image data size mismatch: expected " + std::to_string(expected) + " bytes (" +
                           std::to_string(req.width) + "x" + std::to_string(req.height) + " RGBA), got " +
                           std::to_string(req.pixels.size()) + " bytes");
  }
  // The frame size is filled in before the lengths are adapted to the render scale, and both must
  // be done before the sort reads the record.
  complete_pixel_sort_parameters(*record, static_cast<int32_t>(req.width), static_cast<int32_t>(req.height));
  pixel_sort_lengths_at_render_scale(*record, req.render_scale);
  return run_pixel_sort_guarded([&]() -> std::expected<CpuArmResult, std::string> {
    return CpuArmResult{CpuFrame{apply_pixel_sort(req.pixels, *record), req.width, req.height}};
  });
}

}  // namespace quorvane::effects
