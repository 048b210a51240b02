/*
 * Selects pixels by colour, by polygon or by a polygon snapped to edges, and applies the selection
 * to an RGBA frame on the CPU. The arm reads the record, scales the feather and calls
 * apply_select, which builds a mask per region and folds them, in list order, into one running
 * mask. That mask is then inverted and feathered if asked, and select_apply_mode turns it into
 * output pixels. Masks hold one byte per pixel in row order: 0 is unselected, 255 selected, and
 * values between appear once feathering has run.
 */
#include "effects/select/select.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace {

// Rounds halves upwards, so 127.5 gives 128. The first test is written as a negation so that NaN
// also gives 0; the limits keep the cast within a byte.
uint8_t round_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(std::round(v));
}

// round(v) as a 32-bit integer, saturating; NaN gives 0.
int32_t round_i32(double v) {
  // Limits are tested before the cast, because converting an out-of-range double to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

// The seed pixel index along an axis of `n` pixels.
uint32_t seed_index(double seed, uint32_t n) {
  // Maps 0..1 onto the first to the last index: 0.5 on 101 pixels gives 50. Infinities clamp to an
  // end, but NaN would pass through the clamp, so it is caught first. n must be at least 1.
  if (std::isnan(seed)) return 0;
  const double v = std::round(std::clamp(seed, 0.0, 1.0) * (n - 1.0));
  return static_cast<uint32_t>(std::min(v, n - 1.0));
}

// Compares squared RGB distance with the squared tolerance, which avoids a square root; alpha is
// ignored. A difference of (3, 4, 0) gives 25 and just matches at tolerance 5.
bool matches(const uint8_t* p, const uint8_t* seed, int64_t t2) {
  const int64_t dr = int64_t{p[0]} - seed[0], dg = int64_t{p[1]} - seed[1],
                db = int64_t{p[2]} - seed[2];
  return dr * dr + dg * dg + db * db <= t2;
}

// Breadth-first from the seed over 4-connected neighbours (left, right, up, down). A pixel
// is tested once, when first reached: a match is selected and queued, a miss is only marked,
// so the queue holds matching pixels alone. The selected set is the 4-connected region of
// matching pixels around the seed.
template <class Index>
void flood_fill(std::span<const uint8_t> frame, uint32_t width, uint32_t height, size_t seed,
                int64_t t2, SelectMask& mask) {
  // Every pixel is compared with the seed's colour and not with its neighbour's, so a gentle
  // gradient cannot carry the selection far from that colour.
  const uint8_t s[3] = {frame[seed * 4], frame[seed * 4 + 1], frame[seed * 4 + 2]};
  std::vector<uint8_t> reached(mask.size(), 0);
  std::vector<Index> queue;
  queue.reserve(1024);
  queue.push_back(static_cast<Index>(seed));
  // Marked by hand, since visit would otherwise queue the seed again from a neighbour.
  reached[seed] = 1;
  mask[seed] = 255;
  auto visit = [&](size_t j) {
    if (reached[j]) return;
    reached[j] = 1;
    if (!matches(frame.data() + j * 4, s, t2)) return;
    mask[j] = 255;
    queue.push_back(static_cast<Index>(j));
  };
  // Walks by index because visit appends to the queue, and growth may move its storage. The entry
  // is copied out before any visit for the same reason.
  for (size_t head = 0; head < queue.size(); ++head) {
    const size_t i = queue[head];
    const size_t y = i / width, x = i - y * width;
    // Without the column tests, i - 1 at column 0 would be the last pixel of the row above, and
    // the region would leak round the frame's sides.
    if (x > 0) visit(i - 1);
    if (x + 1 < width) visit(i + 1);
    if (y > 0) visit(i - width);
    if (y + 1 < height) visit(i + width);
  }
}

// One clamped box pass of radius r along lines of n samples `stride` apart.
void box_line(const uint8_t* in, uint8_t* out, size_t n, size_t stride, uint64_t r) {
  // Positions past either end repeat the end sample, so a uniform line stays uniform up to its
  // borders.
  auto at = [&](int64_t k) -> uint64_t {
    return in[static_cast<size_t>(std::clamp<int64_t>(k, 0, int64_t(n) - 1)) * stride];
  };
  const float divisor = static_cast<float>(2 * r + 1);
  const int64_t ri = static_cast<int64_t>(r);
  // Stops the summing loop at the end of the line; the repeated last sample is added by one
  // multiplication, so a huge radius costs no extra steps.
  const int64_t direct = std::min<int64_t>(ri, int64_t(n) - 1);
  // The window at the first sample holds r repeats of it plus the sample itself. For 0, 0, 255
  // with r = 1 the sums run 0, 255, 510, and division by 3 gives 0, 85, 170.
  uint64_t sum = (r + 1) * at(0);
  for (int64_t k = 1; k <= direct; ++k) sum += at(k);
  if (ri > direct) sum += static_cast<uint64_t>(ri - direct) * at(int64_t(n) - 1);
  for (size_t x = 0; x < n; ++x) {
    out[x * stride] = round_byte(static_cast<float>(sum) / divisor);
    // Slides the window by one. Adding before subtracting keeps the unsigned sum from dropping
    // below zero, and the leaving sample is read from the input, so in and out must not be the
    // same line.
    sum = sum + at(int64_t(x) + ri + 1) - at(int64_t(x) - ri);
  }
}

// Sobel gradient length on luma. A vertical step from 0 to 100 gives 4 * 100 = 400 beside it. The
// outermost rows and columns stay 0, as their neighbourhood is incomplete.
std::vector<float> edge_strength(std::span<const uint8_t> frame, uint32_t w, uint32_t h) {
  std::vector<float> lum(size_t{w} * h), edges(size_t{w} * h, 0.0f);
  for (size_t i = 0; i < lum.size(); ++i) {
    const uint8_t* p = frame.data() + i * 4;
    lum[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
  }
  // Such a frame has no interior pixel, and the strengths stay all zero.
  if (w < 3 || h < 3) return edges;
  for (size_t y = 1; y + 1 < h; ++y) {
    for (size_t x = 1; x + 1 < w; ++x) {
      auto L = [&](size_t xx, size_t yy) { return lum[yy * w + xx]; };
      const float gx = (L(x + 1, y - 1) + 2 * L(x + 1, y) + L(x + 1, y + 1)) -
                       (L(x - 1, y - 1) + 2 * L(x - 1, y) + L(x - 1, y + 1));
      const float gy = (L(x - 1, y + 1) + 2 * L(x, y + 1) + L(x + 1, y + 1)) -
                       (L(x - 1, y - 1) + 2 * L(x, y - 1) + L(x + 1, y - 1));
      edges[y * w + x] = std::sqrt(gx * gx + gy * gy);
    }
  }
  return edges;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A pair as an unsigned hexadecimal number (an optional leading "+"), or nothing.
std::optional<uint8_t> hex_pair(std::string_view pair) {
  if (!pair.empty() && pair.front() == '+') pair.remove_prefix(1);
  if (pair.empty()) return std::nullopt;
  int v = 0;
  for (char c : pair) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + d;
  }
  // The caller passes two characters at most, so the value fits in a byte.
  return static_cast<uint8_t>(v);
}

}  // namespace

// Text under six characters gives the whole fallback, and characters after the sixth are ignored.
// A bad pair replaces its own channel alone: "#12zz56" with fallback 255, 0, 0 gives 18, 0, 86.
std::array<uint8_t, 3> parse_hex_rgb(std::string_view text, std::array<uint8_t, 3> fallback) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 6) return fallback;
  std::array<uint8_t, 3> out{};
  for (int c = 0; c < 3; ++c) out[c] = hex_pair(text.substr(2 * c, 2)).value_or(fallback[c]);
  return out;
}

// An empty frame gives an empty mask, and a buffer too short for the size gives one with nothing
// selected. With contiguous off, matching pixels anywhere in the frame are taken, connected to the
// seed or not.
SelectMask select_magic_wand(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                             double seed_x, double seed_y, uint32_t tolerance, bool contiguous) {
  const size_t n = size_t{width} * height;
  if (n == 0) return {};
  SelectMask mask(n, 0);
  if (frame.size() < n * 4) return mask;
  const size_t seed = size_t{seed_index(seed_y, height)} * width + seed_index(seed_x, width);
  const int64_t t = std::min<uint32_t>(tolerance, 255);
  if (contiguous) {
    // The queue can grow to one entry per pixel, so 32-bit indices are used whenever they can
    // address the frame.
    if (n <= std::numeric_limits<uint32_t>::max()) {
      flood_fill<uint32_t>(frame, width, height, seed, t * t, mask);
    } else {
      flood_fill<size_t>(frame, width, height, seed, t * t, mask);
    }
    return mask;
  }
  const uint8_t s[3] = {frame[seed * 4], frame[seed * 4 + 1], frame[seed * 4 + 2]};
  // Each pixel is judged alone and writes its own mask byte, so rows can run in parallel; the
  // flood fill depends on its order and does not.
  runtime::parallel_rows(width, height, [&](size_t y0, size_t y1) {
    for (size_t i = y0 * width; i < y1 * width; ++i) {
      if (matches(frame.data() + i * 4, s, t * t)) mask[i] = 255;
    }
  });
  return mask;
}

// Even-odd scanline fill sampled at row centres: where the outline overlaps itself twice, the
// overlap is left out. Fewer than three points select nothing.
SelectMask select_polygon_mask(std::span<const Point> points, uint32_t width, uint32_t height) {
  SelectMask mask(size_t{width} * height, 0);
  if (points.size() < 3) return mask;
  std::vector<std::pair<double, double>> px;
  for (const Point& p : points) px.emplace_back(p.x * width, p.y * height);
  std::vector<double> crossings;
  for (uint32_t y = 0; y < height; ++y) {
    const double yc = y + 0.5;
    crossings.clear();
    for (size_t i = 0; i < px.size(); ++i) {
      // The modulo joins the last point to the first, so the outline need not be closed by the
      // caller.
      auto a = px[i], b = px[(i + 1) % px.size()];
      if (a.second > b.second) std::swap(a, b);
      // The upper end counts and the lower does not, so a vertex exactly on the row centre is not
      // counted twice where two edges meet. Horizontal edges never pass, which also rules out a
      // zero divisor below.
      if (a.second <= yc && yc < b.second) {
        crossings.push_back(a.first + (b.first - a.first) * (yc - a.second) / (b.second - a.second));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
      // Spans widen outwards to whole pixels and are cut at the frame: crossings at 2.3 and 5.1
      // fill columns 2 to 5.
      const double lo = std::floor(std::max(crossings[k], 0.0));
      const double hi = std::min<double>(width, std::ceil(std::max(crossings[k + 1], 0.0)));
      for (double c = lo; c < hi; ++c) mask[size_t{y} * width + static_cast<size_t>(c)] = 255;
    }
  }
  return mask;
}

// Blurs with a square box by doing rows into a scratch mask and then columns back into the mask.
// The second pass needs the first one complete. A zero radius or a mask smaller than the frame is
// left untouched.
void select_feather_mask(SelectMask& mask, uint32_t width, uint32_t height, uint32_t radius) {
  if (radius == 0 || width == 0 || height == 0 || mask.size() < size_t{width} * height) return;
  SelectMask scratch(mask.size());
  for (uint32_t y = 0; y < height; ++y) {
    box_line(mask.data() + size_t{y} * width, scratch.data() + size_t{y} * width, width, 1, radius);
  }
  for (uint32_t x = 0; x < width; ++x) {
    box_line(scratch.data() + x, mask.data() + x, height, width, radius);
  }
}

// A factor of 0.25 turns a feather of 1 into 0, which switches feathering off. NaN and negative
// products also give 0, and large ones saturate.
uint32_t select_feather_at_scale(uint32_t feather, float render_scale) {
  const double v = std::round(static_cast<double>(feather) *
                              double{runtime::pixel_length_factor(render_scale)});
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// Moves each point to the strongest edge pixel in a square window around it. Edge strengths are
// computed once and shared by all points.
std::vector<Point> snap_polygon_points(std::span<const uint8_t> frame, uint32_t width,
                                       uint32_t height, std::span<const Point> points,
                                       int32_t radius) {
  const auto edges = edge_strength(frame, width, height);
  std::vector<Point> out;
  for (const Point& p : points) {
    // Kept in 64 bits so that adding or subtracting the radius cannot overflow.
    const int64_t px = round_i32(p.x * (width - 1.0)), py = round_i32(p.y * (height - 1.0));
    float best = -1.0f;
    int64_t bx = px, by = py;
    // Only the part of the window inside the frame is scanned, in the same order: a radius
    // far beyond the frame costs no more than the frame itself.
    const int64_t y0 = std::max<int64_t>(py - radius, 0),
                  y1 = std::min<int64_t>(py + radius, int64_t{height} - 1);
    const int64_t x0 = std::max<int64_t>(px - radius, 0),
                  x1 = std::min<int64_t>(px + radius, int64_t{width} - 1);
    for (int64_t y = y0; y <= y1; ++y) {
      for (int64_t x = x0; x <= x1; ++x) {
        const float s = edges[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
        // The strict comparison keeps the first of equal strengths in row order. If the window
        // misses the frame entirely, the rounded start pixel stands.
        if (s > best) {
          best = s;
          bx = x;
          by = y;
        }
      }
    }
    // Undoes the scaling by size minus one; the lower bound of 1 avoids dividing by zero on a
    // one-pixel axis.
    out.push_back({static_cast<double>(bx) / std::max<uint32_t>(width - 1, 1),
                   static_cast<double>(by) / std::max<uint32_t>(height - 1, 1)});
  }
  return out;
}

// Unknown modes return an unchanged copy, as do pixels beyond the end of the mask.
std::vector<uint8_t> select_apply_mode(std::span<const uint8_t> frame, const SelectMask& mask,
                                       std::string_view mode, std::string_view fill_color) {
  std::vector<uint8_t> out(frame.begin(), frame.end());
  const size_t n = std::min(frame.size() / 4, mask.size());
  enum class Mode { cutout, fill, mask, preview, none };
  const Mode m = mode == "cutout"    ? Mode::cutout
                 : mode == "fill"    ? Mode::fill
                 : mode == "mask"    ? Mode::mask
                 : mode == "preview" ? Mode::preview
                                     : Mode::none;
  if (m == Mode::none) return out;
  const auto fill = parse_hex_rgb(fill_color, {255, 0, 0});
  runtime::parallel_ranges(n, 16384, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      uint8_t* p = out.data() + i * 4;
      const uint8_t s = mask[i];
      const float g = s / 255.0f;
      switch (m) {
        case Mode::cutout:
          // Scales the existing alpha, so transparent pixels stay transparent. Mask 128 on alpha
          // 200 gives 25600 / 255, cut to 100.
          p[3] = static_cast<uint8_t>(uint32_t{s} * p[3] / 255);
          break;
        case Mode::fill:
          // Blends colour by coverage and leaves alpha as it was.
          for (int c = 0; c < 3; ++c) p[c] = round_byte(fill[c] * g + p[c] * (1.0f - g));
          break;
        case Mode::mask:
          p[0] = p[1] = p[2] = s;
          p[3] = 255;
          break;
        case Mode::preview: {
          // Selected pixels keep their colour; unselected ones darken with a red cast. A grey of
          // 200 outside the selection becomes 164, 60, 60.
          const float k = g + 0.3f * (1.0f - g);
          p[0] = round_byte(64.0f * (1.0f - g) + p[0] * (0.5f * (1.0f - g) + g));
          p[1] = round_byte(p[1] * k);
          p[2] = round_byte(p[2] * k);
          break;
        }
        case Mode::none:
          break;
      }
    }
  });
  return out;
}

std::expected<std::vector<uint8_t>, std::string> apply_select(std::span<const uint8_t> frame,
                                                              uint32_t width, uint32_t height,
                                                              const SelectParameters& p) {
  const size_t n = size_t{width} * height;
  if (frame.size() < n * 4) return std::unexpected(std::string("Image buffer too small"));
  // Drops trailing bytes, so the result is exactly four bytes per pixel.
  frame = frame.first(n * 4);
  // Returns before mode, invert and feather are looked at; a preview shows the whole frame as
  // unselected.
  if (p.regions.empty()) {
    if (p.previewActive) return select_apply_mode(frame, SelectMask(n, 0), "preview", p.fillColor);
    return std::vector<uint8_t>(frame.begin(), frame.end());
  }
  // The magnet radius is a percentage of the shorter side, with a minimum of 1 pixel: 5 on a side
  // of 1080 gives 54.
  double r = std::min(width, height) * p.magnetRadius / 100.0;
  r = std::max(1.0, r);
  const int32_t magnet = std::isnan(r) ? 0 : static_cast<int32_t>(std::min(r, 2147483647.0));
  SelectMask sel(n, 0);
  for (const SelectRegion& region : p.regions) {
    SelectMask m;
    if (region.regionType == "wand") {
      m = select_magic_wand(frame, width, height, region.seedX, region.seedY, region.tolerance,
                            region.contiguous);
    } else if (region.regionType == "polygon") {
      m = select_polygon_mask(region.points, width, height);
    } else if (region.regionType == "magnetic_polygon") {
      m = select_polygon_mask(snap_polygon_points(frame, width, height, region.points, magnet),
                              width, height);
    } else {
      // An unknown region type selects nothing, so it changes nothing whether added or subtracted.
      m.assign(n, 0);
    }
    const bool subtract = region.op == "subtract";
    for (size_t i = 0; i < n; ++i) {
      // Subtracting affects what earlier regions selected, so list order matters. Any operation
      // other than "subtract" adds, by taking the larger value.
      sel[i] = subtract ? static_cast<uint8_t>((255u - m[i]) * sel[i] / 255u)
                        : std::max(sel[i], m[i]);
    }
  }
  if (p.invert) {
    for (auto& v : sel) v = static_cast<uint8_t>(255 - v);
  }
  if (p.feather > 0) {
    // Two box passes in a row give a tent-shaped falloff, smoother than one box, that reaches
    // twice the radius.
    select_feather_mask(sel, width, height, p.feather);
    select_feather_mask(sel, width, height, p.feather);
  }
  return select_apply_mode(frame, sel, p.previewActive ? "preview" : std::string_view(p.mode),
                           p.fillColor);
}

std::expected<CpuArmResult, std::string> run_select_arm(const CpuArmCall& call) {
  // The cast names the exact signature, which selects one function to pass to the reader.
  auto record = read_effect_parameters(
      static_cast<std::expected<SelectParameters, std::string> (*)(const qj::Value&)>(
          parse_select_parameters),
      call.parameters, ParameterError::select);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  // Feather is a pixel count and must follow the render scale; the magnet radius, being a
  // percentage, follows the frame size by itself.
  record->feather = select_feather_at_scale(record->feather, r.render_scale);
  auto out = apply_select(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects
