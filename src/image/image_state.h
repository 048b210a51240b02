#pragma once
// The editor's current source image: the canvas every render starts from.
//
// `ImageStateManager` holds an optional `SourceImage` behind one mutex and a generation
// counter. Writers replace the whole image (blank canvas, file load, canvas resize), change
// its background or clear it; readers copy single facts or the pixels. Every replacement
// takes the next generation while holding the lock, so stored generations only grow and a
// later store always carries a larger number than the one it replaced.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/poisonable.h"
#include "image/color_management.h"

namespace quorvane::image {

inline constexpr uint32_t kMaxImageEdge = 16384;
inline constexpr uint64_t kMaxImagePixels = 67108864;

// "{label} dimensions must be positive" / "... exceed maximum edge of 16384 px" /
// "... exceed maximum area of 67108864 pixels", tested in that order.
std::expected<void, std::string> validate_image_dimensions(uint32_t width, uint32_t height,
                                                           std::string_view label);

// Straight-alpha RGBA8 pixels, rows top to bottom without padding.
struct RgbaFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  // Refuses a vector shorter than width * height * 4 bytes (longer ones are cut).
  static std::optional<RgbaFrame> from_bytes(uint32_t width, uint32_t height,
                                             std::vector<uint8_t> bytes);
};

using RgbaColor = std::array<uint8_t, 4>;

struct SourceImage {
  RgbaFrame image;
  uint64_t generation = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  ColorSpace color_space = ColorSpace::DisplayP3;
  std::optional<RgbaColor> background;
};

// Pixels at a scale with the size of the source image they came from.
struct ScaledSource {
  uint32_t width = 0;   // of the source image
  uint32_t height = 0;  // of the source image
  std::vector<uint8_t> pixels;
};

class ImageStateManager {
public:
  ImageStateManager();

  std::expected<std::pair<uint32_t, uint32_t>, std::string> set_blank_canvas(
      uint32_t width, uint32_t height, ColorSpace color_space, std::optional<RgbaColor> fill);
  // Decodes a regular file (content decides the format, the extension is the fallback),
  // converts it to Display P3 and stores it with no background. A failure changes nothing.
  std::expected<std::pair<uint32_t, uint32_t>, std::string> load_file(
      const std::filesystem::path& path);
  std::expected<std::pair<uint32_t, uint32_t>, std::string> resize_canvas(
      uint32_t width, uint32_t height, std::string_view anchor, std::string_view fill_mode,
      std::optional<RgbaColor> fill);
  std::expected<void, std::string> set_background(std::optional<RgbaColor> color);
  void clear();

  std::optional<std::pair<uint32_t, uint32_t>> dimensions() const;
  std::expected<RgbaFrame, std::string> clone_pixels() const;
  std::optional<ColorSpace> color_space() const;
  std::expected<std::vector<uint8_t>, std::string> scaled_pixels(float factor) const;
  uint64_t generation() const;
  std::optional<RgbaColor> background() const;

  // Pixels and colour tag (and every other field) of one stored image, copied under one lock.
  std::expected<SourceImage, std::string> snapshot() const;
  // The source size and its pixels at `factor`, taken under one lock.
  std::expected<ScaledSource, std::string> scaled_snapshot(float factor) const;

  // Stores a decoded frame as the new source image (Display P3, no background).
  std::pair<uint32_t, uint32_t> store_loaded(RgbaFrame frame);

  // What a replacement of the pixels must keep: the stored image's fields without its pixels,
  // copied under one lock; none when no image is stored.
  struct CanvasFacts {
    uint64_t generation = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    ColorSpace color_space = ColorSpace::DisplayP3;
    std::optional<RgbaColor> background;
  };
  std::expected<std::optional<CanvasFacts>, std::string> canvas_facts() const;
  // Takes the stored image out, leaving none.
  std::expected<std::optional<SourceImage>, std::string> take();
  // Under one lock: when an image is stored and its generation is still `generation`, its
  // frame becomes `frame` (of the stored width and height) with the next generation, and
  // true is answered; otherwise nothing changes and false is answered.
  std::expected<bool, std::string> replace_frame_if_generation(uint64_t generation,
                                                               RgbaFrame frame);

private:
  using Slot = base::Poisonable<std::optional<SourceImage>>;
  std::expected<Slot::Guard, std::string> lock() const;
  uint64_t next_generation() { return counter_.fetch_add(1) + 1; }

  std::shared_ptr<Slot> image_;
  std::atomic<uint64_t> counter_{0};
};

inline constexpr std::string_view kImageStatePoisoned = "ImageStateManager poisoned";

// Resamples RGBA8 pixels: nearest neighbour when shrinking, triangle filter otherwise.
std::vector<uint8_t> resize_rgba(const std::vector<uint8_t>& pixels, uint32_t width,
                                 uint32_t height, uint32_t new_width, uint32_t new_height,
                                 bool nearest);

}  // namespace quorvane::image
