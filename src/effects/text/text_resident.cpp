/*
 * Renders a text block through the layout cache, then copies its pixels and geometry into a raster
 * the caller owns.
 */
#include "effects/text/text_resident.h"

namespace quorvane::effects {

std::expected<ResidentTextRaster, std::string> rasterize_text_resident(const TextParameters& params,
                                                                       uint32_t canvas_width,
                                                                       uint32_t canvas_height,
                                                                       float scale) {
  TextRenderResult rendered = render_text_effect(canvas_width, canvas_height, params, scale);
  if (rendered.kind != TextRenderResult::Kind::placed) {
    // A block scaled to nothing still passes its measurement on here.
    return NoTextRaster{rendered.measurement};
  }
  // A placed result carries a layout, so the pointer is set here.
  const TextLayout& layout = *rendered.layout;
  TextRaster raster;
  // Copied, not moved: the layout is const and shared, and the raster must outlive its cache
  // entry.
  raster.pixels = layout.pixels;
  raster.width = static_cast<uint32_t>(layout.off_w);
  raster.height = static_cast<uint32_t>(layout.off_h);
  raster.canvas_width = canvas_width;
  raster.canvas_height = canvas_height;
  raster.placement = rendered.placement;
  raster.min_x = layout.min_x;
  raster.min_y = layout.min_y;
  raster.max_x = layout.max_x;
  raster.max_y = layout.max_y;
  raster.origin_x = layout.origin_x;
  raster.origin_y = layout.origin_y;
  raster.measurement = layout.measurement;
  return raster;
}

}  // namespace quorvane::effects
