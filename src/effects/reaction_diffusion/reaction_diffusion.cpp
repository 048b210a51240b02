/*
 * Grows a reaction-diffusion pattern (Gray-Scott, or FitzHugh-Nagumo when the model names it) over
 * an RGBA frame and turns it back into pixels. The parameters are first resolved into numeric
 * blocks, which both the GPU runner and the CPU loop read. The CPU loop seeds a grid of
 * interleaved u, v floats, steps it between two buffers and colours the final state. Seeding,
 * stepping and colouring read the source at the grid's own size, so the CPU path shrinks the frame
 * beforehand and enlarges the result. A run on the CPU that is cancelled yields the input frame.
 */
#include "effects/reaction_diffusion/reaction_diffusion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "effects/color_stops/gradient_lut.h"
#include "effects/dispatch/effect_thread_state.h"
#include "effects/gradient_presets/gradient_presets.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/render_progress.h"
#include "effects/runtime/units.h"
#include "gpu/reaction/reaction_runner.h"
#include "gpu/resize/triangle_resize.h"
#include "logging/log.h"

namespace quorvane::effects {
namespace {

constexpr std::string_view kLogTarget = "trossenik::effects::reaction_diffusion";
constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;
// Upper limit of the step count for both the GPU blocks and the CPU run.
constexpr uint32_t kMaxIterations = 99999;

struct NameCode {
  std::string_view name;
  uint32_t code;
};

// Exact, case-sensitive lookup; an unknown name takes the fallback, so a bad parameter cannot fail
// here.
template <size_t N>
uint32_t code_of(const NameCode (&table)[N], std::string_view name, uint32_t fallback) {
  for (const NameCode& e : table) {
    if (e.name == name) return e.code;
  }
  return fallback;
}

// Member order matters, since the table and resolve_blocks fill it by position; resolve_blocks
// also uses it to hold the user's own four constants.
struct FnPreset {
  std::string_view name;
  float a, b, epsilon, current;
};
constexpr FnPreset kFnPresets[] = {
    {"fibrillation", 0.7f, 0.4f, 0.03f, 0.3f},
    {"spiral", 0.7f, 0.8f, 0.025f, 0.0f},
    {"target", 0.7f, 0.8f, 0.03f, 0.5f},
    {"pulses", 0.7f, 0.8f, 0.04f, 0.4f},
};

bool is_fhn(const ReactionDiffusionParameters& p) { return p.model == "fitzhugh_nagumo"; }

// Rec. 709 weights applied to the stored bytes as they are, without linearising them. The weights
// sum to 1, so the result stays within about 0 to 1; alpha is ignored.
float luma(const uint8_t* px) {
  return 0.2126f * (px[0] / 255.0f) + 0.7152f * (px[1] / 255.0f) + 0.0722f * (px[2] / 255.0f);
}

// The seeding hash of the random mode and the noise, as a unit value.
float rd_unit(uint32_t x, uint32_t y, uint32_t s) {
  // Unsigned wrap-around is part of the mixing. The value depends only on the cell and the seed,
  // so it is the same whichever thread computes it.
  uint32_t h = x * 0x27D4EB2Du + y * 0x165667B1u + s * 0x9E3779B9u;
  h ^= h >> 15;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  // The factor is 2^-32. The largest hashes round up to 2^32 when converted to float, so the
  // result can be exactly 1.
  return static_cast<float>(h) * 2.3283064365386963e-10f;
}

// Brings a neighbour coordinate into 0 to n - 1: code 1 wraps, 0 clamps, others reflect without
// repeating the edge cell. With n = 5, reflection sends -1 to 1 and 5 to 3. The last clamp matters
// for n = 1, where reflecting -1 gives 1 and then -1 again.
int64_t sample_coord(int64_t v, int64_t n, uint32_t boundary) {
  if (boundary == 1) return ((v % n) + n) % n;
  if (boundary != 0) {
    if (v < 0) v = -v;
    if (v >= n) v = 2 * (n - 1) - v;
  }
  return std::clamp<int64_t>(v, 0, n - 1);
}

// Gives a cell index, which callers double to reach u and add 1 to reach v.
size_t rd_sample_index(int64_t x, int64_t y, uint32_t w, uint32_t h, uint32_t boundary) {
  return static_cast<size_t>(sample_coord(y, h, boundary) * w + sample_coord(x, w, boundary));
}

// Coordinates outside the image take the nearest edge pixel, whatever boundary the simulation
// uses. Both sizes must be at least 1, because 0 - 1 wraps to a huge upper bound.
const uint8_t* clamped_pixel(std::span<const uint8_t> src, int64_t x, int64_t y, uint32_t w,
                             uint32_t h) {
  x = std::clamp<int64_t>(x, 0, w - 1);
  y = std::clamp<int64_t>(y, 0, h - 1);
  return &src[(static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 4];
}

float source_luma(std::span<const uint8_t> src, int64_t x, int64_t y, uint32_t w, uint32_t h) {
  return luma(clamped_pixel(src, x, y, w, h));
}

// 3 x 3 Sobel magnitude of a sampled field with clamped coordinates.
template <class Sample>
float sobel(Sample f, int64_t x, int64_t y) {
  // The weights of each side add up to 4, so a straight step from 0 to 1 gives a magnitude of 4;
  // callers scale by that.
  const float gx = -f(x - 1, y - 1) + f(x + 1, y - 1) - 2 * f(x - 1, y) + 2 * f(x + 1, y) -
                   f(x - 1, y + 1) + f(x + 1, y + 1);
  const float gy = -f(x - 1, y - 1) - 2 * f(x, y - 1) - f(x + 1, y - 1) + f(x - 1, y + 1) +
                   2 * f(x, y + 1) + f(x + 1, y + 1);
  return std::sqrt(gx * gx + gy * gy);
}

}  // namespace

// The codes are those rd_seed_cpu branches on; any other name gives 0, which seeds from luma.
uint32_t seed_mode_from_name(std::string_view name) {
  static constexpr NameCode kTable[] = {
      {"edges", 1}, {"threshold", 2}, {"image_channel", 3}, {"random", 4}, {"uniform", 5}};
  return code_of(kTable, name, 0);
}

// Code 0, for any other name, leaves the rates and diffusion unmodulated.
uint32_t modulate_mode_from_name(std::string_view name) {
  static constexpr NameCode kTable[] = {{"feed", 1},          {"kill", 2},
                                        {"diffusion_u", 3},   {"diffusion_v", 4},
                                        {"feed_and_kill", 5}, {"preset_blend", 6}};
  return code_of(kTable, name, 0);
}

// Several names share a code on purpose of lookup only: the output stage sees just the number, and
// an unknown name gives 0, v as grey.
uint32_t output_map_from_name(std::string_view name) {
  static constexpr NameCode kTable[] = {
      {"v_to_luma", 0},     {"luminance", 0}, {"u_to_luma", 1},   {"uv_to_rgb", 2},
      {"composite_v", 3},   {"tint", 3},      {"masked_source", 4}, {"matte", 4},
      {"mask", 4},          {"falsecolor", 5}, {"edges", 6},      {"displace", 7},
      {"relief", 8},        {"contour", 9},   {"duotone", 10}};
  return code_of(kTable, name, 0);
}

// Returns feed and kill as a pair, or nothing for an unknown name so that the caller can choose
// its own fallback.
std::optional<std::pair<float, float>> gray_scott_preset(std::string_view name) {
  struct Recipe {
    std::string_view name;
    float feed, kill;
  };
  static constexpr Recipe kRecipes[] = {
      {"spots", 0.0367f, 0.0649f},    {"coral", 0.042f, 0.059f},   {"chaos", 0.026f, 0.051f},
      {"stripes", 0.054f, 0.062f},    {"mitosis", 0.022f, 0.051f}, {"solitons", 0.037f, 0.061f},
      {"labyrinth", 0.029f, 0.057f}};
  for (const Recipe& r : kRecipes) {
    if (r.name == name) return std::pair{r.feed, r.kill};
  }
  return std::nullopt;
}

// Preset A counts only in preset_blend mode; when it is absent or unknown the main preset is
// tried, and the explicit rates are used last, unclamped. A known preset name therefore overrides
// feedRate and killRate.
std::pair<float, float> rd_feed_kill(const ReactionDiffusionParameters& p) {
  std::optional<std::pair<float, float>> r;
  if (p.modulateMode == "preset_blend") r = gray_scott_preset(p.patternMapPresetA);
  if (!r) r = gray_scott_preset(p.preset);
  return r.value_or(std::pair{p.feedRate, p.killRate});
}

// Accepts six hex digits after any number of '#'. A wrong length replaces the whole colour, while
// a bad digit replaces only its own channel: "zz8000" gives red 255 from the fallback, green 128
// and blue 0, each divided by 255.
std::array<float, 3> parse_rd_composite_color(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return {1.0f, 0.0f, 0.964f};
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  constexpr int kFallback[3] = {255, 0, 246};
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    const int byte = hi < 0 || lo < 0 ? kFallback[i] : hi * 16 + lo;
    out[i] = static_cast<float>(byte) / 255.0f;
  }
  return out;
}

// A built-in gradient name wins over the preset colour stops, and the user's stops are used only
// when neither lookup knows the name.
gpu::RdColorTable rd_colormap_lut(std::string_view colormap, std::span<const ColorStop> stops) {
  auto list = gradient::gradient_preset_stops(colormap);
  if (!list) list = gradient::preset_color_stops(colormap);
  if (!list) list = gradient::resolve_color_stops(stops);
  // Transparency of the stops is dropped; how strongly the colours show is set by the composite
  // opacity in the output stage.
  for (gradient::GradientStop& s : *list) s.alpha = 1.0f;
  gradient::GradientLutParams lp;  // strength 1, cycles 1, offset 0, RGB, no looping
  const gradient::GradientLut lut = gradient::build_gradient_lut(*list, lp);
  gpu::RdColorTable out{};
  std::copy(lut.begin(), lut.end(), out.begin());
  return out;
}

// Caps the longer side at the quality's edge and keeps the proportions, without ever enlarging. At
// the default 768, a 1920 x 1080 frame has scale 0.4 and becomes 768 x 432, while 640 x 480 stays
// as it is.
std::pair<uint32_t, uint32_t> reaction_diffusion_sim_size(uint32_t width, uint32_t height,
                                                          std::string_view quality) {
  if (quality == "full") return {width, height};
  const double edge = quality == "low" ? 512 : quality == "high" ? 1280 : quality == "max" ? 2048 : 768;
  // The 1.0 keeps the division below defined for an empty frame.
  const double longer = std::max({static_cast<double>(width), static_cast<double>(height), 1.0});
  const double scale = std::min(edge / longer, 1.0);
  const auto side = [&](uint32_t n) {
    // A very thin frame can round to 0 on its short side, so each side is held to at least 1.
    const double v = std::round(static_cast<double>(n) * scale);
    return static_cast<uint32_t>(std::clamp(v, 1.0, 4294967295.0));
  };
  return {side(width), side(height)};
}

namespace {

// Turns names into codes and clamps the numbers once, so that the per-cell loops need no checks of
// their own. sw and sh are the simulation size. clamp_fn limits the FitzHugh-Nagumo constants;
// without it they pass through as given.
gpu::ReactionDiffusionGpuParams resolve_blocks(const ReactionDiffusionParameters& p, uint32_t sw,
                                               uint32_t sh, bool clamp_fn) {
  gpu::ReactionDiffusionGpuParams g;
  const bool fhn = is_fhn(p);
  const uint32_t model = fhn ? 1 : 0;
  // The point table has room for 16 entries, so later seed points are ignored.
  const size_t count = std::min<size_t>(p.seedPoints.size(), 16);
  for (size_t i = 0; i < count; ++i) {
    const ReactionSeedPoint& s = p.seedPoints[i];
    // Polarity keeps only its sign, with 0 counting as positive. Position is a fraction of the
    // grid, and the radius a fraction of its width.
    g.points[i] = {std::clamp(s.x, 0.0f, 1.0f), std::clamp(s.y, 0.0f, 1.0f),
                   std::clamp(s.radius, 0.001f, 0.5f), s.polarity < 0.0f ? -1.0f : 1.0f};
  }
  gpu::RdSeedParams& sd = g.seed;
  sd.width = sw;
  sd.height = sh;
  sd.seed_mode = seed_mode_from_name(p.seedMode);
  sd.seed_channel = p.seedChannel == "green" ? 1 : p.seedChannel == "blue" ? 2 : 0;
  sd.seed_threshold = std::clamp(p.seedThreshold, 0.0f, 1.0f);
  sd.seed_noise = std::clamp(p.seedNoise, 0.0f, 1.0f);
  sd.seed_seed = p.seedSeed;
  // Placed points replace the centre disk rather than adding to it.
  sd.center_seed = p.centerSeed && count == 0 ? 1 : 0;
  sd.center_x = std::clamp(p.centerSeedX, 0.0f, 1.0f);
  sd.center_y = std::clamp(p.centerSeedY, 0.0f, 1.0f);
  sd.center_radius = std::clamp(p.centerSeedRadius, 0.001f, 0.5f);
  sd.model = model;
  // "spiral" names a preset of the FitzHugh-Nagumo model alone, so the special start needs both
  // conditions.
  sd.spiral_init = fhn && p.preset == "spiral" ? 1 : 0;
  sd.seed_point_count = static_cast<uint32_t>(count);

  gpu::RdStepParams& st = g.step;
  st.width = sw;
  st.height = sh;
  // These codes are the ones sample_coord reads; an unknown name clamps.
  st.boundary = p.boundary == "wrap" ? 1 : p.boundary == "reflect" ? 2 : 0;
  st.model = model;
  const auto [feed, kill] = rd_feed_kill(p);
  st.feed = feed;
  st.kill = kill;
  // Starting from the first pair makes an unknown preset B blend the rates with themselves, which
  // changes nothing.
  std::pair<float, float> second{feed, kill};
  if (p.modulateMode == "preset_blend") {
    second = gray_scott_preset(p.patternMapPresetB).value_or(second);
  }
  st.feed_b = second.first;
  st.kill_b = second.second;
  st.diffusion_u = std::clamp(p.diffusionU, 0.05f, 4.0f);
  st.diffusion_v = std::clamp(p.diffusionV, 0.025f, 2.0f);
  st.dt = std::clamp(p.dt, 0.05f, 2.0f);
  st.modulate_mode = modulate_mode_from_name(p.modulateMode);
  st.modulation_strength = std::clamp(p.modulationStrength, 0.0f, 1.0f);
  st.modulation_channel = p.modulationChannel == "red"     ? 1
                          : p.modulationChannel == "green" ? 2
                          : p.modulationChannel == "blue"  ? 3
                                                           : 0;
  // The user's constants stand unless the preset name matches a table entry, which then replaces
  // all four together.
  FnPreset fn{"", p.fnA, p.fnB, p.fnEpsilon, p.fnCurrent};
  if (fhn) {
    for (const FnPreset& f : kFnPresets) {
      if (f.name == p.preset) fn = f;
    }
  }
  st.fn_a = fn.a;
  st.fn_b = fn.b;
  st.fn_epsilon = fn.epsilon;
  st.fn_current = fn.current;
  if (clamp_fn) {
    st.fn_a = std::clamp(fn.a, 0.0f, 1.5f);
    st.fn_b = std::clamp(fn.b, 0.0f, 1.5f);
    st.fn_epsilon = std::clamp(fn.epsilon, 0.001f, 0.5f);
    st.fn_current = std::clamp(fn.current, -1.0f, 1.0f);
  }
  st.flow_mode = p.flowMode == "angle" ? 1 : p.flowMode == "image" ? 2 : 0;
  st.flow_strength = std::clamp(p.flowStrength, 0.0f, 1.0f);
  st.flow_angle = runtime::finite_deg_to_rad(p.flowAngle);

  gpu::RdOutputParams& o = g.output;
  o.width = sw;
  o.height = sh;
  o.output_mode = output_map_from_name(p.outputMap);
  o.invert_output = p.invertOutput ? 1 : 0;
  const auto cc = parse_rd_composite_color(p.compositeColor);
  o.composite_r = cc[0];
  o.composite_g = cc[1];
  o.composite_b = cc[2];
  o.composite_opacity = std::clamp(p.compositeOpacity, 0.0f, 1.0f);
  o.contrast = std::clamp(p.outputContrast, 0.0f, 4.0f);
  o.gamma = std::clamp(p.outputGamma, 0.05f, 10.0f);
  o.model = model;
  o.invert_colormap = p.invertColormap ? 1 : 0;
  o.light_angle = runtime::finite_deg_to_rad(p.lightAngle);
  // Clamping in degrees first keeps the angle between 0 and a right angle, so the light does not
  // drop below the surface.
  o.light_elevation = std::clamp(p.lightElevation, 0.0f, 90.0f) * kDegToRad;
  o.light_strength = std::clamp(p.lightStrength, 0.0f, 2.0f);
  o.relief_height = std::clamp(p.reliefHeight, 0.0f, 4.0f);
  o.relief_ambient = std::clamp(p.reliefAmbient, 0.0f, 1.0f);
  o.relief_source = p.reliefSource == "u" ? 1 : 0;

  // A count of 0 is raised to 1, so at least one step follows the seeding.
  g.iterations = std::clamp<uint32_t>(p.iterations, 1, kMaxIterations);
  g.lut = rd_colormap_lut(p.colormap, p.stops);
  return g;
}

}  // namespace

// Blocks for the GPU path, with the FitzHugh-Nagumo constants limited.
gpu::ReactionDiffusionGpuParams reaction_diffusion_resident_params(
    const ReactionDiffusionParameters& p, uint32_t sw, uint32_t sh) {
  return resolve_blocks(p, sw, sh, true);
}

// Builds the starting state, u at 2 * cell and v at 2 * cell + 1. Each cell gets a base value from
// the mode, then noise, then the disks; this order lets a disk overwrite the noise beneath it. src
// must be RGBA at the size given in sd.
std::vector<float> rd_seed_cpu(std::span<const uint8_t> src, const gpu::RdSeedParams& sd,
                               const gpu::RdSeedTable& points) {
  const uint32_t w = sd.width;
  const uint32_t h = sd.height;
  std::vector<float> state(static_cast<size_t>(w) * h * 2);
  const bool fhn = sd.model != 0;
  std::vector<float> edges;
  // Edge strengths are needed only in mode 1, and the spiral start ignores the image altogether.
  if (sd.seed_mode == 1 && sd.spiral_init == 0) {
    edges.resize(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const auto f = [&](int64_t xx, int64_t yy) { return source_luma(src, xx, yy, w, h); };
        // Division by 4 maps a full black-to-white straight edge to 1; corners can exceed 4, hence
        // the cap.
        edges[static_cast<size_t>(y) * w + x] = std::min(1.0f, sobel(f, x, y) / 4.0f);
      }
    }
  }
  // Each cell writes only its own two floats and draws its randomness from its coordinates, so
  // splitting the rows into bands does not change the result.
  runtime::parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const size_t cell = y * w + x;
        float u = 0.0f;
        float v = 0.0f;
        // Excites the top left quarter and raises v in the bottom left one, with the rest state
        // elsewhere. The raised v holds back the wave on one side, so its broken end can curl into
        // a spiral. The continue skips noise and disks, which would disturb this layout.
        if (sd.spiral_init != 0) {
          const bool left = x < w / 2;
          const bool top = y < h / 2;
          u = left && top ? 1.0f : -1.2f;
          v = left && !top ? 0.5f : -0.6f;
          state[2 * cell] = u;
          state[2 * cell + 1] = v;
          continue;
        }
        const auto yi = static_cast<uint32_t>(y);
        // The blank state. For Gray-Scott, u = 1 and v = 0 is a fixed point: both rates of change
        // are 0, so nothing grows without noise or a disk.
        if (sd.seed_mode == 5) {
          u = fhn ? -1.2f : 1.0f;
          v = fhn ? -0.6f : 0.0f;
        } else if (sd.seed_mode == 4) {
          // r spreads the FitzHugh-Nagumo u from -1.7 to -0.7, or the Gray-Scott v from 0 to 0.25.
          const float r = rd_unit(x, yi, sd.seed_seed);
          u = fhn ? -1.2f + (r - 0.5f) : 1.0f;
          v = fhn ? -0.6f : 0.25f * r;
        } else {
          const uint8_t* px = &src[cell * 4];
          float raw = 0.0f;
          switch (sd.seed_mode) {
            case 0: raw = luma(px); break;
            case 1: raw = edges[cell]; break;
            case 2: raw = luma(px) > sd.seed_threshold ? 1.0f : 0.0f; break;
            case 3: raw = px[sd.seed_channel == 0 ? 0 : sd.seed_channel == 1 ? 1 : 2] / 255.0f; break;
            default: break;
          }
          // raw lies in 0 to 1. The power holds dark areas near rest: raw 0.25 gives 0.125, so u =
          // -0.95, while raw 1 gives u = 0.8. Gray-Scott instead starts with full u and at most
          // 0.5 of v.
          u = fhn ? -1.2f + 2.0f * std::pow(raw, 1.5f) : 1.0f;
          v = fhn ? -0.6f : 0.5f * raw;
        }
        if (sd.seed_noise > 0.0f) {
          // The altered seed keeps the noise from repeating the values of the random mode. n runs
          // from -seed_noise to +seed_noise.
          const float n = (rd_unit(x, yi, sd.seed_seed ^ 0xA5A5A5A5u) - 0.5f) * 2.0f * sd.seed_noise;
          if (fhn) {
            // Noise goes to the component that starts a reaction, u here and v in Gray-Scott, held
            // to the same range the steps use.
            u = std::clamp(u + 0.5f * n, -2.5f, 2.5f);
          } else {
            v = std::clamp(v + n, 0.0f, 1.0f);
          }
        }
        const auto inside = [&](float px, float py, float radius) {
          const float dx = static_cast<float>(x) - px * static_cast<float>(w);
          const float dy = static_cast<float>(y) - py * static_cast<float>(h);
          // The radius is scaled by the width on both axes, so the disk stays round on a grid that
          // is not square: 0.05 on a width of 200 is 10 cells.
          const float r = radius * static_cast<float>(w);
          return dx * dx + dy * dy <= r * r;
        };
        // Overwrites the cell. Positive polarity starts a reaction. Negative polarity puts a
        // FitzHugh-Nagumo cell at rest with v raised, which delays its firing; in Gray-Scott it
        // sets v to -0.5, which the clamp of the first step brings back to 0 or above.
        const auto disk = [&](float polarity) {
          if (fhn) {
            u = polarity > 0.0f ? 1.0f : -1.2f;
            v = polarity > 0.0f ? -0.6f : 0.5f;
          } else {
            u = 0.25f;
            v = polarity > 0.0f ? 0.5f : -0.5f;
          }
        };
        if (sd.seed_point_count > 0) {
          // Points apply in order, so the later one wins where two overlap.
          for (uint32_t i = 0; i < std::min<uint32_t>(sd.seed_point_count, 16); ++i) {
            const gpu::RdSeedPoint& s = points[i];
            if (inside(s.x, s.y, s.radius)) disk(s.polarity);
          }
        } else if (sd.center_seed != 0 && inside(sd.center_x, sd.center_y, sd.center_radius)) {
          disk(1.0f);
        }
        state[2 * cell] = u;
        state[2 * cell + 1] = v;
      }
    }
  });
  return state;
}

// Advances the whole grid by one explicit Euler step. next must be a separate buffer of the same
// size, since neighbours still read the old values from cur. src is read only for modulation and
// for the image-guided flow.
void rd_step_cpu(std::span<const float> cur, std::span<float> next, std::span<const uint8_t> src,
                 const gpu::RdStepParams& st) {
  const uint32_t w = st.width;
  const uint32_t h = st.height;
  const bool fhn = st.model != 0;
  // Range of both components, enforced after each step so that a large dt cannot make the values
  // run away.
  const float lo = fhn ? -2.5f : 0.0f;
  const float hi = fhn ? 2.5f : 1.0f;
  // Zero strength would leave the Laplacian as it is, so the directional work is skipped.
  const bool oriented = st.flow_mode != 0 && st.flow_strength > 0.0f;
  const float s = std::clamp(st.flow_strength, 0.0f, 1.0f);
  constexpr float kInvSqrt2 = 0.70710678118654752f;
  // Neighbour offsets: left, right, up, down, then the diagonals.
  constexpr int kDx[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
  constexpr int kDy[8] = {0, 0, -1, 1, -1, -1, 1, 1};
  runtime::parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t yy = y0; yy < y1; ++yy) {
      const auto y = static_cast<int64_t>(yy);
      for (int64_t x = 0; x < w; ++x) {
        const size_t c = yy * w + static_cast<size_t>(x);
        size_t n[8];
        // Looked up once per cell because both components and the flow term use the same eight
        // neighbours.
        for (int i = 0; i < 8; ++i) n[i] = rd_sample_index(x + kDx[i], y + kDy[i], w, h, st.boundary);
        const float u = cur[2 * c];
        const float v = cur[2 * c + 1];
        // The neighbour weights add up to 4 * 0.2 + 4 * 0.05 = 1, so a flat field gives 0 and
        // diffusion alone does not shift its level. k picks u (0) or v (1).
        const auto iso = [&](int k) {
          const float centre = cur[2 * c + k];
          return 0.2f * (cur[2 * n[0] + k] + cur[2 * n[1] + k] + cur[2 * n[2] + k] + cur[2 * n[3] + k]) +
                 0.05f * (cur[2 * n[4] + k] + cur[2 * n[5] + k] + cur[2 * n[6] + k] + cur[2 * n[7] + k]) -
                 centre;
        };
        float lap_u = iso(0);
        float lap_v = iso(1);
        if (oriented) {
          float dx = std::cos(st.flow_angle);
          float dy = std::sin(st.flow_angle);
          // The image gradient turned by a right angle runs along an edge, so the pattern follows
          // contours. Where the image is almost flat the direction is undefined, and the fixed
          // angle set above stays in use.
          if (st.flow_mode == 2) {
            const float gx = (source_luma(src, x + 1, y, w, h) - source_luma(src, x - 1, y, w, h)) / 2.0f;
            const float gy = (source_luma(src, x, y + 1, w, h) - source_luma(src, x, y - 1, w, h)) / 2.0f;
            const float g = std::sqrt(gx * gx + gy * gy);
            if (g > 0.00001f) {
              dx = -gy / g;
              dy = gx / g;
            }
          }
          float wsum = 0.0f;
          float su = 0.0f;
          float sv = 0.0f;
          for (int i = 0; i < 8; ++i) {
            // Diagonal offsets are shortened to unit length so that the dot product measures
            // direction only.
            const float scale = i < 4 ? 1.0f : kInvSqrt2;
            const float dot = static_cast<float>(kDx[i]) * scale * dx + static_cast<float>(kDy[i]) * scale * dy;
            // Squaring gives opposite neighbours the same weight, so the field spreads along an
            // axis without drifting one way. At angle 0, left and right weigh 1, up and down 0 and
            // each diagonal 0.5, a sum of 4.
            const float wt = dot * dot;
            wsum += wt;
            su += wt * cur[2 * n[i]];
            sv += wt * cur[2 * n[i] + 1];
          }
          if (wsum > 0.00001f) {
            // Blends from the even Laplacian at s = 0 to the purely directional one at s = 1.
            lap_u = lap_u + s * ((su / wsum - u) - lap_u);
            lap_v = lap_v + s * ((sv / wsum - v) - lap_v);
          }
        }
        float feed = st.feed;
        float kill = st.kill;
        float du_coef = st.diffusion_u;
        float dv_coef = st.diffusion_v;
        // Works on per-cell copies of the rates, so one pixel's modulation does not reach the next
        // cell. src must match the grid cell for cell.
        if (st.modulate_mode != 0) {
          const uint8_t* px = &src[c * 4];
          const float cv = st.modulation_channel == 1   ? px[0] / 255.0f
                           : st.modulation_channel == 2 ? px[1] / 255.0f
                           : st.modulation_channel == 3 ? px[2] / 255.0f
                                                        : luma(px);
          const float m = st.modulation_strength;
          switch (st.modulate_mode) {
            // A mid value of 0.5 is neutral; at full strength black and white shift the rate by
            // 0.02 down or up.
            case 1: feed += (cv - 0.5f) * m * 0.04f; break;
            case 2: kill += (cv - 0.5f) * m * 0.04f; break;
            // Equals multiplying by 1 + (cv - 0.5) * m, so at full strength the coefficient runs
            // from half to one and a half times its value.
            case 3: du_coef = (1.0f - m) * du_coef + (cv + 0.5f) * m * du_coef; break;
            case 4: dv_coef = (1.0f - m) * dv_coef + (cv + 0.5f) * m * dv_coef; break;
            case 5: {
              // Opposite shifts leave feed + kill, the rate at which v decays, unchanged while the
              // supply of u varies.
              const float d = (cv - 0.5f) * m * 0.04f;
              feed += d;
              kill -= d;
              break;
            }
            case 6: {
              // Moves both rates together along the line between the two presets; cv * m = 1 lands
              // on the second pair.
              const float t = std::clamp(cv * m, 0.0f, 1.0f);
              feed += (st.feed_b - feed) * t;
              kill += (st.kill_b - kill) * t;
              break;
            }
            default: break;
          }
        }
        float du;
        float dv;
        if (fhn) {
          // u excites itself and is limited by the cubic term, while v follows at the pace of
          // epsilon and pulls u back down. A small epsilon makes v the slow recovery.
          du = du_coef * lap_u + u - u * u * u / 3.0f - v + st.fn_current;
          dv = dv_coef * lap_v + st.fn_epsilon * (u + st.fn_a - st.fn_b * v);
        } else {
          // The reaction turns u into v, so the same amount leaves one and enters the other. feed
          // refills u towards 1, and v decays at feed + kill.
          const float uvv = u * v * v;
          du = du_coef * lap_u - uvv + feed * (1.0f - u);
          dv = dv_coef * lap_v + uvv - (feed + kill) * v;
        }
        next[2 * c] = std::clamp(u + du * st.dt, lo, hi);
        next[2 * c + 1] = std::clamp(v + dv * st.dt, lo, hi);
      }
    }
  });
}

// Colours a finished state as RGBA of the same size. Both src and state must match the size in o,
// which is the simulation size.
std::vector<uint8_t> rd_output_cpu(std::span<const float> state, std::span<const uint8_t> src,
                                   const gpu::RdOutputParams& o, const gpu::RdColorTable& lut) {
  const uint32_t w = o.width;
  const uint32_t h = o.height;
  const bool fhn = o.model != 0;
  // Skips a pow for every sample when gamma is 1 within float precision.
  const bool apply_gamma = std::fabs(o.gamma - 1.0f) > 1.1920929e-7f;
  // Brings a raw component to 0 to 1 for display. FitzHugh-Nagumo values are first mapped from
  // -1.2 to 1 onto 0 to 1. Contrast then pivots on 0.5, so contrast 2 turns 0.6 into 0.7 and
  // contrast 0 gives flat grey; gamma comes last, on a value that can no longer be negative.
  const auto shape = [&](float x) {
    if (fhn) x = (x + 1.2f) / 2.2f;
    x = std::clamp(x, 0.0f, 1.0f);
    x = std::clamp((x - 0.5f) * o.contrast + 0.5f, 0.0f, 1.0f);
    if (apply_gamma) x = std::pow(x, 1.0f / o.gamma);
    return std::clamp(x, 0.0f, 1.0f);
  };
  // Neighbours past the border repeat the edge cell here, even when the simulation wrapped or
  // reflected.
  const auto cell = [&](int64_t x, int64_t y) {
    return static_cast<size_t>(std::clamp<int64_t>(y, 0, h - 1) * w + std::clamp<int64_t>(x, 0, w - 1));
  };
  const auto shaped_v = [&](int64_t x, int64_t y) { return shape(state[2 * cell(x, y) + 1]); };
  const auto shaped_relief = [&](int64_t x, int64_t y) {
    return shape(state[2 * cell(x, y) + (o.relief_source == 1 ? 0 : 1)]);
  };
  const std::array<float, 3> cc = {o.composite_r, o.composite_g, o.composite_b};
  const float op = o.composite_opacity;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  runtime::parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t yy = y0; yy < y1; ++yy) {
      const auto y = static_cast<int64_t>(yy);
      for (int64_t x = 0; x < w; ++x) {
        const size_t c = cell(x, y);
        const uint8_t* px = &src[c * 4];
        const float sa = px[3] / 255.0f;
        const float source[3] = {px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f};
        const float us = shape(state[2 * c]);
        const float vs = shape(state[2 * c + 1]);
        // Raises alpha to the pattern's strength where needed, so the pattern shows over
        // transparent pixels and opaque ones keep their alpha.
        const auto visible = [&](float p) { return std::max(sa, std::clamp(p, 0.0f, 1.0f)); };
        const auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
        float rgb[3];
        float alpha;
        switch (o.output_mode) {
          case 1:
            rgb[0] = rgb[1] = rgb[2] = us;
            alpha = visible(us);
            break;
          case 2: {
            // The factor 4 makes the product reach 1 when both components are 0.5.
            const float t = std::clamp(4.0f * us * vs, 0.0f, 1.0f);
            rgb[0] = us;
            rgb[1] = vs;
            rgb[2] = t;
            alpha = visible(std::max({us, vs, t}));
            break;
          }
          case 3: {
            const float t = std::clamp(vs * op, 0.0f, 1.0f);
            for (int k = 0; k < 3; ++k) {
              // Over visible pixels the colour multiplies the source, doubled so that a channel of
              // 0.5 leaves it unchanged. Fully transparent pixels have no colour worth tinting, so
              // they get the colour itself, with t as alpha below.
              rgb[k] = px[3] != 0 ? mix(source[k], std::clamp(2.0f * cc[k] * source[k], 0.0f, 1.0f), t)
                                  : cc[k] * t;
            }
            alpha = px[3] != 0 ? sa : t;
            break;
          }
          case 4:
            std::copy_n(source, 3, rgb);
            // The pattern replaces the source alpha outright, so even an opaque pixel vanishes
            // where v is 0.
            alpha = vs;
            break;
          case 5: {
            // Gray-Scott v is doubled, so 0.5 already reaches the end of the table. A v of 0.3
            // gives 0.6 and entry 153, or 102 when inverted. The clamp keeps the index within 0 to
            // 255.
            const float wv = std::clamp(fhn ? vs : vs * 2.0f, 0.0f, 1.0f);
            auto i = static_cast<uint32_t>(std::round(wv * 255.0f));
            if (o.invert_colormap != 0) i = 255 - i;
            const uint32_t e = lut[i];
            for (int k = 0; k < 3; ++k) {
              // Entries are packed with red in the lowest byte, then green and blue.
              const float ek = static_cast<float>((e >> (8 * k)) & 0xFF) / 255.0f;
              rgb[k] = px[3] != 0 ? mix(source[k], ek, op) : ek * op;
            }
            alpha = px[3] != 0 ? sa : std::clamp(wv * op, 0.0f, 1.0f);
            break;
          }
          case 6: {
            // Doubling makes a Sobel magnitude of 0.5 count as a full edge.
            const float e = std::min(1.0f, 2.0f * sobel(shaped_v, x, y));
            for (int k = 0; k < 3; ++k) rgb[k] = mix(source[k], e * cc[k], op);
            alpha = visible(e * op);
            break;
          }
          case 7: {
            // Half the difference between neighbours is at most 0.5, so the shift is at most 50
            // cells at full opacity. A difference of 0.2 at opacity 0.5 moves the lookup by 5
            // cells.
            const float fx = static_cast<float>(x) + (shaped_v(x + 1, y) - shaped_v(x - 1, y)) / 2.0f * op * 100.0f;
            const float fy = static_cast<float>(y) + (shaped_v(x, y + 1) - shaped_v(x, y - 1)) / 2.0f * op * 100.0f;
            const float x0 = std::floor(fx);
            const float y0 = std::floor(fy);
            const float tx = std::clamp(fx - x0, 0.0f, 1.0f);
            const float ty = std::clamp(fy - y0, 0.0f, 1.0f);
            // Positions beyond the border are pulled to just outside it, where clamped_pixel
            // repeats the edge pixel for the bilinear blend.
            const auto xi = static_cast<int64_t>(std::clamp(x0, -1.0f, static_cast<float>(w)));
            const auto yi = static_cast<int64_t>(std::clamp(y0, -1.0f, static_cast<float>(h)));
            const uint8_t* p00 = clamped_pixel(src, xi, yi, w, h);
            const uint8_t* p10 = clamped_pixel(src, xi + 1, yi, w, h);
            const uint8_t* p01 = clamped_pixel(src, xi, yi + 1, w, h);
            const uint8_t* p11 = clamped_pixel(src, xi + 1, yi + 1, w, h);
            for (int k = 0; k < 3; ++k) {
              const float top = mix(p00[k] / 255.0f, p10[k] / 255.0f, tx);
              const float bottom = mix(p01[k] / 255.0f, p11[k] / 255.0f, tx);
              rgb[k] = mix(top, bottom, ty);
            }
            alpha = visible(vs);
            break;
          }
          case 8: {
            const float hc = shaped_relief(x, y);
            const float sx = (shaped_relief(x + 1, y) - shaped_relief(x - 1, y)) / 2.0f;
            const float sy = (shaped_relief(x, y + 1) - shaped_relief(x, y - 1)) / 2.0f;
            // Scales the slope before it becomes a surface normal: a greater height tilts the
            // normal further and deepens the shading.
            const float z = std::max(o.relief_height * 9.0f, 0.001f);
            float nx = -sx * z;
            float ny = -sy * z;
            float nz = 1.0f;
            // nz is 1 before this, so the length is at least 1 and the divisions need no guard.
            const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            nx /= len;
            ny /= len;
            nz /= len;
            // Unit vector towards the light. At 90 degrees it points straight up and lights flat
            // areas fully; at 0 flat areas get only the ambient part.
            const float lx = std::cos(o.light_angle) * std::cos(o.light_elevation);
            const float ly = std::sin(o.light_angle) * std::cos(o.light_elevation);
            const float lz = std::sin(o.light_elevation);
            // Surfaces facing away count as 0 rather than negative, so the ambient light still
            // shows on them.
            const float shade = std::clamp(
                std::max(nx * lx + ny * ly + nz * lz, 0.0f) * o.light_strength + o.relief_ambient, 0.0f, 1.0f);
            for (int k = 0; k < 3; ++k) {
              // The lowest points keep 35 percent of the colour, so valleys stay tinted before
              // shading.
              const float colour = std::clamp(cc[k] * (0.35f + 0.65f * hc) * shade, 0.0f, 1.0f);
              rgb[k] = mix(source[k], colour, op);
            }
            alpha = visible(hc * op);
            break;
          }
          default:
            rgb[0] = rgb[1] = rgb[2] = vs;
            alpha = visible(vs);
            break;
        }
        // Only colour is inverted; alpha was settled before and stays.
        if (o.invert_output != 0) {
          for (float& r : rgb) r = 1.0f - r;
        }
        uint8_t* dst = &out[c * 4];
        const auto to_byte = [](float v) {
          // Rounds to the nearest byte, with halves going up: 0.5 gives 127.5 and so 128.
          return static_cast<uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f));
        };
        for (int k = 0; k < 3; ++k) dst[k] = to_byte(rgb[k]);
        dst[3] = to_byte(alpha);
      }
    }
  });
  return out;
}

namespace {

std::vector<uint8_t> run_blocks_cpu(std::span<const uint8_t> src,
                                    const gpu::ReactionDiffusionGpuParams& g) {
  // Two buffers take turns: current holds the newest complete state and next is scratch space for
  // the coming step.
  std::vector<float> current = rd_seed_cpu(src, g.seed, g.points);
  std::vector<float> next(current.size());
  const RenderProgressReporter* reporter = current_progress_reporter();
  for (uint32_t i = 0; i < g.iterations; ++i) {
    // Up to 99999 steps: a newer render or a cancel ends the run between two of them (the
    // caller then answers the unchanged input).
    if (runtime::is_render_cancelled()) break;
    rd_step_cpu(current, next, src, g.step);
    // Exchanges the buffers without copying, so current is again the newest state when the loop
    // ends or breaks.
    current.swap(next);
    // Counts completed steps, so the last one reports 1.
    if (reporter) emit_render_progress(*reporter, static_cast<float>(i + 1) / static_cast<float>(g.iterations));
  }
  return rd_output_cpu(current, src, g.output, g.lut);
}

}  // namespace

// Takes feed, kill, iterations and dt exactly as given, in place of what the parameters resolve
// to, so the caller does any limiting. With 0 iterations the seed itself is coloured. A cancelled
// run still returns a picture of the steps done so far.
std::vector<uint8_t> simulate_reaction_diffusion_cpu(std::span<const uint8_t> src, uint32_t w,
                                                     uint32_t h,
                                                     const ReactionDiffusionParameters& p,
                                                     float feed, float kill, uint32_t iterations,
                                                     float dt) {
  gpu::ReactionDiffusionGpuParams g = resolve_blocks(p, w, h, false);
  g.step.feed = feed;
  g.step.kill = kill;
  g.step.dt = dt;
  g.iterations = iterations;
  return run_blocks_cpu(src, g);
}

// Entry point for a whole RGBA frame. Returns a frame of the same size, or an error text when the
// buffer does not fit the dimensions.
std::expected<std::vector<uint8_t>, std::string> apply_reaction_diffusion(
    std::span<const uint8_t> frame, uint32_t width, uint32_t height,
    const ReactionDiffusionParameters& p) {
  // Must come first, because the pixel helpers compute w - 1 and h - 1.
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  if (frame.size() != runtime::frame_length(width, height)) {
    return std::unexpected(
        runtime::size_mismatch_input("Reaction-Diffusion", frame.size(), width, height));
  }
  if (runtime::is_render_cancelled()) return std::vector<uint8_t>(frame.begin(), frame.end());
  const auto [sw, sh] = reaction_diffusion_sim_size(width, height, p.simulationResolution);
  // Also true at a reduced quality when the frame already fits within its edge, which spares both
  // resizes.
  const bool full = sw == width && sh == height;
  // The runner gets the frame at its full size but the blocks at the simulation size.
  if (p.useGpu && gpu::gpu_context_available()) {
    const gpu::ReactionDiffusionGpuParams g = reaction_diffusion_resident_params(p, sw, sh);
    auto result = gpu::gpu_reaction_diffusion(
        width, height, g, frame, runtime::is_render_cancelled, [](float fraction) {
          if (const RenderProgressReporter* r = current_progress_reporter()) emit_render_progress(*r, fraction);
        });
    // A GPU error is only logged; the code below then computes the frame again from the start on
    // the CPU.
    if (result) return result;
    QV_WARN(kLogTarget, "GPU path failed; falling back to CPU", {"error", result.error()});
  }
  const auto [feed, kill] = rd_feed_kill(p);
  // Limited here because the simulation uses the values as handed over.
  const uint32_t iterations = std::clamp<uint32_t>(p.iterations, 1, kMaxIterations);
  const float dt = std::clamp(p.dt, 0.05f, 2.0f);
  const auto cancelled_copy = [&] { return std::vector<uint8_t>(frame.begin(), frame.end()); };
  if (full) {
    auto simulated =
        simulate_reaction_diffusion_cpu(frame, width, height, p, feed, kill, iterations, dt);
    // A cancelled loop leaves a half-grown pattern, so the result is discarded for the input.
    if (runtime::is_render_cancelled()) return cancelled_copy();
    return simulated;
  }
  // Shrinking comes before the simulation, since seeding, modulation, flow and colouring index the
  // source by grid cell.
  const std::vector<uint8_t> small = gpu::triangle_resize_cpu(frame, width, height, sw, sh);
  const std::vector<uint8_t> simulated =
      simulate_reaction_diffusion_cpu(small, sw, sh, p, feed, kill, iterations, dt);
  if (runtime::is_render_cancelled()) return cancelled_copy();
  // The resize below reads sw * sh RGBA pixels, so a short buffer has to stop here.
  if (simulated.size() < static_cast<size_t>(sw) * sh * 4) {
    return std::unexpected("Reaction-Diffusion: simulation produced invalid buffer");
  }
  // Enlarges the coloured picture, not the state, so source colours kept in it also have only the
  // simulation's detail.
  return gpu::triangle_resize_cpu(simulated, sw, sh, width, height);
}

}  // namespace quorvane::effects
