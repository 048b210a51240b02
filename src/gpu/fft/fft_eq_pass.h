// The GPU FFT equaliser: red, green and blue planes into the frequency domain (two axis
// transforms, each ending in a transposition), every frequency scaled by the gain of its
// radial band, the phases of a band range optionally scrambled, and back; alpha is kept.
// Axis lengths that factor into 2, 3, 5 and 7 run generated mixed-radix stages; other
// lengths run Bluestein's chirp convolution. One plan (per working size) is kept and
// replayed; the working size has a longer side of at most 2048.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/handle.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

// One axis: its length, the transform length (n, or the Bluestein length M), the radices
// in the order divided out (empty for Bluestein) and the table uploaded as the plan buffer
// (roots; for Bluestein also the chirps and the kernel's spectrum), four floats an entry.
struct FftAxisPlan {
  uint32_t n = 0;
  uint32_t fft_len = 0;
  std::vector<uint32_t> factors;
  std::vector<float> table;
  bool bluestein() const { return fft_len != n; }
};

FftAxisPlan build_fft_axis_plan(uint32_t n);

// The pipelines of the pipeline table row "fft_eq": the colour stage (`unpack_input`,
// `band_mask`, `pack_output` on layout `quorvane.fft_eq.colour`: 0 uniform, 1 read, 2 and
// 3 read-write) and the axis stage (`chirp_input`, `radix_stage`, `chirp_multiply`,
// `chirp_output`, `transpose_axis` on layout `quorvane.fft_eq.axis`: 0 uniform, 1 read,
// 2 read-write, 3 read). The row's labels break the scheme of the other rows.
struct FftEqPipelines {
  BindGroupLayoutHandle colour_layout;
  BindGroupLayoutHandle axis_layout;
  ComputePipelineHandle unpack, band_mask, pack;
  ComputePipelineHandle axis[5];
};

// One stage's program over `layout`: module `quorvane.fft_eq.shader` from `wgsl` as stored,
// pipeline layout `quorvane.fft_eq.layout`, and one compute pipeline per entry point,
// labelled by its name, in list order.
std::vector<ComputePipelineHandle> create_fft_eq_pipeline_set(PipelineGroupBuilder& builder,
                                                              wgpu::WGPUBindGroupLayout layout,
                                                              std::string_view wgsl,
                                                              std::span<const std::string_view> entries);

void build_fft_eq_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// The arguments of a run, band count and presets applied; the phase range zero-based.
struct FftEqSettings {
  std::vector<float> band_gains;
  float window_falloff = 0.0f;
  bool use_log_spacing = true;
  float phase_scramble = 0.0f;
  int32_t phase_lo = 0;
  int32_t phase_hi = 0;
  uint32_t phase_seed = 0;
  float gain = 1.0f;
};

// True when a run changes nothing (no scramble, gain 1, the first 64 band gains 1).
bool fft_eq_is_identity(const FftEqSettings& s);

// The gain the band mask gives frequency (x, y) of a width x height spectrum.
float fft_eq_band_gain(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                       const FftEqSettings& s);

// The working size: the longer side at most 2048.
std::pair<uint32_t, uint32_t> fft_eq_working_size(uint32_t width, uint32_t height);

// The equaliser on a width x height frame. A frame beyond the device's largest storage
// binding fails with the limit (see check_frame_binding): there is no CPU path.
std::expected<LayerBuffer, std::string> run_fft_eq_gpu(const GpuContext& context, uint32_t width,
                                                       uint32_t height, const FftEqSettings& s,
                                                       const LayerBuffer& input);

// Plans built so far in this process (a plan is rebuilt only for a new working size).
uint64_t fft_eq_plan_builds();

}  // namespace quorvane::gpu
