// Drawing a live capture into an image layer: the untouched-layer cases (also without a
// GPU), the GPU errors, the checks before the pass, and the table lock held only while the
// entry is copied.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "effects/dispatch/dispatch_support.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/image_layer/placement.h"
#include "gpu/context/gpu_context.h"
#include "json/record.h"

namespace quorvane::effects {
namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

Bytes pixels(size_t n, uint8_t v = 9) {
  return std::make_shared<const std::vector<uint8_t>>(n, v);
}

// Writes a session's entry straight into the table (a frame whose bytes need not match its
// size), raising its sequence as a capture does.
void put(LiveVideoState& live, const std::string& id, Bytes frame, uint32_t width,
         uint32_t height) {
  auto table = live.frames.lock_ignoring_poison();
  LiveVideoEntry& entry = (*table)[id];
  entry.frame = std::move(frame);
  entry.sequence += 1;
  entry.width = width;
  entry.height = height;
}

struct Fixture {
  LiveVideoState live;
  ImageParameters params;
  ResidentFrame layer{4, 2, pixels(32, 1), nullptr};
  int gpu_asked = 0;
  LiveVideoServices no_gpu;

  Fixture() {
    params.captureId = "cam";
    no_gpu.gpu_context = [this]() -> gpu::GpuContextOutcome {
      ++gpu_asked;
      return std::unexpected(std::string("no adapter found"));
    };
  }
};

void expect_same_layer(const std::expected<ResidentFrame, std::string>& r,
                       const ResidentFrame& layer) {
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->bytes, layer.bytes);  // the same pixels, not a copy
  EXPECT_EQ(r->buffer, layer.buffer);
  EXPECT_EQ(r->width, layer.width);
  EXPECT_EQ(r->height, layer.height);
}

TEST(CompositeLiveVideo, LayerUntouchedWithoutAFrameOrScale) {
  Fixture f;
  // No table registered, no entry, an entry without a frame.
  expect_same_layer(composite_live_video(f.layer, f.params, nullptr, f.no_gpu), f.layer);
  expect_same_layer(composite_live_video(f.layer, f.params, &f.live, f.no_gpu), f.layer);
  (*f.live.frames.lock())->emplace("cam", LiveVideoEntry{});
  expect_same_layer(composite_live_video(f.layer, f.params, &f.live, f.no_gpu), f.layer);
  // No capture id at all.
  put(f.live, "cam", pixels(16), 2, 2);
  ImageParameters plain;
  expect_same_layer(composite_live_video(f.layer, plain, &f.live, f.no_gpu), f.layer);
  // A frame, but a collapsed transform on either axis.
  f.params.transform.scale = {0.0000005f, 1.0f};
  expect_same_layer(composite_live_video(f.layer, f.params, &f.live, f.no_gpu), f.layer);
  f.params.transform.scale = {1.0f, -0.0000001f};
  expect_same_layer(composite_live_video(f.layer, f.params, &f.live, f.no_gpu), f.layer);
  // A GPU-resident layer keeps its buffer.
  ResidentFrame resident{4, 2, nullptr, std::make_shared<int>(3)};
  expect_same_layer(composite_live_video(resident, f.params, &f.live, f.no_gpu), resident);
  EXPECT_EQ(f.gpu_asked, 0);
}

TEST(CompositeLiveVideo, PoisonedTableLeavesTheLayer) {
  Fixture f;
  put(f.live, "cam", pixels(16), 2, 2);
  try {
    auto guard = f.live.frames.lock();
    throw std::runtime_error("capture thread failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(f.live.frames.is_poisoned());
  expect_same_layer(composite_live_video(f.layer, f.params, &f.live, f.no_gpu), f.layer);
  EXPECT_EQ(f.gpu_asked, 0);
}

TEST(CompositeLiveVideo, NoGpuContextNamesTheError) {
  Fixture f;
  put(f.live, "cam", pixels(16), 2, 2);
  auto r = composite_live_video(f.layer, f.params, &f.live, f.no_gpu);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Live video requires a GPU adapter: no adapter found");
}

class CompositeLiveVideoGpu : public ::testing::Test {
protected:
  void SetUp() override {
    auto outcome = gpu::shared_gpu_context();
    if (!outcome) GTEST_SKIP() << "no GPU context on this machine: " << outcome.error();
    context = *outcome;
    services.gpu_context = [this]() -> gpu::GpuContextOutcome { return context; };
    services.gpu_pipelines = []() -> gpu::GpuPipelinesOutcome {
      return std::make_shared<const gpu::GpuPipelineRegistry>();
    };
  }
  std::shared_ptr<const gpu::GpuContext> context;
  LiveVideoServices services;
  Fixture f;
};

TEST_F(CompositeLiveVideoGpu, PipelineAndSizeErrorsPassUnchanged) {
  put(f.live, "cam", pixels(16), 2, 2);
  LiveVideoServices broken = services;
  broken.gpu_pipelines = []() -> gpu::GpuPipelinesOutcome {
    return std::unexpected(std::string("pipeline build failed: bad shader"));
  };
  auto r = composite_live_video(f.layer, f.params, &f.live, broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "pipeline build failed: bad shader");

  // A live frame whose bytes do not match its size fails before the pass.
  bool encoded = false;
  services.encode = [&](auto&&...) -> std::expected<ResidentFrame, std::string> {
    encoded = true;
    return f.layer;
  };
  put(f.live, "cam", pixels(15), 2, 2);
  r = composite_live_video(f.layer, f.params, &f.live, services);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "video frame upload has 15 bytes; expected 16 for 2x2 RGBA");
  EXPECT_FALSE(encoded);

  // A layer too large for the device's buffers.
  put(f.live, "cam", pixels(16), 2, 2);
  ResidentFrame huge{65535, 65535, nullptr, std::make_shared<int>(0)};
  r = composite_live_video(huge, f.params, &f.live, services);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("video composite canvas buffer requires ")) << r.error();
  EXPECT_NE(r.error().find("exceeding device limits"), std::string::npos) << r.error();
  EXPECT_FALSE(encoded);
}

TEST_F(CompositeLiveVideoGpu, EncodeGetsTheEntryWithTheTableUnlocked) {
  const Bytes frame = pixels(16, 200);
  put(f.live, "cam", frame, 2, 2);
  put(f.live, "cam", frame, 2, 2);  // sequence 2
  f.params.transform.rotate = 30;
  const ResidentFrame output{4, 2, nullptr, std::make_shared<int>(5)};
  services.encode = [&](const gpu::GpuContext&, const gpu::GpuPipelineRegistry&,
                        const ResidentFrame& layer, const LiveVideoFrame& live,
                        const Transform& transform) -> std::expected<ResidentFrame, std::string> {
    EXPECT_EQ(layer.bytes, f.layer.bytes);
    EXPECT_EQ(live.capture_id, "cam");
    EXPECT_EQ(live.pixels, frame);
    EXPECT_EQ(live.sequence, 2u);
    EXPECT_EQ(live.width, 2u);
    EXPECT_EQ(live.height, 2u);
    EXPECT_EQ(transform.rotate, 30.0f);
    // The capture can publish while the pass is recorded.
    auto publish = std::async(std::launch::async, [&] { put(f.live, "cam", pixels(16), 2, 2); });
    EXPECT_EQ(publish.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return output;
  };
  auto r = composite_live_video(f.layer, f.params, &f.live, services);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->buffer, output.buffer);

  // An encode failure is the effect's error.
  services.encode = [](auto&&...) -> std::expected<ResidentFrame, std::string> {
    return std::unexpected(std::string("encode failed"));
  };
  r = composite_live_video(f.layer, f.params, &f.live, services);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "encode failed");
}

TEST_F(CompositeLiveVideoGpu, DrawsTheFrameLikeTheImagePlacement) {
  // A layer with partly transparent pixels and a smaller live frame of another aspect,
  // rotated, scaled and moved; the CPU image placement is the reference.
  const uint32_t W = 40, H = 30, iw = 16, ih = 12;
  std::vector<uint8_t> layer_px(W * H * 4), live_px(iw * ih * 4);
  for (size_t i = 0; i < layer_px.size(); ++i) layer_px[i] = static_cast<uint8_t>((i * 37) % 251);
  for (size_t i = 0; i < live_px.size(); ++i) live_px[i] = static_cast<uint8_t>((i * 11) % 256);
  for (size_t i = 3; i < live_px.size(); i += 4) live_px[i] = i % 8 == 3 ? 255 : 128;
  put(f.live, "cam", std::make_shared<const std::vector<uint8_t>>(live_px), iw, ih);
  f.params.transform.rotate = 30;
  f.params.transform.scale = {0.7f, 0.8f};
  f.params.transform.translate = {0.45f, 0.55f};
  const ResidentFrame layer{W, H, std::make_shared<const std::vector<uint8_t>>(layer_px), nullptr};

  auto r = composite_live_video(layer, f.params, &f.live, services);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->gpu_resident());
  EXPECT_EQ(r->width, W);
  EXPECT_EQ(r->height, H);
  const LayerBuffer& composed = *layer_buffer_of(*r);
  const auto got = gpu::download_layer_buffer(*context, composed, composed.size(), W, H).value();
  const auto want = draw_image_layer(layer_px, W, H, live_px, iw, ih, f.params.transform);
  ASSERT_EQ(got.size(), want.size());
  size_t off = 0, untouched = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::abs(got[i] - want[i]) > 1) ++off;
    if (want[i] == layer_px[i] && got[i] == layer_px[i]) ++untouched;
  }
  // Single-precision placement may put a few edge pixels on the other side.
  EXPECT_LE(off, got.size() / 100);
  EXPECT_GT(untouched, got.size() / 4);  // outside the frame the layer stays exactly
  EXPECT_NE(got, layer_px);

  // A GPU-resident layer is drawn into from its own buffer.
  auto again = composite_live_video(*r, f.params, &f.live, services);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->buffer, r->buffer);
}

// An image layer of a live capture, run through the editor's dispatch: the newest frame of the
// managed capture drawn over the input, read back to bytes; before the capture has a frame the
// input comes back unchanged.
TEST_F(CompositeLiveVideoGpu, ImageLayerDispatchDrawsTheManagedCapture) {
  const uint32_t W = 8, H = 6;
  const std::vector<uint8_t> input(W * H * 4, 40);
  const auto params = *json::parse(R"({"sourceKind":"live","captureId":"dispatch-cam"})");
  DispatchRequest r;
  r.effect_type = "image";
  r.pixels = input;
  r.width = r.canvas_width = W;
  r.height = r.canvas_height = H;
  r.parameters = &params;

  auto before = dispatch_effect(r);
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(before->pixels, input);

  // An opaque frame of the layer's size covers it.
  auto& live = video::live_video::managed_live_video_state();
  put(live, "dispatch-cam", pixels(W * H * 4, 255), W, H);
  auto drawn = dispatch_effect(r);
  {
    auto table = live.frames.lock_ignoring_poison();
    (*table).erase("dispatch-cam");
  }
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_EQ(drawn->width, W);
  EXPECT_EQ(drawn->height, H);
  EXPECT_EQ(drawn->pixels, std::vector<uint8_t>(W * H * 4, 255));
}

}  // namespace
}  // namespace quorvane::effects
