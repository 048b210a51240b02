/*
 * Paints brush strokes onto a four-channel byte frame. Strokes are resolved into dabs measured in
 * pixels, consecutive dabs of one stroke id form a run, and each run gets a grid listing the dabs
 * near each pixel. On the CPU path the strongest dab of a run alone counts at a pixel, so
 * overlapping dabs of one stroke do not build up, and each run is composited over the result of
 * the earlier ones. The GPU path is tried first; if it yields nothing, the CPU path works from the
 * same dabs and grids.
 */
#include "effects/brush/brush.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <cmath>

#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"
#include "gpu/brush/brush_pass.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RRGGBB or RRGGBBAA after any leading '#'; anything else is opaque white.
std::array<float, 4> parse_dab_colour(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::array<float, 4> white = {1, 1, 1, 1};
  if (text.size() != 6 && text.size() != 8) return white;
  // Six digits leave alpha at 1: "#ff8000" becomes 1, 0.502, 0, 1.
  std::array<float, 4> out = {0, 0, 0, 1};
  for (size_t k = 0; k < text.size() / 2; ++k) {
    const int hi = hex_digit(text[2 * k]), lo = hex_digit(text[2 * k + 1]);
    // One bad digit discards the whole colour, not just its channel.
    if (hi < 0 || lo < 0) return white;
    out[k] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return out;
}

// The grid builder and the pixel lookup both use this, so a position falls in the same cell for
// both: with cells of 16, 40 is in cell 2.
uint32_t cell_of(float v, float cell) {
  return runtime::saturate_u32(v / cell);  // truncation toward zero, saturating
}

uint8_t to_byte(float v) {
  return static_cast<uint8_t>(runtime::clamp_range(std::round(v * 255.0f), 0.0f, 255.0f));
}

}  // namespace

// Strokes that would draw nothing are dropped before their shape is checked, so an unknown shape
// is an error only on a stroke that would otherwise paint.
std::expected<std::vector<BrushDab>, std::string> resolve_brush_dabs(
    const std::vector<BrushStroke>& strokes, uint32_t width, uint32_t height,
    float preview_scale) {
  std::vector<BrushDab> dabs;
  // Strokes past the limit are ignored without an error.
  const size_t count = std::min(strokes.size(), brush_max_strokes);
  uint64_t run = 0;
  const float min_side = static_cast<float>(std::min(width, height));
  for (size_t i = 0; i < count; ++i) {
    const BrushStroke& s = strokes[i];
    // The comparison is with the previous stroke, even one that was dropped, so this must stay
    // ahead of every `continue`. Ids A, A, B, A give runs 0, 0, 1, 2: returning to an earlier id
    // starts a new run.
    if (i > 0 && s.strokeId != strokes[i - 1].strokeId) ++run;
    float size = std::max(s.size, 0.0f);
    // The size acts as a radius. On a 1000x500 frame 10 percent gives 50 px at any preview scale,
    // while 10 pixels at scale 0.5 give 5.
    size = runtime::is_percent_unit(s.sizeUnit) ? min_side * size / 100.0f : size * preview_scale;
    const float radius = std::max(size, 0.5f);
    // An endless radius would make the run's cell size infinite and its inverse zero.
    if (std::isinf(radius)) continue;
    BrushDab d;
    d.run = run;
    if (s.mode == "erase" || s.mode == "eraser") {
      d.mode = MODE_ERASE;
    } else if (s.mode == "dodge") {
      d.mode = MODE_DODGE;
    } else if (s.mode == "burn") {
      d.mode = MODE_BURN;
    } else if (s.mode == "sponge") {
      d.mode = MODE_SPONGE;
    }
    const auto colour = parse_dab_colour(s.color);
    d.r = colour[0], d.g = colour[1], d.b = colour[2];
    // Erasing ignores the colour's alpha: opacity 0.8 with alpha byte 80 hex erases at 0.8 but
    // paints at about 0.4.
    d.alpha = runtime::clamp_range(d.mode == MODE_ERASE ? s.opacity : s.opacity * colour[3], 0.0f,
                                   1.0f);
    // Written as a negation so that a NaN alpha is dropped too.
    if (!(d.alpha > ALPHA_EPSILON)) continue;
    if (s.shape == "square") {
      d.shape = SHAPE_SQUARE;
    } else if (s.shape != "round") {
      return std::unexpected("Brush: unsupported shape '" + s.shape + "'");
    }
    const float angle = runtime::finite_deg_to_rad(s.angle);
    d.cos_a = std::cos(angle);
    d.sin_a = std::sin(angle);
    d.cx = runtime::clamp01(s.x) * static_cast<float>(width);
    d.cy = runtime::clamp01(s.y) * static_cast<float>(height);
    // A turned square reaches radius * sqrt 2 from its centre, so this box holds at any angle; the
    // extra pixel is a margin. Radius 10 gives about 15.1 for a square and 11 for a round dab.
    d.bbox_half = d.shape == SHAPE_SQUARE ? radius * 1.4142135f + 1.0f : radius + 1.0f;
    // The floor of 0.5 on the radius keeps this at 2 or below and rules out a division by zero.
    d.inv_size = 1.0f / radius;
    d.hardness = runtime::clamp01(s.hardness);
    dabs.push_back(d);
  }
  return dabs;
}

// Each dab is listed in every cell its box touches, so a pixel needs to look only at its own cell.
BrushGrid build_brush_grid(std::span<const BrushDab> run, uint32_t width, uint32_t height) {
  BrushGrid g;
  float largest = 0.0f;
  for (const BrushDab& d : run) largest = std::max(largest, d.bbox_half);  // NaN is skipped
  // A cell is at least as wide as the largest box, so a dab touches at most two columns and two
  // rows. A largest half box of 11 gives cells of 22, and a width of 1000 then needs 46 columns.
  g.cell_size = std::max(2.0f * largest, 16.0f);
  // At least one column and row, since the clamps below subtract one from an unsigned count.
  g.grid_w = std::max<uint32_t>(
      runtime::saturate_u32(std::ceil(static_cast<float>(width) / g.cell_size)), 1);
  g.grid_h = std::max<uint32_t>(
      runtime::saturate_u32(std::ceil(static_cast<float>(height) / g.cell_size)), 1);
  std::vector<std::vector<uint32_t>> cells(size_t{g.grid_w} * g.grid_h);
  // Dabs are added in index order, so each cell's list keeps the stroke order that decides ties.
  for (uint32_t i = 0; i < run.size(); ++i) {
    const BrushDab& d = run[i];
    const uint32_t c0 = cell_of(std::max(d.cx - d.bbox_half, 0.0f), g.cell_size);
    const uint32_t c1 = std::min(cell_of(d.cx + d.bbox_half, g.cell_size), g.grid_w - 1);
    const uint32_t r0 = cell_of(std::max(d.cy - d.bbox_half, 0.0f), g.cell_size);
    const uint32_t r1 = std::min(cell_of(d.cy + d.bbox_half, g.cell_size), g.grid_h - 1);
    for (uint32_t r = r0; r <= r1; ++r) {
      for (uint32_t c = c0; c <= c1; ++c) cells[size_t{r} * g.grid_w + c].push_back(i);
    }
  }
  // The lists are flattened: lists {0, 1}, {} and {1} become indices 0, 1, 1 with offsets 0, 2, 2,
  // 3. The extra last offset lets the end of any cell be read from the entry after it.
  g.cell_offsets.reserve(cells.size() + 1);
  for (const auto& list : cells) {
    g.cell_offsets.push_back(static_cast<uint32_t>(g.cell_indices.size()));
    g.cell_indices.insert(g.cell_indices.end(), list.begin(), list.end());
  }
  g.cell_offsets.push_back(static_cast<uint32_t>(g.cell_indices.size()));
  return g;
}

std::expected<std::vector<uint8_t>, std::string> apply_brush_strokes(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, float render_scale,
    const std::vector<BrushStroke>& strokes) {
  // Widened before multiplying, so a large frame cannot wrap around in 32 bits.
  const uint64_t expected = uint64_t{width} * height * 4;
  if (pixels.size() != expected) {
    return std::unexpected("Brush: image size mismatch (" + std::to_string(pixels.size()) +
                           " vs " + std::to_string(expected) + ")");
  }
  std::vector<uint8_t> out(pixels.begin(), pixels.end());
  if (strokes.empty() || width == 0 || height == 0) return out;
  auto dabs = resolve_brush_dabs(strokes, width, height, render_scale);
  if (!dabs) return std::unexpected(std::move(dabs.error()));
  if (dabs->empty()) return out;
  // An empty result means the GPU could not do the work, not that the effect failed; the CPU then
  // starts afresh from the untouched input.
  if (auto gpu = brush_gpu(pixels, width, height, *dabs)) return std::move(*gpu);
  return brush_cpu(pixels, width, height, *dabs);
}

// The runs of a dab list: [begin, end) index pairs of consecutive dabs of one run.
static std::vector<std::pair<size_t, size_t>> dab_runs(const std::vector<BrushDab>& dabs) {
  std::vector<std::pair<size_t, size_t>> runs;
  size_t begin = 0;
  while (begin < dabs.size()) {
    // A run holds at least one dab, so the loop always advances. Run numbers may have gaps where
    // strokes were dropped: 0, 0, 2 gives [0, 2) and [2, 3).
    size_t end = begin + 1;
    while (end < dabs.size() && dabs[end].run == dabs[begin].run) ++end;
    runs.emplace_back(begin, end);
    begin = end;
  }
  return runs;
}

std::vector<gpu::GpuBrushRun> brush_gpu_runs(uint32_t width, uint32_t height,
                                             const std::vector<BrushDab>& dabs) {
  std::vector<gpu::GpuBrushRun> runs;
  for (auto [begin, end] : dab_runs(dabs)) {
    const std::span<const BrushDab> run(dabs.data() + begin, end - begin);
    BrushGrid grid = build_brush_grid(run, width, height);
    if (grid.cell_indices.empty()) continue;
    gpu::GpuBrushRun r;
    r.params.width = width;
    r.params.height = height;
    r.params.grid_w = grid.grid_w;
    r.params.grid_h = grid.grid_h;
    r.params.cell_size = grid.cell_size;
    r.dabs.reserve(run.size() * 16);
    for (const BrushDab& d : run) {
      // Sixteen floats per dab, matching the reserve above. Shape and mode travel as raw integer
      // bits, not as converted numbers, and zeros fill the unused slots.
      r.dabs.insert(r.dabs.end(), {d.cx, d.cy, d.inv_size, d.bbox_half, d.r, d.g, d.b, d.alpha,
                                   d.cos_a, d.sin_a, d.hardness, 0.0f,
                                   std::bit_cast<float>(uint32_t{d.shape}),
                                   std::bit_cast<float>(uint32_t{d.mode}), 0.0f, 0.0f});
    }
    r.cell_offsets = std::move(grid.cell_offsets);
    r.cell_indices = std::move(grid.cell_indices);
    runs.push_back(std::move(r));
  }
  return runs;
}

// Unlike `brush_gpu`, this passes the error text on and leaves the result in a GPU buffer.
std::expected<gpu::LayerBuffer, std::string> brush_encode(const gpu::GpuContext& ctx,
                                                          const gpu::LayerBuffer& input,
                                                          uint32_t width, uint32_t height,
                                                          std::span<const gpu::GpuBrushRun> runs) {
  auto pipeline = gpu::shared_brush_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto fits = gpu::check_frame_binding(ctx, "Brush", width, height); !fits) {
    return std::unexpected(fits.error());
  }
  return gpu::encode_brush_pass(**pipeline, ctx, runs, input);
}

std::optional<std::vector<uint8_t>> brush_gpu(std::span<const uint8_t> pixels, uint32_t width,
                                              uint32_t height, const std::vector<BrushDab>& dabs) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  const gpu::GpuContext& ctx = **context;
  // Checked before the upload, so a frame that does not fit costs no transfer.
  if (!gpu::check_frame_binding(ctx, "Brush", width, height)) return std::nullopt;
  const std::vector<gpu::GpuBrushRun> runs = brush_gpu_runs(width, height, dabs);
  // With no run left to draw, the answer is the input itself rather than an empty optional, which
  // would start the CPU path for nothing.
  if (runs.empty()) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const gpu::LayerBuffer input = gpu::upload_layer_buffer(ctx, pixels);
  auto out = brush_encode(ctx, input, width, height, runs);
  if (!out) return std::nullopt;
  auto bytes = gpu::read_back_layer_buffer(ctx, *out, gpu::frame_buffer_size(width, height), width,
                                          height);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::vector<uint8_t> brush_cpu(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                               const std::vector<BrushDab>& dabs_in) {
  const std::vector<BrushDab>* dabs = &dabs_in;
  std::vector<uint8_t> out(pixels.begin(), pixels.end());
  // Five floats per pixel: red, green, blue, strength and mode of the winning dab.
  std::vector<float> scratch(size_t{width} * height * 5);
  for (auto [begin, end] : dab_runs(*dabs)) {
    const std::span<const BrushDab> run(dabs->data() + begin, end - begin);
    const BrushGrid grid = build_brush_grid(run, width, height);
    if (grid.cell_indices.empty()) continue;
    // Cleared for each run; otherwise strengths of an earlier stroke would win here and be
    // composited again.
    std::fill(scratch.begin(), scratch.end(), 0.0f);
    // Scratch pass: the strongest dab of the run at each pixel (a later dab wins a tie).
    runtime::parallel_rows(width, height, [&](size_t first, size_t last) {
      for (size_t y = first; y < last; ++y) {
        const float fy = static_cast<float>(y);
        const uint32_t row = cell_of(fy, grid.cell_size);
        for (uint32_t x = 0; x < width; ++x) {
          const float fx = static_cast<float>(x);
          const uint32_t col = cell_of(fx, grid.cell_size);
          if (col >= grid.grid_w || row >= grid.grid_h) continue;
          const size_t cell = size_t{row} * grid.grid_w + col;
          float* slot = &scratch[(y * width + x) * 5];
          for (uint32_t k = grid.cell_offsets[cell]; k < grid.cell_offsets[cell + 1]; ++k) {
            const BrushDab& d = run[grid.cell_indices[k]];
            const float dx = fx - d.cx, dy = fy - d.cy;
            if (std::fabs(dx) > d.bbox_half || std::fabs(dy) > d.bbox_half) continue;
            // Distance in units of the radius, 1 at the edge. The square turns the offset into its
            // own axes and takes the larger one; for a round dab of radius 10 the offset (6, 8)
            // gives exactly the edge.
            const float dist =
                d.shape == SHAPE_SQUARE
                    ? std::max(std::fabs(dx * d.cos_a + dy * d.sin_a),
                               std::fabs(dy * d.cos_a - dx * d.sin_a)) * d.inv_size
                    : std::sqrt(dx * dx + dy * dy) * d.inv_size;
            float coverage;
            if (dist <= 0.0f) {
              coverage = 1.0f;
            } else if (dist >= 1.0f) {
              // Tested before the hardness, so a dab of hardness 1 still ends at its edge.
              continue;
            } else if (dist <= d.hardness) {
              coverage = 1.0f;
            } else {
              // A smooth fall from 1 at the hard core to 0 at the edge: hardness 0.5 and distance
              // 0.75 give t = 0.5 and coverage 0.5. The floor avoids dividing by zero at hardness
              // 1.
              const float t = (dist - d.hardness) / std::max(1.0f - d.hardness, 0.000001f);
              coverage = 1.0f - t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
              if (coverage <= 0.0f) continue;
            }
            const float a = coverage * d.alpha;
            if (a <= ALPHA_EPSILON) continue;
            if (a >= slot[3]) {
              slot[0] = d.r, slot[1] = d.g, slot[2] = d.b, slot[3] = a;
              slot[4] = static_cast<float>(d.mode);
            }
          }
        }
      }
    });
    // Composite pass.
    runtime::parallel_rows(width, height, [&](size_t first, size_t last) {
      for (size_t i = first * width; i < last * width; ++i) {
        const float* s = &scratch[i * 5];
        const float a = s[3];
        if (!(a > ALPHA_EPSILON)) continue;
        uint8_t* px = &out[i * 4];
        // Read from `out`, not from the input, so this run lands on top of the earlier ones.
        float D[4] = {px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f, px[3] / 255.0f};
        switch (static_cast<uint8_t>(s[4])) {
          case MODE_ERASE:
            // Erasing blends back to the input image, alpha included, so it removes earlier
            // strokes without cutting into the picture: input 200 painted to 100 returns to 150 at
            // strength 0.5.
            for (int c = 0; c < 4; ++c) D[c] = D[c] * (1.0f - a) + pixels[i * 4 + c] / 255.0f * a;
            break;
          case MODE_DODGE:
            // Dodge, burn and sponge change colour only and leave alpha as it was; full strength
            // adds at most half the range here.
            for (int c = 0; c < 3; ++c) D[c] = std::min(D[c] + 0.5f * a, 1.0f);
            break;
          case MODE_BURN:
            for (int c = 0; c < 3; ++c) D[c] *= 1.0f - 0.5f * a;
            break;
          case MODE_SPONGE: {
            const float L = 0.299f * D[0] + 0.587f * D[1] + 0.114f * D[2];
            // Moves each channel toward the pixel's grey level, at most 70 percent of the way.
            for (int c = 0; c < 3; ++c) D[c] += (L - D[c]) * 0.7f * a;
            break;
          }
          default:
            for (int c = 0; c < 3; ++c) D[c] = s[c] * a + D[c] * (1.0f - a);
            // Opacities combine without passing 1: 0.5 over 0.5 gives 0.75.
            D[3] = 1.0f - (1.0f - D[3]) * (1.0f - a);
            break;
        }
        // Rounded to bytes after each run, so the next run starts from the rounded values.
        for (int c = 0; c < 4; ++c) px[c] = to_byte(D[c]);
      }
    });
  }
  return out;
}

}  // namespace quorvane::effects
