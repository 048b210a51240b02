// The compression effect ("data_corruption" / "compression", CPU only): the artefacts of
// lossy JPEG. The frame goes through a JPEG encoder and decoder once, several times, with the
// block grid shifted against the picture, after averaging it into coarse blocks, or as three
// planes (luma at one quality, the two chroma planes at another). Seven named presets fix
// every setting. Frames longer than 4096 pixels on a side are worked on scaled down (triangle
// filter) and scaled back. Alpha comes back unchanged from every colour pass.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/glitch/glitch_parameters.h"

namespace quorvane::effects {

enum class CompressionMode : uint8_t { jpeg, repeat, block_jitter, chroma_shift, block_size };

struct CompressionSettings {
  CompressionMode mode = CompressionMode::jpeg;
  uint8_t quality = 70;         // 1..100
  uint8_t chroma_quality = 50;  // 1..100
  uint32_t iterations = 1;      // 1..20
  uint32_t jitter = 0;          // 0..7
  uint32_t block = 8;           // 4..64
};

// A preset name (exact) replaces the record's settings; otherwise the record's, limited.
CompressionSettings resolve_compression(const CompressionArtifactParameters& p);

using CompressionBytes = std::vector<uint8_t>;

// One colour pass: RGB through the JPEG codec at `quality`, the source's alpha put back.
std::expected<CompressionBytes, std::string> jpeg_roundtrip_color(std::span<const uint8_t> rgba,
                                                                  uint32_t width, uint32_t height,
                                                                  uint8_t quality);
// One pass of a one-byte-a-pixel plane as a greyscale JPEG.
std::expected<CompressionBytes, std::string> jpeg_roundtrip_grayscale(
    std::span<const uint8_t> plane, uint32_t width, uint32_t height, uint8_t quality);

// Every pixel of each block x block tile (clipped at the right and bottom) takes the
// truncated mean of each channel over its tile.
CompressionBytes average_blocks(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                uint32_t block);

// Separable triangle-filter resampling of all four channels (every size at least 1).
CompressionBytes triangle_resize(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                 uint32_t out_width, uint32_t out_height);

// The settings' mode on a frame of the working size.
std::expected<CompressionBytes, std::string> compression_presets(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const CompressionArtifactParameters& p);

// The effect: an empty frame gives empty bytes; a wrong length fails with "Compression input
// size mismatch: ..."; a render cancelled before the start returns a copy.
std::expected<CompressionBytes, std::string> apply_compression(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const CompressionArtifactParameters& p);

}  // namespace quorvane::effects
