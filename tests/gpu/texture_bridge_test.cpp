// The texture bridge copies a packed frame into an rgba8unorm texture texel for texel, and
// refuses frames it cannot hold.
#include "gpu/texture_bridge/texture_bridge.h"

#include <gtest/gtest.h>

#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

TEST(TextureBridge, CopiesPackedPixelsIntoTheTexture) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  auto bridge = shared_registry_record(&GpuPipelineRegistry::texture_bridge, "texture_bridge");
  ASSERT_TRUE(bridge) << bridge.error();
  // An odd size (the last workgroups are partly outside) with a distinct value per channel.
  const uint32_t w = 19, h = 7;
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  // The step 37 is odd, so byte values repeat only every 256 bytes (64 pixels), and swapped
  // channels or shifted rows show up. Pixel 0 is 11, 48, 85, 122.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + 11);
  const LayerBuffer in = upload_layer_buffer(*ctx, bytes);
  CommandEncoderHandle encoder = make_encoder(*ctx, "quorvane.gpu.test.enc");
  auto out = encode_texture_bridge_pass(**bridge, *ctx, encoder.get(), in, w, h);
  ASSERT_TRUE(out) << out.error();
  // Encoding only records the copy, so the encoder must be submitted before the read-back below
  // can see any pixels.
  submit_encoder(*ctx, std::move(encoder));
  EXPECT_EQ(out->width, w);
  EXPECT_EQ(out->height, h);
  EXPECT_EQ(out->format, wgpu::TextureFormat::RGBA8Unorm);
  ColorTarget target;
  target.width = w;
  target.height = h;
  // This moves the texture out of the result, so nothing after it may use out->texture.
  target.result = std::move(out->texture);
  auto packed = read_back_rgba8_target(*ctx, target);
  ASSERT_TRUE(packed) << packed.error();
  ASSERT_EQ(packed->size(), size_t(w) * h);
  for (size_t i = 0; i < packed->size(); ++i) {
    // Red sits in the lowest byte: pixel 0 is expected as 0x7A55300B.
    const uint32_t expected = uint32_t(bytes[i * 4]) | uint32_t(bytes[i * 4 + 1]) << 8 |
                              uint32_t(bytes[i * 4 + 2]) << 16 | uint32_t(bytes[i * 4 + 3]) << 24;
    ASSERT_EQ((*packed)[i], expected) << "pixel " << i;
  }
}

TEST(TextureBridge, RefusesFramesItCannotHold) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  auto bridge = shared_registry_record(&GpuPipelineRegistry::texture_bridge, "texture_bridge");
  ASSERT_TRUE(bridge) << bridge.error();
  // One 4x4 input of 64 bytes, 16 pixels, serves all the cases; 4x5 would need 20.
  const LayerBuffer in = upload_layer_buffer(*ctx, std::vector<uint8_t>(4 * 4 * 4, 9));
  const uint32_t largest = ctx->limits().maxTextureDimension2D;
  struct Case {
    uint32_t w, h;
    std::string error;
  };
  // The last case also asks for more than 16 pixels, so its message pins the order of checks: the
  // texture limit is tested before the pixel count.
  const Case cases[] = {{0, 4, "texture bridge: zero-sized frame"},
                        {4, 0, "texture bridge: zero-sized frame"},
                        {4, 5, "texture bridge: the input holds fewer pixels than the frame"},
                        {largest + 1, 1, "texture bridge: the frame exceeds the GPU's largest texture"}};
  for (const Case& c : cases) {
    // Each case records into its own encoder, which is never submitted, because the refusal comes
    // back from the encode call itself.
    CommandEncoderHandle encoder = make_encoder(*ctx, "quorvane.gpu.test.enc");
    auto out = encode_texture_bridge_pass(**bridge, *ctx, encoder.get(), in, c.w, c.h);
    ASSERT_FALSE(out) << c.w << "x" << c.h;
    EXPECT_EQ(out.error(), c.error) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace quorvane::gpu
