/*
 * Builds 3-D colour tables from one small formula per film look and hands out pointers to shared,
 * cached results. `film_preset_lut` finds the look by id and, on the first request, samples its
 * formula over the whole grid. The colour formulas are put together from the same steps: a
 * contrast curve, a toe, a tint and a saturation change around the luma.
 */
#include "effects/lut/film_looks.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace quorvane::effects {

namespace {

using Rgb = std::array<float, 3>;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float luma(const Rgb& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }
// An S-curve that keeps 0.5 in place and has slope `k` there. It doesn't reach the ends: with `k`
// 1.15, 0 gives about 0.09 and 1 about 0.91.
float curve(float v, float k) { return std::tanh((v - 0.5f) * k * 2.0f) * 0.5f + 0.5f; }
// Blends from `s` at weight 0 to `a * s + b` at weight 1. Where `a + b` is 1, white stays put.
float toe(float s, float w, float a, float b) { return s + w * (a * s + b - s); }
Rgb saturate(const Rgb& c, float f) {
  const float y = luma(c);
  return {clamp01(y + (c[0] - y) * f), clamp01(y + (c[1] - y) * f), clamp01(y + (c[2] - y) * f)};
}
// Per channel curve(input) and the toe (a, b) when given, then clamp01.
Rgb curved(const Rgb& input, const Rgb& x, float k, const std::array<float, 2>* toes = nullptr) {
  Rgb s{};
  for (int c = 0; c < 3; ++c) {
    s[c] = curve(input[c], k);
    // The weight is the look's own input, so a black channel gets no lift. `toes` must point to
    // three pairs.
    if (toes) s[c] = toe(s[c], x[c], toes[c][0], toes[c][1]);
    s[c] = clamp01(s[c]);
  }
  return s;
}
Rgb tinted(const Rgb& s, float dr, float dg, float db) {
  return {clamp01(s[0] + dr), clamp01(s[1] + dg), clamp01(s[2] + db)};
}
std::array<std::array<float, 2>, 3> same_toe(float a, float b) { return {{{a, b}, {a, b}, {a, b}}}; }

Rgb kodak_portra_400(const Rgb& x) {
  const auto toes = same_toe(0.96f, 0.04f);
  const Rgb s = curved(x, x, 1.15f, toes.data());
  const float y = luma(s);
  // `w` weights the shadows and `h` the highlights. `curved` has clamped its result, which keeps
  // the bases from going negative, where `pow` would give NaN.
  const float w = std::pow(1.0f - y, 1.5f);
  const float h = std::pow(y, 1.5f);
  return saturate(tinted(s, 0.04f * w + 0.02f * h, -0.01f * w + 0.005f * h, -0.03f * w + 0.03f * h),
                  0.92f);
}
Rgb fuji_pro_400h(const Rgb& x) {
  const auto toes = same_toe(0.95f, 0.05f);
  const Rgb s = curved(x, x, 1.05f, toes.data());
  const float y2 = luma(s) * luma(s);
  return saturate(tinted(s, -0.02f * y2, 0.005f, 0.04f * y2), 0.88f);
}
Rgb cinestill_800t(const Rgb& x) {
  const std::array<std::array<float, 2>, 3> toes{{{0.94f, 0.06f}, {0.96f, 0.04f}, {0.98f, 0.02f}}};
  const Rgb s = curved(x, x, 1.2f, toes.data());
  const float y = luma(s);
  const float d = std::pow(1.0f - y, 1.3f);
  const float h = std::pow(y, 1.5f);
  return saturate(tinted(s, 0.06f * d, 0.02f * d, 0.02f * d + 0.04f * h), 1.05f);
}
Rgb fuji_velvia_50(const Rgb& x) {
  const Rgb s = curved(x, x, 1.35f);
  const float y = luma(s);
  const float f = 1.35f;
  // Not `saturate` followed by a tint, since that would clamp twice: a red of 1.01 ends at 1 here,
  // but at 0.995 if clamped before the offset.
  return {clamp01(y + (s[0] - y) * f - 0.005f), clamp01(y + (s[1] - y) * f + 0.02f),
          clamp01(y + (s[2] - y) * f + 0.015f)};
}
Rgb polaroid_600(const Rgb& x) {
  const Rgb in{0.1f + 0.9f * x[0], 0.08f + 0.92f * x[1], 0.1f + 0.84999996f * x[2]};
  return saturate(tinted(curved(in, x, 0.95f), 0.03f, -0.01f, 0.02f), 0.78f);
}
Rgb lomo_color_100(const Rgb& x) {
  const Rgb s = curved(x, x, 1.25f);
  const float y = luma(s);
  const float y2 = y * y;
  const float w = (1.0f - y) * (1.0f - y);
  return saturate(tinted(s, 0.04f * y2 - 0.01f * w, 0.01f * y2, 0.03f * w - 0.02f * y2), 1.2f);
}
Rgb bleach_bypass(const Rgb& x) { return saturate(curved(x, x, 1.45f), 0.35f); }
Rgb day_for_night(const Rgb& x) {
  const Rgb r{std::min(0.45f * x[0], 1.0f), std::min(0.02f + 0.55f * x[1], 1.0f),
              std::min(0.06f + 0.85f * x[2], 1.0f)};
  const float y = luma(r);
  Rgb out{};
  for (int c = 0; c < 3; ++c) out[c] = clamp01(curve(y + (r[c] - y) * 0.55f, 1.05f));
  return out;
}
Rgb kodak_tri_x_400(const Rgb& x) {
  const float v = 0.3f * x[0] + 0.59f * x[1] + 0.11f * x[2];
  const float s = clamp01(curve(v, 1.55f));
  return {s, s, s};
}
Rgb vintage_cyanotype(const Rgb& x) {
  const float v = luma(x);
  const float s = clamp01(toe(curve(v, 1.15f), std::min(v, 1.0f), 0.98f, 0.02f));
  // Maps one grey onto a blue ramp, from (0.01, 0.09, 0.29) at 0 to (0.78, 0.86, 0.91) at 1.
  return {clamp01(0.77f * s + 0.01f), clamp01(0.77f * s + 0.09f), clamp01(0.62f * s + 0.29f)};
}

struct Look {
  std::string_view id;
  std::string_view title;
  Rgb (*generate)(const Rgb&);
};

constexpr Look kLooks[] = {
    {"kodakPortra400", "Kodak Portra 400", kodak_portra_400},
    {"fujiPro400H", "Fuji Pro 400H", fuji_pro_400h},
    {"cinestill800T", "Cinestill 800T", cinestill_800t},
    {"kodakTriX400", "Kodak Tri-X 400", kodak_tri_x_400},
    {"fujiVelvia50", "Fuji Velvia 50", fuji_velvia_50},
    {"polaroid600", "Polaroid 600", polaroid_600},
    {"lomoColor100", "Lomography Color 100", lomo_color_100},
    {"bleachBypass", "Bleach Bypass", bleach_bypass},
    {"dayForNight", "Day for Night", day_for_night},
    {"vintageCyanotype", "Vintage Cyanotype", vintage_cyanotype},
};
constexpr size_t kLookCount = std::size(kLooks);

FilmLookTable generate(const Look& look) {
  FilmLookTable t;
  t.entries.reserve(size_t{kFilmLookSize} * kFilmLookSize * kFilmLookSize);
  for (uint32_t k = 0; k < kFilmLookSize; ++k) {
    for (uint32_t j = 0; j < kFilmLookSize; ++j) {
      for (uint32_t i = 0; i < kFilmLookSize; ++i) {
        // The first channel runs fastest. The step is 1/16, so index 16 lands exactly on 1; it
        // doesn't follow `kFilmLookSize` and must change with it.
        const Rgb x{static_cast<float>(i) * 0.0625f, static_cast<float>(j) * 0.0625f,
                    static_cast<float>(k) * 0.0625f};
        t.entries.push_back(look.generate(x));
      }
    }
  }
  return t;
}

const Look* find_look(std::string_view id) {
  for (const Look& l : kLooks) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

}  // namespace

const FilmLookTable* film_preset_lut(std::string_view preset) {
  static std::once_flag once[kLookCount];
  static FilmLookTable tables[kLookCount];
  const Look* look = find_look(preset);
  if (look == nullptr) return nullptr;
  // `look` points into `kLooks`, so its offset also picks the flag and the table.
  const size_t i = static_cast<size_t>(look - kLooks);
  // One flag per look: threads asking for the same look wait for a single build, while other looks
  // aren't held up. If the build throws, the next call tries again.
  std::call_once(once[i], [&] { tables[i] = generate(*look); });
  return &tables[i];
}

std::string_view film_look_title(std::string_view preset) {
  const Look* look = find_look(preset);
  // An unknown id gives an empty title, and no table is built for a known one.
  return look ? look->title : std::string_view{};
}

}  // namespace quorvane::effects
