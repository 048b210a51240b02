/*
 * Runs per-pixel effects through an installed GPU function, with a row-by-row CPU path for runners
 * whose policy allows it, and decides whether the current render should stop. A run checks the
 * frame size first, then tries the GPU, and consults the runner's policy only if that fails.
 * Cancellation rests on two process-wide marks that rise with render generations, compared with
 * the generation that RenderGenerationScope puts in the render thread state. The remaining
 * functions build the error texts and parameter blocks for these paths.
 */
#include "effects/runtime/module_frame.h"

#include <bit>
#include <memory>
#include <mutex>

#include "effects/dispatch/render_thread.h"
#include "effects/runtime/parallel.h"

namespace quorvane::effects::runtime {

std::string size_mismatch_short(std::string_view label, uint64_t got, uint64_t expected) {
  std::string out(label);
  out += ": image size mismatch (";
  out += std::to_string(got);
  out += " vs ";
  out += std::to_string(expected);
  out += ")";
  return out;
}

// With label "L", a 2 by 1 frame, 4 bytes received and plain_x set, this gives "L: image size
// mismatch (expected 8 bytes for 2x1 RGBA, got 4)".
std::string size_mismatch_long(std::string_view label, uint64_t got, uint32_t width,
                               uint32_t height, bool plain_x) {
  std::string out(label);
  out += ": image size mismatch (expected ";
  out += std::to_string(frame_length(width, height));
  out += " bytes for ";
  out += std::to_string(width);
  out += plain_x ? "x" : "\u00d7";
  out += std::to_string(height);
  out += " RGBA, got ";
  out += std::to_string(got);
  out += ")";
  return out;
}

std::string size_mismatch_input(std::string_view name, uint64_t got, uint32_t width,
                                uint32_t height) {
  std::string out(name);
  out += " input size mismatch: expected ";
  out += std::to_string(frame_length(width, height));
  out += " bytes (";
  out += std::to_string(width);
  out += "x";
  out += std::to_string(height);
  out += " RGBA), got ";
  out += std::to_string(got);
  return out;
}

std::expected<void, std::string> check_frame_size(std::string_view label, size_t length,
                                                  uint32_t width, uint32_t height) {
  const uint64_t expected = frame_length(width, height);
  // The length must match exactly: a buffer that is too long is refused just like one that is too
  // short.
  if (length != expected) return std::unexpected(size_mismatch_short(label, length, expected));
  return {};
}

std::string requires_gpu_message(std::string_view label, std::string_view error) {
  std::string out(label);
  out += " requires a GPU adapter: ";
  out += error;
  return out;
}

std::string gpu_dispatch_failed_message(std::string_view label, std::string_view error) {
  std::string out(label);
  out += ": GPU dispatch failed (";
  out += error;
  out += ")";
  return out;
}

Bytes run_cpu_rows(uint32_t width, uint32_t height, const RowKernel& kernel) {
  Bytes out(frame_length(width, height), 0);
  if (out.empty()) return out;
  const size_t stride = static_cast<size_t>(width) * 4;
  parallel_rows(width, height, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      // The kernel gets just its own row to write and may run for several rows at once, so any
      // state it shares between rows needs its own protection.
      kernel(static_cast<uint32_t>(y), std::span<uint8_t>(out.data() + y * stride, stride));
    }
  });
  return out;
}

PerPixelParams make_per_pixel_params(uint32_t kernel_id, uint32_t width, uint32_t height) {
  PerPixelParams p{};
  p.kernel_id = kernel_id;
  p.width = width;
  p.height = height;
  p._pad0 = 0;
  return p;
}

// Carries the seed's 32 bits unchanged through a float field. Converting the value would lose
// precision above 2^24 (16777217 would become 16777216). The result may be any bit pattern, NaN
// included, so it is not meant for arithmetic.
float seed_bits(uint32_t seed) {
  return std::bit_cast<float>(seed);
}

namespace {

// The mutex guards the pointer, not the call. The function behind it is const and shared, so a
// replaced one lives on until the last run holding it ends.
struct GpuSlot {
  std::mutex mutex;
  std::shared_ptr<const PerPixelGpuFn> fn;
};

GpuSlot& gpu_slot() {
  static GpuSlot slot;
  return slot;
}

}  // namespace

void install_per_pixel_gpu(PerPixelGpuFn fn) {
  // Built before the lock is taken, to keep the locked part short. An empty function clears the
  // slot, and later runs then report the program as unavailable.
  auto shared = fn ? std::make_shared<const PerPixelGpuFn>(std::move(fn)) : nullptr;
  GpuSlot& slot = gpu_slot();
  std::lock_guard lock(slot.mutex);
  slot.fn = std::move(shared);
}

std::expected<Bytes, std::string> run_per_pixel_kernel(const PerPixelParams& block,
                                                       std::span<const uint8_t> pixels) {
  // An empty frame succeeds even when no GPU function is installed.
  if (block.width == 0 || block.height == 0) return Bytes{};
  std::shared_ptr<const PerPixelGpuFn> fn;
  {
    GpuSlot& slot = gpu_slot();
    std::lock_guard lock(slot.mutex);
    // Only the pointer is copied under the lock. Calling the function while holding it would make
    // runs wait for one another and block an install until the dispatch ended.
    fn = slot.fn;
  }
  if (!fn) return std::unexpected(std::string("per-pixel GPU program unavailable"));
  return (*fn)(block, pixels);
}

std::expected<Bytes, std::string> run_per_pixel_runner(const PerPixelRunner& runner,
                                                       const PerPixelParams& block,
                                                       std::span<const uint8_t> pixels,
                                                       uint32_t width, uint32_t height) {
  // Comes before the test for an empty frame, so bytes passed with a width or height of 0 are an
  // error, not an empty result.
  auto size = check_frame_size(runner.label, pixels.size(), width, height);
  if (!size) return std::unexpected(std::move(size.error()));
  if (width == 0 || height == 0) return Bytes{};
  auto gpu = run_per_pixel_kernel(block, pixels);
  if (gpu) return std::move(*gpu);
  switch (runner.on_gpu_failure) {
    case GpuFailurePolicy::requires_gpu:
      return std::unexpected(requires_gpu_message(runner.label, gpu.error()));
    case GpuFailurePolicy::dispatch:
      return std::unexpected(gpu_dispatch_failed_message(runner.label, gpu.error()));
    case GpuFailurePolicy::cpu:
      break;
  }
  // The GPU error is dropped: neither logged nor returned.
  return run_cpu_rows(width, height, runner.cpu_kernel);
}

namespace {

// A mark of m covers the generations up to and including m. Both start at 0, a generation that
// is_render_cancelled never treats as cancelled.
std::atomic<uint64_t> g_cancel_watermark{0};
std::atomic<uint64_t> g_superseded_watermark{0};

void raise(std::atomic<uint64_t>& mark, uint64_t value) {
  uint64_t cur = mark.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, so the loop ends as soon as another thread has stored an equal
  // or higher value. The mark never drops: raising 7 to 5 leaves 7.
  while (cur < value && !mark.compare_exchange_weak(cur, value, std::memory_order_acq_rel)) {
  }
}

}  // namespace

uint64_t cancel_watermark() {
  return g_cancel_watermark.load(std::memory_order_acquire);
}
uint64_t superseded_watermark() {
  return g_superseded_watermark.load(std::memory_order_acquire);
}
void raise_cancel_watermark(uint64_t generation) {
  raise(g_cancel_watermark, generation);
}
void raise_superseded_watermark(uint64_t generation) {
  raise(g_superseded_watermark, generation);
}

// An export render also makes the thread's GPU readbacks report their failures, so that no
// black or unprocessed frame of a failed readback is exported.
RenderGenerationScope::RenderGenerationScope(uint64_t generation, bool exempt)
    : previous_generation_(render_thread_state().generation),
      previous_exempt_(render_thread_state().exempt),
      frame_use_(generation > 0 && exempt ? gpu::FrameUse::export_frame : gpu::FrameUse::preview) {
  // The initialisers above have already saved the old state, so this overwrite must stay after
  // them.
  render_thread_state() = {generation, exempt};
}

RenderGenerationScope::~RenderGenerationScope() {
  // Restores the outer scope's values, so nested scopes must end in the reverse order of their
  // start.
  render_thread_state() = {previous_generation_, previous_exempt_};
}

uint64_t current_render_generation() {
  return render_thread_state().generation;
}

bool current_render_is_export() {
  // Generation 0 means no tracked render, so the exempt flag alone does not make an export.
  return render_thread_state().generation > 0 && render_thread_state().exempt;
}

bool is_render_cancelled() {
  const uint64_t g = render_thread_state().generation;
  if (g == 0) return false;
  if (g <= cancel_watermark()) return true;
  // Exempt renders ignore the superseded mark but not the cancel mark. With cancel at 3 and
  // superseded at 5, generation 4 stops unless exempt, generation 3 stops either way, and
  // generation 6 goes on.
  return !render_thread_state().exempt && g <= superseded_watermark();
}

void reset_render_watermarks_for_tests() {
  // Stored directly, because raise cannot lower a mark.
  g_cancel_watermark.store(0);
  g_superseded_watermark.store(0);
}

std::string render_cancelled_error(std::string_view reason) {
  std::string out(kRenderCancelledPrefix);
  out += reason;
  return out;
}

}  // namespace quorvane::effects::runtime
