/*
 * Turns parsed effect records into numbers the glitch kernels can take, on the CPU. A record first
 * has its pixel lengths scaled in place by follow_render_scale, then a resolver clamps its values
 * and turns units, names and angles into pixels, codes and direction vectors. For the simpler
 * per-pixel kinds, per_pixel_block then packs the resolved values into the numbered float slots of
 * one parameter block, while slit-scan, the smears and the sixteen-bit grid go from record to
 * block in one step. Sample-hold and DC block shift share resolve_scan, which lays parallel lines
 * over a grid, and dc_block_offsets walks those lines to add up errors. Broken numbers such as
 * NaN, infinity and zero sizes are mostly dealt with in the resolvers, so the packing code passes
 * on what it is given.
 */
#include "effects/glitch/glitch_resolve.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "base/hex_color.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"

namespace quorvane::effects::glitch {

namespace {

using runtime::clamp01;
using runtime::clamp_range;
using runtime::is_percent_unit;
using runtime::LengthBasis;
using runtime::resolve_percent_length;
using runtime::round_half_away;
using runtime::round_to_i32;
using runtime::round_to_u32;

// Exact up to 2^24. A larger value, such as a big seed, is rounded to the nearest float: 16777217
// arrives as 16777216.
float f(uint32_t v) {
  return static_cast<float>(v);
}
float flag(bool b) {
  return b ? 1.0f : 0.0f;
}

// Scales the first three parsed components by 255, so colours enter the blocks in the 0 to 255
// range; a component of 0.5 becomes 127.5 and is not rounded.
std::array<float, 3> rgb255(const std::string& hex) {
  const auto c = base::parse_hex_color_rgba(hex);
  return {c[0] * 255.0f, c[1] * 255.0f, c[2] * 255.0f};
}

// Lets option text match regardless of case and outer spaces: " Dots " becomes "dots". The casts
// to unsigned char are needed because the cctype functions have undefined behaviour for negative
// char values, which bytes above 127 can be.
std::string trimmed_lower(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Blocks, bands and cells longer than 4096 x (width + height + 1) pixels already cover the frame
// with one region whose offsets reach past every edge; longer ones (1e39 in a project reads as
// infinity) act as that longest one, so the offsets and region indices stay finite and the GPU's
// 32-bit pixel arithmetic cannot overflow.
float longest_region(uint32_t width, uint32_t height) {
  // For a 1920 x 1080 frame this is 4096 x 3001 = 12292096 pixels. The added 1 keeps the limit at
  // 4096 for an empty frame, where it would otherwise be 0 and pull the capped sizes below their
  // minimum.
  return 4096.0f * (f(width) + f(height) + 1.0f);
}

}  // namespace

namespace {

// A zero, negative or NaN scale fails the comparison and gives 0, so pixel lengths collapse to 0
// and the resolvers' own minimums decide the size.
float glitch_pixel_factor(float render_scale) {
  return render_scale > 0.0f ? render_scale : 0.0f;
}
// A length that counts as pixels unless its unit is "%" or "percent".
void scale_unless_percent(float& value, std::string_view unit, float render_scale) {
  // A percentage needs no scaling because the resolvers take it of the frame size later. At a
  // render scale of 0.5, 20 pixels become 10 while 20 % stays 20 %.
  if (!is_percent_unit(unit)) value *= glitch_pixel_factor(render_scale);
}
// A length that counts as pixels only under "px" (the mosh amounts).
void scale_if_px(float& value, std::string_view unit, float render_scale) {
  // The match is exact, so a value under another unit, or under none, is left as it is. This is
  // the reverse of the default in scale_unless_percent.
  if (unit == "px") value *= glitch_pixel_factor(render_scale);
}

}  // namespace

// The follow_render_scale overloads overwrite the record, so they must run once and before its
// resolver. A second call would scale again: at 0.5 an amount of 40 px becomes 20, then 10.
void follow_render_scale(BloomMoshParameters& p, float s) {
  scale_if_px(p.amount, p.amountUnit, s);
}
void follow_render_scale(BlockMoshParameters& p, float s) {
  // The two lengths of this record follow different rules: with no unit given, the block size is
  // scaled as pixels but the amount is not.
  scale_unless_percent(p.blockSize, p.blockSizeUnit, s);
  scale_if_px(p.amount, p.amountUnit, s);
}
void follow_render_scale(DataMoshParameters& p, float s) {
  scale_unless_percent(p.moshBlockSize, p.moshBlockSizeUnit, s);
  scale_if_px(p.motionAmount, p.motionAmountUnit, s);
}
void follow_render_scale(DatamoshParameters& p, float s) {
  scale_unless_percent(p.amount, p.amountUnit, s);
}
void follow_render_scale(SlitScanParameters& p, float s) {
  scale_unless_percent(p.amount, p.amountUnit, s);
}
void follow_render_scale(RgbShiftParameters& p, float s) {
  // Each offset carries its own unit, so the six are tested one by one; a red shift of 10 px
  // across and 5 % down has its first value scaled and its second left alone.
  scale_unless_percent(p.redOffsetX, p.redOffsetXUnit, s);
  scale_unless_percent(p.redOffsetY, p.redOffsetYUnit, s);
  scale_unless_percent(p.greenOffsetX, p.greenOffsetXUnit, s);
  scale_unless_percent(p.greenOffsetY, p.greenOffsetYUnit, s);
  scale_unless_percent(p.blueOffsetX, p.blueOffsetXUnit, s);
  scale_unless_percent(p.blueOffsetY, p.blueOffsetYUnit, s);
}
void follow_render_scale(BrokenScanParameters& p, float s) {
  scale_unless_percent(p.scanBandSize, p.scanBandSizeUnit, s);
}
void follow_render_scale(SampleHoldParameters& p, float s) {
  scale_unless_percent(p.maxHold, p.maxHoldUnit, s);
}
void follow_render_scale(ChannelSwapParameters& p, float s) {
  scale_unless_percent(p.bandSize, p.bandSizeUnit, s);
}
void follow_render_scale(ChromaCrushParameters& p, float s) {
  scale_unless_percent(p.chromaBlock, p.chromaBlockUnit, s);
  scale_unless_percent(p.chromaShift, p.chromaShiftUnit, s);
}
void follow_render_scale(GlitchBlocksParameters& p, float s) {
  scale_unless_percent(p.glitchBlockSize, p.glitchBlockSizeUnit, s);
}
void follow_render_scale(BlockSortParameters& p, float s) {
  scale_unless_percent(p.blockSortSize, p.blockSortSizeUnit, s);
}
void follow_render_scale(DcBlockShiftParameters& p, float s) {
  scale_unless_percent(p.dcBlockSize, p.dcBlockSizeUnit, s);
}
void follow_render_scale(ByteStrideParameters& p, float s) {
  scale_unless_percent(p.strideError, p.strideErrorUnit, s);
}
void follow_render_scale(WaveletSmearParameters& p, float s) {
  scale_unless_percent(p.smearAmount, p.smearAmountUnit, s);
}
void follow_render_scale(DataMaskParameters& p, float s) {
  scale_unless_percent(p.dataMaskScale, p.dataMaskScaleUnit, s);
}
void follow_render_scale(SpectralBarcodeParameters& p, float s) {
  scale_unless_percent(p.barSpacing, p.barSpacingUnit, s);
}
void follow_render_scale(TeletextParameters& p, float s) {
  scale_unless_percent(p.teletextCellSize, p.teletextCellSizeUnit, s);
}

BitCrushValues resolve_bit_crush(const BitCrushParameters& p) {
  // Holds a channel to 1 to 8 bits: 0 becomes 1 and 12 becomes 8.
  auto bits = [](uint32_t b) { return b == 0 ? 1u : std::min(b, 8u); };
  BitCrushValues v;
  v.bits = {bits(p.redBits), bits(p.greenBits), bits(p.blueBits)};
  v.round = p.crushMode == "round";
  v.ycbcr = p.colorSpace == "ycbcr";
  v.dither = clamp01(p.dither);
  v.error_rate = clamp01(p.bitErrorRate);
  v.seed = p.seed;
  return v;
}

BitPlaneValues resolve_bit_plane(const BitPlaneParameters& p) {
  BitPlaneValues v;
  const std::string& m = p.bitPlaneMode;
  // A name outside the four listed here, including a misspelt one, falls through to slice rather
  // than failing. The other mode lists in these resolvers fall back to a default in the same way.
  v.mode = m == "invert"    ? BitPlaneMode::invert
           : m == "clear"   ? BitPlaneMode::clear
           : m == "gray"    ? BitPlaneMode::gray
           : m == "reverse" ? BitPlaneMode::reverse
                            : BitPlaneMode::slice;
  // Planes are numbered 0 to 7, the bits of one byte, so 9 is read as 7.
  v.plane = std::min(p.plane, 7u);
  return v;
}

PosterizeGlitchValues resolve_posterize_glitch(const PosterizeGlitchParameters& p) {
  auto levels = [](uint32_t n) { return std::clamp(n, 2u, 32u); };
  PosterizeGlitchValues v;
  v.levels = {levels(p.rLevels), levels(p.gLevels), levels(p.bLevels)};
  const float shift = clamp01(p.bandShift);
  // The three channels get evenly spaced phases: a shift of 0.4 gives 0, 0.2 and 0.4. The block
  // carries just the last one, from which the other two follow.
  v.phase = {0.0f, shift * 0.5f, shift};
  v.contour = clamp01(p.contour);
  return v;
}

HsvDesyncValues resolve_hsv_desync(const HsvDesyncParameters& p, uint32_t) {
  HsvDesyncValues v;
  // An endless hue shift or sweep (1e39 in a project reads as infinity) has no direction and
  // counts as 0, and a finite sweep is held to kFarLength turns, so the turn across the frame
  // stays a number (NaN zeroed one channel of every pixel).
  float h = std::isfinite(p.hueShift) ? std::fmod(p.hueShift, 360.0f) : 0.0f;
  // fmod keeps the sign of its first argument, so a negative turn has to be brought round: -390
  // leaves -30, which becomes 330.
  if (h < 0.0f) h += 360.0f;
  v.hue_shift = h;
  v.sat_scale = std::max(p.satScale, 0.0f);
  // Zero or one level is sent as 0, so the kernel never receives a level count of 1.
  v.val_levels = p.valLevels >= 2 ? f(p.valLevels) : 0.0f;
  v.hue_sweep = std::isfinite(p.hueSweep) ? std::clamp(p.hueSweep, -kFarLength, kFarLength) : 0.0f;
  return v;
}

ByteStrideValues resolve_byte_stride(const ByteStrideParameters& p, uint32_t width,
                                     uint32_t height) {
  ByteStrideValues v;
  v.rgb565 = p.strideMode == "rgb565";
  const float px =
      resolve_percent_length(p.strideError, p.strideErrorUnit, LengthBasis::width, width, height);
  // The shift is counted in quarter pixels, which keeps a fraction that rounding to whole pixels
  // would lose: 1.25 pixels becomes 5.
  v.stride_error = round_to_i32(px * 4.0f);
  const std::string& fmt = p.bitFormat;
  v.bits = fmt == "r5g5b5"   ? std::array<uint32_t, 3>{5, 5, 5}
           : fmt == "r4g4b4" ? std::array<uint32_t, 3>{4, 4, 4}
           : fmt == "r3g3b2" ? std::array<uint32_t, 3>{3, 3, 2}
                             : std::array<uint32_t, 3>{5, 6, 5};
  return v;
}

ChromaCrushValues resolve_chroma_crush_params(const ChromaCrushParameters& p, uint32_t width,
                                              uint32_t height) {
  ChromaCrushValues v;
  v.block = std::max(
      round_half_away(resolve_percent_length(p.chromaBlock, p.chromaBlockUnit, width, height)),
      1.0f);
  // This is not a repeat of the maximum above. std::max(x, 1.0f) returns x when x is NaN, because
  // the comparison inside it is false; the negated test here catches that case. The same pair of
  // steps guards the block, band, spacing and cell sizes below.
  if (!(v.block >= 1.0f)) v.block = 1.0f;
  v.shift = round_to_i32(resolve_percent_length(p.chromaShift, p.chromaShiftUnit,
                                                LengthBasis::width, width, height));
  return v;
}

ChannelSwapValues resolve_channel_swap(const ChannelSwapParameters& p, uint32_t width,
                                       uint32_t height) {
  ChannelSwapValues v;
  v.intensity = clamp01(p.intensity);
  const std::string& m = p.swapMode;
  // The numbers are the codes sent to the kernel in the block's second slot, so they must stay in
  // step with it. 0 stands for an unlisted name.
  v.mode = m == "rbg" ? 1 : m == "grb" ? 2 : m == "gbr" ? 3 : m == "brg" ? 4 : m == "bgr" ? 5 : 0;
  v.band = std::max(round_to_i32(resolve_percent_length(p.bandSize, p.bandSizeUnit, width, height)),
                    1);
  v.orientation = p.bandOrientation == "vertical" ? 1 : p.bandOrientation == "blocks" ? 2 : 0;
  v.offset = clamp01(p.channelOffset);
  // An offset of 0.25 with a 64 pixel band gives 16 pixels. The block leaves this product out and
  // sends the offset and the band separately, so a change to the formula here does not reach the
  // block.
  v.amplitude = v.offset * static_cast<float>(v.band);
  v.ycbcr = p.colorSpace == "ycbcr";
  v.seed = p.seed;
  return v;
}

GlitchBlocksValues resolve_glitch_blocks(const GlitchBlocksParameters& p, uint32_t width,
                                         uint32_t height) {
  GlitchBlocksValues v;
  v.block = std::max(round_half_away(resolve_percent_length(p.glitchBlockSize,
                                                            p.glitchBlockSizeUnit, width, height)),
                     2.0f);
  if (!(v.block >= 2.0f)) v.block = 2.0f;
  // The cap comes after the minimum and the NaN test because both need a settled number, and
  // before the amplitude so that four block lengths stay finite.
  v.block = std::min(v.block, longest_region(width, height));
  v.intensity = clamp01(p.intensity);
  v.coherence = clamp01(p.coherence);
  v.displacement = clamp01(p.displacement);
  // Coherence stretches the run from 1 block at 0, through 5 at 0.5, to 9 at 1.
  v.run_length = std::max(static_cast<int32_t>(std::floor(1.0f + 8.0f * v.coherence)), 1);
  // The reach is up to four block lengths: a displacement of 0.5 with 16 pixel blocks gives 32
  // pixels.
  v.amplitude = v.displacement * v.block * 4.0f;
  const std::string& m = p.blockMode;
  v.mode = m == "displace"        ? 1
           : m == "dc_fill"       ? 2
           : m == "channel_shift" ? 3
           : m == "freeze"        ? 4
           : m == "noise"         ? 5
                                  : 0;
  v.seed = p.seed;
  return v;
}

BrokenScanValues resolve_broken_scan(const BrokenScanParameters& p, uint32_t width,
                                     uint32_t height) {
  BrokenScanValues v;
  v.band = std::max(round_half_away(resolve_percent_length(p.scanBandSize, p.scanBandSizeUnit,
                                                           width, height)),
                    1.0f);
  if (!(v.band >= 1.0f)) v.band = 1.0f;
  v.band = std::min(v.band, longest_region(width, height));
  v.intensity = clamp01(p.intensity);
  // Shear is given as a share of the frame width and becomes pixels here, so 0.1 on a 1920 pixel
  // frame is 192 and the look holds across frame sizes.
  v.shear = clamp01(p.shear) * static_cast<float>(width);
  const std::string& m = p.scanMode;
  v.mode = m == "shear" ? 1 : m == "row_theft" ? 2 : m == "freeze" ? 3 : 0;
  v.sync_seams = clamp01(p.syncSeams);
  v.seed = p.seed;
  return v;
}

// Horizontal percentages are taken of the width and vertical ones of the height: 5 % on a 1920 x
// 1080 frame is 96 pixels across but 54 down. Results are rounded to whole pixels.
RgbShiftValues resolve_rgb_shift(const RgbShiftParameters& p, uint32_t width, uint32_t height) {
  auto x = [&](float value, const std::string& unit) {
    return round_to_i32(resolve_percent_length(value, unit, LengthBasis::width, width, height));
  };
  auto y = [&](float value, const std::string& unit) {
    return round_to_i32(resolve_percent_length(value, unit, LengthBasis::height, width, height));
  };
  RgbShiftValues v;
  v.red = {x(p.redOffsetX, p.redOffsetXUnit), y(p.redOffsetY, p.redOffsetYUnit)};
  v.green = {x(p.greenOffsetX, p.greenOffsetXUnit), y(p.greenOffsetY, p.greenOffsetYUnit)};
  v.blue = {x(p.blueOffsetX, p.blueOffsetXUnit), y(p.blueOffsetY, p.blueOffsetYUnit)};
  return v;
}

SpectralBarcodeValues resolve_spectral_barcode(const SpectralBarcodeParameters& p,
                                               uint32_t width, uint32_t height) {
  SpectralBarcodeValues v;
  // Unlike the block and band sizes above, the spacing is not rounded, so a period such as 7.5
  // pixels is kept.
  v.spacing = std::max(resolve_percent_length(p.barSpacing, p.barSpacingUnit, width, height), 1.0f);
  if (!(v.spacing >= 1.0f)) v.spacing = 1.0f;
  // A period thousands of times the frame already draws one bar edge across it; an infinite
  // one (1e39 in a project) would turn the coverage into 0 / 0.
  v.spacing = std::min(v.spacing, longest_region(width, height));
  const float a = runtime::finite_deg_to_rad(p.barAngle);
  v.cos_t = std::cos(a);
  v.sin_t = std::sin(a);
  v.image_mode = p.barMode == "image";
  v.chromatic = clamp01(p.barChromatic);
  v.depth = clamp01(p.barDepth);
  v.ink = rgb255(p.barInkColor);
  v.paper = rgb255(p.barPaperColor);
  return v;
}

DataMaskValues resolve_data_mask(const DataMaskParameters& p, uint32_t width, uint32_t height) {
  DataMaskValues v;
  v.cell = std::max(resolve_percent_length(p.dataMaskScale, p.dataMaskScaleUnit, width, height),
                    2.0f);
  if (!(v.cell >= 2.0f)) v.cell = 2.0f;
  v.cell = std::min(v.cell, longest_region(width, height));
  v.angle = runtime::finite_deg_to_rad(p.dataMaskAngle);
  // This kind accepts plural forms and synonyms and ignores case and outer spaces. An unknown
  // pattern leaves the default that DataMaskValues starts with.
  const std::string pattern = trimmed_lower(p.dataMaskPattern);
  if (pattern == "dot" || pattern == "dots" || pattern == "circle" || pattern == "circles") {
    v.pattern = 1;
  } else if (pattern == "line" || pattern == "lines" || pattern == "stripe" ||
             pattern == "stripes") {
    v.pattern = 2;
  } else if (pattern == "diamond" || pattern == "diamonds") {
    v.pattern = 3;
  }
  v.alpha_source = trimmed_lower(p.dataMaskSource) == "alpha";
  v.power = clamp_range(p.dataMaskPower, 0.05f, 8.0f);
  v.rounding = clamp_range(p.dataMaskRounding, 0.05f, 1.0f);
  v.smoothness = clamp_range(p.dataMaskSmoothness, 0.0f, 0.5f);
  v.mix = 1.0f;
  v.offset_x = clamp_range(p.dataMaskOffsetX, -2.0f, 2.0f);
  v.offset_y = clamp_range(p.dataMaskOffsetY, -2.0f, 2.0f);
  v.invert = p.dataMaskInvert;
  v.source_colour = trimmed_lower(p.dataMaskColorMode) == "source";
  v.paper_background = trimmed_lower(p.dataMaskBackground) == "paper";
  v.ink = rgb255(p.dataMaskInkColor);
  v.paper = rgb255(p.dataMaskPaperColor);
  return v;
}

// ---------------------------------------------------------------------------------------

namespace {
// The kernel id stored here also decides which GPU program the resident arm picks for the pass.
// The callers then fill just the slots their kernel reads.
PerPixelParams block_of(uint32_t kernel, uint32_t width, uint32_t height) {
  return runtime::make_per_pixel_params(kernel, width, height);
}
}  // namespace

// In this and the following overloads a value's slot is its only identity: the kernel reads it by
// position, so moving one means changing the kernel with it. Integers, flags and codes all travel
// as floats.
PerPixelParams per_pixel_block(const BitCrushValues& v, uint32_t width, uint32_t height) {
  PerPixelParams b = block_of(kKernelBitCrush, width, height);
  b.params_a = {f(v.bits[0]), f(v.bits[1]), f(v.bits[2]), flag(v.round)};
  b.params_b = {v.dither, flag(v.ycbcr), v.error_rate, f(v.seed)};
  return b;
}

PerPixelParams per_pixel_block(const BitPlaneValues& v, uint32_t width, uint32_t height) {
  PerPixelParams b = block_of(kKernelBitPlane, width, height);
  // The mode is sent as the enumerator's numeric value, so reordering BitPlaneMode would change
  // which operation the kernel runs.
  b.params_a = {static_cast<float>(v.mode), f(v.plane), 0, 0};
  return b;
}

PerPixelParams per_pixel_block(const PosterizeGlitchValues& v, uint32_t width, uint32_t height) {
  PerPixelParams b = block_of(kKernelPosterizeGlitch, width, height);
  b.params_a = {f(v.levels[0]), f(v.levels[1]), f(v.levels[2]), v.phase[2]};
  b.params_b = {v.contour, 0, 0, 0};
  return b;
}

PerPixelParams per_pixel_block(const HsvDesyncValues& v, uint32_t width, uint32_t height) {
  PerPixelParams b = block_of(kKernelHsvDesync, width, height);
  b.params_a = {v.hue_shift, v.sat_scale, v.val_levels, v.hue_sweep};
  return b;
}

PerPixelParams per_pixel_block(const ByteStrideValues& v, uint32_t width, uint32_t height) {
  PerPixelParams b = block_of(kKernelByteStride, width, height);
  b.params_a = {flag(v.rgb565), static_cast<float>(v.stride_error), f(v.bits[0]), f(v.bits[1])};
  b.params_b = {f(v.bits[2]), 0, 0, 0};
  return b;
}

PerPixelParams per_pixel_block(const ChromaCrushValues& v, uint32_t width, uint32_t height) {
  PerPixelParams b = block_of(kKernelChromaCrush, width, height);
  b.params_a = {v.block, static_cast<float>(v.shift), 0, 0};
  return b;
}

PerPixelParams per_pixel_block(const ChannelSwapValues& v, uint32_t width, uint32_t height) {
  PerPixelParams b = block_of(kKernelChannelSwap, width, height);
  const float band = static_cast<float>(v.band);
  b.params_a = {v.intensity, f(v.mode), band, f(v.orientation)};
  b.params_b = {v.offset, flag(v.ycbcr), f(v.seed), 0};
  return b;
}

PerPixelParams per_pixel_block(const GlitchBlocksValues& v, uint32_t width, uint32_t height) {
  PerPixelParams b = block_of(kKernelGlitchBlocks, width, height);
  b.params_a = {v.block, v.intensity, v.displacement, v.coherence};
  b.params_b = {f(v.mode), f(v.seed), 0, 0};
  return b;
}

PerPixelParams per_pixel_block(const BrokenScanValues& v, uint32_t width, uint32_t height) {
  PerPixelParams b = block_of(kKernelBrokenScan, width, height);
  b.params_a = {v.band, v.intensity, v.shear, f(v.mode)};
  b.params_b = {v.sync_seams, f(v.seed), 0, 0};
  return b;
}

PerPixelParams per_pixel_block(const RgbShiftValues& v, uint32_t width, uint32_t height) {
  PerPixelParams b = block_of(kKernelRgbShift, width, height);
  auto fl = [](int32_t i) { return static_cast<float>(i); };
  b.params_a = {fl(v.red[0]), fl(v.red[1]), fl(v.green[0]), fl(v.green[1])};
  b.params_b = {fl(v.blue[0]), fl(v.blue[1]), 0, 0};
  return b;
}

PerPixelParams per_pixel_block(const SpectralBarcodeValues& v, uint32_t width, uint32_t height) {
  PerPixelParams b = block_of(kKernelSpectralBarcode, width, height);
  // The cosine goes here but the sine sits in the last slot of params_c, after the paper colour;
  // the two must come from the same angle to remain a unit direction.
  b.params_a = {v.spacing, v.cos_t, flag(v.image_mode), v.chromatic};
  b.params_b = {v.depth, v.ink[0], v.ink[1], v.ink[2]};
  b.params_c = {v.paper[0], v.paper[1], v.paper[2], v.sin_t};
  return b;
}

PerPixelParams per_pixel_block(const DataMaskValues& v, uint32_t width, uint32_t height) {
  PerPixelParams b = block_of(kKernelDataMask, width, height);
  b.params_a = {v.cell, v.angle, f(v.pattern), flag(v.alpha_source)};
  b.params_b = {v.power, v.rounding, v.smoothness, v.mix};
  b.params_c = {v.offset_x, v.offset_y, flag(v.invert), flag(v.source_colour)};
  b.params_d = {v.ink[0], v.ink[1], v.ink[2], 255.0f};
  b.params_e = {v.paper[0], v.paper[1], v.paper[2], 255.0f};
  b.params_f = {flag(v.paper_background), 0, 0, 0};
  return b;
}

WaveletSmearValues resolve_wavelet_smear(const WaveletSmearParameters& p, uint32_t width,
                                         uint32_t height) {
  WaveletSmearValues v;
  // Keeps the depth between 1 and 3 levels: 0 becomes 1 and 7 becomes 3.
  v.levels = p.waveletLevels == 0 ? 1 : std::min(p.waveletLevels, 3u);
  // Finite smears pass unclamped. An infinite one (1e39 in a project) is held to kFarLength:
  // it gathers from the subband's far edge as the farthest finite one does, and an axis it does
  // not move along (0 x infinity) stays unmoved on both paths instead of becoming NaN.
  const float smear = resolve_percent_length(p.smearAmount, p.smearAmountUnit, width, height);
  v.smear_px = runtime::held_endless(smear, kFarLength);
  // An infinite direction has none: 0 degrees.
  const float a = runtime::finite_deg_to_rad(p.smearDirection);
  v.dir_x = std::cos(a);
  v.dir_y = std::sin(a);
  v.noise = p.smearMode == "noise";
  v.falloff = clamp01(p.levelFalloff);
  v.include_approx = p.includeApprox;
  v.seed = p.seed;
  return v;
}

std::optional<PerPixelParams> slit_scan_block(const SlitScanParameters& p, uint32_t width,
                                              uint32_t height) {
  const float amount = resolve_percent_length(p.amount, p.amountUnit, width, height);
  // An empty result means there is nothing to draw, and the resident arm then hands the input
  // back. Writing the test as a negated comparison sends a NaN amount down this path too, where a
  // plain "less than" would let it through.
  if (width == 0 || height == 0 || !(std::abs(amount) >= 0.0001f)) return std::nullopt;
  PerPixelParams b = block_of(kKernelSlitScan, width, height);
  const float control = p.controlSource == "perlin" ? 1.0f : p.controlSource == "radial" ? 2.0f : 0.0f;
  const float boundary = p.boundary == "wrap" ? 1.0f : p.boundary == "mirror" ? 2.0f : 0.0f;
  b.params_a = {amount, p.axis == "radial" ? 1.0f : 0.0f, control, boundary};
  const float W = f(width), H = f(height);
  // The noise scale is inverted into a frequency: 4 gives 0.25, and the minimum of 0.1 keeps the
  // result at 10 or below. The last two slots hold the frame's centre in pixel indices, which for
  // a width of 1920 is 959.5, midway between pixels 959 and 960.
  b.params_b = {runtime::wrap_turns(p.phase), 1.0f / std::max(p.noiseScale, 0.1f),
                (W - 1.0f) * 0.5f, (H - 1.0f) * 0.5f};
  const float a = runtime::finite_deg_to_rad(p.angle);
  // The first slot is half the frame's diagonal, about 1101.5 for 1920 x 1080. The minimum of 1
  // matters for tiny frames: a single pixel would give about 0.71.
  b.params_c = {std::max(std::sqrt(W * W + H * H) * 0.5f, 1.0f), flag(p.bilinear), std::cos(a),
                std::sin(a)};
  b.params_d = {runtime::seed_bits(p.noiseSeed), 0, 0, 0};
  return b;
}

// Yields a block for every input, a zero amount included, so the caller wraps it in an optional
// that is never empty.
PerPixelParams datamosh_block(const DatamoshParameters& p, bool flow_field, uint32_t width,
                              uint32_t height) {
  PerPixelParams b = block_of(kKernelDatamosh, width, height);
  // Finite amounts pass unclamped. An endless one (1e39 in a project reads as infinity) is held
  // to kFarLength, so an axis it does not move along (0 x infinity) stays unmoved instead of NaN.
  const float amount = resolve_percent_length(p.amount, p.amountUnit, width, height);
  b.params_a = {flag(flow_field), runtime::held_endless(amount, kFarLength),
                runtime::finite_deg_to_rad(p.angle), p.weightSource == "noise" ? 1.0f : 0.0f};
  const float seed = f(p.noiseSeed);
  // An endless noise scale or drift reaches the noise as the farthest one, kFarDrift cells, and
  // the noise stays a number; at infinity it was NaN on every pixel, which left the smear
  // undone and the flow field unwarped.
  const float scale = std::max(p.noiseScale, 0.0f);
  // The seed moves the noise by different amounts on the two axes, so that seeds do not all lie
  // along one diagonal: seed 100 shifts it by about 75.5 and 57. Seed 0 leaves it in place.
  b.params_b = {std::isinf(scale) ? kFarDrift : scale, seed * 0.754877627f, seed * 0.569840312f, 0};
  // The flow counts in turns and becomes radians here. A value of 0.25 gives a cosine near 0 and a
  // sine of 1, which puts the whole drift into the second slot.
  const float turn = runtime::wrap_turns(p.flow) * 6.2831855f;
  b.params_c = {std::cos(turn) * held_drift(p.flowDepth), std::sin(turn) * held_drift(p.flowDepth),
                0, 0};
  return b;
}

namespace {

// "#rrggbb" with surrounding space and any number of leading '#'; else (16, 16, 24).
std::array<float, 3> grid_edge_colour(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  const std::array<float, 3> fallback{16, 16, 24};
  // The length is checked once the hash signs are gone, so short forms such as "#fff" and
  // eight-digit colours with alpha take the fallback.
  if (text.size() != 6) return fallback;
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    std::string_view pair = text.substr(static_cast<size_t>(i) * 2, 2);
    // from_chars does not accept a leading plus sign, so it is removed first and "+a" reads as 10.
    // A minus sign is not accepted for an unsigned value and leads to the fallback.
    if (pair.front() == '+') pair.remove_prefix(1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(pair.data(), pair.data() + pair.size(), value, 16);
    // Checking the end pointer rejects a pair that is read in part, such as "1g", where from_chars
    // succeeds after the first digit. One bad pair drops the whole colour, not just its channel.
    if (ec != std::errc{} || end != pair.data() + pair.size()) return fallback;
    out[static_cast<size_t>(i)] = static_cast<float>(value);
  }
  return out;
}

}  // namespace

PerPixelParams sixteen_bit_grid_block(const SixteenBitGridParameters& p, uint32_t width,
                                      uint32_t height) {
  PerPixelParams b = block_of(kKernelSixteenBitGrid, width, height);
  const float W = f(width), H = f(height);
  // Dividing 1920 pixels into 80 columns gives cells of 24. The column count cannot exceed the
  // width, so a cell is at least one pixel, and the inner maximum keeps the clamp's upper bound
  // from falling below its lower one when the width is 0.
  const float cell_w = std::max(W / clamp_range(p.bitGridColumns, 1.0f, std::max(W, 1.0f)), 1.0f);
  const float cell_h = std::max(H / clamp_range(p.bitGridRows, 1.0f, std::max(H, 1.0f)), 1.0f);
  const float thickness = clamp_range(p.bitGridThickness, 0.0f, 0.45f);
  const float quant = p.bitGridQuantMode == "none" ? 0.0f : p.bitGridQuantMode == "levels" ? 1.0f : 2.0f;
  const float levels = f(std::clamp(p.bitGridLevels, 2u, 64u));
  const auto edge = grid_edge_colour(p.bitGridEdgeColor);
  const float a = runtime::finite_deg_to_rad(p.bitGridLightAngle);
  b.params_a = {cell_w, cell_h, thickness, quant};
  b.params_b = {levels, 1.0f, flag(p.bitGridAntialias), clamp01(p.bitGridRelief)};
  b.params_c = {edge[0], edge[1], edge[2], 255.0f};
  // The sine is negated here, unlike in the other blocks, so the light angle turns the opposite
  // way: 90 degrees gives about (0, -1).
  b.params_d = {std::cos(a), -std::sin(a), 0, 0};
  return b;
}

// ---------------------------------------------------------------------------------------

ScanGeometry resolve_scan(float degrees, uint32_t cols, uint32_t rows) {
  ScanGeometry g;
  const float t = runtime::finite_deg_to_rad(degrees);
  const float c = std::cos(t), s = std::sin(t);
  // The axis the direction leans towards more becomes the major one. Its component is then at
  // least about 0.707 in size, so the division below cannot be by zero and the slope stays within
  // -1 to 1.
  g.major_x = std::abs(c) >= std::abs(s);
  g.slope = g.major_x ? s / c : c / s;
  g.forward = (g.major_x ? c : s) >= 0.0f;
  const uint32_t major = g.major_x ? cols : rows;
  const uint32_t minor = g.major_x ? rows : cols;
  // The test for an empty axis comes first because 0 - 1 would wrap round to the largest unsigned
  // value and ask for billions of lines.
  const float span = major == 0 ? 0.0f : static_cast<float>(major - 1);
  const uint64_t extra = runtime::saturate_cast<uint64_t>(std::ceil(span * std::abs(g.slope)));
  g.n_lines = minor + extra;
  // With a rising slope, lines that enter the grid late must start below minor index 0, so
  // numbering is shifted down by the extra lines. With a falling slope the extra lines start past
  // the far edge and no shift is needed.
  g.line_off = g.slope > 0.0f ? static_cast<float>(extra) : 0.0f;
  return g;
}

BlockSortValues resolve_block_sort(const BlockSortParameters& p, uint32_t width,
                                   uint32_t height) {
  BlockSortValues v;
  float size = p.blockSortSize;
  if (is_percent_unit(p.blockSortSizeUnit)) {
    // Percentages are taken of the shorter side here: 5 % of 1920 x 1080 is 54 pixels, which the
    // search below turns into a block of 32.
    size = size * static_cast<float>(std::min(width, height)) / 100.0f;
  }
  const float g = std::log(size >= 1.0f ? size : 1.0f);  // NaN fails the comparison
  // The search picks the power of two from 2 to 32 nearest in ratio, not in difference, by
  // comparing logarithms. It starts from 2 and replaces it just for a strictly closer one. Between
  // 8 and 16 the border is about 11.3, so 11 gives 8 and 12 gives 16.
  float best = std::abs(g - std::log(2.0f));
  for (uint32_t k = 2; k <= 5; ++k) {
    const float d = std::abs(g - std::log(static_cast<float>(1u << k)));
    if (d < best) {
      best = d;
      v.log2_n = k;
    }
  }
  v.block_n = 1u << v.log2_n;
  v.sort_mode = p.sortMode == "reverse" ? 1 : p.sortMode == "rotate" ? 2 : p.sortMode == "shuffle" ? 3 : 0;
  v.descending = p.direction == "desc";
  v.include_dc = p.includeDc;
  v.seed = p.seed;
  return v;
}

TeletextValues resolve_teletext(const TeletextParameters& p, uint32_t width, uint32_t height) {
  TeletextValues v;
  v.cell_px = std::max(round_half_away(resolve_percent_length(
                           p.teletextCellSize, p.teletextCellSizeUnit, width, height)),
                       1.0f);
  // From eight times the frame's longer side every sample and cell centre lies beyond the
  // frame and reads its last pixel, as for any larger cell; an infinite cell (1e39 in a
  // project) would put them at positions that are not numbers.
  v.cell_px = std::min(v.cell_px, 8.0f * std::max({f(width), f(height), 1.0f}));
  v.threshold = clamp01(p.teletextThreshold);
  v.mono = p.teletextColorMode == "mono";
  v.double_height = p.teletextDoubleHeight;
  return v;
}

PerPixelParams per_pixel_block(const TeletextValues& v, uint32_t width, uint32_t height) {
  PerPixelParams b = block_of(kKernelTeletext, width, height);
  b.params_a = {v.cell_px, v.threshold, flag(v.mono), flag(v.double_height)};
  return b;
}

SampleHoldValues resolve_sample_hold(const SampleHoldParameters& p, uint32_t width,
                                     uint32_t height) {
  SampleHoldValues v;
  const ScanGeometry g = resolve_scan(p.holdAngle, width, height);
  v.major_x = g.major_x;
  v.forward = g.forward;
  v.slope = g.slope;
  // The count is kept in 64 bits because the extra lines can push it beyond 32; the sample-hold
  // arm declines in that case.
  v.n_lines = g.n_lines;
  v.line_off = g.line_off;
  v.hold_thr = round_to_u32(clamp01(p.holdThreshold) * 255.0f);
  // Fractions become whole numbers on fixed scales, 0 to 255 for luma and 0 to 65535 for the rest,
  // so the kernel can work in integers. A rate of 0.25 becomes 16384.
  v.hold_coin = round_to_u32(clamp01(p.holdRate) * 65535.0f);
  const float hold =
      round_half_away(resolve_percent_length(p.maxHold, p.maxHoldUnit, width, height));
  // A hold of 0 is raised to 1, and an oversized one is held to 65535, the most that 16 bits can
  // store.
  v.max_hold = std::clamp(runtime::saturate_u32(hold), 1u, 65535u);
  const uint32_t lo = round_to_u32(clamp01(p.holdLumaMin) * 255.0f);
  const uint32_t hi = round_to_u32(clamp01(p.holdLumaMax) * 255.0f);
  // The limits are sorted, so a minimum of 0.8 with a maximum of 0.2 still selects the range 51 to
  // 204 instead of nothing.
  v.luma_min = std::min(lo, hi);
  v.luma_max = std::max(lo, hi);
  auto q16 = [](float x) { return round_to_u32(clamp01(x) * 65535.0f); };
  v.decay = q16(p.holdDecay);
  v.warmth = q16(p.holdWarmth);
  v.head_gain = q16(p.holdHeadGain);
  v.length_by_luma = q16(p.holdLengthByLuma);
  v.seed = p.seed;
  return v;
}

DcBlockShiftResolved resolve_dc_block_shift(const DcBlockShiftParameters& p, uint32_t width,
                                            uint32_t height) {
  DcBlockShiftResolved r;
  const float size = round_half_away(resolve_percent_length(p.dcBlockSize, p.dcBlockSizeUnit,
                                                            width, height));
  r.block_size = std::max(runtime::saturate_u32(size), 1u);
  auto blocks = [&](uint32_t n) {
    // Rounds up so a partial block at the edge is counted: 1080 pixels in blocks of 16 give 67 and
    // a remainder of 8, so 68. Adding size - 1 before dividing would overflow for a block size
    // saturated near the 32-bit limit.
    return std::max(n / r.block_size + (n % r.block_size != 0 ? 1u : 0u), 1u);
  };
  r.blocks_x = blocks(width);
  r.blocks_y = blocks(height);
  // The lines are laid over the grid of blocks, not over pixels, so the scan's steps and line
  // numbers count blocks.
  r.scan = resolve_scan(p.dcAngle, r.blocks_x, r.blocks_y);
  const float rate = clamp01(p.errorRate);
  // Squaring the rate gives finer control at the low end: 0.5 yields a threshold of 16384, about a
  // quarter of the blocks, and 0.1 about one in a hundred.
  r.error_rate_q = round_to_u32(rate * rate * 65535.0f);
  r.error_amp = round_to_i32(clamp01(p.errorStrength) * 255.0f);
  r.reset_each_row = p.resetEachRow;
  r.seed = p.seed;
  return r;
}

namespace {

// The result depends on nothing but the block's position, the seed and the settings.
// dc_block_offsets relies on this: it computes a block's error in two separate passes and needs
// the same answer both times.
std::array<int32_t, 3> block_error(const DcBlockShiftResolved& r, uint32_t bx, uint32_t by) {
  const auto a = static_cast<int32_t>(bx), b = static_cast<int32_t>(by);
  // The low 16 bits of the hash act as a number from 0 to 65535 compared with the threshold, so a
  // threshold of 0 leaves every block without an error.
  if ((cell_hash(a, b, r.seed) & 0xFFFFu) >= r.error_rate_q) return {0, 0, 0};
  std::array<int32_t, 3> e{};
  // A different salt per channel gives three independent errors; with one shared hash the channels
  // would move together and the colour would not shift.
  static constexpr uint32_t kSalts[3] = {0x1111u, 0x2222u, 0x3333u};
  for (int i = 0; i < 3; ++i) {
    const int32_t h = static_cast<int32_t>(cell_hash(a, b, r.seed ^ kSalts[i]) & 0xFFu);
    // The byte is centred to -128 to 127 and scaled by the amplitude. Multiplying before dividing
    // keeps the precision: at amplitude 255 the results run from -255 to 253.
    e[static_cast<size_t>(i)] = (h - 128) * r.error_amp / 128;
  }
  return e;
}

// Calls visit(bx, by) for every block of a line in walking order.
template <class Visit>
void walk_line(const DcBlockShiftResolved& r, uint64_t line, Visit&& visit) {
  const uint32_t major_len = r.scan.major_x ? r.blocks_x : r.blocks_y;
  const uint32_t minor_len = r.scan.major_x ? r.blocks_y : r.blocks_x;
  for (uint32_t step = 0; step < major_len; ++step) {
    // A backward scan visits the same blocks in the opposite order, which matters because the
    // errors add up along the way.
    const uint32_t major = r.scan.forward ? step : major_len - 1 - step;
    const float m = std::floor(static_cast<float>(line) - r.scan.line_off +
                               r.scan.slope * static_cast<float>(major) + 0.5f);
    // A line can lie outside the grid at first and enter it later, so the walk skips the step and
    // goes on. The range test must precede the conversion below, since turning a negative float
    // into an unsigned integer is undefined.
    if (!(m >= 0.0f) || m >= static_cast<float>(minor_len)) continue;
    const auto minor = static_cast<uint32_t>(m);
    // Puts the two indices back into x, y order, so visitors need not know which axis was the
    // major one.
    if (r.scan.major_x) {
      visit(major, minor);
    } else {
      visit(minor, major);
    }
  }
}

}  // namespace

// Works in two passes. The first, in sequence, finds the sum with which each line starts; the
// second fills the table in parallel from those sums. Without the first pass a line would have to
// wait for the one before it.
DcBlockOffsets dc_block_offsets(const DcBlockShiftResolved& r) {
  DcBlockOffsets t;
  t.block_size = r.block_size;
  t.blocks_x = r.blocks_x;
  t.blocks_y = r.blocks_y;
  t.offsets.assign(static_cast<size_t>(r.blocks_x) * r.blocks_y, {0, 0, 0});
  const uint64_t n = r.scan.n_lines;
  std::vector<std::array<int64_t, 3>> carry(n, {0, 0, 0});
  // When the sums restart on each line this pass is skipped and the starting values stay 0.
  if (!r.reset_each_row) {
    std::array<int64_t, 3> running{0, 0, 0};
    for (uint64_t line = 0; line < n; ++line) {
      carry[line] = running;
      walk_line(r, line, [&](uint32_t bx, uint32_t by) {
        const auto e = block_error(r, bx, by);
        for (int i = 0; i < 3; ++i) running[i] += e[i];
      });
    }
  }
  // Lines visit disjoint blocks, so each writes only its own entries; a task walks enough
  // lines to cover about as many blocks as a row task covers pixels.
  const uint32_t major_len = r.scan.major_x ? r.blocks_x : r.blocks_y;
  // The tasks share the block_error inputs and the carry table for reading, and write to separate
  // slots, so no lock is needed.
  runtime::parallel_ranges(n, runtime::rows_per_block(major_len), [&](size_t first, size_t end) {
    for (size_t line = first; line < end; ++line) {
      std::array<int64_t, 3> off = carry[line];
      walk_line(r, line, [&](uint32_t bx, uint32_t by) {
        const auto e = block_error(r, bx, by);
        auto& slot = t.offsets[static_cast<size_t>(by) * r.blocks_x + bx];
        for (int i = 0; i < 3; ++i) {
          off[i] += e[i];
          // Limits the stored value but not the running sum. The 64-bit sum goes on unclamped, so
          // later errors of the opposite sign bring it back from its true position and not from
          // the limit.
          slot[i] = static_cast<int32_t>(std::clamp<int64_t>(off[i], INT32_MIN, INT32_MAX));
        }
      });
    }
  });
  return t;
}

// ---------------------------------------------------------------------------------------

DataMoshResolved resolve_data_mosh(const DataMoshParameters& p, uint32_t width, uint32_t height) {
  DataMoshResolved r;
  float cell = resolve_percent_length(p.moshBlockSize, p.moshBlockSizeUnit, width, height);
  // The negated test also turns a NaN size into 2, which a plain maximum with the size first would
  // keep.
  if (!(cell >= 2.0f)) cell = 2.0f;
  // A cell of 1e30 pixels already covers every frame with one block whose centre lies past
  // its edge; held there, the centre stays a number (inf x 0 is NaN).
  cell = std::min(cell, kFarLength);
  // Partial cells count as whole ones: a height of 1080 in cells of 16 is 67.5 and gives 68 rows.
  // The minimum of 1 keeps the division for the frequency from being by zero.
  const float cols = std::max(std::ceil(f(width) / cell), 1.0f);
  const float rows = std::max(std::ceil(f(height) / cell), 1.0f);
  r.field.cell = cell;
  r.field.noise_source = p.motionSource == "perlin";
  // Dividing by the longer side in cells makes the noise span the frame alike for fine and coarse
  // cells. With 120 columns and a noise scale of 2 this is 0.5 / 1.2, about 0.417 per cell, or 50
  // across the frame; 60 columns give 0.833 and again 50.
  r.field.frequency = 1.0f / std::max(p.noiseScale, 0.5f) / (std::max(cols, rows) / 100.0f);
  const float a = runtime::wrap_turns(p.flow) * 6.2831855f;
  r.field.flow_x = std::cos(a) * held_drift(p.flowDepth);
  r.field.flow_y = std::sin(a) * held_drift(p.flowDepth);
  r.field.seed = p.seed;
  r.amount = std::clamp(
      runtime::resolve_px_or_percent_length(p.motionAmount, p.motionAmountUnit, width, height),
      -kFarLength, kFarLength);
  r.trail = clamp01(p.trail);
  r.iframe_rate = clamp01(p.iframeRate);
  // The cap bounds the work of one render. The resident arm compares the steps it ran with this
  // capped count, not with the requested one, to tell a cancelled render from a finished one.
  r.steps = std::min(p.moshIterations, 200u);
  r.seed = p.seed;
  return r;
}

}  // namespace quorvane::effects::glitch
