#pragma once

// One frame offered to the virtual camera and its conversion into the camera's fixed output
// image: 1920 x 1080 pixels, BGR24, rows top to bottom. Any frame size is accepted: the frame
// is composited over black, scaled to fit with its aspect ratio kept (triangle filter,
// vertical pass then horizontal) and centred between black bars. Frames still on the GPU are
// read back first and Display P3 frames are converted to sRGB, since the camera's consumers
// expect sRGB.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <memory>
#include <utility>
#include <vector>

#include "image/color_management.h"
#include "output_presenter/present_job.h"

namespace quorvane::virtual_camera {

inline constexpr uint32_t kCameraWidth = 1920;
inline constexpr uint32_t kCameraHeight = 1080;
inline constexpr size_t kCameraImageBytes = size_t{kCameraWidth} * kCameraHeight * 3;  // 6,220,800

inline constexpr uint8_t kColorSpaceSrgb = 0;
inline constexpr uint8_t kColorSpaceDisplayP3 = 1;

inline constexpr std::string_view kInvalidResidentFrameText = "Invalid resident camera frame";
inline constexpr std::string_view kColorConversionText =
    "Could not prepare camera color conversion";
inline constexpr std::string_view kDimensionsText = "Camera frame dimensions must be positive";
inline constexpr std::string_view kFrameLengthText = "Invalid camera frame length";

// The labels of the resident frame's readback: the staging buffer and the command encoder,
// and the name its error texts use.
inline constexpr std::string_view kReadbackLabel = "quorvane.camera.readback";
inline constexpr std::string_view kReadbackName = "camera output";

// RGBA8 bytes (4 a pixel, rows top to bottom, no padding) or a shared GPU buffer holding them
// in the same layout.
using CameraFramePayload = output_presenter::PresentPayload;

struct CameraFrame {
  CameraFramePayload payload;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t color_space = kColorSpaceSrgb;  // 0 sRGB, 1 Display P3
};

// Leaves the bytes of a vector sized without a value uninitialised: the conversion writes every
// byte of its image itself (bars included), so the image is not cleared first.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
};

using CameraImage = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// The camera image of `frame`, or an error text. Takes the frame's bytes and works on them in
// place. `p3_to_srgb` is the Display P3 -> sRGB transform, or null when it could not be built
// (a Display P3 frame then fails).
std::expected<CameraImage, std::string> convert_camera_frame(
    CameraFrame frame, const image::SdrColorTransform* p3_to_srgb);

// The size a width x height frame is scaled to inside 1920 x 1080 (halves rounded away from
// zero, each side at least 1).
struct CameraFit {
  uint32_t width = 0;
  uint32_t height = 0;
};
CameraFit fit_camera_frame(uint32_t width, uint32_t height);

}  // namespace quorvane::virtual_camera
