// The "pixelate" effect: the frame becomes a grid of flat rectangular blocks, each filled
// with one colour of its own pixels (the centre pixel, the per-channel mean or the
// per-channel median). Block sizes are pixels, or percent of the frame width (blocks'
// width) and height (blocks' height); `lockAspect` derives the height from the width.
//
// Both axes are cut into segments by the block number of each pixel centre; a block's
// colour is taken over its geometric rectangle (clipped to the frame), which may include
// pixels whose centres fall into a neighbouring segment.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/pixelate/pixelate_parameters.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::effects {

enum class PixelateSample : uint8_t { centre = 0, mean = 1, median = 2 };

struct PixelateResolved {
  float bw = 1.0f;  // block width in pixels, at least 1
  float bh = 1.0f;  // block height in pixels, at least 1
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  PixelateSample sample = PixelateSample::mean;
};

// One block along an axis: pixels [start, end) and the block's geometric edge.
struct AxisSegment {
  uint64_t start = 0;
  uint64_t end = 0;
  float origin = 0.0f;
};

struct AxisSpans {
  std::vector<AxisSegment> segments;
  std::vector<uint64_t> segment_of;  // one per pixel of the axis
};

// The GPU's per-pixel view of its block along one axis.
struct AxisCell {
  uint32_t lo = 0;
  uint32_t hi = 0;
  uint32_t centre = 0;
  uint32_t span_start = 0;
};

PixelateResolved pixelate_resident_params(const PixelateParameters& p, uint32_t width,
                                          uint32_t height);

// False exactly for "median": the median needs per-block histograms and stays on the CPU.
constexpr bool pixelate_sample_runs_on_gpu(std::string_view sample) {
  return sample != "median";
}

AxisSpans build_spans(uint32_t n, float offset, float size);
std::vector<AxisCell> build_axis_lut(uint32_t n, float offset, float size);

// Block colours (RGBA8 packed, red lowest) of one row of blocks.
std::vector<uint32_t> block_colour(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                                   const AxisSegment& y_segment,
                                   std::span<const AxisSegment> x_segments, float bw, float bh,
                                   PixelateSample sample);

// The GPU passes over a layer buffer of a non-empty frame (not for the median); the error of
// the programs, or of a frame beyond the largest storage binding.
std::expected<gpu::LayerBuffer, std::string> pixelate_encode(const gpu::GpuContext& ctx,
                                                             const gpu::LayerBuffer& input,
                                                             uint32_t width, uint32_t height,
                                                             const PixelateResolved& r);

// The two routes of a non-empty frame of the right length: the GPU passes (not for the
// median; none without a GPU context or its programs) and the CPU kernels.
std::optional<std::vector<uint8_t>> pixelate_gpu(std::span<const uint8_t> frame, uint32_t width,
                                                 uint32_t height, const PixelateResolved& r);
std::vector<uint8_t> pixelate_cpu(std::span<const uint8_t> frame, uint32_t width,
                                  uint32_t height, const PixelateResolved& r);

// The effect on an RGBA8 frame, GPU first for centre and mean sampling; the only error is a
// wrong byte length.
std::expected<std::vector<uint8_t>, std::string> run_pixelate(std::span<const uint8_t> frame,
                                                              uint32_t width, uint32_t height,
                                                              const PixelateParameters& p);

}  // namespace quorvane::effects
