// The glitch and data-corruption effects on CPU-visible frames, and their dispatch arms.
//
// Every apply function follows the module frame (effects/runtime/module_frame.h): size check
// with the effect's label, an empty frame for a zero width or height, resolution
// (glitch_resolve.h), then the GPU pass and the CPU kernel (glitch_kernels.h) when the GPU
// pass fails; the GPU error is dropped. 16-bit grid has no CPU kernel and fails with
// "16-bit Grid requires a GPU adapter: " and the GPU error. Data mosh runs its steps on the
// CPU, asking for cancellation before the field build and before every step.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/glitch/glitch_parameters.h"

namespace quorvane::effects {

using GlitchResult = std::expected<std::vector<uint8_t>, std::string>;

GlitchResult apply_bit_crush(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                             const BitCrushParameters& p);
GlitchResult apply_bit_plane(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                             const BitPlaneParameters& p);
GlitchResult run_posterize_glitch(std::span<const uint8_t> pixels, uint32_t width,
                                  uint32_t height, const PosterizeGlitchParameters& p);
GlitchResult run_hsv_desync(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                            const HsvDesyncParameters& p);
GlitchResult apply_byte_stride(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                               const ByteStrideParameters& p);
GlitchResult apply_chroma_crush(std::span<const uint8_t> pixels, uint32_t width,
                                uint32_t height, const ChromaCrushParameters& p);
GlitchResult apply_channel_swap(std::span<const uint8_t> pixels, uint32_t width,
                                uint32_t height, const ChannelSwapParameters& p);
GlitchResult apply_glitch_blocks(std::span<const uint8_t> pixels, uint32_t width,
                                 uint32_t height, const GlitchBlocksParameters& p);
GlitchResult run_broken_scan(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                             const BrokenScanParameters& p);
GlitchResult run_rgb_shift(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                           const RgbShiftParameters& p);
GlitchResult apply_dc_block_shift(std::span<const uint8_t> pixels, uint32_t width,
                                  uint32_t height, const DcBlockShiftParameters& p);
GlitchResult run_spectral_barcode(std::span<const uint8_t> pixels, uint32_t width,
                                  uint32_t height, const SpectralBarcodeParameters& p);
GlitchResult apply_data_mask(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                             const DataMaskParameters& p);
GlitchResult apply_teletext(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                            const TeletextParameters& p);
// Size message in the long form with the label "Block Sort"; "RENDER_CANCELLED:block_sort
// cancelled" before the CPU work.
GlitchResult apply_block_sort(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                              const BlockSortParameters& p);
GlitchResult run_sixteen_bit_grid(std::span<const uint8_t> pixels, uint32_t width,
                                  uint32_t height, const SixteenBitGridParameters& p);
// CPU line walk (no GPU pass); a zero width or height gives a copy of the input.
GlitchResult apply_sample_hold(std::span<const uint8_t> pixels, uint32_t width,
                               uint32_t height, const SampleHoldParameters& p);
// Size message in the long form with the label "Data Mosh".
GlitchResult apply_data_mosh(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                             const DataMoshParameters& p);

// Size message in the long form with the label "Wavelet Smear"; "RENDER_CANCELLED:wavelet_smear
// cancelled" before the CPU work.
GlitchResult apply_wavelet_smear(std::span<const uint8_t> pixels, uint32_t width,
                                 uint32_t height, const WaveletSmearParameters& p);

// GPU only: "Slit-scan: GPU dispatch failed (<error>)" and "Datamosh: GPU dispatch failed
// (<error>)" without the per-pixel program; a slit-scan that draws nothing is a copy.
GlitchResult run_slit_scan(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                           const SlitScanParameters& p);
GlitchResult run_flow_field(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                            const DatamoshParameters& p, bool flow_field);

// Size message in the long form with the label "Bloom Mosh"; cancellable before the field
// build and before every step.
GlitchResult apply_bloom_mosh(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                              const BloomMoshParameters& p);

// GPU only, through the bloom mosh passes per block: "Block Mosh: image size mismatch (a vs b)";
// a GPU failure gives "Block Mosh: GPU dispatch failed (" + the error + ")"; cancellable
// between chunks of steps.
GlitchResult run_block_mosh(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                            const BlockMoshParameters& p);

// The dispatch arms: read the kind's record (its "Invalid ... parameters: " line on failure)
// and run the apply function on the request's frame.
std::expected<CpuArmResult, std::string> run_bit_crush_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_bit_plane_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_posterize_glitch_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_hsv_desync_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_byte_stride_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_chroma_crush_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_channel_swap_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_glitch_blocks_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_broken_scan_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_rgb_shift_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_dc_block_shift_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_spectral_barcode_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_data_mask_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_sixteen_bit_grid_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_data_mosh_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_sample_hold_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_teletext_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_block_sort_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_bloom_mosh_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_block_mosh_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_slit_scan_arm(const CpuArmCall& call);
std::expected<CpuArmResult, std::string> run_wavelet_smear_arm(const CpuArmCall& call);
// The resident arms of the kinds with GPU passes (glitch_resident_arms.cpp).
ResidentResult run_sample_hold_resident_arm(const ResidentArmCall& call);
ResidentResult run_block_sort_resident_arm(const ResidentArmCall& call);
ResidentResult run_dc_block_shift_resident_arm(const ResidentArmCall& call);
ResidentResult run_wavelet_smear_resident_arm(const ResidentArmCall& call);
ResidentResult run_data_mosh_resident_arm(const ResidentArmCall& call);
ResidentResult run_bloom_mosh_resident_arm(const ResidentArmCall& call);
ResidentResult run_block_mosh_resident_arm(const ResidentArmCall& call);
// One arm for "smear" and "flow_field": the flag is true exactly for "flow_field".
std::expected<CpuArmResult, std::string> run_flow_field_arm(const CpuArmCall& call);

}  // namespace quorvane::effects
