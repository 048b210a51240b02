#include "virtual_camera/frame/camera_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "gpu/context/gpu_context.h"
#include "gpu/context/readback.h"
#include "gpu/layer/pass_support.h"
#include "gpu/webgpu_api.h"
#include "pixel/pixel_parallel.h"

namespace quorvane::virtual_camera {

namespace {

using Failure = std::unexpected<std::string>;

// Weights in fixed point: each output sample's weights add up to exactly 1 << kWeightBits.
constexpr int kWeightBits = 14;
// The vertical pass keeps 8 fraction bits for the horizontal one.
constexpr int kMidShift = kWeightBits - 8;
constexpr int kOutShift = kWeightBits + 8;

// The source samples one output sample of a separable resampling reads, and their weights.
struct Taps {
  std::vector<uint32_t> first;   // per output sample
  std::vector<uint32_t> count;   // per output sample
  std::vector<uint32_t> offset;  // into weights, per output sample
  std::vector<int32_t> weights;
};

// The tent kernel of radius 1, widened by the reduction factor when shrinking: output sample
// o is centred at (o + 0.5) * in / out in source coordinates.
Taps triangle_taps(uint32_t in, uint32_t out) {
  Taps taps;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.offset.resize(out);
  const double ratio = static_cast<double>(in) / out;
  const double widen = std::max(1.0, ratio);
  std::vector<double> w;
  for (uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * ratio;
    const int64_t left = std::clamp<int64_t>(static_cast<int64_t>(std::floor(centre - widen)), 0,
                                             int64_t{in} - 1);
    const int64_t right = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(centre + widen)),
                                              left + 1, int64_t{in});
    w.clear();
    double sum = 0;
    for (int64_t i = left; i < right; ++i) {
      const double x = std::fabs((static_cast<double>(i) - (centre - 0.5)) / widen);
      const double weight = x < 1.0 ? 1.0 - x : 0.0;
      w.push_back(weight);
      sum += weight;
    }
    // Trim the zero weights at both ends; no weight at all reads the nearest sample.
    size_t lo = 0, hi = w.size();
    while (lo < hi && w[lo] == 0.0) ++lo;
    while (hi > lo && w[hi - 1] == 0.0) --hi;
    taps.offset[o] = static_cast<uint32_t>(taps.weights.size());
    if (lo == hi || sum <= 0.0) {
      taps.first[o] = static_cast<uint32_t>(
          std::clamp<int64_t>(static_cast<int64_t>(centre), 0, int64_t{in} - 1));
      taps.count[o] = 1;
      taps.weights.push_back(1 << kWeightBits);
      continue;
    }
    taps.first[o] = static_cast<uint32_t>(left + static_cast<int64_t>(lo));
    taps.count[o] = static_cast<uint32_t>(hi - lo);
    int32_t total = 0;
    size_t largest = taps.weights.size();
    for (size_t k = lo; k < hi; ++k) {
      const auto fixed = static_cast<int32_t>(std::lround(w[k] / sum * (1 << kWeightBits)));
      if (largest == taps.weights.size() || fixed > taps.weights[largest]) {
        largest = taps.weights.size();
      }
      taps.weights.push_back(fixed);
      total += fixed;
    }
    taps.weights[largest] += (1 << kWeightBits) - total;
  }
  return taps;
}

uint8_t over_black(uint32_t value, uint32_t alpha) {
  return static_cast<uint8_t>((value * alpha + 127) / 255);
}

// Composites every pixel over black in place: each colour v becomes (v * a + 127) / 255, alpha
// 255.
void composite_over_black(std::span<uint8_t> rgba, size_t pixels) {
  pixel::for_pixel_blocks(pixels, [&](size_t first, size_t last) {
    uint8_t* p = rgba.data() + first * 4;
    for (size_t i = first; i < last; ++i, p += 4) {
      const uint32_t a = p[3];
      if (a == 255) continue;
      p[0] = over_black(p[0], a);
      p[1] = over_black(p[1], a);
      p[2] = over_black(p[2], a);
      p[3] = 255;
    }
  });
}

// Clears what lies outside the fitted rectangle at (x0, y0): the rows above and below it and
// the bars left and right of it.
void clear_bars(CameraImage& out, uint32_t x0, uint32_t y0, CameraFit fit) {
  constexpr size_t row = size_t{kCameraWidth} * 3;
  uint8_t* image = out.data();
  std::memset(image, 0, size_t{y0} * row);
  const size_t below = size_t{y0} + fit.height;
  std::memset(image + below * row, 0, (kCameraHeight - below) * row);
  const size_t left = size_t{x0} * 3;
  const size_t right = (size_t{kCameraWidth} - x0 - fit.width) * 3;
  if (left == 0 && right == 0) return;
  for (size_t y = y0; y < below; ++y) {
    std::memset(image + y * row, 0, left);
    std::memset(image + (y + 1) * row - right, 0, right);
  }
}

size_t camera_offset(uint32_t x0, uint32_t y0, uint32_t x, uint32_t y) {
  return ((size_t{y0} + y) * kCameraWidth + x0 + x) * 3;
}

// A frame that needs no scaling: composited over black straight into BGR order at its place.
void pack_unscaled(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                   CameraImage& out) {
  const uint32_t x0 = (kCameraWidth - width) / 2;
  const uint32_t y0 = (kCameraHeight - height) / 2;
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, height, 16),
                    [&](const tbb::blocked_range<uint32_t>& rows) {
    for (uint32_t y = rows.begin(); y != rows.end(); ++y) {
      const uint8_t* p = rgba.data() + size_t{y} * width * 4;
      uint8_t* q = out.data() + camera_offset(x0, y0, 0, y);
      for (uint32_t x = 0; x < width; ++x, p += 4, q += 3) {
        const uint32_t a = p[3];
        if (a == 255) {
          q[0] = p[2];
          q[1] = p[1];
          q[2] = p[0];
          continue;
        }
        q[0] = over_black(p[2], a);
        q[1] = over_black(p[1], a);
        q[2] = over_black(p[0], a);
      }
    }
  });
}

// An opaque frame of another size than the target: resized (vertical pass, then horizontal,
// one output row at a time) and written centred in BGR order.
void resize_into_camera(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                        CameraFit fit, CameraImage& out) {
  const Taps vertical = triangle_taps(height, fit.height);
  const Taps horizontal = triangle_taps(width, fit.width);
  const uint32_t x0 = (kCameraWidth - fit.width) / 2;
  const uint32_t y0 = (kCameraHeight - fit.height) / 2;
  const size_t row_values = size_t{width} * 4;
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, fit.height, 8),
                    [&](const tbb::blocked_range<uint32_t>& rows) {
    std::vector<int32_t> acc(row_values);
    std::vector<uint16_t> mid(row_values);
    for (uint32_t y = rows.begin(); y != rows.end(); ++y) {
      std::fill(acc.begin(), acc.end(), 0);
      const int32_t* w = &vertical.weights[vertical.offset[y]];
      for (uint32_t k = 0; k < vertical.count[y]; ++k) {
        const uint8_t* src = rgba.data() + (size_t{vertical.first[y]} + k) * row_values;
        const int32_t weight = w[k];
        int32_t* a = acc.data();
        for (size_t i = 0; i < row_values; ++i) a[i] += weight * src[i];
      }
      for (size_t i = 0; i < row_values; ++i) {
        mid[i] = static_cast<uint16_t>((acc[i] + (1 << (kMidShift - 1))) >> kMidShift);
      }
      uint8_t* q = out.data() + camera_offset(x0, y0, 0, y);
      for (uint32_t x = 0; x < fit.width; ++x, q += 3) {
        const int32_t* hw = &horizontal.weights[horizontal.offset[x]];
        const uint16_t* m = mid.data() + size_t{horizontal.first[x]} * 4;
        int32_t r = 0, g = 0, b = 0;
        for (uint32_t k = 0; k < horizontal.count[x]; ++k, m += 4) {
          r += hw[k] * m[0];
          g += hw[k] * m[1];
          b += hw[k] * m[2];
        }
        constexpr int32_t half = 1 << (kOutShift - 1);
        q[0] = static_cast<uint8_t>(std::min((b + half) >> kOutShift, 255));
        q[1] = static_cast<uint8_t>(std::min((g + half) >> kOutShift, 255));
        q[2] = static_cast<uint8_t>(std::min((r + half) >> kOutShift, 255));
      }
    }
  });
}

// The resident frame's bytes through one staging buffer of exactly their size.
std::expected<std::vector<uint8_t>, std::string> read_back_resident(
    const output_presenter::ResidentFrame& resident, uint32_t width, uint32_t height) {
  const uint64_t pixels = uint64_t{width} * height;
  // A size whose byte count does not fit in 64 bits is no frame either.
  const uint64_t n = pixels > UINT64_MAX / 4 ? 0 : pixels * 4;
  if (n == 0 || n > resident.buffer.size() ||
      (resident.usage & gpu::wgpu::BufferUsage::CopySrc) == 0) {
    return Failure(std::string(kInvalidResidentFrameText));
  }
  auto context = gpu::shared_gpu_context();
  if (!context) return Failure(context.error());
  const gpu::GpuContext& gpu_context = **context;
  gpu::BufferHandle staging = gpu::make_gpu_buffer(
      gpu_context, n, gpu::wgpu::BufferUsage::MapRead | gpu::wgpu::BufferUsage::CopyDst,
      kReadbackLabel);
  {
    gpu::CommandEncoderHandle encoder = gpu::make_encoder(gpu_context, kReadbackLabel);
    gpu::wgpu::api().CommandEncoderCopyBufferToBuffer(encoder.get(), resident.buffer.get(), 0,
                                                staging.get(), 0, n);
    gpu::submit_encoder(gpu_context, std::move(encoder));
  }
  return gpu::read_back_gpu_buffer(gpu_context, staging.get(), n, kReadbackName);
}

}  // namespace

CameraFit fit_camera_frame(uint32_t width, uint32_t height) {
  const double s = std::min(static_cast<double>(kCameraWidth) / width,
                            static_cast<double>(kCameraHeight) / height);
  auto side = [s](uint32_t length, uint32_t limit) {
    const double scaled = std::round(length * s);  // halves away from zero
    if (scaled < 1.0) return uint32_t{1};
    if (scaled > limit) return limit;
    return static_cast<uint32_t>(scaled);
  };
  return {side(width, kCameraWidth), side(height, kCameraHeight)};
}

std::expected<CameraImage, std::string> convert_camera_frame(
    CameraFrame frame, const image::SdrColorTransform* p3_to_srgb) {
  std::vector<uint8_t> bytes;
  if (auto* resident = std::get_if<std::shared_ptr<const output_presenter::ResidentFrame>>(
          &frame.payload)) {
    if (!*resident) return Failure(std::string(kInvalidResidentFrameText));
    auto read = read_back_resident(**resident, frame.width, frame.height);
    if (!read) return Failure(std::move(read.error()));
    bytes = std::move(*read);
  } else {
    bytes = std::move(std::get<std::vector<uint8_t>>(frame.payload));
  }

  if (frame.color_space == kColorSpaceDisplayP3) {
    if (!p3_to_srgb) return Failure(std::string(kColorConversionText));
    image::apply_color_transform_parallel(*p3_to_srgb, bytes);
  }
  if (frame.width == 0 || frame.height == 0) return Failure(std::string(kDimensionsText));
  const uint64_t pixels = uint64_t{frame.width} * frame.height;  // < 2^64 for u32 sides
  if (pixels > (UINT64_MAX / 4) || pixels * 4 > bytes.size()) {
    return Failure(std::string(kFrameLengthText));
  }

  const CameraFit fit = fit_camera_frame(frame.width, frame.height);
  CameraImage out(kCameraImageBytes);
  clear_bars(out, (kCameraWidth - fit.width) / 2, (kCameraHeight - fit.height) / 2, fit);
  if (fit.width == frame.width && fit.height == frame.height) {
    pack_unscaled(bytes, frame.width, frame.height, out);
    return out;
  }
  composite_over_black(bytes, static_cast<size_t>(pixels));
  resize_into_camera(bytes, frame.width, frame.height, fit, out);
  return out;
}

}  // namespace quorvane::virtual_camera
