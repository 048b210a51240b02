#pragma once

// The presenter's final hand-off: the composed offscreen target is copied into persistent
// map-read buffers, copied once out of the mapped buffers into image bytes and handed to the
// window's PresentSurface. The target goes in bands of rows, each into a buffer of its own
// and submitted on its own, so that a band is copied out while the device still copies the
// next one, and while it is still in the cache. The image bytes come from a small pool that
// the surface gives them back to once it is done with an image, so steady presentation
// allocates and faults in no fresh image memory.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_buffer_pool.h"
#include "gpu/context/gpu_context.h"
#include "gpu/render/render_target.h"
#include "output_presenter/present_surface.h"

namespace quorvane::output_presenter {

class TargetReadback {
 public:
  explicit TargetReadback(std::shared_ptr<const gpu::GpuContext> context);

  // Rows of the read-back image: the row bytes rounded up to 256.
  static uint32_t stride_for(uint32_t width);

  // Makes the map-read buffers for a target of `width` x `height` (kept when the size is
  // unchanged).
  void resize(uint32_t width, uint32_t height);

  // Reads `target` (the size of the last resize; BGRA8, or RGBA8 with `swap_red_blue`) back
  // and hands it to `surface` at `destination`.
  std::expected<void, std::string> hand_off(gpu::wgpu::WGPUTexture target, bool swap_red_blue,
                                            std::optional<SurfaceRect> destination,
                                            PresentSurface& surface);

  // The pool images are taken from and given back to.
  const std::shared_ptr<base::ByteBufferPool>& image_pool() const { return pool_; }

 private:
  std::shared_ptr<const gpu::GpuContext> context_;
  struct Band {
    uint32_t first_row = 0, rows = 0;
    gpu::BufferHandle buffer;
  };
  std::vector<Band> bands_;
  uint32_t width_ = 0, height_ = 0;
  std::shared_ptr<base::ByteBufferPool> pool_;
};

}  // namespace quorvane::output_presenter
