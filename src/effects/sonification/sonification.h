// The sonification effect: a frame's bytes as an audio signal through one of fourteen audio
// effects, written back as pixels. With a GPU context the whole frame goes to the GPU scan
// and filter rack and that outcome is final; without one the pixels are ordered along the
// scan direction, cut into one or three signals and pushed through FFmpeg (the warm pool,
// or a process of their own when no pool is given).
//
// Signal: one channel of 32-bit little-endian floats at 44100 Hz; byte b is b / 127.5 - 1,
// sample s becomes round((s + 1) x 127.5) half away from zero, clamped to 0..255, NaN 0.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/sonification/ffmpeg_pool.h"
#include "effects/sonification/sonification_parameters.h"
#include "effects/sonification/sonification_resolve.h"

namespace quorvane::effects::sonification {

using Bytes = std::vector<uint8_t>;

struct SampleStream {
  Bytes samples;               // 4 bytes a sample
  std::optional<Bytes> alpha;  // the alpha plane set aside
};

SampleStream bytes_to_samples(std::span<const uint8_t> bytes, bool alpha_split);
Bytes samples_to_bytes(std::span<const uint8_t> samples, size_t target_length,
                       const std::optional<Bytes>& alpha);

struct RotatedPlane {
  Bytes rgba;
  Bytes mask;  // 1 where a source pixel landed
};

// The source turned by `angle` radians onto a dst_w x dst_h grid around both centres, by
// bilinear resampling; uncovered pixels stay transparent black with mask 0.
RotatedPlane rotate_scan_plane(std::span<const uint8_t> src, int32_t src_w, int32_t src_h,
                               int32_t dst_w, int32_t dst_h, float angle);

// One or three streams of `bytes` through the chain; the result fits the input's length.
std::expected<Bytes, std::string> sonify_image(
    std::span<const uint8_t> bytes, const ResolvedSonificationParameters& r,
    std::optional<std::filesystem::path> ffmpeg, FfmpegPool* pool);

std::expected<Bytes, std::string> process_sonification_channels(
    std::span<const uint8_t> bytes, const SonificationParameters& p, uint32_t width,
    uint32_t height, int32_t scan_width, bool per_channel,
    const std::optional<std::filesystem::path>& ffmpeg, FfmpegPool* pool);

// The CPU path whatever the machine (no GPU context is asked for).
std::expected<Bytes, std::string> apply_sonification_on_cpu(
    std::span<const uint8_t> pixels, int32_t width, int32_t height,
    const SonificationParameters& p, std::optional<std::filesystem::path> ffmpeg,
    FfmpegPool* pool);

std::expected<Bytes, std::string> apply_sonification_effect(
    std::span<const uint8_t> pixels, int32_t width, int32_t height,
    const SonificationParameters& p, std::optional<std::filesystem::path> ffmpeg,
    FfmpegPool* pool);

}  // namespace quorvane::effects::sonification
