// The image-correction stack as one pass over the pixels. Each pixel is read once, carried
// through every active stage in 32-bit floats (a vector of pixels at a time) and written
// once. The result is byte for byte that of running the per-stage kernels of
// image_correction_kernels.h one after another: every stage ends with the same byte()
// rounding, so between stages the floats hold whole numbers 0..255, and every stage
// evaluates its formula with the same operations in the same order.
//
// The tonal stages that map each channel byte to a byte (exposure, levels,
// brightness/contrast, curves on rgb or one channel) fold into one table per channel.
// The vector code is built for the x86-64 baseline (SSE2) and, chosen at run time, for
// AVX2 and AVX-512. After black and white (whose results are tinted greys), the stages that
// follow are looked up in a table built per record from the same kernels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "effects/image_correction/image_correction_kernels.h"
#include "effects/image_correction/image_correction_parameters.h"
#include "effects/runtime/simd_level.h"

namespace quorvane::effects {

// The active stages of one record, prepared. Stages are added in the stack's order.
struct FusedCorrection {
  bool tone = false;  // the three tables differ from the identity somewhere
  std::array<ToneTable, 3> tone_tables{};
  // The same tables as words holding each result byte in its channel's place of a pixel.
  alignas(64) std::array<std::array<uint32_t, 256>, 3> tone_words{};
  bool curves_luminance = false;
  ToneTable curves_table{};
  alignas(64) std::array<float, 256> curves_floats{};  // curves_table as floats
  bool shadows_highlights = false;
  ShadowsHighlightsValues shadows_highlights_values;
  bool channel_mixer = false;
  ChannelMixerParameters channel_mixer_values;
  bool black_and_white = false;
  BlackAndWhiteValues black_and_white_values;
  bool hue_saturation = false;
  HueSaturationValues hue_saturation_values;
  bool color_balance = false;
  ColorBalanceValues color_balance_values;
  bool selective_color = false;
  SelectiveColorParameters selective_color_values;
  bool vibrance = false;
  VibranceValues vibrance_values;
  bool photo_filter = false;
  PhotoFilterValues photo_filter_values;

  FusedCorrection();

  // A per-channel table stage (selector 0 all three channels, 1..3 one of them). Must come
  // before every other stage.
  void add_tone(const ToneTable& table, uint8_t selector);
  // Curves: a tone stage unless the selector is 4 (luminance).
  void add_curves(const ToneTable& table, uint8_t selector);

  bool empty() const;

  // After the last stage: prepares what depends on the whole record, for frames of
  // `pixels` pixels. When black and white runs, its results lie on one curve of at most 766
  // colours, so the stages after it are evaluated once per colour of that curve and looked
  // up per pixel; its band mix comes from a table made for frames of at least as many
  // pixels as the table has entries (or found made for the same band values), smaller
  // frames weigh the bands per pixel.
  static constexpr size_t kAnyFrame = SIZE_MAX;
  void finish(size_t pixels = kAnyFrame);

  struct TailTable;
  std::shared_ptr<const TailTable> tail;  // set by finish() when it pays

  // Black and white's band mix for each hue the channel bytes can have, keyed by the
  // maximum channel and the two differences the hue is computed from (set by finish(), or
  // null).
  static constexpr int kMixPerChannel = 256 * 256;
  using MixTable = std::array<float, 3 * kMixPerChannel>;
  std::shared_ptr<const MixTable> mix_table;
};

// The stages of `params` that run (as image_correction_active_stages names them), prepared.
FusedCorrection prepare_fused_correction(const ImageCorrectionParameters& params);

using runtime::best_simd_level;
using runtime::SimdLevel;

// Writes `pixels` corrected RGBA8 pixels from `in` to `out` (which may be the same memory)
// with the vector code of `level` (which the processor must support).
void run_fused_correction(const FusedCorrection& fc, const uint8_t* in, uint8_t* out, size_t pixels,
                          SimdLevel level);

// For tests: the vector code's byte rounding (runtime::to_byte as a float) and its division
// by the constant `c` (50, 100, 160 or 255) at `level`, on `n` floats (a multiple of 16).
void vector_to_bytes(const float* in, float* out, size_t n, SimdLevel level);
void vector_divide(int c, const float* in, float* out, size_t n, SimdLevel level);

}  // namespace quorvane::effects
