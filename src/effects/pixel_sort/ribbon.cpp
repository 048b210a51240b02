/*
 * Turns one cubic curve into pixel runs for sorting. The curve is flattened into short chords,
 * resampled at steps of about one pixel of arc length, and swept by sideways offsets that are
 * grouped into lanes, each lane filling one run. One claim byte per pixel is shared by the lanes
 * and the later hole filling, so a pixel is claimed once and earlier lanes win where the ribbon
 * overlaps itself. Hole filling has to come last, because it judges a free pixel by the claims of
 * all lanes.
 */
#include "effects/pixel_sort/ribbon.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "effects/pixel_sort/field_walk.h"
#include "effects/pixel_sort/paths.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace {

// De Casteljau's construction: coinciding control points give exactly that point.
RibbonPoint bezier(const CubicSegment& c, float t) {
  const auto mix = [t](RibbonPoint a, RibbonPoint b) {
    return RibbonPoint{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
  };
  const RibbonPoint ab = mix(c.p0, c.p1), bc = mix(c.p1, c.p2), cd = mix(c.p2, c.p3);
  return mix(mix(ab, bc), mix(bc, cd));
}

// Unnormalised direction of travel at t. It vanishes where control points coincide, for example at
// t = 0 when p0 equals p1, so trace_vector_path keeps a fallback.
RibbonPoint derivative(const CubicSegment& c, float t) {
  const float u = 1.0f - t;
  const float a = 3 * u * u, b = 6 * u * t, d = 3 * t * t;
  return {a * (c.p1.x - c.p0.x) + b * (c.p2.x - c.p1.x) + d * (c.p3.x - c.p2.x),
          a * (c.p1.y - c.p0.y) + b * (c.p2.y - c.p1.y) + d * (c.p3.y - c.p2.y)};
}

// Yields nothing for a vector that is too short, infinite or NaN (NaN fails the comparison), which
// leaves the choice of a substitute direction to the caller.
std::optional<RibbonPoint> unit(RibbonPoint d) {
  const float len = std::hypot(d.x, d.y);
  if (len > 1e-6f && std::isfinite(len)) return RibbonPoint{d.x / len, d.y / len};
  return std::nullopt;
}

int64_t rounded_saturated(float v) {
  if (std::isnan(v)) return 0;
  // The clamp runs in double, and 9.2e18 lies just inside the int64_t range, so even an infinite
  // input converts with a defined result. Halves round away from zero: -2.5 becomes -3.
  return static_cast<int64_t>(std::clamp(std::round(static_cast<double>(v)), -9.2e18, 9.2e18));
}

// Percentages refer to the shorter side of the frame: 25 percent of 800 × 600 is 150 pixels. Every
// other unit string leaves the value as pixels.
float in_pixels(float value, const std::string& unit, uint32_t w, uint32_t h) {
  if (unit == "percent" || unit == "%") return value * static_cast<float>(std::min(w, h)) / 100.0f;
  return value;
}

// std::clamp would hand a NaN straight through, hence the separate test that maps it to the low
// bound.
float clamp_or_low(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

// Expects x within [0, 1], which the callers arrange; 0.25 gives 0.15625 and 0.5 gives 0.5.
float smoothstep(float x) { return (3.0f - 2.0f * x) * x * x; }

// Where one sideways offset landed at the previous sample, and with what opacity, so that the gap
// to its next landing can be bridged. While `used` is false there is nothing to bridge from.
struct Slot {
  bool used = false;
  int32_t x = 0, y = 0;
  float q = 0.0f;
};

// Inserts a filled hole into a run before `at`, with the opacity rules of pushed pixels.
void insert_pixel(SortRun& run, size_t at, uint32_t colour, int32_t x, int32_t y, float opacity) {
  const float a = std::clamp(opacity, 0.0f, 1.0f);
  // Taken before the insertion, because the opacity list may have to be backfilled with one entry
  // per pixel already present.
  const size_t before = run.colours.size();
  run.colours.insert(run.colours.begin() + static_cast<ptrdiff_t>(at), colour);
  run.positions.insert(run.positions.begin() + static_cast<ptrdiff_t>(at), SortPosition{x, y});
  if (a < 0.999f) {
    // A run without an opacity list counts as fully opaque; the list is created at the first pixel
    // that is not, with 1.0 for all earlier ones.
    if (!run.opacities) run.opacities.emplace(before, 1.0f);
    run.opacities->insert(run.opacities->begin() + static_cast<ptrdiff_t>(std::min(at, run.opacities->size())), a);
  } else if (run.opacities) {
    run.opacities->insert(run.opacities->begin() + static_cast<ptrdiff_t>(std::min(at, run.opacities->size())), 1.0f);
  }
  if (a > 0.001f && a < 0.999f) run.partial_opacity = true;
}

// Fills free interior pixels whose four neighbours are all claimed into the run of the
// first neighbour (left, right, up, down) found, right after it; repeats until nothing is
// filled.
void fill_holes(SortPathList& out, std::vector<uint8_t>& claimed, uint32_t w, uint32_t h,
                std::span<const uint32_t> pixels) {
  // Such a frame has no interior pixel, so no pixel could have four neighbours.
  if (w <= 2 || h <= 2) return;
  struct Place {
    size_t entry, run, position;
  };
  struct Fill {
    Place at;
    int32_t x, y;
  };
  while (true) {
    // Rebuilt on each pass, since insertions shift the positions of later pixels in a run. The key
    // holds y in the high half and x in the low half.
    std::unordered_map<uint64_t, Place> map;
    for (size_t e = 0; e < out.size(); ++e) {
      for (size_t r = 0; r < out[e].size(); ++r) {
        const auto& pos = out[e][r].positions;
        for (size_t k = 0; k < pos.size(); ++k) {
          map[(static_cast<uint64_t>(static_cast<uint32_t>(pos[k].y)) << 32) | static_cast<uint32_t>(pos[k].x)] = {e, r, k};
        }
      }
    }
    std::vector<Fill> fills;
    const auto at = [&](uint32_t x, uint32_t y) { return static_cast<size_t>(y) * w + x; };
    for (uint32_t y = 1; y + 1 < h; ++y) {
      for (uint32_t x = 1; x + 1 < w; ++x) {
        // Two adjacent free pixels each see an unclaimed neighbour, so neither qualifies; only
        // single-pixel holes are filled.
        if (claimed[at(x, y)] != 0) continue;
        if (claimed[at(x - 1, y)] == 0 || claimed[at(x + 1, y)] == 0 || claimed[at(x, y - 1)] == 0 ||
            claimed[at(x, y + 1)] == 0) {
          continue;
        }
        const uint32_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
          const auto it = map.find((static_cast<uint64_t>(ny[k]) << 32) | nx[k]);
          if (it == map.end()) continue;
          claimed[at(x, y)] = 1;
          fills.push_back({it->second, static_cast<int32_t>(x), static_cast<int32_t>(y)});
          break;
        }
      }
    }
    if (fills.empty()) return;
    // Entry and run ascend but the position descends (a and b are swapped there). Inserting from
    // the back keeps the recorded positions valid: a fill after position 7 leaves position 3 of
    // the same run where it was.
    std::sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) {
      return std::tuple(a.at.entry, a.at.run, b.at.position) < std::tuple(b.at.entry, b.at.run, a.at.position);
    });
    for (const Fill& f : fills) {
      SortRun& run = out[f.at.entry][f.at.run];
      float q = 1.0f;
      // The filled pixel takes over the opacity of the neighbour it follows, so a hole in a
      // feathered area does not stand out.
      if (run.opacities && f.at.position < run.opacities->size()) q = (*run.opacities)[f.at.position];
      insert_pixel(run, std::min(run.colours.size(), f.at.position + 1), pixels[at(f.x, f.y)], f.x, f.y, q);
    }
  }
}

}  // namespace

std::vector<CubicSegment> close_vector_path(const VectorPath& path) {
  std::vector<CubicSegment> out = path.segments;
  if (path.closed && !out.empty()) {
    const RibbonPoint c = out.back().p3, st = out.front().p0;
    if (std::hypot(st.x - c.x, st.y - c.y) > 0.000001f) {
      const RibbonPoint d{st.x - c.x, st.y - c.y};
      // Control points at one and two thirds make the cubic a straight line of constant speed:
      // closing from (9, 0) to (0, 0) puts them at (6, 0) and (3, 0).
      out.push_back({c, {c.x + d.x / 3.0f, c.y + d.y / 3.0f}, {c.x + 2.0f * d.x / 3.0f, c.y + 2.0f * d.y / 3.0f}, st});
    }
  }
  return out;
}

std::vector<FlatPathPoint> flatten_vector_path(const VectorPath& path) {
  const std::vector<CubicSegment> segs = close_vector_path(path);
  std::vector<FlatPathPoint> out;
  out.reserve(segs.empty() ? 0 : 33 + 32 * (segs.size() - 1));
  for (size_t i = 0; i < segs.size(); ++i) {
    // Later segments start at j = 1 because their t = 0 point repeats the end of the segment
    // before. Two segments thus give 33 + 32 = 65 points.
    for (int j = i == 0 ? 0 : 1; j <= 32; ++j) {
      const float t = static_cast<float>(j) / 32.0f;
      const RibbonPoint p = bezier(segs[i], t);
      const float arc =
          out.empty() ? 0.0f : out.back().arc + std::hypot(p.x - out.back().position.x, p.y - out.back().position.y);
      out.push_back({p, i, arc, t});
    }
  }
  return out;
}

std::vector<PathSample> trace_vector_path(const VectorPath& path, uint32_t count) {
  const std::vector<CubicSegment> segs = close_vector_path(path);
  const std::vector<FlatPathPoint> v = flatten_vector_path(path);
  // Written as a negated comparison so that a NaN length is rejected along with a tiny one.
  if (count == 0 || v.size() < 2 || !(v.back().arc > 0.000001f)) return {};
  const float total = v.back().arc;
  std::vector<PathSample> out;
  out.reserve(count);
  // Targets only grow, so j never has to move back and one pass over the flattened points serves
  // all samples.
  size_t j = 1;
  for (uint32_t i = 0; i < count; ++i) {
    // With a length of 8 and a count of 5 the targets are 0, 2, 4, 6 and 8. A single sample sits
    // at the start, which also avoids dividing by zero.
    const float target = count == 1 ? 0.0f : static_cast<float>(i) * total / static_cast<float>(count - 1);
    while (j + 1 < v.size() && v[j].arc < target) ++j;
    const FlatPathPoint& a = v[j - 1];
    const FlatPathPoint& b = v[j];
    // The lower bound on the divisor covers flattened points that coincide.
    const float u = std::clamp((target - a.arc) / std::max(b.arc - a.arc, 0.000001f), 0.0f, 1.0f);
    PathSample s;
    s.position = {a.position.x + (b.position.x - a.position.x) * u, a.position.y + (b.position.y - a.position.y) * u};
    s.t = a.t + (b.t - a.t) * u;
    // The curve's own derivative gives a smoother direction than the chord between flattened
    // points. The chord steps in where the derivative vanishes, and (1, 0) where both do, so the
    // tangent is always usable.
    const auto along = unit(derivative(segs[b.segment], std::clamp(s.t, 0.0f, 1.0f)));
    const auto chord = unit({b.position.x - a.position.x, b.position.y - a.position.y});
    s.tangent = along ? *along : (chord ? *chord : RibbonPoint{1.0f, 0.0f});
    s.normal = {-s.tangent.y, s.tangent.x};
    s.segment = b.segment;
    s.arc = target;
    out.push_back(s);
  }
  return out;
}

// `pixels` must hold image_width × image_height values in row order; it is indexed by y * w + x
// without a size test.
SortPathList build_ribbon_paths(const PixelSortParameters& p, std::span<const uint32_t> pixels) {
  if (p.image_width < 1 || p.image_height < 1) return {};
  const auto w = static_cast<uint32_t>(p.image_width), h = static_cast<uint32_t>(p.image_height);
  // Path coordinates are fractions of the distance between the first and last pixel: in a frame
  // 101 wide, 0.5 is x = 50.
  const float X = static_cast<float>(w - 1), Y = static_cast<float>(h - 1);
  RibbonPoint c[4];
  c[0] = {p.pathStartX * X, p.pathStartY * Y};
  c[3] = {p.pathEndX * X, p.pathEndY * Y};
  // An explicit control point counts only if both coordinates are set. Otherwise it goes `part` of
  // the way along the straight line from start to end, and if that lands on the start, the end
  // point is used.
  const auto control = [&](const std::optional<float>& cx, const std::optional<float>& cy,
                           float part) {
    if (cx && cy) return RibbonPoint{*cx * X, *cy * Y};
    const RibbonPoint d{((p.pathEndX - p.pathStartX) * part + p.pathStartX) * X,
                        ((p.pathEndY - p.pathStartY) * part + p.pathStartY) * Y};
    if (std::hypot(d.x - c[0].x, d.y - c[0].y) <= 1.1920929e-7f) return c[3];
    return d;
  };
  c[1] = control(p.pathControl1X, p.pathControl1Y, 0.33333334f);
  c[2] = control(p.pathControl2X, p.pathControl2Y, 0.6666667f);

  const int64_t width_px = rounded_saturated(in_pixels(p.pathWidth, p.pathWidthUnit, w, h));
  // Widths below 2, including negative and NaN ones, give a ribbon one pixel wide.
  const int64_t W = width_px < 2 ? 1 : std::min<int64_t>(width_px, 2000);
  const int64_t T = path_thickness(p);
  const int64_t L = std::min(T, W);

  const VectorPath curve{{{c[0], c[1], c[2], c[3]}}, false};
  const std::vector<FlatPathPoint> flat = flatten_vector_path(curve);
  const float arc = flat.empty() ? 0.0f : flat.back().arc;
  const uint64_t cap = std::max<uint64_t>(static_cast<uint64_t>(w) * h, 2);
  // A length of 10.4 asks for 12 samples, hence 11 steps of about 0.95 pixel. The cap by pixel
  // count bounds the work for curves reaching far outside the frame.
  const double wanted = std::isfinite(arc) ? std::ceil(static_cast<double>(arc)) + 1.0 : 2.0;
  const auto n = static_cast<uint32_t>(std::clamp<double>(wanted, 2.0, static_cast<double>(std::min<uint64_t>(cap, UINT32_MAX))));
  const std::vector<PathSample> samples = trace_vector_path(curve, n);
  const auto log_dispatch = [&](size_t lines) {
    QV_DEBUG("quorvane::effects::pixel_sort", "authored spline mode dispatched via cubic vector_path ribbon",
             {"event", "vector_path_dispatch"}, {"path_mode", "spline"}, {"width", w}, {"height", h},
             {"lines", static_cast<uint64_t>(lines)}, {"path_width", W}, {"interval_thickness", T},
             {"start_x", p.pathStartX}, {"start_y", p.pathStartY}, {"end_x", p.pathEndX}, {"end_y", p.pathEndY});
  };
  if (samples.empty()) {
    log_dispatch(0);
    return {};
  }

  const bool reverse = p.pathDirection == "reverse";
  const float f = clamp_or_low(p.pathFalloff, 0.0f, 100.0f) / 100.0f;
  // `inner` is the share of the half-width that keeps full opacity: a falloff of 25 leaves 0.75,
  // and the fade fills the rest. The floor on `span` avoids a division by zero without falloff.
  const float inner = std::clamp(1.0f - f, 0.0f, 1.0f), span = std::max(1.0f - inner, 1e-6f);
  const float A = clamp_or_low(in_pixels(p.pathWaveAmplitude, p.pathWaveAmplitudeUnit, w, h), 0.0f, 2000.0f);
  const float F = clamp_or_low(p.pathWaveFrequency, 0.0f, 32.0f);
  const float phase = std::isnan(p.pathWavePhase) ? 0.0f : p.pathWavePhase / 100.0f;
  const float s = clamp_or_low(p.pathShear, -300.0f, 300.0f) / 100.0f;
  // Sideways skew in pixels between the two ends: shear 50 on a width of 40 gives 20, so the
  // ribbon shifts from -10 at t = 0 to +10 at t = 1.
  const float S = s * static_cast<float>(W);
  const float ws = clamp_or_low(p.pathStartWidth, 0.0f, 100.0f) / 100.0f;
  const float we = clamp_or_low(p.pathEndWidth, 0.0f, 100.0f) / 100.0f;
  const float fs = clamp_or_low(p.pathStartFeather, 0.0f, 100.0f) / 100.0f;
  const float fe = clamp_or_low(p.pathEndFeather, 0.0f, 100.0f) / 100.0f;
  const float H = std::max(0.5f, (static_cast<float>(W) - 1.0f) / 2.0f);
  // Offsets are symmetric about the curve: width 5 gives -2 to 2, width 4 gives -1.5 to 1.5.
  const float centre = (static_cast<float>(W) - 1.0f) / 2.0f;

  std::vector<uint8_t> claimed(static_cast<size_t>(w) * h, 0);
  SortPathList out;
  std::vector<Slot> slots(static_cast<size_t>(L));
  // Width 10 with thickness 4 makes lanes 0–3, 4–7 and 8–9. The slots are cleared for each lane,
  // since they belong to its offsets.
  for (int64_t first = 0; first < W; first += L) {
    const int64_t last = std::min(first + L, W);
    std::fill(slots.begin(), slots.end(), Slot{});
    SortRun run;
    const auto place = [&](int64_t x, int64_t y, float q) {
      if (x < 0 || y < 0 || x >= w || y >= h) return;
      uint8_t& c2 = claimed[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
      if (c2 != 0) return;
      c2 = 1;
      push_sort_interval(run, pixels[static_cast<size_t>(y) * w + static_cast<size_t>(x)], static_cast<int32_t>(x),
                         static_cast<int32_t>(y), q);
    };
    for (const PathSample& sm : samples) {
      const float t = sm.t;
      // The floor of 0.5 keeps the middle one or two offsets even where the width tapers to zero.
      const float hl = std::max(0.5f, (ws + (we - ws) * t) * H);
      float wave = 0.0f, wave_shear = 0.0f;
      if (F > 0.001f) {
        const float theta = 2.0f * std::numbers::pi_v<float> * (F * t + phase);
        wave = std::sin(theta) * A;
        wave_shear = std::cos(theta) * S * 0.25f;
      }
      float g = 1.0f;
      if (fs > 0.001f) {
        const float a = std::min(1.0f, t / fs);
        g = std::min(1.0f, smoothstep(a));
      }
      if (fe > 0.001f) {
        const float a = std::clamp((1.0f - t) / fe, 0.0f, 1.0f);
        // The smaller of the two feathers applies, so overlapping ones do not darken each other.
        g = std::min(g, smoothstep(a));
      }
      if (g <= 0.001f) {
        // Forgetting the landings stops a later sample from bridging across the faded stretch.
        std::fill(slots.begin(), slots.end(), Slot{});
        continue;
      }
      // The whole lane is crossed at each sample before moving on, so a run advances along the
      // curve in cross-sections.
      for (int64_t o = first; o < last; ++o) {
        Slot& slot = slots[static_cast<size_t>(o - first)];
        const float d = static_cast<float>(o) - centre;
        if (std::abs(d) > hl) {
          slot = {};
          continue;
        }
        const float across = d + wave + (t - 0.5f) * S + wave_shear, along = d * s * 0.2f;
        const float fx = sm.position.x + sm.tangent.x * along + sm.normal.x * across;
        const float fy = sm.position.y + sm.tangent.y * along + sm.normal.y * across;
        // Offsets outside the frame land on the nearest edge pixel, where the claim map keeps the
        // first arrival.
        const int64_t x = std::clamp<int64_t>(rounded_saturated(fx), 0, w - 1);
        const int64_t y = std::clamp<int64_t>(rounded_saturated(fy), 0, h - 1);
        float q = g;
        if (f > 0.001f) {
          const float r = std::min(1.0f, std::abs(d) / hl);
          // With a falloff of 50, an offset at 0.75 of the half-width is halfway through the fade
          // and gets half of g.
          if (r > inner) q = (1.0f - smoothstep(std::clamp((r - inner) / span, 0.0f, 1.0f))) * g;
        }
        if (q <= 0.001f) {
          slot = {};
          continue;
        }
        // On the outside of a bend, neighbouring samples can land more than a pixel apart. A
        // diagonal step gets one corner pixel with the mean opacity; longer jumps of up to 64
        // pixels get a line with interpolated opacity, and anything larger stays open.
        if (slot.used && (x != slot.x || y != slot.y)) {
          const int64_t dx = std::abs(x - slot.x), dy = std::abs(y - slot.y);
          if (dx == 1 && dy == 1) {
            place(x, slot.y, (slot.q + q) / 2.0f);
          } else if (dx <= 64 && dy <= 64) {
            const int64_t steps = std::max(dx, dy);
            int64_t k = 0;
            bresenham_cells(slot.x, slot.y, x, y, [&](int64_t bx, int64_t by) {
              // The end cell is left to the final `place`, which gives it its own opacity.
              if (bx == x && by == y) return false;
              ++k;
              place(bx, by, slot.q + (q - slot.q) * std::min(1.0f, static_cast<float>(k) / static_cast<float>(steps)));
              return true;
            });
          }
        }
        // Recorded even if the pixel is already claimed, so the offset's trail continues past an
        // overlap.
        slot = {true, static_cast<int32_t>(x), static_cast<int32_t>(y), q};
        place(x, y, q);
      }
    }
    if (reverse) {
      // Colours, positions and opacities are parallel lists and must be reversed together.
      std::reverse(run.colours.begin(), run.colours.end());
      std::reverse(run.positions.begin(), run.positions.end());
      if (run.opacities) std::reverse(run.opacities->begin(), run.opacities->end());
    }
    out.push_back({std::move(run)});
  }
  fill_holes(out, claimed, w, h, pixels);
  log_dispatch(out.size());
  return out;
}

}  // namespace quorvane::effects
