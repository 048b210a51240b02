#pragma once

// The window side of an output presenter. The presenter draws into an offscreen BGRA8 target
// on the shared WebGPU device and hands each read-back image to a PresentSurface; it knows no
// platform. The GTK host implements the surface over a drawing area under the web view; tests
// use stand-ins.
//
// Implementers (native_present, host): members added here later stay abstract and are
// announced in this comment. A presenter keeps the raw pointer it was started with until its
// thread has been joined, so the surface object must outlive every presenter started on it
// (a destroyed window answers is_live() false; the object itself stays). When a presenter's
// thread ends it calls clear() on a surface that is still live.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_buffer_pool.h"

namespace quorvane::output_presenter {

// Answers of a surface acquisition (the presenter's policy maps them).
enum class SurfaceAcquisition { success, occluded, outdated, lost, timeout, other };
enum class SurfaceFormat { bgra8_unorm, rgba8_unorm };
enum class SurfacePresentMode { mailbox, fifo, immediate };
enum class SurfaceAlphaMode { opaque, premultiplied, postmultiplied };

struct SurfaceCapabilities {
  std::vector<SurfaceFormat> formats;
  std::vector<SurfacePresentMode> present_modes;
  std::vector<SurfaceAlphaMode> alpha_modes;
};

struct SurfaceRect {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

// One presented image: BGRA in memory, opaque, `stride` a multiple of 4 (cairo RGB24 layout).
struct PresentedImage {
  uint32_t width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bytes;              // moved into the host's one-slot mailbox
  std::optional<SurfaceRect> destination;  // editor mode: the viewport's surface rectangle;
                                           // none: the whole window (Canvas Output)
  // Where the bytes go once the surface is done with the image (a newer one replaced it, or
  // a clear came): the presenter takes a later image's bytes from it. None: just freed.
  std::shared_ptr<base::ByteBufferPool> bytes_pool;
};

// Gives `image`'s bytes back to its pool, if it has one.
inline void give_back_image_bytes(PresentedImage& image) {
  if (image.bytes_pool) image.bytes_pool->give_back(std::move(image.bytes));
}

// Every member may be called from the presenter thread; none may call into GTK directly.
class PresentSurface {
 public:
  virtual ~PresentSurface() = default;
  virtual std::string label() const = 0;
  // Cleared by the window's destroy handler.
  virtual bool is_live() const = 0;
  // Physical pixels, each side at least 1.
  virtual std::pair<uint32_t, uint32_t> client_size() const = 0;
  // GTK: {bgra8, rgba8}, {mailbox}, {opaque}.
  virtual SurfaceCapabilities capabilities() const = 0;
  // GTK: success while mapped, occluded when not, lost after device loss.
  virtual SurfaceAcquisition acquire() = 0;
  // The newest image replaces an unpainted one; asks GTK to redraw.
  virtual void present(PresentedImage image) = 0;
  // Paint nothing (uninstall).
  virtual void clear() = 0;
  // The GPU device the presenter draws with was lost: acquisitions answer lost from now on.
  // Called once, from the presenter thread, before the acquisition that follows the loss.
  virtual void mark_device_lost() {}
};

}  // namespace quorvane::output_presenter
