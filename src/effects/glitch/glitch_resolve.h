// Resolution of the glitch records into the values their kernels receive, and the payload of
// the shared per-pixel GPU program for the kinds that run on it. Both paths of an effect use
// the same resolved values. Resolvers are pure and never fail; units, clamps and rounding
// follow effects/runtime/units.h, and each function notes only how it differs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects::glitch {

// The longest motion length or cell the resolvers pass on, in pixels: past every frame's
// edge, and small enough that a product with a unit vector or 0 stays a finite number.
inline constexpr float kFarLength = 1e30f;
// The farthest drift of a noise field (`flowDepth`) the resolvers pass on, in noise cells:
// from 2^24 a float holds no fraction of a cell, so farther drifts (1e39 in a project reads as
// infinity) act as this one and the noise stays a number on both paths.
inline constexpr float kFarDrift = 16777216.0f;
inline float held_drift(float depth) {
  return std::clamp(depth, -kFarDrift, kFarDrift);
}

using runtime::PerPixelParams;

// Kernel ids of the shared per-pixel program.
enum GlitchKernelId : uint32_t {
  kKernelRgbShift = 4,
  kKernelSlitScan = 7,
  kKernelDatamosh = 16,
  kKernelBitCrush = 20,
  kKernelGlitchBlocks = 21,
  kKernelChannelSwap = 22,
  kKernelBitPlane = 23,
  kKernelChromaCrush = 24,
  kKernelPosterizeGlitch = 25,
  kKernelHsvDesync = 26,
  kKernelByteStride = 27,
  kKernelBrokenScan = 28,
  kKernelTeletext = 29,
  kKernelSpectralBarcode = 30,
  kKernelDataMask = 37,
  kKernelSixteenBitGrid = 47,
};

// Lengths given in pixels follow the render scale (the frame's size over the full render's):
// each overload multiplies the pixel lengths of its record by the scale, so a reduced preview
// draws them at the size they have in the full render. Percent lengths are relative to the
// frame already and keep their value; the mosh amounts count as pixels only under "px", every
// other length unless its unit is "%" or "percent". A scale that is not above 0 gives 0.
void follow_render_scale(BloomMoshParameters& p, float render_scale);
void follow_render_scale(BlockMoshParameters& p, float render_scale);
void follow_render_scale(DataMoshParameters& p, float render_scale);
void follow_render_scale(DatamoshParameters& p, float render_scale);
void follow_render_scale(SlitScanParameters& p, float render_scale);
void follow_render_scale(RgbShiftParameters& p, float render_scale);
void follow_render_scale(BrokenScanParameters& p, float render_scale);
void follow_render_scale(SampleHoldParameters& p, float render_scale);
void follow_render_scale(ChannelSwapParameters& p, float render_scale);
void follow_render_scale(ChromaCrushParameters& p, float render_scale);
void follow_render_scale(GlitchBlocksParameters& p, float render_scale);
void follow_render_scale(BlockSortParameters& p, float render_scale);
void follow_render_scale(DcBlockShiftParameters& p, float render_scale);
void follow_render_scale(ByteStrideParameters& p, float render_scale);
void follow_render_scale(WaveletSmearParameters& p, float render_scale);
void follow_render_scale(DataMaskParameters& p, float render_scale);
void follow_render_scale(SpectralBarcodeParameters& p, float render_scale);
void follow_render_scale(TeletextParameters& p, float render_scale);
// Records without pixel lengths (counts, levels, fractions of the frame) stay as they are.
template <class Record>
void follow_render_scale(Record&, float) {}

BitCrushValues resolve_bit_crush(const BitCrushParameters& p);
BitPlaneValues resolve_bit_plane(const BitPlaneParameters& p);
PosterizeGlitchValues resolve_posterize_glitch(const PosterizeGlitchParameters& p);
HsvDesyncValues resolve_hsv_desync(const HsvDesyncParameters& p, uint32_t width);
ByteStrideValues resolve_byte_stride(const ByteStrideParameters& p, uint32_t width,
                                     uint32_t height);
// Block max(round(block px), 1); shift rounded, "%" of the frame width (NaN 0, saturating).
ChromaCrushValues resolve_chroma_crush_params(const ChromaCrushParameters& p, uint32_t width,
                                              uint32_t height);
inline ChromaCrushValues resolve_chroma_crush(const ChromaCrushParameters& p, uint32_t width,
                                              uint32_t height) {
  return resolve_chroma_crush_params(p, width, height);
}
ChannelSwapValues resolve_channel_swap(const ChannelSwapParameters& p, uint32_t width,
                                       uint32_t height);
GlitchBlocksValues resolve_glitch_blocks(const GlitchBlocksParameters& p, uint32_t width,
                                         uint32_t height);
BrokenScanValues resolve_broken_scan(const BrokenScanParameters& p, uint32_t width,
                                     uint32_t height);
RgbShiftValues resolve_rgb_shift(const RgbShiftParameters& p, uint32_t width, uint32_t height);
SpectralBarcodeValues resolve_spectral_barcode(const SpectralBarcodeParameters& p,
                                               uint32_t width, uint32_t height);
// Mode texts trimmed and lower-cased first.
DataMaskValues resolve_data_mask(const DataMaskParameters& p, uint32_t width, uint32_t height);
// The colour mode is mono exactly for "mono".
TeletextValues resolve_teletext(const TeletextParameters& p, uint32_t width, uint32_t height);

// The per-pixel payload of each kind (kernel id, frame size, payload; other words 0).
PerPixelParams per_pixel_block(const BitCrushValues& v, uint32_t width, uint32_t height);
PerPixelParams per_pixel_block(const BitPlaneValues& v, uint32_t width, uint32_t height);
PerPixelParams per_pixel_block(const PosterizeGlitchValues& v, uint32_t width, uint32_t height);
PerPixelParams per_pixel_block(const HsvDesyncValues& v, uint32_t width, uint32_t height);
PerPixelParams per_pixel_block(const ByteStrideValues& v, uint32_t width, uint32_t height);
PerPixelParams per_pixel_block(const ChromaCrushValues& v, uint32_t width, uint32_t height);
PerPixelParams per_pixel_block(const ChannelSwapValues& v, uint32_t width, uint32_t height);
PerPixelParams per_pixel_block(const GlitchBlocksValues& v, uint32_t width, uint32_t height);
PerPixelParams per_pixel_block(const BrokenScanValues& v, uint32_t width, uint32_t height);
PerPixelParams per_pixel_block(const RgbShiftValues& v, uint32_t width, uint32_t height);
PerPixelParams per_pixel_block(const SpectralBarcodeValues& v, uint32_t width, uint32_t height);
PerPixelParams per_pixel_block(const DataMaskValues& v, uint32_t width, uint32_t height);
PerPixelParams per_pixel_block(const TeletextValues& v, uint32_t width, uint32_t height);

WaveletSmearValues resolve_wavelet_smear(const WaveletSmearParameters& p, uint32_t width,
                                         uint32_t height);

// Slit-scan (kernel 7, GPU only); none when it draws nothing (|amount| below 0.0001 px).
std::optional<PerPixelParams> slit_scan_block(const SlitScanParameters& p, uint32_t width,
                                              uint32_t height);
// Smear and flow-field smear (kernel 16, GPU only); `flow_field` sets the mode flag.
PerPixelParams datamosh_block(const DatamoshParameters& p, bool flow_field, uint32_t width,
                              uint32_t height);

// 16-bit grid (GPU only): its settings as the per-pixel payload.
PerPixelParams sixteen_bit_grid_block(const SixteenBitGridParameters& p, uint32_t width,
                                      uint32_t height);

// ---------------------------------------------------------------------------------------
// Sheared scan-lines over a grid of cols x rows cells at an angle in degrees.
struct ScanGeometry {
  bool major_x = true;  // the walk runs along x
  bool forward = true;  // toward increasing major coordinate
  float slope = 0.0f;   // minor cells per major step, |slope| <= 1
  uint64_t n_lines = 0;
  float line_off = 0.0f;
};
ScanGeometry resolve_scan(float degrees, uint32_t cols, uint32_t rows);

struct DcBlockShiftResolved {
  uint32_t block_size = 1;  // never 0
  uint32_t blocks_x = 1, blocks_y = 1;
  ScanGeometry scan;
  uint32_t error_rate_q = 0;  // 0..65535
  int32_t error_amp = 0;      // 0..255
  bool reset_each_row = true;
  uint32_t seed = 0;
};
// The block size is at least 1 after every conversion (a size that converts to 0, such as
// a value that is not a number, would divide by zero in the recompose).
DcBlockShiftResolved resolve_dc_block_shift(const DcBlockShiftParameters& p, uint32_t width,
                                            uint32_t height);
// The accumulated offset of every block: the carries of the lines (when rows do not reset),
// then every line walked on the data-parallel pool.
DcBlockOffsets dc_block_offsets(const DcBlockShiftResolved& r);

// Block sort: the block edge is the power of two from 2 to 32 nearest to the size on a
// logarithmic scale (the smaller on a tie; below 1 or not a number counts as 1); mode and
// direction texts match exactly.
BlockSortValues resolve_block_sort(const BlockSortParameters& p, uint32_t width,
                                   uint32_t height);

// Sample and hold: the scan geometry of the angle over the frame's pixels, the run limit
// converted by its unit and capped at 65535 so every product of the walk stays in 32 bits,
// the luma bounds ordered.
SampleHoldValues resolve_sample_hold(const SampleHoldParameters& p, uint32_t width,
                                     uint32_t height);

// ---------------------------------------------------------------------------------------
struct DataMoshResolved {
  DataMoshFieldValues field;
  float amount = 0.0f;
  float trail = 0.0f;
  float iframe_rate = 0.0f;
  uint32_t steps = 0;  // at most 200
  uint32_t seed = 0;
};
DataMoshResolved resolve_data_mosh(const DataMoshParameters& p, uint32_t width, uint32_t height);

}  // namespace quorvane::effects::glitch
