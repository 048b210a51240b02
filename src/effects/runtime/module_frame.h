// The frame every CPU effect module and per-pixel runner shares.
//
// Calling contract: an apply function or runner takes the frame's RGBA8 bytes (borrowed,
// never changed), their length, width and height (u32) and the effect's parameter record,
// and returns a new frame of the input's length or an error text. In order:
//   1. size check (width x height x 4 in 64 bits; the given length first in messages);
//   2. a width or height of 0 gives an empty frame;
//   3. parameter resolution (shared with the resident builder, so both paths see the same
//      numbers) and the effect's no-op test (a copy of the input);
//   4. the GPU pass first; on failure the effect's policy: fail with "<label> requires a
//      GPU adapter: <error>", fail with "<label>: GPU dispatch failed (<error>)", or drop
//      the error silently and run the CPU kernel over the rows of a zero-filled output.
// Cancellation: iterative modules ask `is_render_cancelled` between steps and fail with
// "RENDER_CANCELLED:" directly followed by their reason.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/layer/frame_use.h"

namespace quorvane::effects::runtime {

using Bytes = std::vector<uint8_t>;

inline uint64_t frame_length(uint32_t width, uint32_t height) {
  return static_cast<uint64_t>(width) * height * 4;
}

// "<label>: image size mismatch (<got> vs <expected>)".
std::string size_mismatch_short(std::string_view label, uint64_t got, uint64_t expected);
// "<label>: image size mismatch (expected <e> bytes for <w>×<h> RGBA, got <g>)"; with
// `plain_x` the letter x stands between width and height instead of U+00D7.
std::string size_mismatch_long(std::string_view label, uint64_t got, uint32_t width,
                               uint32_t height, bool plain_x = false);
// "<name> input size mismatch: expected <e> bytes (<w>x<h> RGBA), got <g>".
std::string size_mismatch_input(std::string_view name, uint64_t got, uint32_t width,
                                uint32_t height);

// The short-form size check.
std::expected<void, std::string> check_frame_size(std::string_view label, size_t length,
                                                  uint32_t width, uint32_t height);

// "<label> requires a GPU adapter: <error>" and "<label>: GPU dispatch failed (<error>)".
std::string requires_gpu_message(std::string_view label, std::string_view error);
std::string gpu_dispatch_failed_message(std::string_view label, std::string_view error);

// Runs kernel(row, row_bytes) for every row of a zero-filled output of the frame's length,
// on the data-parallel pool; each row exactly once.
using RowKernel = std::function<void(uint32_t row, std::span<uint8_t> out_row)>;
Bytes run_cpu_rows(uint32_t width, uint32_t height, const RowKernel& kernel);

// ---------------------------------------------------------------------------------------
// The shared per-pixel GPU program's 160-byte parameter block.

struct Vec4f {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

struct PerPixelParams {
  uint32_t kernel_id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t _pad0 = 0;
  Vec4f params_a, params_b, params_c, params_d, params_e, params_f, params_g, params_h, params_i;
};
static_assert(sizeof(PerPixelParams) == 160);

// A zeroed block with the kernel id and the frame size; every payload word is 0.
PerPixelParams make_per_pixel_params(uint32_t kernel_id, uint32_t width, uint32_t height);
// A seed written into a float component as its bit pattern.
float seed_bits(uint32_t seed);

// The GPU per-pixel pass: the block and the source bytes in, new bytes or an error text out.
// `install_gpu_per_pixel_pass` (per_pixel_gpu.h) installs the GPU layer's pass, as the render
// commands do when they register; until then the call fails with "per-pixel GPU program
// unavailable", and without a usable GPU the pass fails with the GPU layer's error; either
// way the runners take their GPU-failure policy.
using PerPixelGpuFn = std::function<std::expected<Bytes, std::string>(
    const PerPixelParams& block, std::span<const uint8_t> pixels)>;
void install_per_pixel_gpu(PerPixelGpuFn fn);
std::expected<Bytes, std::string> run_per_pixel_kernel(const PerPixelParams& block,
                                                       std::span<const uint8_t> pixels);

// What a runner does when its GPU pass fails.
enum class GpuFailurePolicy : uint8_t { requires_gpu, dispatch, cpu };

// One runner of the shared program, as its effect describes it.
struct PerPixelRunner {
  std::string_view label;
  GpuFailurePolicy on_gpu_failure = GpuFailurePolicy::cpu;
  RowKernel cpu_kernel;  // required for the cpu policy
};

// Steps 1, 2 and 4 of the frame for an effect whose block is already filled (step 3 is the
// effect's own): size check, empty frame, GPU pass, failure policy.
std::expected<Bytes, std::string> run_per_pixel_runner(const PerPixelRunner& runner,
                                                       const PerPixelParams& block,
                                                       std::span<const uint8_t> pixels,
                                                       uint32_t width, uint32_t height);

// ---------------------------------------------------------------------------------------
// Render cancellation. The render command sets the calling thread's render generation for
// the length of a render (RenderGenerationScope) and raises the two watermarks; modules
// only ask.

inline constexpr std::string_view kRenderCancelledPrefix = "RENDER_CANCELLED:";

uint64_t cancel_watermark();
uint64_t superseded_watermark();
// Raise only (a lower value changes nothing).
void raise_cancel_watermark(uint64_t generation);
void raise_superseded_watermark(uint64_t generation);

class RenderGenerationScope {
public:
  RenderGenerationScope(uint64_t generation, bool exempt);
  ~RenderGenerationScope();
  RenderGenerationScope(const RenderGenerationScope&) = delete;
  RenderGenerationScope& operator=(const RenderGenerationScope&) = delete;

private:
  uint64_t previous_generation_;
  bool previous_exempt_;
  // An export render's GPU readbacks report their failures (see module_frame.cpp).
  gpu::ThreadFrameUseScope frame_use_;
};

uint64_t current_render_generation();
// True while the calling thread renders for an export (the protected render), which must
// fail where a preview may fall back.
bool current_render_is_export();
// True when the calling thread renders (generation above 0) and its generation is at most
// the cancel watermark, or, for a render that is not exempt, at most the superseded one.
bool is_render_cancelled();
// "RENDER_CANCELLED:" followed directly by the reason.
std::string render_cancelled_error(std::string_view reason);
// Test support: both watermarks back to 0.
void reset_render_watermarks_for_tests();

}  // namespace quorvane::effects::runtime
