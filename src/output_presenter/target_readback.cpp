/*
 * Copies a finished GPU target back into system memory and passes it to the window surface as one
 * image. Resizing splits the height into bands, each with its own map-read buffer, and the
 * hand-off relies on that layout, so the resize for the target's size must come first. The
 * hand-off submits the copies of all bands before it waits for the first, then gathers the bands
 * into one pooled byte buffer, reorders the channels if asked and presents the result.
 */
#include "output_presenter/target_readback.h"

#include <algorithm>
#include <span>
#include <utility>

#include "gpu/context/readback.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::output_presenter {

using namespace gpu::wgpu;

namespace {
// The surface holds at most two images (one waiting, one shown); the presenter fills a third.
constexpr std::size_t kSpareImages = 2;
// Bands of at least this many rows, at most kBands of them.
constexpr uint32_t kBands = 4;
constexpr uint32_t kLeastBandRows = 64;
}  // namespace

TargetReadback::TargetReadback(std::shared_ptr<const gpu::GpuContext> context)
    : context_(std::move(context)), pool_(std::make_shared<base::ByteBufferPool>(kSpareImages)) {}

uint32_t TargetReadback::stride_for(uint32_t width) {
  // A width of 100 gives 400 bytes, rounded up to 512; a width of 1920 gives 7680, already a
  // multiple of 256. The sum is taken in 64 bits so that a large width cannot wrap.
  return static_cast<uint32_t>((uint64_t{width} * 4 + 255) / 256 * 256);
}

void TargetReadback::resize(uint32_t width, uint32_t height) {
  if (width == width_ && height == height_ && !bands_.empty()) return;
  width_ = width;
  height_ = height;
  bands_.clear();
  pool_->clear();
  const uint32_t count = std::clamp<uint32_t>(height / kLeastBandRows, 1, kBands);
  // Rounding up leaves the remainder to the last band: 1080 rows give four bands of 270, while 257
  // rows give 65, 65, 65 and 62.
  const uint32_t rows = (height + count - 1) / count;
  for (uint32_t first = 0; first < height; first += rows) {
    Band band;
    band.first_row = first;
    band.rows = std::min(rows, height - first);
    band.buffer = gpu::make_gpu_buffer(*context_, uint64_t{stride_for(width)} * band.rows,
                                       BufferUsage::MapRead | BufferUsage::CopyDst,
                                       "quorvane.windows_output_present.readback");
    bands_.push_back(std::move(band));
  }
}

std::expected<void, std::string> TargetReadback::hand_off(WGPUTexture target, bool swap_red_blue,
                                                          std::optional<SurfaceRect> destination,
                                                          PresentSurface& surface) {
  const uint32_t stride = stride_for(width_);
  for (const Band& band : bands_) {
    gpu::CommandEncoderHandle encoder =
        gpu::make_encoder(*context_, "quorvane.windows_output_present.readback_encoder");
    WGPUTexelCopyTextureInfo from{};
    from.texture = target;
    from.origin.y = band.first_row;
    from.aspect = TextureAspect::All;
    WGPUTexelCopyBufferInfo to{};
    to.layout.bytesPerRow = stride;
    to.layout.rowsPerImage = band.rows;
    to.buffer = band.buffer.get();
    const WGPUExtent3D extent{width_, band.rows, 1};
    api().CommandEncoderCopyTextureToBuffer(encoder.get(), &from, &to, &extent);
    gpu::submit_encoder(*context_, std::move(encoder));
  }
  std::vector<uint8_t> bytes = pool_->take(size_t{stride} * height_);
  for (const Band& band : bands_) {
    const std::span<uint8_t> rows(bytes.data() + size_t{stride} * band.first_row,
                                  size_t{stride} * band.rows);
    auto read = gpu::read_back_gpu_buffer_into(*context_, band.buffer.get(), rows,
                                               "native present readback");
    if (!read) {
      // The buffer goes back on failure too, or the pool would lose one with each failed read.
      pool_->give_back(std::move(bytes));
      return std::unexpected(std::move(read.error()));
    }
  }
  if (swap_red_blue) {
    // The walk includes the row padding; the stride is a multiple of 4, so the steps stay on pixel
    // boundaries in each row.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) std::swap(bytes[i], bytes[i + 2]);
  }
  PresentedImage image{width_, height_, stride, std::move(bytes), destination, pool_};
  surface.present(std::move(image));
  return {};
}

}  // namespace quorvane::output_presenter
