// CPU kernels that map a source frame onto an output of another size: the translate kernel
// (projective inverse transform, nearest or bilinear, four edge modes), the crop kernel
// (flips, quarter turns and a free rotation of the crop box) and the resample kernel (an
// already resized image placed on a canvas with a fill rule). Each writes a zero-filled
// output through the row blocks of effects/runtime/parallel.h; the source is read only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "effects/runtime/module_frame.h"

namespace quorvane::effects::runtime {

// Edge modes of the translate kernel, by the effect's edge text.
enum class EdgeMode : uint8_t { transparent = 0, clamp = 1, mirror = 2, tile = 3 };
EdgeMode edge_mode_from_text(std::string_view text);  // "clamp", "mirror", "tile"; else 0

struct TranslateValues {
  std::array<double, 9> inverse{1, 0, 0, 0, 1, 0, 0, 0, 1};  // output -> source, row-major
  bool nearest = false;
  EdgeMode edge = EdgeMode::transparent;
};

// Writes output rows [first_row, first_row + rows) of a frame `out_width` wide; `out` holds
// exactly those rows. The source must have a width and height of at least 1.
void translate_rows(std::span<uint8_t> out, uint32_t out_width, uint32_t first_row,
                    std::span<const uint8_t> src, uint32_t src_width, uint32_t src_height,
                    const TranslateValues& v);
// The whole output; fully transparent when the source is empty.
Bytes translate_kernel(std::span<const uint8_t> src, uint32_t src_width, uint32_t src_height,
                       uint32_t out_width, uint32_t out_height, const TranslateValues& v);

struct CropValues {
  uint32_t out_width = 1, out_height = 1;
  bool flip_x = false, flip_y = false;
  uint32_t quarter_turns = 0;
  double extent_a = 0, extent_b = 0;  // box width and height before the quarter turns
  double cx = 0, cy = 0;              // centre of the free rotation in the turned box
  double cos_r = 1, sin_r = 0;
  double sx0 = 0, sy0 = 0;  // where the box centre lies in the source
};
Bytes crop_kernel(std::span<const uint8_t> src, uint32_t src_width, uint32_t src_height,
                  const CropValues& v);

enum class FillMode : uint8_t { transparent, solid, clamp, mirror };
FillMode fill_mode_from_text(std::string_view text);  // "solid", "clamp", "mirror"; else none

struct ResampleValues {
  uint32_t canvas_width = 0, canvas_height = 0;
  int64_t ox = 0, oy = 0;  // top-left of the placed image on the canvas
  FillMode fill = FillMode::transparent;
  std::array<uint8_t, 4> fill_color{0, 0, 0, 255};
};
// `image` is image_width x image_height (rows image_width pixels apart).
Bytes resample_kernel(std::span<const uint8_t> image, uint32_t image_width, uint32_t image_height,
                      const ResampleValues& v);

}  // namespace quorvane::effects::runtime
