/*
 * Runs the float-field passes (axis blur, directional blur, resize) and the field composite on
 * small inputs and checks the values read back from the GPU. The float tests build texels on the
 * CPU, upload them as raw bytes, encode one pass and copy its output back into floats. The
 * composite test works on byte frames instead, and there the match is exact. Each test asks for
 * the GPU first and stops if there is none, since the passes need both its context and its
 * pipelines.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "core_test_frames.h"
#include "gpu/blur/blur_passes.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/field_composite/field_composite_pass.h"
#include "gpu/linear_rgba_field/linear_rgba_field.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
using Texel = std::array<float, 4>;

// The four channels repeat with periods 7, 5, 3 and 2, so neighbouring texels differ and a swapped
// channel or a shifted index shows up. Index 8, for example, gives {1/7, 3/5, 2/3, 0.25}; alpha
// alternates between 0.25 and 0.75.
std::vector<Texel> texels(uint32_t w, uint32_t h) {
  std::vector<Texel> t(size_t{w} * h);
  for (size_t i = 0; i < t.size(); ++i) {
    t[i] = {float(i % 7) / 7.0f, float(i % 5) / 5.0f, float(i % 3) / 3.0f, 0.25f + float(i % 2) / 2};
  }
  return t;
}

// The floats go up unconverted, 16 bytes per texel, which relies on Texel being four packed
// floats.
LayerBuffer upload(const CoreGpu& g, const std::vector<Texel>& t) {
  return upload_layer_buffer(
      *g.ctx, std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size() * sizeof(Texel)));
}

std::vector<Texel> read(const CoreGpu& g, const LayerBuffer& b, uint32_t w, uint32_t h) {
  // A field texel is four words: read it back as a frame four times as wide.
  auto bytes = read_back_layer_buffer(*g.ctx, b, b.size(), w * 4, h);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  // Zero-filled at full size before the copy, so a failed read-back records a failure and the
  // callers can still index the result.
  std::vector<Texel> out(size_t{w} * h);
  if (bytes) std::memcpy(out.data(), bytes->data(), out.size() * sizeof(Texel));
  return out;
}

TEST(LinearRgbaField, OnePixelBlurScalesByTheWeightSum) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  const std::vector<Texel> one{{0.5f, 0.25f, 1.0f, 0.8f}};
  // The sum is kept away from 1 on purpose: a pass that normalised its weights would return the
  // input unchanged. With one pixel the outer taps must repeat that pixel, so 0.5 becomes 0.45 and
  // 0.8 becomes 0.72.
  const std::vector<float> w{0.1f, 0.2f, 0.3f, 0.2f, 0.1f};  // sum 0.9
  auto out = read(g, encode_linear_rgba_field_axis_pass(g.core->linear_rgba_field, *g.ctx,
                                                        upload(g, one), 1, 1, 2, 0, w),
                  1, 1);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(out[0][c], one[0][c] * 0.9f, 1e-6f);
}

TEST(LinearRgbaField, DownsampleAveragesTheEntriesThatExist) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  const auto field = texels(5, 5);
  auto out = read(g,
                  encode_linear_rgba_field_resize_pass(g.core->linear_rgba_field, *g.ctx,
                                                       upload(g, field), {5, 5, 3, 3, 2, 2},
                                                       LinearFieldResize::downsample),
                  3, 3);
  // Output texel x covers source columns 2x and 2x + 1, and rows likewise. Column 5 does not
  // exist, so the divisor has to be the number of entries found: out[2] in the first channel is
  // (4/7 + 2/7) / 2 = 3/7.
  auto at = [&](uint32_t x, uint32_t y) { return field[y * 5 + x]; };
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(out[0][c], (at(0, 0)[c] + at(1, 0)[c] + at(0, 1)[c] + at(1, 1)[c]) / 4, 1e-6f);
    EXPECT_NEAR(out[2][c], (at(4, 0)[c] + at(4, 1)[c]) / 2, 1e-6f);  // last column: 2 entries
    EXPECT_NEAR(out[8][c], at(4, 4)[c], 1e-6f);                      // the corner: 1 entry
  }
}

TEST(LinearRgbaField, UpsampleKeepsTheCorners) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  const auto field = texels(3, 3);
  auto out = read(g,
                  encode_linear_rgba_field_resize_pass(g.core->linear_rgba_field, *g.ctx,
                                                       upload(g, field), {3, 3, 5, 5, 1, 1},
                                                       LinearFieldResize::upsample),
                  5, 5);
  // Exact equality holds only if a corner takes its source texel with full weight and nothing from
  // its neighbours. Indices 0, 4, 20 and 24 are the corners of a 5-wide field, 0, 2, 6 and 8 those
  // of a 3-wide one.
  EXPECT_EQ(out[0], field[0]);
  EXPECT_EQ(out[4], field[2]);
  EXPECT_EQ(out[20], field[6]);
  EXPECT_EQ(out[24], field[8]);
}

TEST(LinearRgbaField, DirectionalAlongXEqualsTheAxisPass) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  const auto field = texels(17, 13);
  const auto w = gaussian_blur_weights(1.0f);
  // The weights run from -r to r, so a list of 5 has radius 2.
  const uint32_t r = static_cast<uint32_t>(w.size() / 2);
  // Both passes read this one buffer, so neither may write to its input.
  LayerBuffer in = upload(g, field);
  auto axis = read(g, encode_linear_rgba_field_axis_pass(g.core->linear_rgba_field, *g.ctx, in, 17,
                                                         13, r, 0, w),
                   17, 13);
  auto dir = read(g, encode_linear_rgba_field_directional_pass(g.core->linear_rgba_field, *g.ctx,
                                                               in, 17, 13, r, 1.0f, 0.0f, w),
                  17, 13);
  for (size_t i = 0; i < axis.size(); ++i) {
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(axis[i][c], dir[i][c], 1e-6f) << i;
  }
}

TEST(FieldComposite, EndsCopyWordsAndTheMiddleMixesPremultiplied) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  const Bytes source = ramp_frame(17, 13);
  Bytes effect(source.size());
  // No byte equals its own inverse, so the two frames differ everywhere and a word taken from the
  // wrong one is noticed.
  for (size_t i = 0; i < effect.size(); ++i) effect[i] = static_cast<uint8_t>(255 - source[i]);
  LayerBuffer s = upload_layer_buffer(*g.ctx, source);
  LayerBuffer e = upload_layer_buffer(*g.ctx, effect);
  // Fills the field with one amount, so a run blends the whole frame evenly from a to b.
  auto run = [&](float amount, const LayerBuffer& a, const LayerBuffer& b, uint32_t w,
                 uint32_t h) {
    const std::vector<float> field(size_t{w} * h, amount);
    LayerBuffer out = encode_field_composite_pass(g.core->field_composite, *g.ctx, w, h, a, b,
                                                  upload_scalar_field(*g.ctx, field));
    return *read_back_layer_buffer(*g.ctx, out, out.size(), w, h);
  };
  EXPECT_EQ(run(0.0f, s, e, 17, 13), source);
  EXPECT_EQ(run(1.0f, s, e, 17, 13), effect);
  const Bytes red{255, 0, 0, 255};
  const Bytes clear{0, 0, 0, 0};
  // Premultiplied, the red is 0.5 at alpha 0.5, which divides back to 255; the alpha 127.5 rounds
  // to 128. Mixing the stored values directly would darken the red to 128.
  EXPECT_EQ(run(0.5f, upload_layer_buffer(*g.ctx, red), upload_layer_buffer(*g.ctx, clear), 1, 1),
            (Bytes{255, 0, 0, 128}));
}

}  // namespace
}  // namespace quorvane::gpu
