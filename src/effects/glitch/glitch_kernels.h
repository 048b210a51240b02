// CPU kernels of the glitch and data-corruption effects. Each kernel reads the source RGBA8
// frame and writes a new frame of the same size on the data-parallel pool (rows, or runs of
// pixels); alpha is the source pixel's own unless a kernel says otherwise, and taps outside
// the frame are clamped to the edge. The kernels receive resolved values (glitch_resolve.h)
// and never fail; width and height are at least 1 and the source holds width x height x 4
// bytes.
//
// The arithmetic follows the GPU kernels of the shared per-pixel program: single-precision
// floats where they use floats, so the integer paths give the same bytes on both. Float to
// byte in these kernels is clamp then truncate; rh(v) = floor(v + 0.5).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::effects::glitch {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------
// Shared pieces.

// The 32-bit coordinate hash of the glitch kernels (wrapping arithmetic; a and b taken as
// unsigned bit patterns).
uint32_t cell_hash(int32_t a, int32_t b, uint32_t seed);

// The 8 x 8 ordered-dither threshold, 0 .. 63/64.
float ordered_threshold(uint32_t x, uint32_t y);

// Full-range BT.601 YCbCr, each component rounded half up and clamped to 0..255.
std::array<int32_t, 3> rgb_to_ycbcr(int32_t r, int32_t g, int32_t b);
std::array<int32_t, 3> ycbcr_to_rgb(int32_t y, int32_t cb, int32_t cr);

// ---------------------------------------------------------------------------------------
// Bit-depth and colour kernels.

struct BitCrushValues {
  std::array<uint32_t, 3> bits{4, 4, 4};  // red, green, blue, each 1..8
  bool round = false;                     // round to the levels; else truncate
  bool ycbcr = false;                     // Y with the green bits, Cb blue, Cr red
  float dither = 0.0f;                    // 0..1
  float error_rate = 0.0f;                // 0..1
  uint32_t seed = 0;
};
Bytes bit_crush_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                       const BitCrushValues& v);

enum class BitPlaneMode : uint8_t { slice = 0, invert = 1, clear = 2, gray = 3, reverse = 4 };
struct BitPlaneValues {
  BitPlaneMode mode = BitPlaneMode::slice;
  uint32_t plane = 7;  // 0..7
};
Bytes bit_plane_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                       const BitPlaneValues& v);

struct PosterizeGlitchValues {
  std::array<uint32_t, 3> levels{6, 6, 6};  // 2..32
  std::array<float, 3> phase{};             // in steps: 0, bandShift / 2, bandShift
  float contour = 0.0f;                     // 0..1
};
Bytes posterize_glitch_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                              const PosterizeGlitchValues& v);

struct HsvDesyncValues {
  float hue_shift = 0.0f;  // degrees in [0, 360)
  float sat_scale = 1.0f;  // >= 0
  float val_levels = 0.0f; // 0 off, else >= 2
  float hue_sweep = 0.0f;
};
Bytes hsv_desync_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                        const HsvDesyncValues& v);

struct ByteStrideValues {
  bool rgb565 = false;  // the bit-depth repack; else the wrong-stride waterfall
  int32_t stride_error = 0;  // bytes
  std::array<uint32_t, 3> bits{5, 6, 5};
};
Bytes byte_stride_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                         const ByteStrideValues& v);

struct ChromaCrushValues {
  float block = 1.0f;  // a whole number >= 1
  int32_t shift = 0;   // pixels
};
Bytes chroma_crush_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                          const ChromaCrushValues& v);

// ---------------------------------------------------------------------------------------
// Region and displacement kernels.

struct ChannelSwapValues {
  float intensity = 0.5f;
  uint32_t mode = 0;         // 0 mix, 1 rbg, 2 grb, 3 gbr, 4 brg, 5 bgr
  int32_t band = 1;          // pixels, >= 1
  uint32_t orientation = 0;  // 0 horizontal, 1 vertical, 2 blocks
  float amplitude = 0.0f;    // offset x band, pixels
  bool ycbcr = false;
  uint32_t seed = 0;
  float offset = 0.0f;  // the fraction of a band the amplitude comes from (the GPU payload)
};
Bytes channel_swap_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                          const ChannelSwapValues& v);

struct GlitchBlocksValues {
  float block = 2.0f;  // pixels, >= 2
  float intensity = 0.3f;
  int32_t run_length = 1;
  float amplitude = 0.0f;  // displacement x block x 4
  uint32_t mode = 0;       // 0 mix, 1 displace, 2 dc_fill, 3 channel_shift, 4 freeze, 5 noise
  uint32_t seed = 0;
  // The two settings the run length and amplitude come from (the GPU payload).
  float displacement = 0.0f, coherence = 0.0f;
};
Bytes glitch_blocks_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                           const GlitchBlocksValues& v);

struct BrokenScanValues {
  float band = 1.0f;  // pixels, >= 1
  float intensity = 0.5f;
  float shear = 0.0f;  // pixels
  uint32_t mode = 0;   // 0 mix, 1 shear, 2 row_theft, 3 freeze
  float sync_seams = 0.0f;
  uint32_t seed = 0;
};
Bytes broken_scan_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                         const BrokenScanValues& v);

struct RgbShiftValues {
  std::array<int32_t, 2> red{}, green{}, blue{};  // (x, y) offsets in pixels
};
Bytes rgb_shift_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                       const RgbShiftValues& v);

// One signed (R, G, B) offset per block, block rows top to bottom.
struct DcBlockOffsets {
  uint32_t block_size = 1;  // >= 1
  uint32_t blocks_x = 1;
  uint32_t blocks_y = 1;
  std::vector<std::array<int32_t, 3>> offsets;  // blocks_x x blocks_y
};
Bytes dc_block_shift_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                            const DcBlockOffsets& table);

// ---------------------------------------------------------------------------------------
// Pattern overlay kernels.

struct SpectralBarcodeValues {
  float spacing = 1.0f;  // pixels per bar period
  float cos_t = 1.0f, sin_t = 0.0f;
  bool image_mode = false;
  float depth = 1.0f;
  float chromatic = 0.0f;
  std::array<float, 3> ink{0, 0, 0};
  std::array<float, 3> paper{255, 255, 255};
};
Bytes spectral_barcode_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                              const SpectralBarcodeValues& v);

struct DataMaskValues {
  float cell = 2.0f;   // pixels; the kernel raises it to 2
  float angle = 0.0f;  // radians
  uint32_t pattern = 0;  // 0 blocks, 1 dots, 2 stripes, 3 diamonds
  bool alpha_source = false;
  float power = 1.0f;
  float rounding = 0.0f;
  float smoothness = 0.0f;
  float mix = 1.0f;
  float offset_x = 0.0f, offset_y = 0.0f;  // cells
  bool invert = false;
  bool source_colour = false;     // the cell takes its centre's colour; else the ink
  bool paper_background = false;  // the paper colour behind; else the source
  std::array<float, 3> ink{}, paper{};
};
Bytes data_mask_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                       const DataMaskValues& v);

// Teletext: square cells of 2 x 3 sixels (2 x 2 in double height), each lit when the BT.601
// luma of the pixel at its centre is above the threshold; lit sixels take the ink (white, or
// the cell's centre pixel snapped to eight colours), unlit ones are black.
struct TeletextValues {
  float cell_px = 1.0f;  // a whole number >= 1
  float threshold = 0.5f;  // 0..1
  bool mono = false;
  bool double_height = false;
};
Bytes teletext_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                      const TeletextValues& v);

// ---------------------------------------------------------------------------------------
// Spectral block sort: each n x n block of each colour channel through the unnormalised 2-D
// Walsh-Hadamard transform, its coefficients in sequency order reordered, transformed back.
// Integer arithmetic throughout; alpha kept.

struct BlockSortValues {
  uint32_t block_n = 2;  // 2, 4, 8, 16 or 32
  uint32_t log2_n = 1;   // 1..5
  uint32_t sort_mode = 0;  // 0 sort by magnitude, 1 reverse, 2 rotate, 3 shuffle
  bool descending = false;  // sort only: the sorted list reversed
  bool include_dc = false;
  uint32_t seed = 0;
};
// The n x n row-major indices ordered by (seq(row) + seq(col), seq(row), seq(col)), with
// seq(i) the Gray code of i bit-reversed over log2_n bits.
std::vector<uint32_t> sequency_order_2d(uint32_t log2_n);
// The natural-order Hadamard butterflies over every row, then every column, in place.
void wht_2d(std::span<int32_t> block, uint32_t log2_n);
uint32_t bs_hash(uint32_t a, uint32_t seed);
// Every block row on the data-parallel pool; edge blocks repeat the last row and column.
Bytes block_sort_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                        const BlockSortValues& v);

// ---------------------------------------------------------------------------------------
// Data mosh: a motion vector per cell, then repeated steps.

struct DataMoshField {
  float cell = 2.0f;  // >= 2
  uint32_t cols = 1, rows = 1;
  std::vector<std::array<float, 2>> vectors;  // rows x cols
};
struct DataMoshFieldValues {
  float cell = 2.0f;
  bool noise_source = false;
  float frequency = 1.0f;
  float flow_x = 0.0f, flow_y = 0.0f;
  uint32_t seed = 0;
};
DataMoshField data_mosh_kernel_a(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                                 const DataMoshFieldValues& v);
struct DataMoshStepValues {
  float amount = 0.0f;  // pixels
  float trail = 0.0f;   // 0..1
  float iframe_rate = 0.0f;
  uint32_t step_seed = 0;
};
// One step: writes `out` (the frame's length) from the source and the previous frame.
void data_mosh_kernel_b(std::span<const uint8_t> src, std::span<const uint8_t> previous,
                        std::span<uint8_t> out, const DataMoshField& field, uint32_t width,
                        uint32_t height, const DataMoshStepValues& v);
// The step seed of step i: i x 40503 + seed x 0x9E3779B1 (wrapping).
uint32_t data_mosh_step_seed(uint32_t step, uint32_t seed);

// ---------------------------------------------------------------------------------------
// Bloom mosh: a flow vector per pixel, then repeated drag steps.

using FlowField = std::vector<std::array<float, 2>>;  // width x height, rows top to bottom
// Gradient noise: the angle 2 pi n of the seeded noise at (x f, y f), the domain moved by
// the flow offset when flowing.
FlowField bloom_mosh_kernel_a(uint32_t width, uint32_t height, float frequency, uint32_t seed,
                              bool flowing, float flow_x, float flow_y);
// The image: the Sobel vector along the edge at every pixel.
FlowField bloom_mosh_kernel_b(std::span<const uint8_t> src, uint32_t width, uint32_t height);
// The sum of 0.299 R + 0.587 G + 0.114 B over all pixels.
double bloom_mosh_mean_luma(std::span<const uint8_t> src);
struct BloomMoshStepValues {
  float amount = 0.0f;  // pixels
  float trail = 0.85f;  // weight of the dragged sample
  float decay = 0.0f;   // 0..0.05
  float mean_luma = 0.0f;
};
void bloom_mosh_kernel_c(std::span<const uint8_t> previous, std::span<uint8_t> out,
                         const FlowField& field, uint32_t width, uint32_t height,
                         const BloomMoshStepValues& v);

// ---------------------------------------------------------------------------------------
// Wavelet smear: a reversible integer Haar transform (S-transform by lifting) of a plane
// over 1..3 levels, detail coefficients displaced inside their own subband, the exact
// inverse. Integer arithmetic except the offsets, computed in single precision.

struct WaveletSmearValues {
  uint32_t levels = 1;  // 1..3
  float smear_px = 0.0f;
  float dir_x = 1.0f, dir_y = 0.0f;
  bool noise = false;  // jittered directions; else along the direction
  float falloff = 0.5f;
  bool include_approx = false;
  uint32_t seed = 0;
};
// Transforms one plane of width x height values (0..255 on entry) in place; on return each
// value is the result clamped to 0..255.
void wavelet_smear_kernel(std::span<int32_t> plane, uint32_t width, uint32_t height,
                          const WaveletSmearValues& v);
// The three planes of a frame smeared on the data-parallel pool, alpha kept.
Bytes wavelet_smear_frame(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                          const WaveletSmearValues& v);

// ---------------------------------------------------------------------------------------
// Sample and hold: each sheared scan-line is walked one pixel per step, holding a latched
// colour (a streak) or re-latching the fresh pixel on an edge, a seeded coin or the run
// limit. Unsigned 32-bit integer arithmetic throughout, so the walk is bit-exact.

struct SampleHoldValues {
  bool major_x = true;  // lines run along x
  bool forward = true;  // toward increasing major coordinate
  float slope = 0.0f;   // minor pixels per major step, |slope| <= 1
  uint64_t n_lines = 0;
  float line_off = 0.0f;
  uint32_t hold_thr = 0;        // 0..255
  uint32_t hold_coin = 0;       // 0..65535
  uint32_t max_hold = 1;        // 1..65535
  uint32_t luma_min = 0;        // 0..255, <= luma_max
  uint32_t luma_max = 255;
  uint32_t decay = 0, warmth = 0, head_gain = 0, length_by_luma = 0;  // each 0..65535
  uint32_t seed = 0;
};
// One written pixel of a line: its byte offset in the frame and its RGBA value.
struct HeldPixel {
  size_t offset = 0;
  std::array<uint8_t, 4> rgba{};
};
// The pixels line `line` writes, in walking order; lines cover disjoint pixels and together
// every pixel of the frame.
std::vector<HeldPixel> sample_hold_march_line(std::span<const uint8_t> src, uint32_t width,
                                              uint32_t height, const SampleHoldValues& v,
                                              uint64_t line);
// Every line walked on the data-parallel pool.
Bytes sample_hold_kernel(std::span<const uint8_t> src, uint32_t width, uint32_t height,
                         const SampleHoldValues& v);

}  // namespace quorvane::effects::glitch
