/*
 * Places glints on a frame from a seed and draws them on the GPU. place_sparkles makes the list
 * from saved positions or by one of three placements, build_sparkle_grid sorts it into cells, and
 * sparkle_encode hands both to the GPU pass; apply_sparkle runs these steps for a frame held in
 * memory. sparkle_position_snapshot goes the other way and turns a placed list into saved
 * positions, so its formulas must stay the inverse of SparkleSizes::draw. Random numbers are drawn
 * in a fixed order, and an added or dropped draw moves the glints placed after it.
 */
#include "effects/sparkle/sparkle.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "effects/pixel_sort/seeded_rng.h"
#include "effects/runtime/units.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/sparkle/sparkle_pass.h"
#include "logging/log.h"

namespace quorvane::effects {
namespace {

constexpr std::string_view kSparkleTarget = "quorvane::effects::sparkle";

// The minimum-distance grid of the placement.
class DistanceGrid {
 public:
  // Cells are at least `d` wide, so a point nearer than `d` lies in the same cell or one of the
  // eight around it. The lower limit of 1 keeps a tiny distance from creating more cells than the
  // frame has pixels.
  DistanceGrid(float d, uint32_t width, uint32_t height) : d2_(d * d), side_(std::max(d, 1.0f)) {
    cols_ = std::max<uint32_t>(runtime::saturate_u32(std::ceil(width / side_)), 1);
    rows_ = std::max<uint32_t>(runtime::saturate_u32(std::ceil(height / side_)), 1);
    cells_.resize(size_t{cols_} * rows_);
  }

  // Compares squared distances, which avoids a root, and strictly: a point exactly `d` away is
  // accepted. With d = 10, x = 25 is in column 2, and columns 1 to 3 cover 10 to 40, which holds
  // everything within 10.
  bool too_close(float x, float y, const std::vector<Sparkle>& placed) const {
    const int64_t cx = static_cast<int64_t>(std::floor(x / side_));
    const int64_t cy = static_cast<int64_t>(std::floor(y / side_));
    for (int64_t gy = cy - 1; gy <= cy + 1; ++gy) {
      if (gy < 0 || gy >= rows_) continue;
      for (int64_t gx = cx - 1; gx <= cx + 1; ++gx) {
        if (gx < 0 || gx >= cols_) continue;
        for (uint32_t i : cells_[static_cast<size_t>(gy * cols_ + gx)]) {
          const float dx = placed[i].x - x, dy = placed[i].y - y;
          if (dx * dx + dy * dy < d2_) return true;
        }
      }
    }
    return false;
  }

  // `index` is the sparkle's position in the list later passed to too_close. The clamp puts a
  // coordinate on the far edge into the last cell: x = 100 with ten cells of 10 would otherwise
  // give column 10.
  void add(float x, float y, uint32_t index) {
    const int64_t cx = std::clamp<int64_t>(static_cast<int64_t>(std::floor(x / side_)), 0, cols_ - 1);
    const int64_t cy = std::clamp<int64_t>(static_cast<int64_t>(std::floor(y / side_)), 0, rows_ - 1);
    cells_[static_cast<size_t>(cy * cols_ + cx)].push_back(index);
  }

 private:
  float d2_;
  float side_;
  uint32_t cols_ = 1, rows_ = 1;
  std::vector<std::vector<uint32_t>> cells_;
};

// A number in [0, 1) that depends on `base` and `k` alone, so one spot's draw does not shift when
// other draws are made. The top 24 bits are kept because a float holds 24 bits exactly, which also
// keeps the result below 1.
float locked_uniform(uint64_t base, uint64_t k) {
  uint64_t z = base ^ k;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<float>(z >> 40) * 0x1p-24f;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Maps a uniform `u` to a triangular distribution that peaks at `nominal`. With min 6, nominal 10,
// max 14, span 8 and split 0.5, u = 0.125 gives 6 + sqrt(0.125 * 8 * 4) = 8, and u = 0.875 gives
// 14 - 2 = 12. The max with 0 keeps the root real when the raised minimum lies above the nominal
// size.
float SparkleSizes::draw(float u) const {
  if (u < split) return min_size + std::sqrt(std::max(u * span * (nominal - min_size), 0.0f));
  return max_size - std::sqrt(std::max((1.0f - u) * span * (max_size - nominal), 0.0f));
}

// Changes the parameters in place. The placing and drawing functions below take no render scale,
// so this has to happen before them, and once only.
void scale_sparkle_pixel_lengths(SparkleParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.size, p.sizeUnit, render_scale);
  runtime::scale_pixel_length(p.minDistance, p.minDistanceUnit, render_scale);
}

SparkleSizes sparkle_sizes(const SparkleParameters& p, uint32_t width, uint32_t height) {
  SparkleSizes s;
  const float px = runtime::resolve_percent_length(p.size, p.sizeUnit, width, height);
  s.nominal = px > 1.0f ? px : 1.0f;  // NaN gives 1
  // Full variance spreads sizes over 0.2 to 1.8 times the nominal one. Size 10 with variance 0.5
  // gives a spread of 4, so 6 to 14.
  const float v = runtime::clamp01(p.sizeVariance) * s.nominal * 0.8f;
  // A glint's smallest size is set to no less than 2 px. A nominal size of 1 then lies below the
  // minimum and the split turns negative, so draw always takes its upper branch.
  s.min_size = std::max(s.nominal - v, 2.0f);
  s.max_size = std::max(s.nominal + v, s.min_size + 0.001f);
  // For large sizes the 0.001 added above is lost in float rounding (100000 + 0.001 is 100000),
  // and this limit keeps the division below from being by zero.
  s.span = std::max(s.max_size - s.min_size, 0.000001f);
  s.split = (s.nominal - s.min_size) / s.span;
  return s;
}

std::vector<Sparkle> place_sparkles(std::span<const uint8_t> frame, uint32_t width,
                                    uint32_t height, const SparkleParameters& p) {
  std::vector<Sparkle> out;
  if (width == 0 || height == 0) return out;
  SparkleSizes sizes = sparkle_sizes(p, width, height);
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);

  // Saved positions replace the whole placement: density, minimum distance and placement mode are
  // not read. With the lock on but no saved positions the normal placement runs.
  if (p.lockPositions && !p.lockedPositions.empty()) {
    sizes.split = runtime::clamp01(sizes.split);
    out.reserve(p.lockedPositions.size());
    for (size_t i = 0; i < p.lockedPositions.size(); ++i) {
      const LockedSparklePosition& l = p.lockedPositions[i];
      // Each spot's base comes from the seed and its index, so spots without saved values keep
      // their look while the order of the list stays the same. The two constants passed below
      // separate the size draw from the intensity draw.
      const uint64_t base = uint64_t{p.seed} * 0x9e3779b97f4a7c15ULL + i * 0xbf58476d1ce4e5b9ULL;
      const float us = l.uSize ? *l.uSize : locked_uniform(base, 0xa5a5a5a5a5a5a5a5ULL);
      const float ui = l.uIntensity ? *l.uIntensity : locked_uniform(base, 0x5a5a5a5a5a5a5a5aULL);
      const float size = sizes.draw(runtime::clamp01(us));
      // Saved coordinates are fractions of the frame, so 0.5 on 1920 pixels is 960, and they
      // follow a change of frame size. Intensity runs from 0.6 to 1.
      out.push_back(Sparkle{runtime::clamp01(l.x) * fw, runtime::clamp01(l.y) * fh, size / 2.0f,
                            0.6f + 0.4f * runtime::clamp01(ui)});
    }
    return out;
  }

  // Density counts glints per million pixels: 50 on 1920x1080 is 103.68, rounded to 104. The limit
  // is applied while the number is still a double, because casting one too large for size_t is
  // undefined.
  const double wanted =
      std::round(std::max(static_cast<double>(p.density), 0.0) * width * height / 1e6);
  const size_t count = wanted >= kMaxSparkles ? kMaxSparkles : static_cast<size_t>(wanted);
  if (count == 0) return out;
  ChaCha12Rng rng(p.seed);
  auto uniform = [&] { return rng.unit_float_from_top_bits(); };
  const float d = std::max(
      runtime::resolve_percent_length(p.minDistance, p.minDistanceUnit, width, height), 0.0f);
  std::optional<DistanceGrid> grid;
  if (d > 0.0f) grid.emplace(d, width, height);
  auto too_close = [&](float x, float y) { return grid && grid->too_close(x, y, out); };
  // Draws the size first and the intensity second, in separate statements so that their order is
  // fixed. The grid gets the index before the push, when out.size() is still the position the new
  // sparkle will take.
  auto place = [&](float x, float y, float intensity_scale) {
    const float size = sizes.draw(uniform());
    const float intensity = (0.6f + 0.4f * uniform()) * intensity_scale;
    if (grid) grid->add(x, y, static_cast<uint32_t>(out.size()));
    out.push_back(Sparkle{x, y, size / 2.0f, intensity});
  };
  out.reserve(count);

  if (p.placement == "evenGrid") {
    // Square cells with an area of one glint's share of the frame: 104 glints on 1920x1080 give a
    // spacing of 141.2, so 14 columns and 8 rows. Those 112 cells are filled row by row until the
    // count is reached.
    const float spacing = std::max(std::sqrt(fw * fh / static_cast<float>(count)), 2.0f);
    const uint32_t cols = runtime::saturate_u32(std::ceil(fw / spacing));
    const uint32_t rows = runtime::saturate_u32(std::ceil(fh / spacing));
    for (uint32_t r = 0; r < rows && out.size() < count; ++r) {
      for (uint32_t c = 0; c < cols && out.size() < count; ++c) {
        const float u1 = uniform(), u2 = uniform();
        // The jitter is at most half a cell from the centre, so each glint stays in its own cell.
        // Cells in the last row or column may reach past the frame, and points there are dropped
        // without a second try, so fewer than `count` can result.
        const float x = ((u1 - 0.5f) + (static_cast<float>(c) + 0.5f)) * spacing;
        const float y = ((u2 - 0.5f) + (static_cast<float>(r) + 0.5f)) * spacing;
        if (x < 0.0f || y < 0.0f || x >= fw || y >= fh || too_close(x, y)) continue;
        place(x, y, 1.0f);
      }
    }
  } else if (p.placement == "highlights") {
    const float t = runtime::clamp01(p.highlightThreshold);
    // Without a matching RGBA buffer the luminance stays 0 and no candidate is accepted, so the
    // glints fall back to the half intensity used below.
    const bool has_pixels = frame.size() == size_t{width} * height * 4;
    for (size_t slot = 0; slot < count; ++slot) {
      float x = 0, y = 0;
      bool accepted = false;
      for (int attempt = 0; attempt < 50 && !accepted; ++attempt) {
        x = uniform() * fw;
        y = uniform() * fh;
        float lum = 0.0f;
        if (has_pixels) {
          const size_t px = std::min<size_t>(runtime::saturate_u32(x), width - 1);
          const size_t py = std::min<size_t>(runtime::saturate_u32(y), height - 1);
          const uint8_t* q = &frame[(py * width + px) * 4];
          lum = (0.299f * q[0] + 0.587f * q[1] + 0.114f * q[2]) / 255.0f;
        }
        if (lum < t || too_close(x, y)) continue;
        // The chance rises linearly from the threshold to white: with t = 0.7, a luminance of 0.85
        // is accepted half the time. The 0.001 keeps a threshold of 1 from dividing by zero.
        accepted = runtime::clamp01((lum - t) / std::max(1.0f - t, 0.001f)) > uniform();
      }
      // After 50 failed attempts the last candidate is still used, at half intensity, unless it is
      // too near another glint; then the slot stays empty.
      if (too_close(x, y)) continue;
      place(x, y, accepted ? 1.0f : 0.5f);
    }
  } else {
    for (size_t slot = 0; slot < count; ++slot) {
      float x = uniform() * fw, y = uniform() * fh;
      if (grid) {
        int tries = 1;
        while (too_close(x, y) && tries < 32) {
          x = uniform() * fw;
          y = uniform() * fh;
          ++tries;
        }
        // If 32 candidates in a row were too near, the frame counts as full and placement ends
        // here, where the highlights branch would go on to its next slot.
        if (too_close(x, y)) break;
      }
      place(x, y, 1.0f);
    }
  }
  return out;
}

// Sorts the sparkles into cells by counting. A cell is as wide as the largest radius rounded up,
// so a glint reaches no further than the cells next to its own. The list keeps its order in
// `sparkles`, and only the indices are grouped by cell.
SparkleGrid build_sparkle_grid(std::span<const Sparkle> list, uint32_t width, uint32_t height) {
  SparkleGrid g;
  float largest = 0.0f;
  for (const Sparkle& s : list) largest = std::max(largest, s.radius);
  g.cell_size = std::max(std::ceil(largest), 1.0f);
  g.grid_width = std::max<uint32_t>(runtime::saturate_u32(std::ceil(width / g.cell_size)), 1);
  g.grid_height = std::max<uint32_t>(runtime::saturate_u32(std::ceil(height / g.cell_size)), 1);
  const size_t cells = size_t{g.grid_width} * g.grid_height;
  std::vector<uint32_t> cell_of(list.size());
  std::vector<uint32_t> counts(cells, 0);
  g.sparkles.reserve(list.size() * 4);
  for (size_t i = 0; i < list.size(); ++i) {
    const Sparkle& s = list[i];
    g.sparkles.insert(g.sparkles.end(), {s.x, s.y, s.radius, s.intensity});
    const int64_t cx = std::clamp<int64_t>(
        static_cast<int64_t>(std::floor(s.x / g.cell_size)), 0, g.grid_width - 1);
    const int64_t cy = std::clamp<int64_t>(
        static_cast<int64_t>(std::floor(s.y / g.cell_size)), 0, g.grid_height - 1);
    cell_of[i] = static_cast<uint32_t>(cy * g.grid_width + cx);
    ++counts[cell_of[i]];
  }
  g.cells.resize(cells * 2);
  uint32_t start = 0;
  // Each cell stores a start and a count into cell_indices, with the starts as running sums:
  // counts 2, 0, 1 give (0, 2), (2, 0), (2, 1).
  for (size_t c = 0; c < cells; ++c) {
    g.cells[c * 2] = start;
    g.cells[c * 2 + 1] = counts[c];
    start += counts[c];
  }
  g.cell_indices.resize(list.size());
  std::vector<uint32_t> fill(cells, 0);
  for (size_t i = 0; i < list.size(); ++i) {
    const uint32_t c = cell_of[i];
    // `fill` counts what a cell has received so far, so its indices stay in list order.
    g.cell_indices[g.cells[c * 2] + fill[c]++] = static_cast<uint32_t>(i);
  }
  return g;
}

// Places the sparkles as a render would, then recovers the uniform numbers behind their sizes and
// intensities. Here `c`, `a`, `b`, `r` and `m` stand for nominal, minimum, maximum, span and split
// of sparkle_sizes, and a change there must be repeated here.
std::vector<LockedSparklePosition> sparkle_position_snapshot(std::span<const uint8_t> frame,
                                                             uint32_t width, uint32_t height,
                                                             const SparkleParameters& p) {
  const std::vector<Sparkle> placed = place_sparkles(frame, width, height, p);
  float s = p.size;
  if (runtime::is_percent_unit(p.sizeUnit)) {
    s = p.size * static_cast<float>(std::min(width, height)) / 100.0f;
  }
  const float c = s > 1.0f ? s : 1.0f;  // NaN counts as 1
  const float spread = c * runtime::clamp01(p.sizeVariance) * 0.8f;
  const float a = std::max(c - spread, 2.0f);
  const float a_up = a + 0.001f;
  const float b = std::isnan(a_up) ? c + spread : std::max(c + spread, a_up);
  const float r = b - a;
  const float m = runtime::clamp01((c - a) / r);
  const float co = r * (c - a), cp = r * (b - c);
  std::vector<LockedSparklePosition> out;
  out.reserve(placed.size());
  for (const Sparkle& sp : placed) {
    const float d = 2.0f * sp.radius;
    float u;
    if (std::fabs(r) < 0.000001f) {
      u = 0.5f;
    } else if (d <= c) {
      // Inverts the lower branch of draw: with a = 6, c = 10 and r = 8, a size of 8 gives 2 * 2 /
      // 32 = 0.125. The result is held to 0..m so that rounding cannot move it into the upper
      // branch.
      u = std::fabs(co) < 0.000001f ? m
                                    : runtime::clamp_range(std::pow(std::max(d - a, 0.0f), 2.0f) / co,
                                                           0.0f, m);
    } else {
      // The upper branch inverted in the same way: with b = 14, a size of 12 gives 1 - 4 / 32 =
      // 0.875.
      u = std::fabs(cp) < 0.000001f
              ? m
              : runtime::clamp_range(1.0f - std::pow(std::max(b - d, 0.0f), 2.0f) / cp, m, 1.0f);
    }
    LockedSparklePosition rec;
    rec.x = width == 0 ? 0.0f : sp.x / static_cast<float>(width);
    rec.y = height == 0 ? 0.0f : sp.y / static_cast<float>(height);
    rec.uSize = u;
    // Undoes 0.6 + 0.4 * u, so 0.8 gives 0.5. An intensity below 0.6, as a halved highlight glint
    // has, is stored as 0.
    rec.uIntensity = runtime::clamp01((sp.intensity - 0.6f) / 0.4f);
    out.push_back(rec);
  }
  return out;
}

std::array<float, 3> parse_sparkle_color(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  const std::array<float, 3> white = {1, 1, 1};
  // Only the six-digit form is read, so "#FF8000" gives 1, 0.502, 0. Shorthand, an alpha pair or a
  // character that is no hex digit gives white.
  if (text.size() != 6) return white;
  std::array<float, 3> out{};
  for (size_t k = 0; k < 3; ++k) {
    const int hi = hex_digit(text[2 * k]), lo = hex_digit(text[2 * k + 1]);
    if (hi < 0 || lo < 0) return white;
    out[k] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return out;
}

uint32_t sparkle_shape_code(std::string_view shape) {
  if (shape == "star6") return 1;
  if (shape == "cross8") return 2;
  if (shape == "dot") return 3;
  // "star6", "cross8" and "dot" have codes of their own; any other name draws shape 0.
  return 0;
}

std::expected<gpu::LayerBuffer, std::string> sparkle_encode(const gpu::GpuContext& ctx,
                                                            const gpu::LayerBuffer& input,
                                                            uint32_t width, uint32_t height,
                                                            const SparkleParameters& params,
                                                            std::span<const Sparkle> list) {
  auto pipeline = gpu::shared_sparkle_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto fits = gpu::check_frame_binding(ctx, "Sparkle", width, height); !fits) {
    return std::unexpected(fits.error());
  }
  // The grid must be built for the same frame size the list was placed on, since positions are in
  // pixels.
  const SparkleGrid grid = build_sparkle_grid(list, width, height);
  const auto colour = parse_sparkle_color(params.color);
  gpu::SparkleParams block;
  block.width = width;
  block.height = height;
  block.grid_width = grid.grid_width;
  block.grid_height = grid.grid_height;
  block.cell_size = grid.cell_size;
  block.sparkle_count = static_cast<uint32_t>(list.size());
  block.shape = sparkle_shape_code(params.shape);
  block.intensity_scale = runtime::clamp_range(params.brightness, 0.0f, 4.0f);
  // Only NaN differs from itself, so a brightness that is not a number becomes 0.
  if (!(block.intensity_scale == block.intensity_scale)) block.intensity_scale = 0.0f;
  block.color_r = colour[0];
  block.color_g = colour[1];
  block.color_b = colour[2];
  // An infinite turn has no angle: the glints stay unturned.
  block.angle = runtime::finite_deg_to_rad(params.angle);
  return gpu::encode_sparkle_pass(**pipeline, ctx, block, input, grid.sparkles, grid.cells,
                                  grid.cell_indices);
}

std::expected<std::vector<uint8_t>, std::string> apply_sparkle(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               const SparkleParameters& params) {
  const uint64_t expected = uint64_t{width} * height * 4;
  if (pixels.size() != expected) {
    return std::unexpected("Sparkle: buffer length " + std::to_string(pixels.size()) +
                           " does not match " + std::to_string(width) + "x" +
                           std::to_string(height) + " RGBA (" + std::to_string(expected) +
                           " bytes)");
  }
  // A copy of the input, returned whenever there is nothing to draw or the GPU cannot draw it.
  std::vector<uint8_t> out(pixels.begin(), pixels.end());
  if (width == 0 || height == 0) return out;
  const std::vector<Sparkle> list = place_sparkles(pixels, width, height, params);
  auto context = gpu::shared_gpu_context();
  auto pipeline = context ? gpu::shared_sparkle_pipeline()
                          : std::expected<const gpu::PassPipeline*, std::string>(
                                std::unexpected(context.error()));
  if (!pipeline) {
    // The glints are drawn only on the GPU: without one the frame passes through.
    static std::atomic<bool> told{false};
    // exchange returns the old value, so one caller logs this even when several threads arrive
    // together.
    if (!told.exchange(true)) {
      QV_DEBUG(kSparkleTarget, "sparkle effect needs a GPU; frame passed through unchanged",
               {"error", pipeline.error()});
    }
    return out;
  }
  static std::atomic<bool> dispatched{false};
  const std::string_view size_unit = params.sizeUnit, distance_unit = params.minDistanceUnit;
  if (!dispatched.exchange(true)) {
    QV_INFO(kSparkleTarget, "sparkle effect dispatched on GPU", {"event", "first_dispatch"},
            {"density", params.density}, {"size", params.size}, {"size_unit", size_unit},
            {"min_distance", params.minDistance}, {"min_distance_unit", distance_unit},
            {"shape", params.shape}, {"placement", params.placement},
            {"sparkle_count", list.size()}, {"width", width}, {"height", height});
  } else {
    QV_DEBUG(kSparkleTarget, "sparkle dispatch", {"event", "dispatch"},
             {"density", params.density}, {"size", params.size}, {"size_unit", size_unit},
             {"min_distance", params.minDistance}, {"min_distance_unit", distance_unit},
             {"shape", params.shape}, {"placement", params.placement},
             {"sparkle_count", list.size()}, {"width", width}, {"height", height});
  }
  if (list.empty()) return out;  // nothing to add
  const gpu::GpuContext& ctx = **context;
  // A frame beyond the largest storage binding cannot be drawn: it passes through.
  if (!gpu::check_frame_binding(ctx, "Sparkle", width, height)) return out;
  const gpu::LayerBuffer input = gpu::upload_layer_buffer(ctx, pixels);
  auto result = sparkle_encode(ctx, input, width, height, params, list);
  // An encoding error also returns the unchanged frame, whereas a failed download below is
  // reported to the caller.
  if (!result) return out;
  auto bytes = gpu::download_layer_buffer(ctx, *result, gpu::frame_buffer_size(width, height),
                                          width, height);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace quorvane::effects
