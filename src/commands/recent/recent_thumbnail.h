#pragma once
// Thumbnails of the recent-files list: the image decoded, resampled so that its longer side
// is 200 pixels (smaller images are enlarged), alpha dropped (not composited), encoded as a
// JPEG of quality 75 and written as a "data:image/jpeg;base64," URL.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::commands::recent {

inline constexpr uint32_t kThumbnailLongSide = 200;
inline constexpr int kThumbnailQuality = 75;

// The thumbnail size of a w x h image: with the scale r = min(200 / w, floor(h * 200 / w) / h)
// when w > h, else min(200 / h, floor(w * 200 / h) / w), each side w * r and h * r rounded to
// the nearest integer (halves away from zero), at least 1. A floor below 1 counts as 1, so a
// 5000 x 1 image gets 200 x 1, not 1 x 1.
std::pair<uint32_t, uint32_t> recent_thumbnail_size(uint32_t width, uint32_t height);

// Baseline JPEG of RGBA8 pixels with the alpha channel discarded. The error is the
// encoder's text.
std::expected<std::vector<uint8_t>, std::string> encode_rgb_jpeg(std::span<const uint8_t> rgba,
                                                                 uint32_t width, uint32_t height,
                                                                 int quality);

// `make_recent_thumbnail`: "Failed to open image: {}" when the file does not decode,
// "Failed to encode JPEG: {}" when the encoder fails.
std::expected<std::string, std::string> make_recent_thumbnail(const std::filesystem::path& path);

}  // namespace quorvane::commands::recent
