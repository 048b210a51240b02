/*
 * Turns a path mode into lists of pixel runs to be sorted, and converts frames between row order
 * and spiral order. Geometric modes produce raw position lists, which are first reduced to
 * segments covering each frame pixel once and then become runs, either one to one or through a
 * square brush. Rows and columns can also be built directly, without segments. Where paths cross,
 * a mask local to the call gives the pixel to the earlier path, so the order of the paths is part
 * of the result. No state is kept between calls.
 */
#include "effects/pixel_sort/paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <string_view>

#include "effects/pixel_sort/path_generators.h"
#include "effects/pixel_sort/ribbon.h"
#include "effects/pixel_sort/streamlines.h"
#include "effects/runtime/parallel.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace rt = quorvane::effects::runtime;

// The result is a partition of the frame: each pixel lands in exactly one segment, however the
// paths overlap. In a 3 × 2 frame the single path (0,0), (1,0), (5,0) loses its last position and
// gives offsets 0, 2; the four free pixels then add 3, 4, 5, 6.
SegmentList collect_path_segments(const GeneratedPaths& paths, uint32_t width, uint32_t height) {
  SegmentList out;
  const size_t total = static_cast<size_t>(width) * height;
  if (total == 0) return out;
  std::vector<uint8_t> taken(total, 0);
  out.positions.reserve(total);
  for (const auto& path : paths) {
    const size_t before = out.positions.size();
    for (const PixelPosition& q : path) {
      // Generators may hand over positions beyond the right or bottom edge. They must be dropped
      // before the mask is indexed, because an x past the width would otherwise mark a pixel of
      // the next row.
      if (q.x >= width || q.y >= height) continue;
      uint8_t& t = taken[static_cast<size_t>(q.y) * width + q.x];
      if (t != 0) continue;
      t = 1;
      out.positions.push_back(q);
    }
    // A path whose positions were all taken or outside adds no offset, so no segment from here is
    // empty.
    if (out.positions.size() > before) out.offsets.push_back(static_cast<uint32_t>(out.positions.size()));
  }
  // The leftovers keep the partition complete: without them, pixels that no path reached would be
  // missing from the runs.
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (taken[static_cast<size_t>(y) * width + x] != 0) continue;
      out.positions.push_back({x, y});
      out.offsets.push_back(static_cast<uint32_t>(out.positions.size()));
    }
  }
  return out;
}

// A percentage refers to the shorter side: 5 percent of a 1920 × 1080 frame is 5 × 1080 / 100 = 54
// pixels. With any other unit the value is taken as pixels.
int64_t rounded_thickness(const PixelSortParameters& p) {
  double t = p.intervalThickness;
  if (p.intervalThicknessUnit == "percent" || p.intervalThicknessUnit == "%") {
    t = t * std::min(p.image_width, p.image_height) / 100.0;
  }
  // NaN has to be caught here, since clamp passes it through and converting it to an integer is
  // undefined. The limits of ±9.2e18 lie just inside the int64 range for the same reason.
  if (std::isnan(t)) return 0;
  return static_cast<int64_t>(std::clamp(std::round(t), -9.2e18, 9.2e18));
}

uint32_t path_thickness(const PixelSortParameters& p) {
  const int64_t t = rounded_thickness(p);
  // Zero and negative values also end here, so the conversion to unsigned below sees only 2 to
  // 500.
  if (t < 2) return 1;
  return static_cast<uint32_t>(std::min<int64_t>(t, 500));
}

namespace {

// Reads segment i as the half-open range between two neighbouring offsets. Positions past the end
// of the pixel data are skipped, so a run can be shorter than its segment, or empty.
SortRun segment_run(const SegmentList& segs, uint32_t width, std::span<const uint32_t> pixels, size_t i) {
  SortRun run;
  const uint32_t a = segs.offsets[i], b = segs.offsets[i + 1];
  run.colours.reserve(b - a);
  run.positions.reserve(b - a);
  for (uint32_t k = a; k < b; ++k) {
    const PixelPosition q = segs.positions[k];
    const uint64_t idx = static_cast<uint64_t>(q.y) * width + q.x;
    if (idx >= pixels.size()) continue;
    push_sort_interval(run, pixels[idx], static_cast<int32_t>(q.x), static_cast<int32_t>(q.y), 1.0f);
  }
  return run;
}

}  // namespace

// Without a brush the segments are independent and are built in parallel. With a brush each
// segment depends on what the earlier ones took, so that part has to run in segment order on one
// thread.
SortPathList build_path_intervals(const SegmentList& segs, uint32_t width, uint32_t thickness,
                                  std::span<const uint32_t> pixels) {
  SortPathList out;
  const size_t count = segs.segment_count();
  const size_t total = pixels.size();
  if (thickness < 2) {
    if (count == 0) return out;
    // The list gets its full size before the parallel loop, so that each task writes only its own
    // entries and nothing reallocates.
    out.resize(count);
    rt::parallel_ranges(count, 256, [&](size_t first, size_t end) {
      for (size_t i = first; i < end; ++i) out[i].push_back(segment_run(segs, width, pixels, i));
    });
    return out;
  }
  if (total == 0 || width == 0) return out;
  // Counts complete rows only. Pixels of a partial last row are out of the brush's reach and go to
  // the leftover run, which walks every index up to the total.
  const uint64_t rows = total / width;
  // Half the brush side, rounded down: thickness 4 and thickness 5 both give 2, a square of 5 × 5
  // pixels.
  const int64_t k = thickness / 2;
  std::vector<uint8_t> taken(total, 0);
  const auto is_taken = [&](uint32_t x, uint32_t y) {
    const uint64_t idx = static_cast<uint64_t>(y) * width + x;
    // The bounds come before the mask access, which relies on short-circuit evaluation. A position
    // outside the frame counts as free.
    return x < width && y < rows && idx < total && taken[idx] != 0;
  };
  out.reserve(count + 1);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t a = segs.offsets[i], b = segs.offsets[i + 1];
    const size_t len = b - a;
    SortRun run;
    if (len == 0) {
      // An empty run still takes an entry, so entry i keeps belonging to segment i.
      out.push_back({std::move(run)});
      continue;
    }
    // Crowding is judged on a sample of at most twice the thickness, spread evenly from the first
    // to the last position. With 100 positions and thickness 3, six samples fall on 0, 19, 39, 59,
    // 79 and 99.
    const size_t v = std::min<size_t>(len, 2 * static_cast<size_t>(thickness));
    size_t hits = 0;
    for (size_t j = 0; j < v; ++j) {
      // A single sample needs its own case, because v - 1 would be a division by zero.
      const size_t at = v == 1 ? 0 : j * (len - 1) / (v - 1);
      const PixelPosition q = segs.positions[a + at];
      if (is_taken(q.x, q.y)) ++hits;
    }
    // With two or more samples the segment is given up when at most one of them is free: of six,
    // five hits are enough. A lone sample gives it up when it is taken.
    if (hits > (v >= 2 ? v - 2 : 0)) {
      out.push_back({std::move(run)});
      continue;
    }
    // Visiting each brush square row by row and taking every free pixel gives the same
    // pixels in the same order as tracking covered columns, since taken pixels are skipped.
    for (uint32_t kk = a; kk < b; ++kk) {
      const PixelPosition q = segs.positions[kk];
      // Signed 64-bit arithmetic lets the square reach past the left or top edge: x = 1 with k = 2
      // gives -1, which is raised to 0, where unsigned values would wrap.
      const int64_t x0 = std::max<int64_t>(static_cast<int64_t>(q.x) - k, 0);
      const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(q.x) + k, static_cast<int64_t>(width) - 1);
      for (int64_t y = static_cast<int64_t>(q.y) - k; y <= static_cast<int64_t>(q.y) + k; ++y) {
        if (y < 0 || static_cast<uint64_t>(y) >= rows) continue;
        for (int64_t x = x0; x <= x1; ++x) {
          const uint64_t idx = static_cast<uint64_t>(y) * width + static_cast<uint64_t>(x);
          if (idx >= total || taken[idx] != 0) continue;
          taken[idx] = 1;
          push_sort_interval(run, pixels[idx], static_cast<int32_t>(x), static_cast<int32_t>(y), 1.0f);
        }
      }
    }
    out.push_back({std::move(run)});
  }
  // Pixels of skipped segments that no other brush covered are picked up here, so each pixel still
  // appears in exactly one run.
  SortRun rest;
  for (uint64_t idx = 0; idx < total; ++idx) {
    if (taken[idx] != 0) continue;
    push_sort_interval(rest, pixels[idx], static_cast<int32_t>(idx % width), static_cast<int32_t>(idx / width),
                       1.0f);
  }
  if (!rest.colours.empty()) out.push_back({std::move(rest)});
  return out;
}

namespace {

// Shared body of the four builders: `pos` maps a path number and a step along it to x and y. The
// pixel index is not checked, so callers must supply at least width × height pixels.
template <class Pos>
SortPathList cardinal(size_t paths, size_t length, std::span<const uint32_t> pixels, uint32_t width, Pos pos) {
  SortPathList out(paths);
  rt::parallel_ranges(paths, 16, [&](size_t first, size_t end) {
    for (size_t p = first; p < end; ++p) {
      SortRun run;
      run.colours.reserve(length);
      run.positions.reserve(length);
      for (size_t t = 0; t < length; ++t) {
        const auto [x, y] = pos(p, t);
        push_sort_interval(run, pixels[static_cast<size_t>(y) * width + x], static_cast<int32_t>(x),
                           static_cast<int32_t>(y), 1.0f);
      }
      out[p].push_back(std::move(run));
    }
  });
  return out;
}

}  // namespace

SortPathList cardinal_paths_rows_forward(uint32_t w, uint32_t h, std::span<const uint32_t> px) {
  return cardinal(h, w, px, w, [](size_t p, size_t t) { return std::pair{t, p}; });
}
SortPathList cardinal_paths_rows_reverse(uint32_t w, uint32_t h, std::span<const uint32_t> px) {
  // The step t stays below w, so the subtraction cannot wrap; for w = 4 the steps 0 to 3 read x =
  // 3, 2, 1, 0.
  return cardinal(h, w, px, w, [w](size_t p, size_t t) { return std::pair{w - 1 - t, p}; });
}
SortPathList cardinal_paths_columns_forward(uint32_t w, uint32_t h, std::span<const uint32_t> px) {
  return cardinal(w, h, px, w, [](size_t p, size_t t) { return std::pair{p, t}; });
}
SortPathList cardinal_paths_columns_reverse(uint32_t w, uint32_t h, std::span<const uint32_t> px) {
  return cardinal(w, h, px, w, [h](size_t p, size_t t) { return std::pair{p, h - 1 - t}; });
}

SortPathList build_linear_paths(const PixelSortParameters& p, std::span<const uint32_t> pixels) {
  if (p.image_width < 1 || p.image_height < 1) return {};
  const auto w = static_cast<uint32_t>(p.image_width), h = static_cast<uint32_t>(p.image_height);
  // The generators take the angle with the opposite sign: a parameter angle of -π/2 becomes θ =
  // π/2, columns from top to bottom.
  const SegmentList segs = collect_path_segments(generate(LinearField{-p.angle}, w, h), w, h);
  return build_path_intervals(segs, w, path_thickness(p), pixels);
}

namespace {

bool is(const std::string& mode, std::string_view name) { return mode.size() == name.size() && mode == name; }

// Maps a percentage to 0 to 1: 50 gives 0.5, 150 gives 1. NaN becomes 0 because clamp would let it
// through.
float fraction(float percent) {
  const float v = percent / 100.0f;
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// The generator of a geometric path mode, or none for the modes that take the linear paths.
std::optional<GeneratedPaths> generated_paths(const PixelSortParameters& p, uint32_t w, uint32_t h) {
  const std::string& m = p.pathMode;
  // Same sign change as for the linear paths, so one angle means one direction across these modes.
  const float a = -p.angle;
  if (is(m, "wave")) return generate(WaveField{a, p.amplitude, p.wavelength, p.origin, 1.0f}, w, h);
  if (is(m, "zigzag")) return generate(ZigzagField{{a, p.amplitude, p.wavelength, p.origin, 1.0f}}, w, h);
  if (is(m, "curve")) return generate(CurveField{a, p.pathScale / 100.0f, 1.0f}, w, h);
  if (is(m, "sweep")) {
    return generate(SweepField{a, p.origin, p.pathScale / 100.0f, p.sweepExponent, p.sweepMirror}, w, h);
  }
  if (is(m, "rain")) {
    // The rain angle is in degrees and keeps its sign, unlike the angle of the other modes: 90
    // becomes about 1.5708 radians.
    constexpr float deg = 0.017453292f;
    return generate(RainField{p.rainAngle * deg, p.rainNoiseScale, p.rainNoiseAmplitude, p.rainSeed}, w, h);
  }
  if (is(m, "blast")) return generate(BlastField{p.blastOriginX, p.blastOriginY}, w, h);
  if (is(m, "radial")) return generate(RadialField{fraction(p.xOrigin), fraction(p.yOrigin), p.randomOffset}, w, h);
  if (is(m, "circular")) {
    return generate(CircularField{fraction(p.xOrigin), fraction(p.yOrigin), a, p.randomOffset}, w, h);
  }
  if (is(m, "spiral")) {
    return generate(SpiralPathField{fraction(p.xOrigin), fraction(p.yOrigin), p.fieldTightness,
                                    spiral_curve_steps(p.curveSmoothness)},
                    w, h);
  }
  // No value is not an error: the caller falls back to the linear paths, and so do unknown mode
  // names.
  return std::nullopt;
}

constexpr std::string_view kPixelSortTarget = "quorvane::effects::pixel_sort";

// The debug event of the generator modes that report their dispatch.
void log_generator_dispatch(const PixelSortParameters& p, const SegmentList& segs, uint32_t w, uint32_t h) {
  const std::string& m = p.pathMode;
  // Counts segments after collection, including the one-pixel leftovers, so it can exceed the
  // number of paths the generator returned.
  const uint64_t n = segs.segment_count();
  if (is(m, "wave")) {
    QV_DEBUG(kPixelSortTarget, "wave path mode dispatched via WaveField", {"event", "vf_dispatch"},
             {"path_mode", "wave"}, {"width", w}, {"height", h}, {"streamlines", n}, {"amplitude", p.amplitude},
             {"wavelength", p.wavelength}, {"interval_thickness", p.intervalThickness});
  } else if (is(m, "zigzag")) {
    QV_DEBUG(kPixelSortTarget, "zigzag path mode dispatched via ZigzagField", {"event", "vf_dispatch"},
             {"path_mode", "zigzag"}, {"width", w}, {"height", h}, {"streamlines", n}, {"amplitude", p.amplitude},
             {"wavelength", p.wavelength}, {"interval_thickness", p.intervalThickness});
  } else if (is(m, "rain")) {
    QV_DEBUG(kPixelSortTarget, "rain path mode dispatched via RainField", {"event", "vf_dispatch"},
             {"path_mode", "rain"}, {"width", w}, {"height", h}, {"streamlines", n}, {"angle_deg", p.rainAngle},
             {"noise_scale", p.rainNoiseScale}, {"noise_amplitude", p.rainNoiseAmplitude}, {"seed", p.rainSeed});
  } else if (is(m, "blast")) {
    QV_DEBUG(kPixelSortTarget, "blast path mode dispatched via BlastField", {"event", "vf_dispatch"},
             {"path_mode", "blast"}, {"width", w}, {"height", h}, {"streamlines", n}, {"origin_x", p.blastOriginX},
             {"origin_y", p.blastOriginY});
  } else if (is(m, "curve")) {
    QV_DEBUG(kPixelSortTarget, "curve path mode dispatched via CurveField", {"event", "vf_dispatch"},
             {"path_mode", "curve"}, {"width", w}, {"height", h}, {"streamlines", n},
             {"curvature", p.pathScale / 100.0f}, {"interval_thickness", p.intervalThickness});
  } else if (is(m, "sweep")) {
    QV_DEBUG(kPixelSortTarget, "sweep path mode dispatched via SweepField", {"event", "vf_dispatch"},
             {"path_mode", "sweep"}, {"width", w}, {"height", h}, {"streamlines", n}, {"angle", -p.angle},
             {"origin", p.origin}, {"scale", p.pathScale / 100.0f}, {"mirror", p.sweepMirror},
             {"exponent", p.sweepExponent});
  }
}

}  // namespace

// The order of the tests is the order of precedence: image-derived fields, analytic fields,
// ribbons, geometric generators, and finally linear paths for everything else. The image-derived
// and ribbon modes return their own run lists and bypass the brush step here.
SortPathList build_pixel_sort_paths(const PixelSortParameters& p, std::span<const uint32_t> pixels) {
  if (p.image_width < 1 || p.image_height < 1) return {};
  const auto w = static_cast<uint32_t>(p.image_width), h = static_cast<uint32_t>(p.image_height);
  if (is(p.pathMode, "image_gradient")) return dispatch_image_derived_field_segments(p, pixels, false);
  if (is(p.pathMode, "image_isophote")) return dispatch_image_derived_field_segments(p, pixels, true);
  if (const auto field = analytic_field_for_mode(p)) {
    return build_path_intervals(field_mode_segments(p, *field, pixels), w, path_thickness(p), pixels);
  }
  if (is(p.pathMode, "spline") || is(p.pathMode, "path")) return build_ribbon_paths(p, pixels);
  auto generated = generated_paths(p, w, h);
  if (!generated) return build_linear_paths(p, pixels);
  const SegmentList segs = collect_path_segments(*generated, w, h);
  // Must follow the collection, because the event reports the segment count.
  log_generator_dispatch(p, segs, w, h);
  return build_path_intervals(segs, w, path_thickness(p), pixels);
}

// Peels the frame ring by ring: top row, right column, bottom row, left column, moving the
// matching bound inward after each side. A 3 × 3 frame is read as 0, 1, 2, 5, 8, 7, 6, 3, 4, so
// the index map becomes 0, 1, 2, 7, 8, 3, 6, 5, 4.
SpiralPixels linearize_spiral(std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  SpiralPixels out;
  if (width < 1 || height < 1) return out;
  out.index_map.assign(static_cast<size_t>(width) * height, 0);
  out.pixels.resize(std::min(pixels.size() / 4, out.index_map.size()) * 4);
  size_t next = 0;
  // The bounds are signed because one can pass below zero: in a frame one pixel wide, `right` goes
  // from 0 to -1 after the first column, which ends the loop.
  int64_t top = 0, bottom = static_cast<int64_t>(height) - 1, left = 0, right = static_cast<int64_t>(width) - 1;
  int dir = 0;
  const auto visit = [&](int64_t x, int64_t y) {
    const size_t idx = static_cast<size_t>(y) * width + static_cast<size_t>(x);
    // A pixel without four bytes of input is skipped without advancing the place, so the output
    // stays gapless. Its map entry remains 0.
    if ((idx + 1) * 4 > pixels.size()) return;
    out.index_map[idx] = static_cast<uint32_t>(next);
    std::memcpy(out.pixels.data() + next * 4, pixels.data() + idx * 4, 4);
    ++next;
  };
  // Testing both bounds before each side keeps a last single row or column from being read twice.
  while (top <= bottom && left <= right) {
    switch (dir) {
      case 0:
        for (int64_t x = left; x <= right; ++x) visit(x, top);
        ++top;
        break;
      case 1:
        for (int64_t y = top; y <= bottom; ++y) visit(right, y);
        --right;
        break;
      case 2:
        for (int64_t x = right; x >= left; --x) visit(x, bottom);
        --bottom;
        break;
      default:
        for (int64_t y = bottom; y >= top; --y) visit(left, y);
        ++left;
        break;
    }
    dir = (dir + 1) % 4;
  }
  return out;
}

// Inverse of the linearisation: the map gives, for each image pixel, the place to copy from.
// Output pixels without a valid source stay zero.
std::vector<uint8_t> unspiral_pixels(uint32_t width, uint32_t height, std::span<const uint8_t> spiral,
                                     std::span<const uint32_t> index_map) {
  std::vector<uint8_t> out(spiral.size(), 0);
  if (width < 1 || height < 1) return out;
  const size_t total = static_cast<size_t>(width) * height;
  for (size_t p = 0; p < total && p < index_map.size(); ++p) {
    const size_t b = index_map[p];
    // The second test also stops pixels that had no input: their map entry is 0, and they would
    // otherwise receive the first spiral pixel.
    if ((b + 1) * 4 > spiral.size() || (p + 1) * 4 > out.size()) continue;
    std::memcpy(out.data() + p * 4, spiral.data() + b * 4, 4);
  }
  return out;
}

}  // namespace quorvane::effects
