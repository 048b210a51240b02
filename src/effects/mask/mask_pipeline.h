// Single-channel byte masks and the mask pipeline: the masks of effect fields, layer masks,
// the layer style, the airbrush and the wireframe. A mask is one byte a pixel, rows top to
// bottom, 0 empty and 255 full (`MaskBuffer`); every operation keeps its size.
//
// `run_mask_pipeline` applies an ordered list of `MaskOp` steps, each reading the whole
// result of the one before. The GPU mask pipeline (gpu/mask) runs the same lists on float
// masks from 0 to 1. Per-pixel and per-row work runs on the data-parallel pool in fixed
// blocks, so results never depend on the number of threads. Rounding is half away from
// zero throughout.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "pixel/blend.h"

namespace quorvane::effects {

using pixel::MaskBuffer;
using pixel::mask_from_bytes;

// The eight operations; the index of the variant is the operation's one-byte code.
struct MaskOffset {
  int32_t dx = 0, dy = 0;  // positive dx moves content right, positive dy down
  bool operator==(const MaskOffset&) const = default;
};
struct MaskDilate {
  uint64_t radius = 0;
  bool operator==(const MaskDilate&) const = default;
};
struct MaskErode {
  uint64_t radius = 0;
  bool operator==(const MaskErode&) const = default;
};
struct MaskBoxBlur {
  uint64_t radius = 0;
  uint64_t passes = 0;
  bool operator==(const MaskBoxBlur&) const = default;
};
struct MaskThreshold {
  uint8_t level = 0;
  bool operator==(const MaskThreshold&) const = default;
};
struct MaskSmoothstep {
  uint8_t low = 0, high = 0;
  bool operator==(const MaskSmoothstep&) const = default;
};
struct MaskRemap {
  uint8_t black = 0, white = 255;
  bool invert = false;
  bool operator==(const MaskRemap&) const = default;
};
struct MaskSobel {
  bool operator==(const MaskSobel&) const = default;
};

using MaskOp = std::variant<MaskOffset, MaskDilate, MaskErode, MaskBoxBlur, MaskThreshold,
                            MaskSmoothstep, MaskRemap, MaskSobel>;

inline uint8_t mask_op_code(const MaskOp& op) { return static_cast<uint8_t>(op.index()); }

// Masks of an RGBA8 frame: its alpha, or its Rec. 709 luminance times alpha / 255 truncated.
// Errors: "Image dimensions overflow", "Image byte count overflow", "Image buffer too
// small" (a longer frame is fine: only its first width x height pixels are read).
std::expected<MaskBuffer, std::string> mask_from_alpha(std::span<const uint8_t> frame,
                                                       uint64_t width, uint64_t height);
std::expected<MaskBuffer, std::string> mask_from_luminance(std::span<const uint8_t> frame,
                                                           uint64_t width, uint64_t height);

// The per-byte kernels behind `mask_from_alpha` and the threshold step, for callers that own
// their buffers: mask[i] = rgba[4 i + 3] (no scaling), and out[i] = 255 when src[i] >=
// threshold, else 0. They fill every byte of the output on the pool and read only the input
// of the same index; an input shorter than that is a caller's fault and aborts. The output
// must not overlap the input.
void mask_from_alpha_kernel(std::span<uint8_t> mask, std::span<const uint8_t> rgba);
void threshold_mask_kernel(std::span<uint8_t> out, std::span<const uint8_t> src,
                           uint8_t threshold);

// A new mask of the same size; an empty list gives a copy. Never fails.
MaskBuffer run_mask_pipeline(const MaskBuffer& mask, std::span<const MaskOp> ops);

// One line of `n` bytes box-filtered with radius r into `out`: each output is the mean of the
// inputs inside [k - r, k + r] clipped to the line (the window shrinks at the ends).
void box_filter_line(std::span<const uint8_t> in, std::span<uint8_t> out, size_t n, uint64_t r);
// Column x of the mask, box-filtered along its height.
std::vector<uint8_t> box_filter_column(const MaskBuffer& mask, uint32_t x, uint64_t r);

// a - b per byte, saturating at 0. Error "Mask dimensions AxB and CxD do not match".
std::expected<MaskBuffer, std::string> subtract_masks(const MaskBuffer& a, const MaskBuffer& b);

// --- Compositing through a mask ------------------------------------------------------------

// A solid colour (0..1 floats) through the mask with an opacity, over the source or behind
// it, both in straight colours with alpha f + a (1 - f) (over an opaque source every channel
// is mixed toward (colour, 1)). Changes `pixels` in place; the mask holds one byte a pixel.
enum class SolidPlacement : uint8_t { behind_source, over_source };
void composite_solid_through_mask(std::span<uint8_t> pixels, std::span<const uint8_t> mask,
                                  float red, float green, float blue, float opacity,
                                  SolidPlacement placement);

// A line colour mixed over a background by the mask (wireframe lines): background kind 0
// the pixel itself, 1 the given colour, 2 transparent black. Every channel, alpha too.
void mix_through_mask(std::span<uint8_t> pixels, std::span<const uint8_t> mask,
                      const uint8_t line[4], int background_kind, const uint8_t background[4]);

}  // namespace quorvane::effects
