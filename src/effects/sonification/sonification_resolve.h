// The sonification parameters resolved for one concrete stream: pixel and percent distances
// turned into milliseconds and hertz (a pixel is `samples per pixel` samples at 44100 per
// second), the scan phase into a sample offset; then the FFmpeg filter text of the CPU path
// and the 64-byte block of the GPU filter rack, both built from the resolved record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "effects/sonification/sonification_parameters.h"
#include "gpu/sonification/sonification_blocks.h"

namespace quorvane::effects::sonification {

inline constexpr float kSampleRate = 44100.0f;

struct ResolvedSonificationParameters {
  std::string effectType;
  std::optional<std::string> shape;
  float phaseFraction = 0;
  float phaseOffset = 0;
  std::optional<float> inGain, outGain, delay, decay, gain, depth, regen, width, speed, freq;
  std::optional<float> levelIn, levelOut, amount, tempo, attack, softKnee, threshold, ratio,
      makeup;
  std::optional<float> frequency, bits, mix;
  bool alphaSplit = false;
};

// True exactly for the fourteen audio effect names.
bool is_ffmpeg_audio_effect(std::string_view name);

// `scanDirection` (none, or not finite: 0) reduced into [0, 360).
float scan_angle(const SonificationParameters& p);

ResolvedSonificationParameters resolve_sonification_parameters(const SonificationParameters& p,
                                                               uint32_t width, uint32_t height,
                                                               float samples_per_pixel,
                                                               bool alpha_split,
                                                               uint32_t scan_width);

// The one FFmpeg audio filter of the effect type, with its options; "Unknown FFmpeg effect
// type: <name>" for a name outside the fourteen.
std::expected<std::string, std::string> ffmpeg_audio_filter_for_effect(
    const ResolvedSonificationParameters& r);

// Words 0..12 of the block (13..15 zero).
std::expected<gpu::SonificationGpuParams, std::string> build_sonification_gpu_params(
    const ResolvedSonificationParameters& r, uint64_t sample_count);

// The whole block for a frame: scan geometry, stream layout, resolved values.
std::expected<gpu::SonificationGpuParams, std::string> prepare_sonification_gpu_params(
    const SonificationParameters& p, uint32_t width, uint32_t height);

}  // namespace quorvane::effects::sonification
