#pragma once
// Colour management of the editor's two SDR colour spaces, sRGB and Display P3.
//
// Each space owns one fixed ICC v4.4 display profile whose bytes never vary (built by our
// own writer on first use, shared read-only afterwards); exports embed it, image loading
// compares embedded profiles against it, and every conversion between the two spaces runs
// through these two profiles on lcms2. Pixels are straight-alpha RGBA8; every conversion
// changes red, green and blue and copies alpha unchanged.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::image {

// The colour-space tag of frames, the canvas and the source image. Byte forms: 0 sRGB,
// any other value Display P3.
enum class ColorSpace : uint8_t { Srgb = 0, DisplayP3 = 1 };

constexpr ColorSpace color_space_from_byte(uint8_t b) {
  return b == 0 ? ColorSpace::Srgb : ColorSpace::DisplayP3;
}
constexpr uint8_t color_space_byte(ColorSpace c) {
  return c == ColorSpace::Srgb ? 0 : 1;
}
// "srgb" or "display-p3".
std::string_view color_space_name(ColorSpace c);

// Builds and serialises the fixed profile of a colour space (the cells' initialiser).
std::vector<uint8_t> fixed_sdr_icc_profile(uint8_t color_space);
// The once-built, shared bytes of the fixed profile.
std::span<const uint8_t> fixed_sdr_icc_profile_bytes(uint8_t color_space);

// A parsed lcms2 profile owned by the caller.
struct IccProfileDeleter {
  void operator()(void* profile) const;
};
using IccProfile = std::unique_ptr<void, IccProfileDeleter>;
IccProfile parse_fixed_sdr_icc_profile(uint8_t color_space);

// Converts `pixels` in place between the two spaces, on the calling thread.
// Errors: "Colour conversion requires whole RGBA pixels", "Cannot construct SDR colour transform".
std::expected<void, std::string> convert_rgba_between_color_spaces(std::span<uint8_t> pixels,
                                                                   uint8_t source, uint8_t target);

// A prepared RGBA8 transform (alpha copied) that may be applied from several threads at once.
class SdrColorTransform {
public:
  explicit SdrColorTransform(void* handle) : handle_(handle) {}
  ~SdrColorTransform();
  SdrColorTransform(const SdrColorTransform&) = delete;
  SdrColorTransform& operator=(const SdrColorTransform&) = delete;
  // Transforms whole pixels of `pixels` in place.
  void apply(std::span<uint8_t> pixels) const;

private:
  void* handle_;
};

// Display P3 -> sRGB; absent when the engine cannot build it.
std::unique_ptr<SdrColorTransform> sdr_color_transform();
void convert_display_p3_to_srgb_in_place(std::span<uint8_t> pixels);

// Applies a prepared transform to a frame in place in chunks of 262144 bytes on the
// data-parallel pool (a single chunk runs on the calling thread).
inline constexpr size_t kColorChunkBytes = 262144;
void apply_color_transform_parallel(const SdrColorTransform& transform, std::span<uint8_t> pixels);

// sRGB -> Display P3 for all 16777216 colours, 3 bytes an entry indexed by R*65536+G*256+B;
// built on first use; null when the transform cannot be created.
const std::vector<uint8_t>* srgb_to_display_p3_table();
// Replaces each pixel's red, green and blue by its table entry, chunked on the pool. A buffer
// that is not whole pixels is left unchanged.
void convert_rgba_color_space(std::span<const uint8_t> table, std::span<uint8_t> pixels);

}  // namespace quorvane::image
