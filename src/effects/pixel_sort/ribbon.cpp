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
CurvePoint bezier(const CurvePoint (&c)[4], float t) {
  const auto mix = [t](CurvePoint a, CurvePoint b) { return CurvePoint{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; };
  const CurvePoint ab = mix(c[0], c[1]), bc = mix(c[1], c[2]), cd = mix(c[2], c[3]);
  return mix(mix(ab, bc), mix(bc, cd));
}

CurvePoint derivative(const CurvePoint (&c)[4], float t) {
  const float u = 1.0f - t;
  const float a = 3 * u * u, b = 6 * u * t, d = 3 * t * t;
  return {a * (c[1].x - c[0].x) + b * (c[2].x - c[1].x) + d * (c[3].x - c[2].x),
          a * (c[1].y - c[0].y) + b * (c[2].y - c[1].y) + d * (c[3].y - c[2].y)};
}

struct Vertex {
  CurvePoint p;
  float arc, t;
};

// The cubic flattened into pieces of about a quarter pixel of its control polygon.
std::vector<Vertex> flatten(const CurvePoint (&c)[4]) {
  float hull = 0.0f;
  for (int i = 0; i < 3; ++i) hull += std::hypot(c[i + 1].x - c[i].x, c[i + 1].y - c[i].y);
  const int pieces = std::isfinite(hull) ? std::clamp(static_cast<int>(hull * 4.0f), 16, 65536) : 16;
  std::vector<Vertex> v;
  v.reserve(static_cast<size_t>(pieces) + 1);
  v.push_back({c[0], 0.0f, 0.0f});
  for (int i = 1; i <= pieces; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(pieces);
    const CurvePoint p = bezier(c, t);
    v.push_back({p, v.back().arc + std::hypot(p.x - v.back().p.x, p.y - v.back().p.y), t});
  }
  return v;
}

CurvePoint unit_or(CurvePoint d, CurvePoint fallback) {
  const float len = std::hypot(d.x, d.y);
  if (len > 1e-12f && std::isfinite(len)) return {d.x / len, d.y / len};
  return fallback;
}

int64_t rounded_saturated(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<int64_t>(std::clamp(std::round(static_cast<double>(v)), -9.2e18, 9.2e18));
}

float in_pixels(float value, const std::string& unit, uint32_t w, uint32_t h) {
  if (unit == "percent" || unit == "%") return value * static_cast<float>(std::min(w, h)) / 100.0f;
  return value;
}

float clamp_or_low(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

float smoothstep(float x) { return (3.0f - 2.0f * x) * x * x; }

struct Slot {
  bool used = false;
  int32_t x = 0, y = 0;
  float q = 0.0f;
};

// Inserts a filled hole into a run before `at`, with the opacity rules of pushed pixels.
void insert_pixel(SortRun& run, size_t at, uint32_t colour, int32_t x, int32_t y, float opacity) {
  const float a = std::clamp(opacity, 0.0f, 1.0f);
  const size_t before = run.colours.size();
  run.colours.insert(run.colours.begin() + static_cast<ptrdiff_t>(at), colour);
  run.positions.insert(run.positions.begin() + static_cast<ptrdiff_t>(at), SortPosition{x, y});
  if (a < 0.999f) {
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
  if (w <= 2 || h <= 2) return;
  struct Place {
    size_t entry, run, position;
  };
  struct Fill {
    Place at;
    int32_t x, y;
  };
  while (true) {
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
    std::sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) {
      return std::tuple(a.at.entry, a.at.run, b.at.position) < std::tuple(b.at.entry, b.at.run, a.at.position);
    });
    for (const Fill& f : fills) {
      SortRun& run = out[f.at.entry][f.at.run];
      float q = 1.0f;
      if (run.opacities && f.at.position < run.opacities->size()) q = (*run.opacities)[f.at.position];
      insert_pixel(run, std::min(run.colours.size(), f.at.position + 1), pixels[at(f.x, f.y)], f.x, f.y, q);
    }
  }
}

}  // namespace

float cubic_arc_length(const CurvePoint (&c)[4]) { return flatten(c).back().arc; }

std::vector<CurveSample> trace_cubic(const CurvePoint (&c)[4], uint32_t count) {
  const std::vector<Vertex> v = flatten(c);
  const float total = v.back().arc;
  if (count == 0 || v.size() < 2 || !(total > 1e-6f)) return {};
  std::vector<CurveSample> out;
  out.reserve(count);
  size_t seg = 1;
  for (uint32_t i = 0; i < count; ++i) {
    const float target = count == 1 ? 0.0f : total * static_cast<float>(i) / static_cast<float>(count - 1);
    while (seg + 1 < v.size() && v[seg].arc < target) ++seg;
    const Vertex& a = v[seg - 1];
    const Vertex& b = v[seg];
    const float span = b.arc - a.arc;
    const float f = span > 0.0f ? std::clamp((target - a.arc) / span, 0.0f, 1.0f) : 0.0f;
    const float t = a.t + (b.t - a.t) * f;
    CurveSample s;
    s.position = {a.p.x + (b.p.x - a.p.x) * f, a.p.y + (b.p.y - a.p.y) * f};
    const CurvePoint chord = unit_or({b.p.x - a.p.x, b.p.y - a.p.y}, {1.0f, 0.0f});
    s.tangent = unit_or(derivative(c, t), chord);
    s.normal = {-s.tangent.y, s.tangent.x};
    s.t = t;
    out.push_back(s);
  }
  return out;
}

SortPathList build_ribbon_paths(const PixelSortParameters& p, std::span<const uint32_t> pixels) {
  if (p.image_width < 1 || p.image_height < 1) return {};
  const auto w = static_cast<uint32_t>(p.image_width), h = static_cast<uint32_t>(p.image_height);
  const float X = static_cast<float>(w - 1), Y = static_cast<float>(h - 1);
  CurvePoint c[4];
  c[0] = {p.pathStartX * X, p.pathStartY * Y};
  c[3] = {p.pathEndX * X, p.pathEndY * Y};
  const auto control = [&](const std::optional<float>& cx, const std::optional<float>& cy, float part) {
    if (cx && cy) return CurvePoint{*cx * X, *cy * Y};
    const CurvePoint d{((p.pathEndX - p.pathStartX) * part + p.pathStartX) * X,
                       ((p.pathEndY - p.pathStartY) * part + p.pathStartY) * Y};
    if (std::hypot(d.x - c[0].x, d.y - c[0].y) <= 1.1920929e-7f) return c[3];
    return d;
  };
  c[1] = control(p.pathControl1X, p.pathControl1Y, 0.33333334f);
  c[2] = control(p.pathControl2X, p.pathControl2Y, 0.6666667f);

  const int64_t width_px = rounded_saturated(in_pixels(p.pathWidth, p.pathWidthUnit, w, h));
  const int64_t W = width_px < 2 ? 1 : std::min<int64_t>(width_px, 2000);
  const int64_t T = path_thickness(p);
  const int64_t L = std::min(T, W);

  const float arc = cubic_arc_length(c);
  const uint64_t cap = std::max<uint64_t>(static_cast<uint64_t>(w) * h, 2);
  const double wanted = std::isfinite(arc) ? std::ceil(static_cast<double>(arc)) + 1.0 : 2.0;
  const auto n = static_cast<uint32_t>(std::clamp<double>(wanted, 2.0, static_cast<double>(std::min<uint64_t>(cap, UINT32_MAX))));
  const std::vector<CurveSample> samples = trace_cubic(c, n);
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
  const float inner = std::clamp(1.0f - f, 0.0f, 1.0f), span = std::max(1.0f - inner, 1e-6f);
  const float A = clamp_or_low(in_pixels(p.pathWaveAmplitude, p.pathWaveAmplitudeUnit, w, h), 0.0f, 2000.0f);
  const float F = clamp_or_low(p.pathWaveFrequency, 0.0f, 32.0f);
  const float phase = std::isnan(p.pathWavePhase) ? 0.0f : p.pathWavePhase / 100.0f;
  const float s = clamp_or_low(p.pathShear, -300.0f, 300.0f) / 100.0f;
  const float S = s * static_cast<float>(W);
  const float ws = clamp_or_low(p.pathStartWidth, 0.0f, 100.0f) / 100.0f;
  const float we = clamp_or_low(p.pathEndWidth, 0.0f, 100.0f) / 100.0f;
  const float fs = clamp_or_low(p.pathStartFeather, 0.0f, 100.0f) / 100.0f;
  const float fe = clamp_or_low(p.pathEndFeather, 0.0f, 100.0f) / 100.0f;
  const float H = std::max(0.5f, (static_cast<float>(W) - 1.0f) / 2.0f);
  const float centre = (static_cast<float>(W) - 1.0f) / 2.0f;

  std::vector<uint8_t> claimed(static_cast<size_t>(w) * h, 0);
  SortPathList out;
  std::vector<Slot> slots(static_cast<size_t>(L));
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
    for (const CurveSample& sm : samples) {
      const float t = sm.t;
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
        g = std::min(g, smoothstep(a));
      }
      if (g <= 0.001f) {
        std::fill(slots.begin(), slots.end(), Slot{});
        continue;
      }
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
        const int64_t x = std::clamp<int64_t>(rounded_saturated(fx), 0, w - 1);
        const int64_t y = std::clamp<int64_t>(rounded_saturated(fy), 0, h - 1);
        float q = g;
        if (f > 0.001f) {
          const float r = std::min(1.0f, std::abs(d) / hl);
          if (r > inner) q = (1.0f - smoothstep(std::clamp((r - inner) / span, 0.0f, 1.0f))) * g;
        }
        if (q <= 0.001f) {
          slot = {};
          continue;
        }
        if (slot.used && (x != slot.x || y != slot.y)) {
          const int64_t dx = std::abs(x - slot.x), dy = std::abs(y - slot.y);
          if (dx == 1 && dy == 1) {
            place(x, slot.y, (slot.q + q) / 2.0f);
          } else if (dx <= 64 && dy <= 64) {
            const int64_t steps = std::max(dx, dy);
            int64_t k = 0;
            bresenham_cells(slot.x, slot.y, x, y, [&](int64_t bx, int64_t by) {
              if (bx == x && by == y) return false;
              ++k;
              place(bx, by, slot.q + (q - slot.q) * std::min(1.0f, static_cast<float>(k) / static_cast<float>(steps)));
              return true;
            });
          }
        }
        slot = {true, static_cast<int32_t>(x), static_cast<int32_t>(y), q};
        place(x, y, q);
      }
    }
    if (reverse) {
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
