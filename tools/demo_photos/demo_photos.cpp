// Build-time generator of the preset demo photographs.
//
//   qv_demo_photos <output folder> <output .cpp>
//
// Paints the 41 demo scenes (1440 x 1440) and the 512 x 512 RGBA base picture from fixed
// recipes: a gradient backdrop, shapes, value-noise texture and fine detail, so that every
// preset has something to act on (edges, flat areas, gradients, small structures). Each scene
// is seeded by its name, so the output is the same on every build. The photographs are
// progressive JPEGs carrying lcms2's sRGB ICC profile; the base picture is an 8-bit RGBA PNG.
// The .cpp places the files into read-only data with the assembler's .incbin and lists them.
// Every output file is written to a temporary name and renamed into place.

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kPhotoSize = 1440;
constexpr int kBaseSize = 512;
constexpr int kJpegQuality = 84;

struct Rgb {
  float r = 0, g = 0, b = 0;
};
Rgb hex(uint32_t v) {
  return {((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, (v & 255) / 255.0f};
}
Rgb mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb scale(Rgb a, float k) {
  return {a.r * k, a.g * k, a.b * k};
}
float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}
float smooth(float e0, float e1, float x) {
  const float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Small deterministic generators: a 64-bit mixer for lattice values and a sequence for layout.
uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}
uint64_t name_seed(std::string_view name) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  return mix64(h);
}
class Sequence {
public:
  explicit Sequence(uint64_t seed) : state_(seed) {}
  float next() { return static_cast<float>(mix64(state_++) >> 40) / static_cast<float>(1 << 24); }
  float range(float lo, float hi) { return lo + (hi - lo) * next(); }
  int below(int n) { return std::min(n - 1, static_cast<int>(next() * n)); }

private:
  uint64_t state_;
};

float lattice(int x, int y, uint64_t seed) {
  const uint64_t h = mix64(seed ^ (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) ^
                           static_cast<uint32_t>(y));
  return static_cast<float>(h >> 40) / static_cast<float>(1 << 24);
}
// Value noise in [0, 1] with a smooth interpolant.
float vnoise(float x, float y, uint64_t seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  float tx = x - fx, ty = y - fy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const float a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
  const float c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}
float fbm(float x, float y, uint64_t seed, int octaves) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * vnoise(x, y, seed + static_cast<uint64_t>(i) * 7919);
    norm += amp;
    x *= 2.03f;
    y *= 2.03f;
    amp *= 0.5f;
  }
  return sum / norm;
}

class Canvas {
public:
  explicit Canvas(int size) : n_(size), px_(static_cast<size_t>(size) * size) {}
  int size() const { return n_; }
  Rgb& at(int x, int y) { return px_[static_cast<size_t>(y) * n_ + x]; }

  // Runs `shade(x, y, u, v, pixel)` over the rows y0..y1 (unit coordinates u, v in [0, 1]).
  template <class F>
  void rows(float v0, float v1, F&& shade) {
    const int y0 = std::clamp(static_cast<int>(v0 * n_), 0, n_);
    const int y1 = std::clamp(static_cast<int>(std::ceil(v1 * n_)), 0, n_);
    for (int y = y0; y < y1; ++y) {
      const float v = (y + 0.5f) / n_;
      for (int x = 0; x < n_; ++x) shade(x, y, (x + 0.5f) / n_, v, at(x, y));
    }
  }
  // Runs `shade` over the pixels of a box in unit coordinates.
  template <class F>
  void box(float u0, float v0, float u1, float v1, F&& shade) {
    const int x0 = std::clamp(static_cast<int>(u0 * n_) - 1, 0, n_);
    const int x1 = std::clamp(static_cast<int>(std::ceil(u1 * n_)) + 1, 0, n_);
    const int y0 = std::clamp(static_cast<int>(v0 * n_) - 1, 0, n_);
    const int y1 = std::clamp(static_cast<int>(std::ceil(v1 * n_)) + 1, 0, n_);
    for (int y = y0; y < y1; ++y) {
      const float v = (y + 0.5f) / n_;
      for (int x = x0; x < x1; ++x) shade(x, y, (x + 0.5f) / n_, v, at(x, y));
    }
  }
  // An anti-aliased ellipse, rotated by `angle`, blended with `alpha`; `shade` may vary the
  // colour across the shape (t is the normalised radius).
  template <class F>
  void ellipse(float cx, float cy, float rx, float ry, float angle, float alpha, F&& colour) {
    const float r = std::max(rx, ry);
    const float ca = std::cos(angle), sa = std::sin(angle);
    const float edge = 1.5f / (n_ * std::min(rx, ry));
    box(cx - r, cy - r, cx + r, cy + r, [&](int, int, float u, float v, Rgb& p) {
      const float dx = u - cx, dy = v - cy;
      const float lx = (dx * ca + dy * sa) / rx, ly = (-dx * sa + dy * ca) / ry;
      const float t = std::sqrt(lx * lx + ly * ly);
      const float cover = 1 - smooth(1 - edge, 1 + edge, t);
      if (cover > 0) p = mix(p, colour(t, lx, ly), cover * alpha);
    });
  }
  void disc(float cx, float cy, float r, Rgb c, float alpha = 1) {
    ellipse(cx, cy, r, r, 0, alpha, [c](float, float, float) { return c; });
  }
  void rect(float u0, float v0, float u1, float v1, Rgb c, float alpha = 1) {
    box(u0, v0, u1, v1, [&](int, int, float u, float v, Rgb& p) {
      const float e = 1.0f / n_;
      const float cover = smooth(u0 - e, u0 + e, u) * (1 - smooth(u1 - e, u1 + e, u)) *
                          smooth(v0 - e, v0 + e, v) * (1 - smooth(v1 - e, v1 + e, v));
      if (cover > 0) p = mix(p, c, cover * alpha);
    });
  }
  // A line of width `w` from (u0, v0) to (u1, v1).
  void line(float u0, float v0, float u1, float v1, float w, Rgb c, float alpha = 1) {
    const float pad = w + 2.0f / n_;
    box(std::min(u0, u1) - pad, std::min(v0, v1) - pad, std::max(u0, u1) + pad,
        std::max(v0, v1) + pad, [&](int, int, float u, float v, Rgb& p) {
          const float dx = u1 - u0, dy = v1 - v0;
          const float len2 = std::max(1e-12f, dx * dx + dy * dy);
          const float t = std::clamp(((u - u0) * dx + (v - v0) * dy) / len2, 0.0f, 1.0f);
          const float ex = u - (u0 + dx * t), ey = v - (v0 + dy * t);
          const float d = std::sqrt(ex * ex + ey * ey);
          const float cover = 1 - smooth(w * 0.5f - 0.75f / n_, w * 0.5f + 0.75f / n_, d);
          if (cover > 0) p = mix(p, c, cover * alpha);
        });
  }

private:
  int n_;
  std::vector<Rgb> px_;
};

// --- Scene parts ---------------------------------------------------------------------------

struct Palette {
  Rgb sky_top, sky_low, ground, accent, detail;
};

void backdrop(Canvas& c, const Palette& p, uint64_t seed, float texture) {
  c.rows(0, 1, [&](int, int, float u, float v, Rgb& px) {
    const float n = fbm(u * 3, v * 3, seed, 4);
    px = mix(p.sky_top, p.sky_low, clamp01(v + (n - 0.5f) * 0.25f));
    px = scale(px, 1 + (fbm(u * 40, v * 40, seed + 11, 2) - 0.5f) * texture);
  });
}

// Fills below a noisy ridge line: hills, dunes, rooftops of a distant town.
void ridge(Canvas& c, float base, float amp, float freq, Rgb colour, Rgb shade, uint64_t seed) {
  c.rows(std::max(0.0f, base - amp), 1, [&](int, int, float u, float v, Rgb& px) {
    const float top = base - amp * fbm(u * freq, 0.5f, seed, 5);
    if (v < top - 0.002f) return;
    const float cover = smooth(top - 0.001f, top + 0.001f, v);
    const float depth = clamp01((v - top) / 0.3f);
    Rgb g = mix(colour, shade, depth);
    g = scale(g, 0.85f + 0.3f * fbm(u * 60, v * 60, seed + 3, 3));
    px = mix(px, g, cover);
  });
}

// Horizontal water with ripples and a streaked reflection of what is above.
void water(Canvas& c, float top, Rgb deep, Rgb glint, uint64_t seed) {
  c.rows(top, 1, [&](int, int, float u, float v, Rgb& px) {
    const float k = (v - top) / (1 - top);
    const float wave = std::sin(v * 900 * (0.4f + k) + fbm(u * 8, v * 30, seed, 3) * 9);
    const float streak = smooth(0.55f, 1.0f, fbm(u * 3, v * 90, seed + 5, 3));
    Rgb w = mix(px, deep, 0.45f + 0.5f * k);
    w = mix(w, glint, clamp01(streak * (0.5f + 0.5f * wave)) * 0.6f);
    px = w;
  });
}

// Petals around a centre: a flower head, seen from the front.
void flower(Canvas& c, float cx, float cy, float r, int petals, Rgb petal, Rgb centre,
            uint64_t seed) {
  Sequence s(seed);
  for (int i = 0; i < petals; ++i) {
    const float a = 6.2831853f * i / petals + s.range(-0.08f, 0.08f);
    const float d = r * 0.55f;
    const Rgb tint = scale(petal, s.range(0.8f, 1.15f));
    c.ellipse(cx + std::cos(a) * d, cy + std::sin(a) * d, r * 0.55f, r * 0.2f, a, 0.95f,
              [&](float t, float lx, float) {
                // Veins along the petal and a darker root.
                const float vein = 0.9f + 0.1f * std::cos(lx * 40);
                return scale(mix(tint, scale(tint, 0.55f), smooth(0.2f, 1.0f, t)), vein);
              });
  }
  c.ellipse(cx, cy, r * 0.22f, r * 0.22f, 0, 1, [&](float t, float lx, float ly) {
    const float dots = 0.75f + 0.25f * std::sin(lx * 60) * std::sin(ly * 60);
    return scale(mix(centre, scale(centre, 0.5f), t), dots);
  });
}

// A block of windows: facades, towers, screens of a mall.
void building(Canvas& c, float u0, float v0, float u1, float v1, Rgb wall, Rgb window, int cols,
              int rows, uint64_t seed) {
  Sequence s(seed);
  c.box(u0, v0, u1, v1, [&](int, int, float u, float v, Rgb& px) {
    if (u < u0 || u > u1 || v < v0) return;
    px = scale(wall, 0.85f + 0.3f * fbm(u * 120, v * 120, seed, 2));
  });
  const float cw = (u1 - u0) / cols, rh = (v1 - v0) / rows;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const float lit = s.next();
      const Rgb w = lit > 0.35f ? scale(window, s.range(0.7f, 1.2f)) : scale(wall, 0.4f);
      c.rect(u0 + cw * (x + 0.18f), v0 + rh * (y + 0.2f), u0 + cw * (x + 0.82f),
             v0 + rh * (y + 0.75f), w);
    }
  }
}

// A figure built from ellipses: body, neck and head, lit from one side.
void figure(Canvas& c, float cx, float cy, float size, Rgb body, Rgb light, float lean) {
  auto lit = [&](Rgb base) {
    return [=](float t, float lx, float) {
      const Rgb side = mix(scale(base, 0.55f), mix(base, light, 0.35f), clamp01(0.5f - lx * 0.5f));
      return scale(side, 1.0f - 0.2f * t * t);
    };
  };
  c.ellipse(cx, cy + size * 0.55f, size * 0.55f, size * 0.7f, lean, 1, lit(body));
  c.ellipse(cx + lean * size * 0.3f, cy - size * 0.1f, size * 0.13f, size * 0.3f, lean, 1,
            lit(body));
  c.ellipse(cx + lean * size * 0.5f, cy - size * 0.42f, size * 0.26f, size * 0.3f, lean, 1,
            lit(body));
}

// Soft out-of-focus lights.
void bokeh(Canvas& c, int count, Rgb a, Rgb b, float v0, float v1, uint64_t seed) {
  Sequence s(seed);
  for (int i = 0; i < count; ++i) {
    const float r = s.range(0.01f, 0.05f);
    const Rgb col = mix(a, b, s.next());
    c.ellipse(s.next(), s.range(v0, v1), r, r, 0, s.range(0.15f, 0.45f),
              [col](float t, float, float) { return scale(col, 1.1f - 0.3f * t); });
  }
}

// Fine detail: blades, twigs, wires; thin strokes in many directions.
void strokes(Canvas& c, int count, Rgb colour, float v0, float v1, float len, float angle,
             float spread, uint64_t seed) {
  Sequence s(seed);
  for (int i = 0; i < count; ++i) {
    const float u = s.next(), v = s.range(v0, v1);
    const float a = angle + s.range(-spread, spread);
    const float l = len * s.range(0.5f, 1.2f);
    c.line(u, v, u + std::cos(a) * l, v + std::sin(a) * l, s.range(0.0008f, 0.0025f),
           scale(colour, s.range(0.7f, 1.25f)), 0.85f);
  }
}

void stars(Canvas& c, int count, float v1, uint64_t seed) {
  Sequence s(seed);
  for (int i = 0; i < count; ++i) {
    c.disc(s.next(), s.range(0, v1), s.range(0.0006f, 0.0018f), hex(0xfff8e8), s.range(0.4f, 1));
  }
}

// Curtains of light across the sky.
void aurora_bands(Canvas& c, Rgb a, Rgb b, uint64_t seed) {
  c.rows(0, 0.7f, [&](int, int, float u, float v, Rgb& px) {
    for (int k = 0; k < 3; ++k) {
      const float centre = 0.2f + 0.15f * k + 0.08f * std::sin(u * (5 + k) + k);
      const float band = std::exp(-std::pow((v - centre) / 0.06f, 2.0f));
      const float rays = 0.6f + 0.4f * fbm(u * 80, k * 3.0f, seed + k, 2);
      px = mix(px, mix(a, b, v * 1.3f), clamp01(band * rays * 0.7f));
    }
  });
}

// Translucent bells with trailing tentacles.
void jelly(Canvas& c, float cx, float cy, float r, Rgb glow, uint64_t seed) {
  Sequence s(seed);
  for (int i = 0; i < 9; ++i) {
    const float x = cx + s.range(-0.8f, 0.8f) * r;
    c.line(x, cy, x + s.range(-0.3f, 0.3f) * r, cy + s.range(1.5f, 3.0f) * r, 0.002f,
           scale(glow, 0.8f), 0.6f);
  }
  c.ellipse(cx, cy, r, r * 0.7f, 0, 0.7f, [&](float t, float lx, float) {
    const float ribs = 0.85f + 0.15f * std::cos(lx * 30);
    return scale(mix(scale(glow, 1.2f), scale(glow, 0.5f), t), ribs);
  });
}

// Wings of a butterfly or the sails of a bird.
void wings(Canvas& c, float cx, float cy, float r, Rgb a, Rgb b) {
  for (int side = -1; side <= 1; side += 2) {
    c.ellipse(cx + side * r * 0.55f, cy - r * 0.2f, r * 0.6f, r * 0.4f, side * 0.6f, 1,
              [&](float t, float lx, float ly) {
                const float eye = std::exp(-((lx - 0.2f) * (lx - 0.2f) + ly * ly) * 18);
                return mix(mix(a, b, t), hex(0xfafafa), eye * 0.8f);
              });
    c.ellipse(cx + side * r * 0.4f, cy + r * 0.35f, r * 0.35f, r * 0.3f, -side * 0.5f, 1,
              [&](float t, float, float) { return mix(b, a, t); });
  }
  c.ellipse(cx, cy, r * 0.06f, r * 0.5f, 0, 1, [](float, float, float) { return hex(0x1c1410); });
}

// A grid of scan lines and a rounded screen: television sets and displays.
void screen(Canvas& c, float u0, float v0, float u1, float v1, Rgb a, Rgb b, uint64_t seed) {
  c.rect(u0 - 0.03f, v0 - 0.03f, u1 + 0.03f, v1 + 0.03f, hex(0x22201c));
  c.box(u0, v0, u1, v1, [&](int, int y, float u, float v, Rgb& px) {
    if (u < u0 || u > u1 || v < v0 || v > v1) return;
    const float bars = std::floor((u - u0) / (u1 - u0) * 7) / 6;
    Rgb base = mix(a, b, bars);
    base = scale(base, (y % 3 == 0) ? 0.6f : 1.0f);
    px = scale(base, 0.85f + 0.3f * vnoise(u * 300, v * 300, seed));
  });
}

// Concentric grooves: records, dishes, ripples seen from above.
void grooves(Canvas& c, float cx, float cy, float r, Rgb a, Rgb b, float rings) {
  c.ellipse(cx, cy, r, r, 0, 1, [&](float t, float lx, float ly) {
    const float g = 0.5f + 0.5f * std::sin(t * rings);
    const float sheen = std::pow(clamp01(0.5f + 0.5f * (lx - ly) * 0.7f), 4.0f);
    return mix(mix(a, b, g * 0.4f), hex(0xffffff), sheen * 0.5f);
  });
}

// A rounded car body with wheels and a reflective stripe.
void car(Canvas& c, float cx, float cy, float w, Rgb paint) {
  c.ellipse(cx, cy, w * 0.5f, w * 0.16f, 0, 1, [&](float t, float, float ly) {
    const float stripe = std::exp(-std::pow((ly + 0.2f) / 0.12f, 2.0f));
    return mix(mix(paint, scale(paint, 0.45f), t), hex(0xffffff), stripe * 0.7f);
  });
  c.ellipse(cx, cy - w * 0.13f, w * 0.24f, w * 0.1f, 0, 1,
            [](float t, float, float) { return mix(hex(0x9fb8c8), hex(0x202a30), t); });
  for (int side = -1; side <= 1; side += 2) {
    grooves(c, cx + side * w * 0.3f, cy + w * 0.12f, w * 0.085f, hex(0x141414), hex(0x5a5a5a), 60);
  }
}

// A wide band of sign lights: the letters of a marquee as rows of bulbs.
void marquee(Canvas& c, float v0, float v1, Rgb panel, Rgb bulb, uint64_t seed) {
  c.rect(0.08f, v0, 0.92f, v1, panel);
  Sequence s(seed);
  for (int letter = 0; letter < 6; ++letter) {
    const float lx = 0.12f + letter * 0.135f;
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 7; ++j) {
        if (s.next() < 0.45f) continue;
        c.disc(lx + i * 0.02f, v0 + 0.03f + j * (v1 - v0 - 0.06f) / 6, 0.006f, bulb);
      }
    }
  }
}

// --- The scenes ----------------------------------------------------------------------------

enum class Kind {
  landscape,   // ridges under a sky, with strokes of grass or trees
  shore,       // sky, a horizon and water
  bloom,       // one large flower head
  city,        // buildings of windows
  portrait,    // a figure before soft lights
  creature,    // an animal made of ellipses and strokes
  night_sky,   // stars, aurora and a dark ground
  water_life,  // jellyfish, koi or a reflective pool
  object,      // an object on a table: a record, dish, set, headphones, car, marquee
};

struct Scene {
  const char* name;
  Kind kind;
  uint32_t colours[5];  // sky top, sky low, ground, accent, detail
};

// One row per photograph, in the table order of the preset catalogue's names.
constexpr Scene kScenes[] = {
    {"koi", Kind::water_life, {0x0d2b2f, 0x1f5a52, 0x183c36, 0xf06a2a, 0xf4efe2}},
    {"tide", Kind::shore, {0x6b8fb8, 0xf0c9a0, 0x2f4e5f, 0xffe7bf, 0x9ab7c6}},
    {"surf", Kind::shore, {0x3f84c4, 0xbde3f2, 0x1e5d7d, 0xffffff, 0xd8f1f7}},
    {"fern", Kind::landscape, {0x203a1c, 0x5c8a3a, 0x2a4a22, 0x9fd36a, 0xc8eb90}},
    {"dish", Kind::object, {0x88a9c9, 0xdfe8ee, 0x6a6f72, 0xe8e8e4, 0x3a3d40}},
    {"swan", Kind::creature, {0x38505e, 0x92a9b3, 0x27404c, 0xf7f5ef, 0x1d1c1a}},
    {"disc", Kind::object, {0x2c1d2b, 0x6b3f57, 0x3e2a33, 0x101010, 0xd88a3c}},
    {"taxi", Kind::city, {0x6a7f97, 0xd5d2c6, 0x3b3b3d, 0xf2c21b, 0xfbe7a0}},
    {"dunes", Kind::landscape, {0x7aa7d6, 0xf5d8a8, 0xd9a46a, 0xb36b3a, 0xf7e2c0}},
    {"bloom", Kind::bloom, {0x23361f, 0x6e8f4a, 0x314d26, 0xe9508a, 0xf7d447}},
    {"palms", Kind::shore, {0xe47a4c, 0xf7c78a, 0x2b3547, 0x1a1816, 0xffd9a0}},
    {"wheat", Kind::landscape, {0x78a6d8, 0xe9eef0, 0xc9a24a, 0x8d6a2a, 0xf2d98a}},
    {"macaw", Kind::creature, {0x1d4d2a, 0x5e9f4c, 0x2c5c31, 0xd8262e, 0x2a62c9}},
    {"rider", Kind::portrait, {0x1b1e2a, 0x58607a, 0x23232b, 0xc7312b, 0xe8e4dc}},
    {"horse", Kind::creature, {0x98b4c8, 0xe7dcc4, 0x6d8a3f, 0x5b3a22, 0x2a1c12}},
    {"facade", Kind::city, {0x9bb6cf, 0xe9e4da, 0x8c8478, 0xc9b9a0, 0x4d5a66}},
    {"forest", Kind::landscape, {0x4d6b52, 0xb7c9a8, 0x2c3d28, 0x1f2b1c, 0x7d9c5e}},
    {"aurora", Kind::night_sky, {0x050b1e, 0x14304a, 0x0c1410, 0x39e58c, 0x8a5cf0}},
    {"statue", Kind::portrait, {0x4a5968, 0xc3c8c6, 0x6e6a62, 0xdcd8cf, 0x8c8880}},
    {"volcano", Kind::landscape, {0x1a1214, 0x6b2a1a, 0x2a1c18, 0xff6a1a, 0xffc04a}},
    {"jellyfish", Kind::water_life, {0x020a1c, 0x0b2c50, 0x04101e, 0xff8ad8, 0x8ae0ff}},
    {"butterfly", Kind::creature, {0x48603a, 0xc0d490, 0x3c5530, 0xf08a1c, 0x1b1a18}},
    {"succulent", Kind::bloom, {0x5e6b5a, 0xd6d2c2, 0x8a7a64, 0x7fb08a, 0xd88aa0}},
    {"apartments", Kind::city, {0xa8c4de, 0xf3ece0, 0xb07860, 0xe7d8b0, 0x5a4a3e}},
    {"television", Kind::object, {0x2a2620, 0x6a5a44, 0x4a3c2c, 0x3a8ac8, 0xe8d04a}},
    {"print-lily", Kind::bloom, {0x2e3d2a, 0x93a880, 0x3a4d30, 0xf6eef0, 0xe2b23a}},
    {"chrome-car", Kind::object, {0x8fa3b8, 0xe0e4e6, 0x505458, 0xc8ccd2, 0x2a3038}},
    {"vhs-street", Kind::city, {0x120a24, 0x4a1c5e, 0x1a1a22, 0xff3ca0, 0x3cf0ff}},
    {"wind-reeds", Kind::landscape, {0x9bb0c2, 0xe6e0cc, 0x8a8452, 0x5a5a2e, 0xd8cf9a}},
    {"display-city", Kind::city, {0x0a0f1e, 0x283a5e, 0x14161c, 0x4af0d0, 0xff5a8a}},
    {"handheld-lake", Kind::shore, {0x6f96bd, 0xdce6ea, 0x2c4a3a, 0xf4f2e8, 0x4d6f50}},
    {"film-portrait", Kind::portrait, {0x5a3c2c, 0xd8b490, 0x3a2a22, 0xe8c0a0, 0x2a1a14}},
    {"paint-poppies", Kind::bloom, {0x6a9ac8, 0xe8ecd8, 0x5a7a3a, 0xe8301c, 0x1a1a1a}},
    {"retro-marquee", Kind::object, {0x1a0e0a, 0x4a1e14, 0x2a1410, 0xb01e1e, 0xffe08a}},
    {"teletext-mall", Kind::city, {0x1c2a3a, 0x6a8aa8, 0x30343a, 0x2ad0f0, 0xf0e040}},
    {"smear-flamingo", Kind::creature, {0x7ac0d0, 0xf0e8d8, 0x5a9ab0, 0xf47a9a, 0x2a2a2a}},
    {"aurora-jellies", Kind::water_life, {0x04122a, 0x0c4a6a, 0x061a2a, 0x6affc8, 0xc88aff}},
    {"prism-portrait", Kind::portrait, {0x1a1a2a, 0x5a4a8a, 0x222230, 0xd8a890, 0x8af0ff}},
    {"gloss-headphones", Kind::object, {0xe84a6a, 0xf8c0a8, 0xd0587a, 0x1a1a1e, 0xf8f0f0}},
    {"handheld-building", Kind::city, {0x86a6c6, 0xeef0f0, 0x8a8e92, 0xd0d4d8, 0x30404e}},
    {"algorithm-building", Kind::city, {0x2a3a4e, 0xc8d0d8, 0x4a4e56, 0x9ab0c8, 0xf0a040}},
};
static_assert(std::size(kScenes) == 41);

void paint_scene(Canvas& c, const Scene& s) {
  const uint64_t seed = name_seed(s.name);
  Sequence q(seed ^ 0x5eedull);
  const Palette p{hex(s.colours[0]), hex(s.colours[1]), hex(s.colours[2]), hex(s.colours[3]),
                  hex(s.colours[4])};
  const std::string name = s.name;
  backdrop(c, p, seed, 0.12f);
  switch (s.kind) {
    case Kind::landscape: {
      const bool hot = name == "volcano";
      if (hot) {
        ridge(c, 0.62f, 0.4f, 1.2f, scale(p.ground, 1.6f), p.ground, seed + 1);
        c.ellipse(0.5f, 0.25f, 0.05f, 0.08f, 0, 0.9f,
                  [&](float t, float, float) { return mix(p.detail, p.accent, t); });
        strokes(c, 260, p.accent, 0.3f, 0.9f, 0.08f, 1.5708f, 0.4f, seed + 2);
      } else {
        c.disc(q.range(0.2f, 0.8f), q.range(0.12f, 0.3f), 0.06f, scale(p.sky_low, 1.2f), 0.8f);
        ridge(c, 0.55f, 0.15f, 2.5f, mix(p.sky_low, p.ground, 0.5f), p.ground, seed + 1);
        ridge(c, 0.72f, 0.12f, 4.0f, p.ground, scale(p.accent, 0.8f), seed + 2);
      }
      const float angle = name == "wind-reeds" ? -1.2f : -1.5708f;
      strokes(c, name == "fern" || name == "forest" ? 2600 : 1800, p.detail, 0.6f, 1.0f, 0.09f,
              angle, 0.35f, seed + 3);
      if (name == "forest" || name == "fern") {
        for (int i = 0; i < 14; ++i) {
          const float x = q.next();
          c.rect(x, 0.05f, x + q.range(0.01f, 0.03f), 0.8f, scale(p.accent, q.range(0.6f, 1.1f)));
        }
      }
      break;
    }
    case Kind::shore: {
      const float horizon = q.range(0.45f, 0.58f);
      c.disc(q.range(0.25f, 0.75f), horizon - 0.12f, 0.07f, mix(p.sky_low, hex(0xffffff), 0.6f),
             0.9f);
      ridge(c, horizon, 0.06f, 3, scale(p.ground, 0.8f), p.ground, seed + 1);
      water(c, horizon, p.ground, p.accent, seed + 2);
      if (name == "palms") {
        for (int t = 0; t < 3; ++t) {
          const float x = 0.2f + t * 0.28f;
          c.line(x, 0.95f, x + 0.06f, 0.35f, 0.012f, p.accent);
          for (int f = 0; f < 9; ++f) {  // fronds
            const float a = -2.8f + f * 0.35f;
            c.line(x + 0.06f, 0.35f, x + 0.06f + std::cos(a) * 0.14f,
                   0.35f - std::sin(a) * 0.05f + 0.06f, 0.006f, p.accent);
          }
          strokes(c, 60, p.accent, 0.33f, 0.4f, 0.1f, 0.3f, 3.1f, seed + 10 + t);
        }
      }
      if (name == "surf")
        strokes(c, 900, p.detail, horizon + 0.1f, 0.95f, 0.05f, 0, 0.1f, seed + 3);
      break;
    }
    case Kind::bloom: {
      ridge(c, 0.85f, 0.05f, 6, p.ground, scale(p.ground, 0.5f), seed + 1);
      strokes(c, 700, p.ground, 0.4f, 1.0f, 0.15f, -1.5708f, 0.3f, seed + 2);
      const int heads = name == "paint-poppies" ? 7 : 1;
      for (int i = 0; i < heads; ++i) {
        const float r = heads == 1 ? 0.34f : q.range(0.08f, 0.14f);
        const float x = heads == 1 ? 0.5f : q.range(0.12f, 0.88f);
        const float y = heads == 1 ? 0.48f : q.range(0.25f, 0.75f);
        flower(c, x, y, r, name == "succulent" ? 16 : (name == "print-lily" ? 6 : 9), p.accent,
               p.detail, seed + 20 + i);
      }
      break;
    }
    case Kind::city: {
      const bool night = p.sky_top.r + p.sky_top.g + p.sky_top.b < 0.6f;
      if (night) stars(c, 250, 0.4f, seed + 1);
      const int blocks = 3 + q.below(4);
      for (int i = 0; i < blocks; ++i) {
        const float u0 = q.range(-0.1f, 0.8f), w = q.range(0.15f, 0.45f);
        const float top = q.range(0.05f, 0.45f);
        building(c, u0, top, u0 + w, 1.0f, scale(p.ground, q.range(0.7f, 1.2f)),
                 i % 2 ? p.accent : p.detail, 4 + q.below(8), 8 + q.below(14), seed + 30 + i);
      }
      if (name == "taxi") car(c, 0.5f, 0.82f, 0.6f, p.accent);
      if (name == "vhs-street" || name == "display-city" || name == "teletext-mall") {
        screen(c, 0.3f, 0.55f, 0.7f, 0.8f, p.accent, p.detail, seed + 5);
        bokeh(c, 60, p.accent, p.detail, 0.6f, 1.0f, seed + 6);
      }
      strokes(c, 60, scale(p.ground, 0.4f), 0.0f, 1.0f, 0.2f, 0, 0.02f, seed + 7);  // wires
      break;
    }
    case Kind::portrait: {
      bokeh(c, 70, p.accent, p.detail, 0.0f, 1.0f, seed + 1);
      figure(c, 0.5f, 0.5f, 0.42f, p.accent, p.detail, q.range(-0.15f, 0.15f));
      strokes(c, 900, p.ground, 0.02f, 0.3f, 0.06f, 1.2f, 0.5f, seed + 2);  // hair
      if (name == "prism-portrait") {
        for (int k = 0; k < 6; ++k) {
          const Rgb band = mix(p.detail, p.accent, k / 5.0f);
          c.line(0.0f, 0.2f + k * 0.05f, 1.0f, 0.5f + k * 0.05f, 0.02f, band, 0.35f);
        }
      }
      if (name == "rider") car(c, 0.5f, 0.9f, 0.5f, p.accent);
      break;
    }
    case Kind::creature: {
      ridge(c, 0.8f, 0.08f, 3, p.ground, scale(p.ground, 0.6f), seed + 1);
      if (name == "butterfly") {
        wings(c, 0.5f, 0.45f, 0.32f, p.accent, p.detail);
      } else if (name == "macaw") {
        wings(c, 0.5f, 0.5f, 0.3f, p.accent, p.detail);
        c.disc(0.5f, 0.28f, 0.07f, p.accent);
      } else {
        const float lean = name == "horse" ? 0.6f : (name == "smear-flamingo" ? -0.3f : 0.2f);
        figure(c, 0.5f, 0.45f, 0.36f, p.accent, p.detail, lean);
        strokes(c, 120, p.detail, 0.4f, 0.95f, 0.25f, 1.5708f, 0.1f, seed + 2);  // legs, reeds
      }
      if (name == "swan" || name == "smear-flamingo") water(c, 0.78f, p.ground, p.detail, seed + 3);
      strokes(c, 900, scale(p.ground, 1.3f), 0.8f, 1.0f, 0.05f, -1.5708f, 0.4f, seed + 4);
      break;
    }
    case Kind::night_sky: {
      stars(c, 900, 0.7f, seed + 1);
      aurora_bands(c, p.accent, p.detail, seed + 2);
      ridge(c, 0.78f, 0.12f, 3, p.ground, scale(p.ground, 0.5f), seed + 3);
      strokes(c, 400, scale(p.ground, 2.0f), 0.66f, 0.8f, 0.07f, -1.5708f, 0.1f, seed + 4);
      break;
    }
    case Kind::water_life: {
      c.rows(0, 1, [&](int, int, float u, float v, Rgb& px) {  // caustics
        const float n = fbm(u * 9, v * 9, seed + 9, 3);
        px = mix(px, p.detail, smooth(0.62f, 0.7f, n) * 0.25f);
      });
      if (name == "koi") {
        for (int i = 0; i < 5; ++i) {
          const float a = q.range(0, 6.28f);
          const float x = q.range(0.2f, 0.8f), y = q.range(0.2f, 0.8f);
          c.ellipse(x, y, 0.14f, 0.045f, a, 1, [&](float t, float lx, float ly) {
            const float spots = vnoise(lx * 3 + 7.0f * i, ly * 3, seed + i) > 0.55f ? 1.0f : 0.0f;
            return mix(mix(p.accent, p.detail, spots), scale(p.accent, 0.5f), t * t);
          });
          c.line(x - std::cos(a) * 0.13f, y - std::sin(a) * 0.13f, x - std::cos(a) * 0.2f,
                 y - std::sin(a) * 0.2f, 0.03f, p.accent, 0.7f);
        }
        for (int i = 0; i < 4; ++i) c.disc(q.next(), q.next(), 0.09f, hex(0x2f6a3a), 0.9f);
      } else {
        bokeh(c, 120, p.detail, p.accent, 0, 1, seed + 3);
        const int n = name == "aurora-jellies" ? 5 : 2;
        for (int i = 0; i < n; ++i) {
          jelly(c, q.range(0.2f, 0.8f), q.range(0.15f, 0.5f), q.range(0.08f, 0.18f),
                i % 2 ? p.accent : p.detail, seed + 40 + i);
        }
      }
      break;
    }
    case Kind::object: {
      c.rect(0, 0.72f, 1, 1, p.ground);                                               // the table
      strokes(c, 500, scale(p.ground, 1.3f), 0.72f, 1.0f, 0.4f, 0, 0.03f, seed + 1);  // grain
      if (name == "disc") {
        grooves(c, 0.5f, 0.5f, 0.36f, p.accent, p.detail, 420);
        c.disc(0.5f, 0.5f, 0.11f, p.detail);
        c.disc(0.5f, 0.5f, 0.012f, hex(0x0a0a0a));
      } else if (name == "dish") {
        c.line(0.5f, 0.55f, 0.5f, 0.9f, 0.03f, p.detail);
        grooves(c, 0.5f, 0.4f, 0.3f, p.accent, scale(p.accent, 0.7f), 60);
        c.line(0.5f, 0.4f, 0.62f, 0.22f, 0.008f, p.detail);
      } else if (name == "television") {
        c.rect(0.18f, 0.25f, 0.82f, 0.78f, hex(0x6a4a2a));
        screen(c, 0.24f, 0.31f, 0.7f, 0.72f, p.accent, p.detail, seed + 2);
        for (int k = 0; k < 3; ++k) c.disc(0.76f, 0.36f + k * 0.1f, 0.02f, hex(0x202020));
      } else if (name == "chrome-car") {
        car(c, 0.5f, 0.62f, 0.85f, p.accent);
      } else if (name == "retro-marquee") {
        marquee(c, 0.2f, 0.5f, p.accent, p.detail, seed + 3);
        bokeh(c, 50, p.detail, p.accent, 0.55f, 0.72f, seed + 4);
      } else {                          // headphones
        for (int k = 0; k < 24; ++k) {  // the headband, as an arc of short strokes
          const float a0 = 3.1416f + k * 3.1416f / 24, a1 = 3.1416f + (k + 1) * 3.1416f / 24;
          c.line(0.5f + 0.28f * std::cos(a0), 0.5f + 0.28f * std::sin(a0),
                 0.5f + 0.28f * std::cos(a1), 0.5f + 0.28f * std::sin(a1), 0.035f, p.accent);
        }
        for (int side = -1; side <= 1; side += 2) {
          c.ellipse(0.5f + side * 0.27f, 0.55f, 0.09f, 0.14f, 0, 1, [&](float t, float lx, float) {
            const float sheen = std::pow(clamp01(0.6f - lx * side * 0.5f), 6.0f);
            return mix(mix(p.accent, scale(p.accent, 0.3f), t), p.detail, sheen);
          });
        }
      }
      break;
    }
  }
  // Fine grain over everything, as a sensor would leave it.
  c.rows(0, 1, [&](int x, int y, float, float, Rgb& px) {
    const float g = (lattice(x, y, seed + 77) - 0.5f) * 0.035f;
    px = {px.r + g, px.g + g, px.b + g};
  });
}

// The base picture of presets without a photograph: a neutral still life with a gradient,
// primaries, a grey ramp and a fine grid.
void paint_base(Canvas& c) {
  const uint64_t seed = name_seed("preview-base");
  backdrop(c, {hex(0x3a4a5c), hex(0xc8c0b0), hex(0x6a6058), hex(0xd05a3a), hex(0x3a7ac8)}, seed,
           0.1f);
  c.disc(0.3f, 0.35f, 0.16f, hex(0xd0402a));
  c.disc(0.62f, 0.4f, 0.13f, hex(0x2a9a5a));
  c.ellipse(0.5f, 0.7f, 0.3f, 0.1f, 0.2f, 1,
            [](float t, float, float) { return mix(hex(0x3a6ad0), hex(0x14204a), t); });
  for (int k = 0; k < 16; ++k) {
    c.rect(k / 16.0f, 0.92f, (k + 1) / 16.0f, 1.0f, scale(hex(0xffffff), k / 15.0f));
  }
  for (int k = 1; k < 16; ++k) {
    c.line(k / 16.0f, 0, k / 16.0f, 0.9f, 0.0015f, hex(0xffffff), 0.2f);
    c.line(0, k / 16.0f * 0.9f, 1, k / 16.0f * 0.9f, 0.0015f, hex(0xffffff), 0.2f);
  }
}

std::vector<uint8_t> to_bytes(Canvas& c, int channels) {
  const int n = c.size();
  std::vector<uint8_t> out(static_cast<size_t>(n) * n * channels);
  size_t i = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const Rgb& p = c.at(x, y);
      for (float v : {p.r, p.g, p.b})
        out[i++] = static_cast<uint8_t>(std::lround(clamp01(v) * 255));
      if (channels == 4) out[i++] = 255;
    }
  }
  return out;
}

// lcms2's sRGB profile, with a fixed creation date so that the bytes are the same on every
// build (the profile id is left zero, as lcms2 writes it).
std::vector<uint8_t> srgb_profile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  if (!profile) throw std::runtime_error("lcms2 could not create the sRGB profile");
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size)) throw std::runtime_error("sRGB profile size");
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) throw std::runtime_error("sRGB profile");
  cmsCloseProfile(profile);
  // dateTimeNumber at offset 24: 2020-01-01 00:00:00, six big-endian 16-bit fields.
  const uint16_t when[6] = {2020, 1, 1, 0, 0, 0};
  for (int k = 0; k < 6; ++k) {
    bytes[24 + 2 * k] = static_cast<uint8_t>(when[k] >> 8);
    bytes[25 + 2 * k] = static_cast<uint8_t>(when[k] & 255);
  }
  std::memset(bytes.data() + 84, 0, 16);  // profile id
  return bytes;
}

std::vector<uint8_t> encode_jpeg(const std::vector<uint8_t>& rgb, int n,
                                 const std::vector<uint8_t>& icc) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  err.error_exit = [](j_common_ptr) { throw std::runtime_error("JPEG encoding failed"); };
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  jpeg_mem_dest(&c, &mem, &mem_size);
  c.image_width = static_cast<JDIMENSION>(n);
  c.image_height = static_cast<JDIMENSION>(n);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, kJpegQuality, TRUE);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  jpeg_write_icc_profile(&c, icc.data(), static_cast<unsigned>(icc.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<size_t>(c.next_scanline) * n * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(mem, mem + mem_size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

std::vector<uint8_t> encode_png(const std::vector<uint8_t>& rgba, int n) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(n);
  image.height = static_cast<png_uint_32>(n);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    throw std::runtime_error("PNG size");
  }
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("PNG encoding failed: ") + image.message);
  }
  out.resize(size);
  return out;
}

void write_file(const fs::path& path, const void* data, size_t size) {
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

// An assembler string literal of a path (backslashes and quotes escaped).
std::string asm_quoted(const std::string& s) {
  std::string out = "\\\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out += "\\\\\\";
    out += ch;
  }
  return out + "\\\"";
}

std::string data_source(const fs::path& folder, const std::vector<size_t>& sizes,
                        size_t base_size) {
  std::string s =
      "// Generated by tools/demo_photos: the compiled-in demo photographs. Do not edit.\n"
      "#include \"commands/presets/demo_photos.h\"\n\n"
      "__asm__(\".section .rodata.qv_demo_photos,\\\"a\\\"\\n\"\n";
  auto blob = [&](const std::string& label, const std::string& file) {
    s += "        \".balign 16\\n.globl " + label + "\\n.hidden " + label + "\\n" + label +
         ":\\n.incbin " + asm_quoted(fs::absolute(folder / file).string()) + "\\n\"\n";
  };
  for (size_t i = 0; i < std::size(kScenes); ++i) {
    blob("qv_demo_photo_" + std::to_string(i), std::string(kScenes[i].name) + ".jpg");
  }
  blob("qv_demo_base_png", "preview-base.png");
  s += "        \".previous\\n\");\n\n";
  s += "extern \"C\" {\n";
  for (size_t i = 0; i < std::size(kScenes); ++i) {
    s += "__attribute__((visibility(\"hidden\"))) extern const unsigned char qv_demo_photo_" +
         std::to_string(i) + "[];\n";
  }
  s += "__attribute__((visibility(\"hidden\"))) extern const unsigned char qv_demo_base_png[];\n";
  s += "}\n\nnamespace quorvane::commands::presets {\n\nnamespace {\n\n";
  s += "const DemoPhoto kPhotos[] = {\n";
  for (size_t i = 0; i < std::size(kScenes); ++i) {
    s += "    {\"" + std::string(kScenes[i].name) + "\", {qv_demo_photo_" + std::to_string(i) +
         ", " + std::to_string(sizes[i]) + "u}},\n";
  }
  s += "};\n\n}  // namespace\n\n";
  s += "std::span<const DemoPhoto> demo_photos() { return kPhotos; }\n\n";
  s += "std::span<const uint8_t> preview_base_png() { return {qv_demo_base_png, " +
       std::to_string(base_size) + "u}; }\n\n";
  s += "}  // namespace quorvane::commands::presets\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qv_demo_photos <output folder> <output .cpp>\n";
    return 2;
  }
  try {
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    const std::vector<uint8_t> icc = srgb_profile();
    std::vector<size_t> sizes(std::size(kScenes));
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto worker = [&] {
      for (size_t i; (i = next++) < std::size(kScenes);) {
        try {
          Canvas c(kPhotoSize);
          paint_scene(c, kScenes[i]);
          const auto jpeg = encode_jpeg(to_bytes(c, 3), kPhotoSize, icc);
          write_file(folder / (std::string(kScenes[i].name) + ".jpg"), jpeg.data(), jpeg.size());
          sizes[i] = jpeg.size();
        } catch (...) {
          std::lock_guard lock(failure_mutex);
          failure = std::current_exception();
        }
      }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);

    Canvas base(kBaseSize);
    paint_base(base);
    const auto png = encode_png(to_bytes(base, 4), kBaseSize);
    write_file(folder / "preview-base.png", png.data(), png.size());

    const std::string source = data_source(folder, sizes, png.size());
    write_file(argv[2], source.data(), source.size());
  } catch (const std::exception& e) {
    std::cerr << "qv_demo_photos: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
