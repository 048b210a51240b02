#pragma once

// The GPU side of one presenter: the window's surface stands as an offscreen target of the
// configured size on the shared WebGPU device. The programs draw into it as into a window
// texture; presenting reads the target back once (rows padded to 256 bytes, which is a valid
// cairo stride) and hands the image to the window's PresentSurface.
//
// Also here, as plain functions: the object-fit contain viewport of Canvas Output, the
// placement of the editor canvas, the 128-byte editor parameter block and the choice of the
// resident copy method.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "output_presenter/presenter.h"

namespace quorvane::output_presenter {

struct ViewportRect {
  float x = 0, y = 0, width = 0, height = 0;
};

// The frame's viewport on a surface of sw x sh, object-fit contain.
ViewportRect object_fit_contain(uint32_t surface_width, uint32_t surface_height,
                                uint32_t frame_width, uint32_t frame_height);

struct CanvasPlacement {
  bool drawn = false;
  ViewportRect viewport;
  std::array<float, 4> uv_rect{0, 0, 1, 1};
};
// Where the editor canvas lands on a configured surface of sw x sh, clipped to it.
CanvasPlacement place_editor_canvas(const EditorViewport& viewport, uint32_t surface_width,
                                    uint32_t surface_height);

// The editor's PresentParams block; `color_space` none for the background alone.
std::expected<std::array<uint8_t, 128>, std::string> editor_present_params(
    const EditorViewport& viewport, uint32_t surface_width, uint32_t surface_height,
    std::optional<uint8_t> color_space, const std::array<float, 4>& uv_rect, bool surface_is_srgb);

enum class ResidentCopyMethod { direct, compute, row_by_row };
ResidentCopyMethod choose_resident_copy(uint32_t width, uint32_t height, bool have_copy_program,
                                        gpu::wgpu::WGPUFlags buffer_usage, uint64_t buffer_size,
                                        uint64_t max_storage_binding);

struct SurfacePresenterOptions {
  // False: no compute copy program even when the adapter could run it.
  bool build_copy_program = true;
  // Asked before each acquisition: was the device lost? Once it answers true the window is
  // told (`PresentSurface::mark_device_lost`). None: the shared device's lost flag.
  std::function<bool()> device_lost;
};

// How many resident copies each method made (for tests and diagnostics).
struct ResidentCopyCounts {
  uint64_t direct = 0;
  uint64_t compute = 0;
  uint64_t row_copies = 0;  // single-row copies
};

// The start-up of the GPU side (context, host checks, surface policy, GPU objects).
SurfacePresenterFactory gpu_surface_presenter_factory(SurfacePresenterOptions options = {});

// The GPU presenter behind a factory, for tests that read its counts.
class NativeSurfacePresenter;
ResidentCopyCounts resident_copy_counts(const SurfacePresenterOps& presenter);

}  // namespace quorvane::output_presenter
