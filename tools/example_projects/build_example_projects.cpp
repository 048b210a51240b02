// Build-time generator of the built-in example projects.
//
//   qv_build_example_projects <manifests folder> <svg folder> <ffmpeg> <output folder> <out .cpp>
//
// Every "NN-<id>.json" of the manifests folder (in name order) becomes "<id>.qvane" in the
// output folder: a project archive whose "manifest.json" is the file's "document" with its
// placeholders filled in, followed by the file's assets and generated videos:
//
//   "thumbnail": {"scene": S}        the document's thumbnail: scene S as a 320 x 180 JPEG
//                                    data URL
//   "assets": [{"file": F, "idForm": "sha256" | "legacy", ...}]
//                                    F ending in ".svg" is read from the svg folder; ".png"
//                                    and ".jpg" are drawn from "scene" at "width" x "height"
//                                    ("alpha": true keeps an alpha channel in a PNG). The id
//                                    is "asset-sha256-" + SHA-256 of the bytes, or the older
//                                    "asset-" + 32 hexadecimal digits (MD5 of the bytes).
//                                    Every string "@asset:F" of the document becomes the id,
//                                    and an object whose "assetId" is that id gets the
//                                    asset's file name, size and MIME type in those of
//                                    "assetFilename", "assetWidth", "assetHeight" and
//                                    "assetMime" that it has.
//   "videos": [{"id": V, "width", "height", "seconds", "rate"}]
//                                    "media/generated/V.mp4": FFmpeg's testsrc2 pattern
//                                    encoded with libx264
//   "emptyAssetsFolder": true        an "assets/" folder entry
//
// Pictures are drawn by the scenes below from fixed formulas and hashes, so the same sources
// give the same bytes. The generated source embeds the archives with `.incbin` and names
// their digests, so a compiler cache sees every change. Outputs are written through
// temporary files and renamed into place.

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <openssl/evp.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// --- Small helpers ---------------------------------------------------------------------------

[[noreturn]] void fail(const std::string& text) {
  throw std::runtime_error(text);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file_atomic(const fs::path& path, std::string_view bytes) {
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + temp.string());
  }
  fs::rename(temp, path);
}

std::string digest_hex(const EVP_MD* md, std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr) != 1)
    fail("digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// --- Pictures ----------------------------------------------------------------------------

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

Rgba mix(const Rgba& p, const Rgba& q, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t,
          p.a + (q.a - p.a) * t};
}

Rgba hex(uint32_t rgb, double a = 1) {
  return {((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0, a};
}

// A colour ramp through evenly spaced stops.
Rgba ramp(std::initializer_list<uint32_t> stops, double t) {
  const std::vector<uint32_t> s(stops);
  t = std::clamp(t, 0.0, 1.0) * static_cast<double>(s.size() - 1);
  const auto i = std::min(static_cast<size_t>(t), s.size() - 2);
  return mix(hex(s[i]), hex(s[i + 1]), t - static_cast<double>(i));
}

double hash2(int64_t x, int64_t y, uint32_t seed) {
  uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^ seed * 0x165667B19E3779F9ull;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return static_cast<double>(h >> 11) / 9007199254740992.0;
}

double smooth(double t) {
  return t * t * (3 - 2 * t);
}

double value_noise(double x, double y, uint32_t seed) {
  const double fx = std::floor(x), fy = std::floor(y);
  const auto ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy);
  const double tx = smooth(x - fx), ty = smooth(y - fy);
  const double a = hash2(ix, iy, seed), b = hash2(ix + 1, iy, seed);
  const double c = hash2(ix, iy + 1, seed), d = hash2(ix + 1, iy + 1, seed);
  return a + (b - a) * tx + (c - a) * ty + (a - b - c + d) * tx * ty;
}

double fbm(double x, double y, uint32_t seed, int octaves = 5) {
  double sum = 0, amp = 0.5, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * value_noise(x, y, seed + static_cast<uint32_t>(i) * 101);
    norm += amp;
    x *= 2.03;
    y *= 2.03;
    amp *= 0.5;
  }
  return sum / norm;
}

// A scene gives the colour at (x, y) in [0, 1]^2 of a picture of `aspect` (width / height);
// (px, py) is the pixel, for grain.
struct Point {
  double x, y, aspect;
  int px, py;
};
using Scene = std::function<Rgba(const Point&)>;

double disc(double dx, double dy, double radius, double soft) {
  const double d = std::sqrt(dx * dx + dy * dy);
  return std::clamp((radius - d) / soft + 0.5, 0.0, 1.0);
}

// 1 within `radius` of the centre at distance `r`, 0 outside, over a soft edge.
double inside(double r, double radius, double soft) {
  return std::clamp((radius - r) / soft + 0.5, 0.0, 1.0);
}

Rgba over(const Rgba& below, const Rgba& above) {
  Rgba out = mix(below, above, above.a);
  out.a = above.a + below.a * (1 - above.a);
  return out;
}

// Chladni figure of sand grains on a dark plate.
Rgba scene_cymatic(const Point& p) {
  const double x = (p.x - 0.5) * p.aspect + 0.5, y = p.y;
  const double pi = 3.14159265358979;
  const double s =
      std::cos(3 * pi * x) * std::cos(5 * pi * y) - std::cos(5 * pi * x) * std::cos(3 * pi * y);
  const double grain = hash2(p.px, p.py, 7);
  const double sand = std::exp(-std::abs(s) * 9) * (0.55 + 0.45 * grain);
  const Rgba plate = ramp({0x07091a, 0x1b1240, 0x321050}, p.y);
  return mix(plate, ramp({0xd9a066, 0xffe3b0, 0xfff6e8}, grain), sand * 1.3);
}

// A liquid field: a noise-warped gradient.
Rgba liquid(const Point& p, std::initializer_list<uint32_t> palette, uint32_t seed) {
  const double x = p.x * p.aspect * 2.5, y = p.y * 2.5;
  const double wx = fbm(x + 3.1, y, seed), wy = fbm(x, y + 7.7, seed + 1);
  const double f = fbm(x + 2.2 * wx, y + 2.2 * wy, seed + 2);
  return ramp(palette, smooth(std::clamp((f - 0.25) * 2, 0.0, 1.0)));
}

Rgba scene_dither_field(const Point& p) {
  Rgba c = liquid(p, {0x050814, 0x1f3b8c, 0x39c6d6, 0xf2f2f2}, 11);
  // Ordered 4 x 4 dither of the field's brightness to two inks.
  static constexpr int kBayer[4][4] = {
      {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const double level = (c.r + c.g + c.b) / 3;
  const double threshold = (kBayer[(p.py / 2) & 3][(p.px / 2) & 3] + 0.5) / 16;
  return level > threshold ? mix(c, hex(0xe8f6ff), 0.35) : mix(c, hex(0x04050c), 0.6);
}

Rgba scene_band_backdrop(const Point& p) {
  return liquid(p, {0x0a0221, 0x3a0ca3, 0x7209b7, 0xf72585}, 23);
}

Rgba scene_band_bars(const Point& p) {
  Rgba c = mix(scene_band_backdrop(p), hex(0x000000), 0.35);
  const int bars = 16;
  const int bar = std::min(bars - 1, static_cast<int>(p.x * bars));
  const double inside = p.x * bars - bar;
  const double height = 0.2 + 0.6 * std::pow(std::sin(bar * 0.7 + 1.3) * 0.5 + 0.5, 1.5);
  if (inside > 0.12 && inside < 0.88 && 1 - p.y < height) {
    c = mix(c, ramp({0x4cc9f0, 0x80ffdb, 0xffffff}, (1 - p.y) / height), 0.9);
  }
  return c;
}

Rgba scene_chrome(const Point& p) {
  const double x = (p.x - 0.5) * p.aspect, y = p.y - 0.5;
  const double r = std::sqrt(x * x + y * y), a = std::atan2(y, x);
  const double star = 0.28 + 0.1 * std::cos(5 * a);
  const Rgba back = ramp({0x020202, 0x151821, 0x02030a}, p.y);
  const double band = 0.5 + 0.5 * std::sin(r * 40 - a * 2);
  const Rgba metal = ramp({0x3c4250, 0xdfe6f0, 0x7c8799, 0xffffff}, band);
  Rgba c = mix(back, metal, inside(r, star, 0.01));
  return mix(c, hex(0x9cf6ff), std::exp(-std::abs(r - star) * 40) * 0.6);
}

Rgba scene_liquid_bloom(const Point& p) {
  Rgba c = liquid(p, {0x000814, 0x003566, 0x6a00f4, 0xffc300}, 37);
  const double glow = std::exp(-((p.x - 0.6) * (p.x - 0.6) + (p.y - 0.45) * (p.y - 0.45)) * 12);
  return mix(c, hex(0xfff1c1), glow * 0.5);
}

// Thick paint: stretched noise bands with directional streaks.
Rgba scene_impasto(const Point& p) {
  const double x = p.x * p.aspect * 3, y = p.y * 3;
  const double stroke = fbm(x * 0.6 + fbm(x, y * 4, 51) * 1.5, y * 6, 52);
  const double ridge = std::abs(std::sin(stroke * 40)) * 0.25;
  return mix(ramp({0x1d3557, 0x457b9d, 0xe9c46a, 0xe76f51, 0xf4f1de}, stroke), hex(0xffffff),
             ridge * fbm(x * 8, y * 8, 53));
}

// A landscape seen through the sub-pixels of a display.
Rgba scene_display(const Point& p) {
  const Rgba land = p.y < 0.55 + 0.08 * std::sin(p.x * 9) * fbm(p.x * 6, 0.3, 61)
                        ? ramp({0x0b132b, 0x5bc0be, 0xffd6a5}, p.y / 0.6)
                        : ramp({0x1c2541, 0x3a506b, 0x0b132b}, (p.y - 0.55) / 0.45);
  const int sub = p.px % 3;
  const double mask = (p.py % 3 == 2) ? 0.25 : 1.0;
  Rgba c{sub == 0 ? land.r : land.r * 0.25, sub == 1 ? land.g : land.g * 0.25,
         sub == 2 ? land.b : land.b * 0.25, 1};
  return {c.r * mask * 1.4, c.g * mask * 1.4, c.b * mask * 1.4, 1};
}

Rgba scene_night_sky(const Point& p) {
  Rgba c = ramp({0x02010a, 0x0d1b3d, 0x3b1f2b}, p.y);
  if (hash2(p.px, p.py, 71) > 0.9975) c = mix(c, hex(0xffffff), 0.8 * (1 - p.y));
  return c;
}

Rgba scene_car_silhouette(const Point& p) {
  const double x = (p.x - 0.5) * p.aspect, y = p.y;
  double body = (std::abs(x) < 0.42 && y > 0.55 && y < 0.78) ? 1 : 0;
  body = std::max(body, (std::abs(x + 0.02) < 0.24 && y > 0.4 && y < 0.6) ? 1.0 : 0.0);
  const double wheels =
      std::max(disc(x + 0.26, y - 0.8, 0.09, 0.004), disc(x - 0.26, y - 0.8, 0.09, 0.004));
  return {0.02, 0.02, 0.03, std::max(body, wheels)};
}

double flame_density(const Point& p, uint32_t seed) {
  const double x = (p.x - 0.5) * p.aspect, y = 1 - p.y;
  const double n = fbm(x * 5, y * 3 - 0.5, seed);
  const double width = 0.32 * (1 - y) + 0.05;
  return std::clamp((width - std::abs(x + (n - 0.5) * 0.3)) / width * 1.6 * n, 0.0, 1.0) *
         std::clamp(1.2 - y * 1.3, 0.0, 1.0);
}

Rgba scene_flames(const Point& p) {
  const double d = flame_density(p, 81);
  Rgba c = ramp({0x7a0b00, 0xff4d00, 0xffb703, 0xfff3b0}, d);
  c.a = std::clamp(d * 1.8, 0.0, 1.0);
  return c;
}

Rgba scene_smoke(const Point& p) {
  const double x = (p.x - 0.5) * p.aspect, y = 1 - p.y;
  const double n = fbm(x * 3 + y, y * 2.5, 91);
  const double column = std::exp(-x * x * 10 / (0.2 + y));
  Rgba c = mix(hex(0x1a1a1f), hex(0x55555e), n);
  c.a = std::clamp(n * column * y * 1.6, 0.0, 0.85);
  return c;
}

Rgba scene_sparks(const Point& p) {
  const int cell = 12;
  const int cx = p.px / cell, cy = p.py / cell;
  const double h = hash2(cx, cy, 101);
  if (h < 0.93) return {0, 0, 0, 0};
  const double ox = hash2(cx, cy, 102) * cell, oy = hash2(cx, cy, 103) * cell;
  const double d = disc(p.px % cell - ox, p.py % cell - oy, 1.4, 0.8);
  Rgba c = ramp({0xff6d00, 0xffd166, 0xffffff}, h);
  c.a = d;
  return c;
}

Rgba scene_car_fire(const Point& p) {
  Rgba c = scene_night_sky(p);
  c = over(c, scene_smoke(p));
  Point flame = p;
  flame.y = std::clamp(p.y + 0.12, 0.0, 1.0);
  c = over(c, scene_flames(flame));
  c = over(c, scene_car_silhouette(p));
  return over(c, scene_sparks(p));
}

// Blocky type on scan lines.
Rgba scene_retro_type(const Point& p) {
  Rgba c = ramp({0x10002b, 0x240046, 0x3c096c}, p.y);
  const int col = static_cast<int>(p.x * 24), row = static_cast<int>(p.y * 8);
  const bool line = row == 3 || row == 4;
  if (line && col > 2 && col < 21) {
    const int gx = static_cast<int>(p.x * 24 * 5) % 5, gy = static_cast<int>(p.y * 8 * 7) % 7;
    if (hash2(col * 5 + gx, row * 7 + gy, 111) > 0.45 && gx < 4 && gy < 6)
      c = ramp({0xff4ecd, 0x7bdff2}, p.x);
  }
  return p.py % 4 == 0 ? mix(c, hex(0x000000), 0.5) : c;
}

Rgba scene_flower(const Point& p) {
  const double x = (p.x - 0.5) * p.aspect, y = p.y - 0.45;
  const double r = std::sqrt(x * x + y * y), a = std::atan2(y, x);
  Rgba c = liquid(p, {0x0b3d20, 0x2d6a4f, 0x95d5b2}, 121);
  if (x > -0.015 && x < 0.015 && y > 0) c = hex(0x40916c);
  const double petal = 0.22 + 0.1 * std::cos(6 * a);
  const Rgba petals = ramp({0xffccd5, 0xff4d6d, 0x800f2f}, r / petal);
  c = mix(c, petals, inside(r, petal, 0.01));
  return mix(c, ramp({0xffba08, 0xfaa307}, r / 0.06), disc(x, y, 0.06, 0.01));
}

// Turing spots of a reaction-diffusion look.
Rgba scene_chemical(const Point& p) {
  const double x = p.x * p.aspect * 10, y = p.y * 10;
  double nearest = 9;
  const auto cx = static_cast<int64_t>(std::floor(x)), cy = static_cast<int64_t>(std::floor(y));
  for (int64_t j = cy - 1; j <= cy + 1; ++j)
    for (int64_t i = cx - 1; i <= cx + 1; ++i) {
      const double dx = i + hash2(i, j, 131) - x, dy = j + hash2(i, j, 132) - y;
      nearest = std::min(nearest, dx * dx + dy * dy);
    }
  const double spot = std::clamp((0.18 - nearest) * 12, 0.0, 1.0);
  return mix(ramp({0x001219, 0x005f73, 0x0a9396}, p.y),
             ramp({0xe9d8a6, 0xee9b00, 0xae2012}, fbm(x, y, 133)), spot);
}

const std::map<std::string, Scene>& scenes() {
  static const std::map<std::string, Scene> table = {
      {"band-backdrop", scene_band_backdrop},
      {"band-bars", scene_band_bars},
      {"car-fire", scene_car_fire},
      {"car-silhouette", scene_car_silhouette},
      {"chemical", scene_chemical},
      {"chrome", scene_chrome},
      {"cymatic", scene_cymatic},
      {"display", scene_display},
      {"dither-field", scene_dither_field},
      {"flames", scene_flames},
      {"flower", scene_flower},
      {"impasto", scene_impasto},
      {"liquid-bloom", scene_liquid_bloom},
      {"night-sky", scene_night_sky},
      {"retro-type", scene_retro_type},
      {"smoke", scene_smoke},
      {"sparks", scene_sparks},
  };
  return table;
}

// 8-bit pixels, `channels` 3 (RGB) or 4 (RGBA, not premultiplied).
struct Picture {
  int width = 0, height = 0, channels = 3;
  std::vector<uint8_t> pixels;
};

Picture draw(const std::string& name, int width, int height, bool alpha) {
  const auto found = scenes().find(name);
  if (found == scenes().end()) fail("unknown scene " + name);
  Picture pic{width, height, alpha ? 4 : 3, {}};
  pic.pixels.reserve(static_cast<size_t>(width) * height * pic.channels);
  const double aspect = static_cast<double>(width) / height;
  auto byte = [](double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  for (int py = 0; py < height; ++py) {
    for (int px = 0; px < width; ++px) {
      Rgba c = found->second({(px + 0.5) / width, (py + 0.5) / height, aspect, px, py});
      if (!alpha) c = mix(hex(0), c, c.a);
      pic.pixels.push_back(byte(c.r));
      pic.pixels.push_back(byte(c.g));
      pic.pixels.push_back(byte(c.b));
      if (alpha) pic.pixels.push_back(byte(c.a));
    }
  }
  return pic;
}

std::string encode_png(const Picture& pic) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fail("PNG encoding failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), size);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(pic.width), static_cast<png_uint_32>(pic.height),
               8, pic.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(pic.width) * pic.channels;
  for (int y = 0; y < pic.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pic.pixels.data() + stride * y));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string encode_jpeg(const Picture& pic, int quality) {
  if (pic.channels != 3) fail("JPEG pictures have no alpha");
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jerr.error_exit = [](j_common_ptr) { fail("JPEG encoding failed"); };
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(pic.width);
  cinfo.image_height = static_cast<JDIMENSION>(pic.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(pic.width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pic.pixels.data() + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), size);
  free(buffer);
  return out;
}

// --- Videos ------------------------------------------------------------------------------

// FFmpeg's testsrc2 pattern as a short H.264 MP4, without any varying metadata.
std::string make_video(const std::string& ffmpeg, const fs::path& temp, const Json& clip) {
  const std::string size = std::to_string(clip.at("width").get<int>()) + "x" +
                           std::to_string(clip.at("height").get<int>());
  const std::string source = "testsrc2=size=" + size +
                             ":rate=" + std::to_string(clip.at("rate").get<int>()) +
                             ":duration=" + std::to_string(clip.at("seconds").get<int>());
  const std::string out = fs::absolute(temp).string();
  std::vector<std::string> args = {
      ffmpeg,     "-nostdin",  "-loglevel",  "error",    "-y",        "-f",
      "lavfi",    "-i",        source,       "-c:v",     "libx264",   "-preset",
      "veryfast", "-crf",      "30",         "-threads", "1",         "-pix_fmt",
      "yuv420p",  "-fflags",   "+bitexact",  "-flags:v", "+bitexact", "-map_metadata",
      "-1",       "-movflags", "+faststart", out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, ffmpeg.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    fail("cannot start " + ffmpeg);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("ffmpeg failed for " + out);
  }
  std::string bytes = read_file(temp);
  fs::remove(temp);
  return bytes;
}

// --- Archives ----------------------------------------------------------------------------

struct Entry {
  std::string name;
  std::string bytes;
  bool deflate = false;
  bool folder = false;
};

void write_archive(const fs::path& target, const std::vector<Entry>& entries) {
  const fs::path temp = target.string() + ".tmp";
  fs::remove(temp);
  int error = 0;
  zip_t* za = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) fail("cannot create " + temp.string());
  for (const Entry& e : entries) {
    zip_int64_t index = -1;
    if (e.folder) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
      index = src ? zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
      if (index < 0 && src) zip_source_free(src);
    }
    if (index < 0) fail("cannot add " + e.name + ": " + zip_strerror(za));
    const auto i = static_cast<zip_uint64_t>(index);
    const zip_uint32_t mode = e.folder ? 040755u : 0100644u;
    if (zip_set_file_compression(za, i, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 e.deflate ? 6 : 0) != 0 ||
        zip_file_set_dostime(za, i, 0x0000, 0x0021, 0) != 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, mode << 16) != 0) {
      fail("cannot set up " + e.name + ": " + zip_strerror(za));
    }
  }
  if (zip_close(za) != 0) fail("cannot write " + temp.string() + ": " + zip_strerror(za));
  fs::rename(temp, target);
}

// Replaces "@asset:F" strings by ids and fills in the picture members beside each asset id.
struct AssetInfo {
  std::string id, file, mime;
  int width = 0, height = 0;
};

void fill_placeholders(Json& value, const std::map<std::string, AssetInfo>& by_file) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.starts_with("@asset:")) {
      const auto found = by_file.find(text.substr(7));
      if (found == by_file.end()) fail("no asset for " + text);
      value = found->second.id;
    }
    return;
  }
  if (value.is_array()) {
    for (auto& element : value) fill_placeholders(element, by_file);
    return;
  }
  if (!value.is_object()) return;
  for (auto& [key, member] : value.items()) fill_placeholders(member, by_file);
  const auto id = value.find("assetId");
  if (id == value.end() || !id->is_string()) return;
  for (const auto& [file, info] : by_file) {
    if (info.id != id->get_ref<const std::string&>()) continue;
    const auto set = [&](const char* key, const Json& member) {
      if (value.contains(key)) value[key] = member;
    };
    set("assetFilename", info.file);
    set("assetWidth", info.width);
    set("assetHeight", info.height);
    set("assetMime", info.mime);
  }
}

struct Built {
  std::string id;
  fs::path archive;
  std::string digest;
};

Built build_example(const fs::path& manifest_path, const fs::path& svg_dir,
                    const std::string& ffmpeg, const fs::path& out_dir) {
  const std::string stem = manifest_path.stem().string();
  const auto dash = stem.find('-');
  if (dash == std::string::npos) fail("manifest name without NN- prefix: " + stem);
  const std::string id = stem.substr(dash + 1);
  Json manifest = Json::parse(read_file(manifest_path));
  Json document = manifest.at("document");
  if (!document.contains("name") || !document["name"].is_string()) fail(stem + ": no name");

  std::vector<Entry> entries(1);
  std::map<std::string, AssetInfo> by_file;
  for (const Json& asset : manifest.value("assets", Json::array())) {
    AssetInfo info;
    info.file = asset.at("file").get<std::string>();
    const std::string ext = fs::path(info.file).extension().string();
    std::string bytes;
    if (ext == ".svg") {
      bytes = read_file(svg_dir / info.file);
      info.mime = "image/svg+xml";
      info.width = asset.at("width").get<int>();
      info.height = asset.at("height").get<int>();
    } else {
      info.width = asset.at("width").get<int>();
      info.height = asset.at("height").get<int>();
      const Picture pic = draw(asset.at("scene").get<std::string>(), info.width, info.height,
                               ext == ".png" && asset.value("alpha", false));
      if (ext == ".png") {
        bytes = encode_png(pic);
        info.mime = "image/png";
      } else if (ext == ".jpg") {
        bytes = encode_jpeg(pic, 88);
        info.mime = "image/jpeg";
      } else {
        fail("unknown asset type " + info.file);
      }
    }
    const std::string form = asset.at("idForm").get<std::string>();
    if (form == "sha256") {
      info.id = "asset-sha256-" + digest_hex(EVP_sha256(), bytes);
    } else if (form == "legacy") {
      info.id = "asset-" + digest_hex(EVP_md5(), bytes);
    } else {
      fail("unknown id form " + form);
    }
    entries.push_back({"assets/" + info.id + ext, std::move(bytes)});
    by_file[info.file] = info;
  }
  if (manifest.value("emptyAssetsFolder", false)) entries.push_back({"assets/", {}, false, true});
  for (const Json& video : manifest.value("videos", Json::array())) {
    const std::string video_id = video.at("id").get<std::string>();
    entries.push_back({"media/generated/" + video_id + ".mp4",
                       make_video(ffmpeg, out_dir / (id + "-" + video_id + ".tmp.mp4"), video)});
  }

  fill_placeholders(document, by_file);
  const Json& thumb = manifest.at("thumbnail");
  document["thumbnail"] =
      "data:image/jpeg;base64," +
      base64(encode_jpeg(draw(thumb.at("scene").get<std::string>(), 320, 180, false),
                         thumb.value("quality", 82)));
  entries[0] = {"manifest.json", document.dump(), true};

  const fs::path archive = out_dir / (id + ".qvane");
  write_archive(archive, entries);
  return {id, archive, digest_hex(EVP_sha256(), read_file(archive))};
}

std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string generated_source(const std::vector<Built>& built) {
  std::ostringstream s;
  s << "// Generated by qv_build_example_projects; do not edit.\n"
       "#include \"commands/examples/example_archives.h\"\n\n"
       "__asm__(\n  \".pushsection .rodata.quorvane_examples,\\\"a\\\",@progbits\\n\"\n";
  for (size_t i = 0; i < built.size(); ++i) {
    const std::string sym = "quorvane_example_archive_" + std::to_string(i);
    const std::string path = fs::absolute(built[i].archive).string();
    if (path.find_first_of("\"\\\n") != std::string::npos) fail("unusable path " + path);
    s << "  \"# sha256 " << built[i].digest << "\\n\"\n"
      << "  \".balign 16\\n.globl " << sym << "\\n.hidden " << sym << "\\n"
      << sym << ":\\n\"\n"
      << "  \".incbin \\\"" << path << "\\\"\\n\"\n"
      << "  \".globl " << sym << "_end\\n.hidden " << sym << "_end\\n"
      << sym << "_end:\\n\"\n";
  }
  s << "  \".popsection\\n\");\n\n";
  for (size_t i = 0; i < built.size(); ++i) {
    const std::string sym = "quorvane_example_archive_" + std::to_string(i);
    s << "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char " << sym
      << "[], " << sym << "_end[];\n";
  }
  s << "\nnamespace quorvane::commands::examples {\n\n"
       "std::span<const ExampleArchive> example_archives() {\n"
       "  static const ExampleArchive kArchives[] = {\n";
  for (size_t i = 0; i < built.size(); ++i) {
    const std::string sym = "quorvane_example_archive_" + std::to_string(i);
    s << "      {" << c_string(built[i].id) << ", {" << sym << ", static_cast<size_t>(" << sym
      << "_end - " << sym << ")}},\n";
  }
  s << "  };\n  return kArchives;\n}\n\n}  // namespace quorvane::commands::examples\n";
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: qv_build_example_projects <manifests> <svg folder> <ffmpeg> <out folder> "
                 "<out .cpp>\n";
    return 2;
  }
  try {
    const fs::path manifests = argv[1], svg_dir = argv[2], out_dir = argv[4], source = argv[5];
    fs::create_directories(out_dir);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(manifests)) {
      if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<Built> built;
    for (const auto& file : files) built.push_back(build_example(file, svg_dir, argv[3], out_dir));
    const std::string text = generated_source(built);
    write_file_atomic(source, text);
  } catch (const std::exception& e) {
    std::cerr << "qv_build_example_projects: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
