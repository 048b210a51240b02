/*
 * Redraws an RGBA frame as a grid of glyphs whose choice follows each cell's brightness.
 * apply_ascii checks the size, builds one glyph atlas and hands it to the GPU route, then to the
 * CPU route if that returns nothing. The CPU route works in two stages: compute_cell_stats must
 * finish the whole grid before render_cells draws any row, because a pixel also looks at
 * neighbouring cells. ascii_encode derives its grid with the same rounding as ascii_cpu, so both
 * agree on columns and rows.
 */
#include "effects/ascii/ascii.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "effects/runtime/parallel.h"
#include "gpu/ascii/ascii_pass.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {
namespace {

// Tests the remainder instead of adding b - 1, which could wrap for large a. 10 by 4 gives 3; b
// must not be 0.
uint32_t div_ceil(uint32_t a, uint32_t b) {
  return a / b + (a % b != 0 ? 1 : 0);
}

uint8_t byte_of(float v) {
  return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

}  // namespace

// Yields luminance and mean red, green and blue for each cell, in row-major order. A fully
// transparent cell keeps its initial entry. Each index writes its own slot, so ranges can run in
// parallel.
std::vector<AsciiCellStats> compute_cell_stats(std::span<const uint8_t> pixels, uint32_t width,
                                               uint32_t height, uint32_t cell, uint32_t cols,
                                               uint32_t rows) {
  std::vector<AsciiCellStats> stats(size_t{cols} * rows);
  runtime::parallel_ranges(stats.size(), 64, [&](size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) {
      const uint32_t cx = static_cast<uint32_t>(i % cols), cy = static_cast<uint32_t>(i / cols);
      // The last column and row are clipped to the frame: width 10 with cell 4 leaves columns 8
      // and 9 for the third cell.
      const uint32_t x0 = cx * cell, x1 = std::min(x0 + cell, width);
      const uint32_t y0 = cy * cell, y1 = std::min(y0 + cell, height);
      // n sums alpha, not pixels, so hidden colour has no weight: an opaque red of 200 beside a
      // fully transparent 0 averages 200, not 100.
      double r = 0, g = 0, b = 0, n = 0;
      for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t* p = &pixels[(size_t{y} * width + x0) * 4];
        for (uint32_t x = x0; x < x1; ++x, p += 4) {
          const double a = p[3] / 255.0;
          r += p[0] * a, g += p[1] * a, b += p[2] * a, n += a;
        }
      }
      if (n > 0) {
        const float mr = static_cast<float>(r / n), mg = static_cast<float>(g / n),
                    mb = static_cast<float>(b / n);
        const float lum = std::clamp((0.2126f * mr + 0.7152f * mg + 0.0722f * mb) / 255.0f, 0.0f,
                                     1.0f);
        stats[i] = {lum, mr, mg, mb};
      }
    }
  });
  return stats;
}

// Maps brightness to a glyph number from 0 to n - 1. With n = 10 and no gamma change, 0.55 gives
// 5, or 4 when inverted. A gamma of 0 or less is ignored, and n = 0 gives 0.
uint32_t char_index(float luminance, float gamma, bool invert, uint32_t n) {
  float t = std::clamp(luminance, 0.0f, 1.0f);
  if (gamma > 0.0f && std::fabs(gamma - 1.0f) > 0.000001f) t = std::pow(t, gamma);
  if (invert) t = 1.0f - t;
  const uint32_t m = std::max(n, 1u);
  const float idx = std::floor(t * static_cast<float>(m));
  // Full brightness makes idx equal to m, one past the end, so it is pulled back to the last
  // glyph. The comparison also turns NaN into 0 before the cast.
  return std::min(idx > 0.0f ? static_cast<uint32_t>(idx) : 0u, m - 1);
}

// Draws output row y alone. Every pixel starts from the background and composites the glyphs of
// its own cell and the eight around it, since a glyph tile may spill over its cell. A glyph
// reaching beyond the adjacent cell is cut off there.
void render_cells(std::span<const AsciiCellStats> stats, const AsciiGlyphAtlas& atlas,
                  const AsciiColours& colours, uint32_t width, uint32_t cols, uint32_t rows,
                  uint32_t y, std::span<uint8_t> row) {
  // Signed 64-bit values let the neighbour index and glyph coordinates below go negative and be
  // rejected, where unsigned ones would wrap.
  const int64_t cell = std::max<uint32_t>(atlas.cell, 1);
  const int64_t gw = atlas.glyph_w, gh = atlas.glyph_h;
  const size_t tile = size_t{atlas.glyph_w} * atlas.glyph_h;
  const float fg_alpha = colours.fg[3] / 255.0f;
  const int64_t by = y / cell;
  for (uint32_t x = 0; x < width; ++x) {
    float rgb[3] = {float(colours.bg[0]), float(colours.bg[1]), float(colours.bg[2])};
    float a = colours.bg[3] / 255.0f;
    const int64_t bx = x / cell;
    for (int64_t oy = -1; oy <= 1; ++oy) {
      const int64_t cy = by + oy;
      if (cy < 0 || cy >= rows) continue;
      for (int64_t ox = -1; ox <= 1; ++ox) {
        const int64_t cx = bx + ox;
        if (cx < 0 || cx >= cols) continue;
        // Position inside that cell's glyph tile. With cell 8 and offset 1, pixel 8 is at column 7
        // of the glyph from the cell on its left.
        const int64_t gx = int64_t{x} - (cx * cell + atlas.glyph_offset);
        const int64_t gy = int64_t{y} - (cy * cell + atlas.glyph_offset);
        if (gx < 0 || gx >= gw || gy < 0 || gy >= gh) continue;
        const AsciiCellStats& st = stats[static_cast<size_t>(cy * cols + cx)];
        const uint32_t k = char_index(st[0], atlas.gamma, colours.invert, atlas.num_chars);
        // Tiles lie one after another, row by row: for 8 x 16 glyphs, k = 2, gx = 3 and gy = 1
        // read index 2 * 128 + 8 + 3 = 267.
        const float c =
            atlas.coverage[k * tile + static_cast<size_t>(gy * gw + gx)] / 255.0f;
        if (c <= 0.0f) continue;
        const float glyph[3] = {atlas.color_mode ? st[1] : float(colours.fg[0]),
                                atlas.color_mode ? st[2] : float(colours.fg[1]),
                                atlas.color_mode ? st[3] : float(colours.fg[2])};
        const float s = c * fg_alpha;
        // Source-over with straight alpha. Cells are visited top to bottom and left to right, so
        // later glyphs cover earlier ones where they overlap.
        const float out_a = s + a * (1.0f - s);
        // Reached when glyph and backdrop are both fully transparent; the division below would
        // otherwise be by zero.
        if (out_a <= 0.0f) {
          rgb[0] = rgb[1] = rgb[2] = 0.0f;
          a = 0.0f;
          continue;
        }
        // Dividing by out_a undoes the alpha weighting, so half coverage over a clear background
        // keeps the full glyph colour at alpha 0.5.
        for (int ch = 0; ch < 3; ++ch) rgb[ch] = (glyph[ch] * s + rgb[ch] * a * (1.0f - s)) / out_a;
        a = out_a;
      }
    }
    uint8_t* p = &row[size_t{x} * 4];
    if (a <= 0.0f) {
      p[0] = p[1] = p[2] = p[3] = 0;
    } else {
      p[0] = byte_of(rgb[0]), p[1] = byte_of(rgb[1]), p[2] = byte_of(rgb[2]);
      p[3] = byte_of(a * 255.0f);
    }
  }
}

std::expected<std::vector<uint8_t>, std::string> apply_ascii(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             const AsciiParameters& params) {
  const uint64_t expected = uint64_t{width} * height * 4;
  if (pixels.size() != expected) {
    return std::unexpected("ASCII: image size mismatch (" + std::to_string(pixels.size()) +
                           " vs " + std::to_string(expected) + ")");
  }
  // An empty frame returns before the atlas is built.
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const AsciiGlyphAtlas atlas = build_ascii_atlas(params, width, height);
  // GPU first; any GPU failure falls back silently to the CPU kernels.
  if (auto gpu = ascii_gpu(pixels, width, height, params, atlas)) return std::move(*gpu);
  return ascii_cpu(pixels, width, height, params, atlas);
}

std::expected<gpu::LayerBuffer, std::string> ascii_encode(const gpu::GpuContext& ctx,
                                                          const gpu::LayerBuffer& input,
                                                          uint32_t width, uint32_t height,
                                                          const AsciiParameters& params,
                                                          const AsciiGlyphAtlas& atlas) {
  auto pipelines = gpu::shared_ascii_pipelines();
  if (!pipelines) return std::unexpected(pipelines.error());
  // A frame beyond the largest storage binding stays on the CPU.
  if (auto fits = gpu::check_frame_binding(ctx, "ASCII", width, height); !fits) {
    return std::unexpected(fits.error());
  }
  // A zero cell size would divide by zero in the grid counts; ascii_cpu applies the same minimum.
  const uint32_t cell = std::max<uint32_t>(atlas.cell, 1);
  gpu::AsciiParams block;
  block.width = width;
  block.height = height;
  block.cell = cell;
  block.cols = div_ceil(width, cell);
  block.rows = div_ceil(height, cell);
  block.glyph_w = atlas.glyph_w;
  block.glyph_h = atlas.glyph_h;
  block.num_chars = atlas.num_chars;
  block.color_mode = atlas.color_mode ? 1 : 0;
  block.invert = params.invert ? 1 : 0;
  block.glyph_offset_x = block.glyph_offset_y = atlas.glyph_offset;
  block.gamma = atlas.gamma;
  for (int c = 0; c < 4; ++c) {
    block.fg[c] = params.fgColor[c];
    block.bg[c] = params.bgColor[c];
  }
  return gpu::encode_ascii(*pipelines, ctx, block, input, atlas.coverage);
}

// Any failure becomes an empty result and its text is dropped, which is what lets apply_ascii
// carry on with the CPU.
std::optional<std::vector<uint8_t>> ascii_gpu(std::span<const uint8_t> pixels, uint32_t width,
                                              uint32_t height, const AsciiParameters& params,
                                              const AsciiGlyphAtlas& atlas) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  const gpu::GpuContext& ctx = **context;
  // ascii_encode tests this too, but here it comes before the upload.
  if (!gpu::check_frame_binding(ctx, "ASCII", width, height)) return std::nullopt;
  const gpu::LayerBuffer input = gpu::upload_layer_buffer(ctx, pixels);
  auto out = ascii_encode(ctx, input, width, height, params, atlas);
  if (!out) return std::nullopt;
  auto bytes = gpu::read_back_layer_buffer(ctx, *out, gpu::frame_buffer_size(width, height), width,
                                          height);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Does not check the pixel length itself and relies on apply_ascii having done so.
std::vector<uint8_t> ascii_cpu(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                               const AsciiParameters& params, const AsciiGlyphAtlas& atlas) {
  const uint64_t expected = uint64_t{width} * height * 4;
  const uint32_t cell = std::max<uint32_t>(atlas.cell, 1);
  const uint32_t cols = div_ceil(width, cell), rows = div_ceil(height, cell);
  const auto stats = compute_cell_stats(pixels, width, height, cell, cols, rows);
  std::vector<uint8_t> out(expected, 0);
  const AsciiColours colours{params.fgColor, params.bgColor, params.invert};
  const size_t stride = size_t{width} * 4;
  runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      // Each call gets a slice of exactly one output row, so parallel tasks do not overlap.
      render_cells(stats, atlas, colours, width, cols, rows, static_cast<uint32_t>(y),
                   std::span<uint8_t>(out.data() + y * stride, stride));
    }
  });
  return out;
}

}  // namespace quorvane::effects
