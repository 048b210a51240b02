// The select effect ("select"): a selection mask (one byte a pixel, 255 selected) built
// from the record's regions in list order (magic-wand seeds, polygons and magnetic polygons
// that snap their corners to nearby edges), each added (per-pixel maximum) or subtracted,
// then optionally inverted and feathered, and shown in one of four modes: "cutout" (alpha
// times the mask), "fill" (mixed toward `fillColor`), "mask" (the mask as opaque grey) and
// "preview" (unselected parts darkened with a red cast). CPU only. The wand and the feather
// are also the colour replace effect's seed mask and blur.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/select/select_parameters.h"

namespace quorvane::effects {

using SelectMask = std::vector<uint8_t>;

// The pixels whose RGB lies within `tolerance` (at most 255) of the seed pixel's, inclusive:
// anywhere, or only the 4-connected region around the seed. A frame without pixels gives an
// empty mask, a short frame an all-zero one.
SelectMask select_magic_wand(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                             double seed_x, double seed_y, uint32_t tolerance, bool contiguous);
// Even-odd fill of the polygon through the points (fractions of the frame); fewer than three
// points select nothing.
SelectMask select_polygon_mask(std::span<const Point> points, uint32_t width, uint32_t height);
// Two-axis box blur of radius `radius` with clamped edges, in place; 0 does nothing.
void select_feather_mask(SelectMask& mask, uint32_t width, uint32_t height, uint32_t radius);
// A feather radius in whole pixels for a render at `render_scale`: the radius times
// `runtime::pixel_length_factor`, rounded half away from zero and saturated.
uint32_t select_feather_at_scale(uint32_t feather, float render_scale);
// Each point moved to the strongest luminance edge within `radius` pixels.
std::vector<Point> snap_polygon_points(std::span<const uint8_t> frame, uint32_t width,
                                       uint32_t height, std::span<const Point> points,
                                       int32_t radius);
// The mask shown in `mode`; any other mode gives a copy of the frame.
std::vector<uint8_t> select_apply_mode(std::span<const uint8_t> frame, const SelectMask& mask,
                                       std::string_view mode, std::string_view fill_color);

// A colour text "#rrggbb" (any number of leading "#"): fewer than six characters left give
// `fallback`; an unreadable pair gives that channel of `fallback`.
std::array<uint8_t, 3> parse_hex_rgb(std::string_view text, std::array<uint8_t, 3> fallback);

// Error "Image buffer too small" for a frame of fewer than width x height x 4 bytes.
std::expected<std::vector<uint8_t>, std::string> apply_select(std::span<const uint8_t> frame,
                                                              uint32_t width, uint32_t height,
                                                              const SelectParameters& p);

}  // namespace quorvane::effects
