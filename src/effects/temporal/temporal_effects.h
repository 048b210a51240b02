// The ten temporal effects that run on both paths. Six mix the current frame with the
// previous frame of their site (difference, feedback warp, RGB delay, pixel smear,
// freeze/holdout, slit scan); four combine it with up to 16 earlier frames, newest first
// (long exposure, frame echo, time shear, phosphor persistence).
//
// Each effect packs its record into the block of its GPU program (`TemporalParams` or
// `TemporalHistoryParams`), runs the program when a GPU is there and otherwise the CPU
// kernel of the same block; the kernels read only the block, so both paths compute the
// same rules. Without a usable previous frame or history the input comes back unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/temporal/temporal_parameters.h"
#include "gpu/temporal/temporal_pass.h"

namespace quorvane::effects {

using gpu::TemporalHistoryParams;
using gpu::TemporalParams;

inline constexpr uint32_t kTemporalDifferenceMode = 0;
inline constexpr uint32_t kTemporalFeedbackWarpMode = 1;
inline constexpr uint32_t kTemporalRgbDelayMode = 2;
inline constexpr uint32_t kTemporalPixelSmearMode = 3;
inline constexpr uint32_t kTemporalFreezeHoldoutMode = 4;
inline constexpr uint32_t kTemporalSlitScanMode = 5;

inline constexpr uint32_t kLongExposureMode = 0;
inline constexpr uint32_t kFrameEchoMode = 1;
inline constexpr uint32_t kTimeShearMode = 2;
inline constexpr uint32_t kPhosphorPersistenceMode = 3;

// Block packers: (record, width, height).
TemporalParams temporal_difference_params(const TemporalDifferenceParameters& p, uint32_t w,
                                          uint32_t h);
TemporalParams temporal_feedback_warp_params(const TemporalFeedbackWarpParameters& p, uint32_t w,
                                             uint32_t h);
TemporalParams temporal_rgb_delay_params(const TemporalRgbDelayParameters& p, uint32_t w,
                                         uint32_t h);
TemporalParams temporal_pixel_smear_params(const TemporalPixelSmearParameters& p, uint32_t w,
                                           uint32_t h);
TemporalParams temporal_freeze_holdout_params(const TemporalFreezeHoldoutParameters& p, uint32_t w,
                                              uint32_t h);
TemporalParams temporal_slit_scan_params(const TemporalSlitScanParameters& p, uint32_t w,
                                         uint32_t h);

// History packers: (record, width, height, frames available); `history_count` is
// min(available, requested) and the ring fields stay 0.
TemporalHistoryParams temporal_long_exposure_params(const TemporalLongExposureParameters& p,
                                                    uint32_t w, uint32_t h, uint32_t available);
TemporalHistoryParams temporal_frame_echo_params(const TemporalFrameEchoParameters& p, uint32_t w,
                                                 uint32_t h, uint32_t available);
TemporalHistoryParams temporal_time_shear_params(const TemporalTimeShearParameters& p, uint32_t w,
                                                 uint32_t h, uint32_t available);
TemporalHistoryParams temporal_phosphor_persistence_params(
    const TemporalPhosphorPersistenceParameters& p, uint32_t w, uint32_t h, uint32_t available);

// The CPU kernels of the two programs (frames of the block's size).
std::vector<uint8_t> temporal_effects_cpu(const TemporalParams& block,
                                          std::span<const uint8_t> current,
                                          std::span<const uint8_t> previous);
std::vector<uint8_t> temporal_history_effects_cpu(const TemporalHistoryParams& block,
                                                  std::span<const uint8_t> current,
                                                  std::span<const std::span<const uint8_t>> history);

// The GPU passes on CPU bytes; nothing without a GPU context or its programs (or a frame
// beyond the device's largest storage binding), so that the caller runs the CPU kernel.
std::optional<std::vector<uint8_t>> encode_temporal_effects_pass(const TemporalParams& block,
                                                                 std::span<const uint8_t> current,
                                                                 std::span<const uint8_t> previous);
// Nothing also when the block's `history_count` is 0; packs the first
// min(history_count, frames, 16) frames with `pack_temporal_history`.
std::optional<std::vector<uint8_t>> encode_temporal_history_effects_pass(
    const TemporalHistoryParams& block, std::span<const uint8_t> current,
    std::span<const std::span<const uint8_t>> history);

// The first 16 entries of `history` whose size is width x height and whose byte length is
// `expected`, in their order; the others are skipped.
std::vector<std::span<const uint8_t>> select_history_frames(std::span<const CpuFrame> history,
                                                            uint32_t width, uint32_t height,
                                                            uint64_t expected);

using TemporalResult = std::expected<std::vector<uint8_t>, std::string>;

// The effect paths: a size message on a wrong length, else the frame.
TemporalResult apply_temporal_difference(std::span<const uint8_t> pixels, uint32_t w, uint32_t h,
                                         const TemporalDifferenceParameters& p,
                                         const CpuFrame* previous);
TemporalResult apply_temporal_feedback_warp(std::span<const uint8_t> pixels, uint32_t w,
                                            uint32_t h, const TemporalFeedbackWarpParameters& p,
                                            const CpuFrame* previous);
TemporalResult apply_temporal_rgb_delay(std::span<const uint8_t> pixels, uint32_t w, uint32_t h,
                                        const TemporalRgbDelayParameters& p,
                                        const CpuFrame* previous);
TemporalResult apply_temporal_pixel_smear(std::span<const uint8_t> pixels, uint32_t w, uint32_t h,
                                          const TemporalPixelSmearParameters& p,
                                          const CpuFrame* previous);
TemporalResult apply_temporal_freeze_holdout(std::span<const uint8_t> pixels, uint32_t w,
                                             uint32_t h, const TemporalFreezeHoldoutParameters& p,
                                             const CpuFrame* previous);
TemporalResult apply_temporal_slit_scan(std::span<const uint8_t> pixels, uint32_t w, uint32_t h,
                                        const TemporalSlitScanParameters& p,
                                        const CpuFrame* previous);

TemporalResult apply_temporal_long_exposure(std::span<const uint8_t> pixels, uint32_t w,
                                            uint32_t h, const TemporalLongExposureParameters& p,
                                            std::span<const CpuFrame> history);
TemporalResult apply_temporal_frame_echo(std::span<const uint8_t> pixels, uint32_t w, uint32_t h,
                                         const TemporalFrameEchoParameters& p,
                                         std::span<const CpuFrame> history);
TemporalResult apply_temporal_time_shear(std::span<const uint8_t> pixels, uint32_t w, uint32_t h,
                                         const TemporalTimeShearParameters& p,
                                         std::span<const CpuFrame> history);
TemporalResult apply_temporal_phosphor_persistence(std::span<const uint8_t> pixels, uint32_t w,
                                                   uint32_t h,
                                                   const TemporalPhosphorPersistenceParameters& p,
                                                   std::span<const CpuFrame> history);

}  // namespace quorvane::effects
