// The text effect's layout, raster and composite.
//
// `render_text_effect` lays a `TextParameters` block out with an installed font (the
// process-wide font cache), rasterises it once into an RGBA8 bitmap with a transparent
// margin (a `TextLayout`, kept in the process-wide `text_layout_cache`), and computes the
// placement that maps frame pixels into that bitmap. `text_kernel` draws a placed layout over
// rows of a frame; the GPU text pass computes every pixel the same way.
//
// Layout pixels: x to the right, y downward, the first line's top of ascent at y = 0. A pixel
// size P means the ascender-to-descender distance is P pixels (font units times
// P / (ascender - descender)). The bitmap is rasterised at the raster scale r (the larger
// absolute transform scale when above 1), so scaling up to r never magnifies it; measurements
// are in frame pixels at scale 1 (layout pixels / r).
//
// Compositing (glyphs, decorations and the kernel alike) is source-over with straight
// alpha, every value clamped to 0..255 and truncated toward zero.
//
// Failures never reach the caller: the result is nothing (the frame passes through) and one
// log event under "quorvane::effects::text".
#pragma once

#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable.h"
#include "effects/text/text_parameters.h"

namespace quorvane::effects {

inline constexpr std::string_view kTextTarget = "quorvane::effects::text";

// In frame pixels at scale 1.
struct TextMeasurement {
  float content_width = 0.0f;
  float content_height = 0.0f;
  float baseline = 0.0f;  // the first line's ascent below the top of the content
  friend bool operator==(const TextMeasurement&, const TextMeasurement&) = default;
};

// Immutable once built; shared between the cache and any number of renders.
struct TextLayout {
  std::vector<uint8_t> pixels;  // off_w x off_h x 4, RGBA8 straight alpha, rows top down
  uint64_t off_w = 0;
  uint64_t off_h = 0;
  float min_x = 0.0f, min_y = 0.0f, max_x = 0.0f, max_y = 0.0f;  // ink bounds
  bool has_measurement = true;
  int32_t origin_x = 0;  // layout position of the bitmap's top-left pixel
  int32_t origin_y = 0;
  TextMeasurement measurement;
};

inline constexpr uint8_t SCROLL_NONE = 0;
inline constexpr uint8_t SCROLL_HORIZONTAL = 1;
inline constexpr uint8_t SCROLL_VERTICAL = 2;

// Where a layout lands in the frame; recomputed for every render.
struct TextPlacement {
  float anchor_off_x = 0.0f;  // the anchor in bitmap pixels
  float anchor_off_y = 0.0f;
  float world_x = 0.0f;  // where the anchor lands in the frame
  float world_y = 0.0f;
  float cos = 1.0f;
  float sin = 0.0f;
  float inv_sx = 1.0f;  // raster scale / transform scale (signed)
  float inv_sy = 1.0f;
  float scroll_dx = 0.0f;
  float scroll_dy = 0.0f;
  uint8_t scroll_mode = SCROLL_NONE;
};

struct TextRenderResult {
  enum class Kind : uint8_t { nothing, measurement_only, placed };
  Kind kind = Kind::nothing;
  std::shared_ptr<const TextLayout> layout;  // set unless nothing
  std::optional<TextMeasurement> measurement;
  TextPlacement placement;  // meaningful when placed
};

TextRenderResult render_text_effect(uint32_t width, uint32_t height, const TextParameters& params,
                                    float preview_scale);

// The cache key of a layout: SipHash-1-3 (keys zero) of the parameters that shape the bitmap,
// the frame size, the raster scale and the preview scale.
uint64_t text_layout_key(const TextParameters& params, uint32_t width, uint32_t height,
                         float raster_scale, float preview_scale);

// Most recently used first; a layout over `single_bytes` is never stored, and after an
// insertion entries leave from the back while there are more than `entries` or their pixels
// exceed `total_bytes`.
class TextLayoutCache {
public:
  struct Limits {
    size_t entries = 8;
    uint64_t total_bytes = 100'663'296;  // 96 MiB
    uint64_t single_bytes = 50'331'648;  // 48 MiB
  };
  TextLayoutCache() = default;
  explicit TextLayoutCache(Limits limits) : limits_(limits) {}

  // The entry under `key`, moved to the front; none on a miss (or a poisoned lock).
  std::shared_ptr<const TextLayout> lookup(uint64_t key);
  // Stores `layout` at the front, replacing entries of the same key. False when too large.
  bool insert(uint64_t key, std::shared_ptr<const TextLayout> layout);
  // Drops every entry.
  std::expected<void, std::string> clear();

  size_t size();
  uint64_t total_bytes();
  std::vector<uint64_t> keys();  // front to back
  const Limits& limits() const { return limits_; }

private:
  struct Entry {
    uint64_t key;
    std::shared_ptr<const TextLayout> layout;
  };
  Limits limits_;
  base::Poisonable<std::list<Entry>> entries_;
};

// The process-wide cache (always exists).
TextLayoutCache& text_layout_cache();
// Empties the process-wide cache; the error of a poisoned lock.
std::expected<void, std::string> clear_text_layout_cache();

// Draws a placed layout over whole rows of an RGBA8 frame: `rows` starts at frame row
// `first_row` and holds whole rows of `frame_width` pixels.
void text_kernel(std::span<uint8_t> rows, uint32_t first_row, uint32_t frame_width,
                 const TextLayout& layout, const TextPlacement& placement);

struct TextColor {
  uint8_t r = 255, g = 255, b = 255;
  friend bool operator==(const TextColor&, const TextColor&) = default;
};

// "#RGB", "RGB", "#RRGGBB" or "RRGGBB" (surrounding white space trimmed); a component that is
// not hexadecimal reads 255; any other length gives white.
TextColor parse_text_color(std::string_view text);

// Composites the colour over the rectangle [x0, x1) x [y0, y1) (layout pixels), with partial
// coverage at its edges, into a bitmap whose top-left pixel sits at (origin_x, origin_y).
void fill_text_decoration(std::span<uint8_t> pixels, uint64_t width, uint64_t height,
                          int32_t origin_x, int32_t origin_y, float x0, float x1, float y0,
                          float y1, uint8_t r, uint8_t g, uint8_t b);

// The bilinear value (0..255) of one channel between four bitmap pixels.
float sample_text_bitmap_channel(std::span<const uint8_t> pixels, uint64_t width, uint32_t x0,
                                 uint32_t y0, uint32_t x1, uint32_t y1, float fx, float fy,
                                 uint32_t channel);

// Source-over of a straight colour with coverage `alpha` (0..1) onto one RGBA8 pixel.
void composite_text_pixel(uint8_t* dst, float r, float g, float b, float alpha);

// The text effect on a CPU-visible frame: the composited copy and the measurement.
struct TextEffectOutput {
  std::vector<uint8_t> frame;
  std::optional<TextMeasurement> measurement;
};
std::expected<TextEffectOutput, std::string> apply_text_effect(std::span<const uint8_t> frame,
                                                               uint32_t width, uint32_t height,
                                                               const TextParameters& params,
                                                               float scale);

}  // namespace quorvane::effects
