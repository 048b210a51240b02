// Video image layers in the resident walk on lavapipe: the frame shown at a time, the GPU
// composite of the decoded frame, the batch rule for runs of video layers, and the size
// checks of the composite.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gpu/resident/video_composite.h"
#include "renderer/render/video_shortcut.h"
#include "renderer/resident/resident_walk.h"
#include "renderer/stack/stack_normalize.h"
#include "resident_test_effects.h"

namespace quorvane::renderer {
namespace {

using namespace resident_test;

// Table test of the frame chosen for a video layer. It calls the selection function directly, so
// it needs no GPU and no decoder.
TEST(VideoFrameIndex, FrameShownAtATime) {
  struct Case {
    const char* name;
    double media_fps;
    uint64_t frame_count;
    bool loop;
    uint64_t trim_in;
    std::optional<uint64_t> trim_out;
    std::optional<double> time;
    VideoSourceInfo source;
    // Empty means that the layer shows nothing at that time, which differs from showing frame 0.
    std::optional<uint64_t> frame;
  };
  // Time 2.0 is 1.5 s into the layer, so 30 frames per second give frame 45. Looping over 40
  // frames turns that into 45 - 40 = 5. With the trim running from 90 to the count of 100, the
  // loop is 10 frames long and gives 90 + 45 % 10 = 95. Time 10.0 would give frame 285, which is
  // held at the last one, 99.
  const Case cases[] = {
      {"source rate, clamped to the last frame", 0, 0, false, 0, {}, 2.0, {30, 100}, 45},
      {"looping over 40 frames", 0, 40, true, 0, {}, 2.0, {30, 100}, 5},
      {"before the layer starts", 0, 0, false, 0, {}, 0.25, {30, 100}, std::nullopt},
      {"an empty trim shows its first frame", 0, 0, false, 10, 10, 7.0, {30, 100}, 10},
      {"past the end without loop", 0, 0, false, 0, {}, 10.0, {30, 100}, 99},
      {"the layer's own rate wins", 10, 0, false, 0, {}, 2.0, {30, 100}, 15},
      {"no rate: the trim's first frame", 0, 0, false, 3, {}, 2.0, {0, 100}, 3},
      {"trim out past the count takes the count", 0, 0, true, 90, 500, 2.0, {30, 100}, 95},
      {"no time: the walk's frame index", 0, 0, false, 0, {}, std::nullopt, {30, 100}, 7},
  };
  for (const Case& c : cases) {
    effects::ImageParameters p;
    p.sourceKind = effects::ImageSourceKind::video;
    p.mediaFps = c.media_fps;
    p.frameCount = c.frame_count;
    p.videoLoop = c.loop;
    p.trimInFrame = c.trim_in;
    p.trimOutFrame = c.trim_out;
    // Every case shares this start, so the case times are half a second ahead of the time within
    // the layer.
    p.timelineStartSec = 0.5;
    // The 7 is the walk's frame index. It decides the result only in the case that has no time.
    EXPECT_EQ(video_shortcut_frame(p, c.time, 7, c.source), c.frame) << c.name;
  }
}

class ResidentVideo : public ::testing::Test {
protected:
  // Takes a copy of the shared environment, so the eligibility, the stats and the video services
  // set here stay with this fixture. The copy points at members of the fixture and must not
  // outlive it.
  void SetUp() override {
    auto e = shared_resident_env();
    ASSERT_TRUE(e.has_value()) << e.error();
    env = *e;
    env.eligible = editor_eligible;
    env.stats = &stats;
    video.lookup = [](const std::string& id) -> std::optional<VideoSourceInfo> {
      // Only "clip" exists, with 30 frames per second and 100 frames. Any other id acts as an
      // unknown source.
      if (id != "clip") return std::nullopt;
      return VideoSourceInfo{30, 100};
    };
    // Frame n of the clip: opaque, every pixel (n, 255 - n, 40).
    video.fetch = [this](const std::string&, uint64_t n,
                         float) -> std::expected<DecodedVideoFrame, std::string> {
      // Counted so that a test can prove that no frame was requested for a layer that shows
      // nothing.
      ++fetches;
      DecodedVideoFrame f{std::vector<uint8_t>(size_t{fw} * fh * 4), fw, fh};
      for (size_t i = 0; i < f.pixels.size(); i += 4) {
        // The colour carries the frame number, so an output pixel tells which frame was
        // composited. The clip ends at frame 99, so the number fits in a byte.
        f.pixels[i] = static_cast<uint8_t>(n);
        f.pixels[i + 1] = static_cast<uint8_t>(255 - n);
        f.pixels[i + 2] = 40;
        f.pixels[i + 3] = 255;
      }
      return f;
    };
    env.video = &video;
  }

  // The index serves as both id and order, so layers with different indices stay distinct and
  // sorted. The extra text is pasted straight after the video id and must start with a comma.
  std::string layer(int i, const std::string& extra = "") {
    return R"({"kind":"effect","id":"v)" + std::to_string(i) + R"(","type":"image","enabled":true,"order":)" +
           std::to_string(i) + R"(,"parameters":{"sourceKind":"video","videoId":"clip")" + extra +
           "}}";
  }
  // The items must form a valid JSON list once wrapped in brackets, because the parse result is
  // dereferenced without a check.
  std::vector<StackItem> stack(const std::string& items) {
    return normalize_stack_items(*stack_items_from_text("[" + items + "]"));
  }
  // Renders through the resident entry point with caching off and returns the frame or the error.
  // The odd size of 17x13 has an exact middle pixel, (8, 6), which the placement test reads.
  std::expected<WalkFrame, std::string> render(const std::vector<StackItem>& items,
                                               std::optional<double> time) {
    StackRenderRequest r;
    r.items = items;
    r.width = 17;
    r.height = 13;
    r.cache_enabled = false;
    StackRenderOptions o;
    o.services = &walk_services();
    o.time_sec = time;
    auto out = render_stack_resident(r, o, env);
    if (!out) return std::unexpected(out.error());
    return out->frame;
  }

  ResidentEnv env;
  ResidentWalkStats stats;
  VideoShortcutServices video;
  // The decoded size equals the canvas size, so a layer without a transform covers every pixel.
  uint32_t fw = 17, fh = 13;
  int fetches = 0;
};

TEST_F(ResidentVideo, TheDecodedFrameIsCompositedOnTheGpu) {
  auto out = render(stack(layer(0)), 1.5);  // frame 45
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(stats.video_composites, 1u);
  // The pixels come back to the CPU once, for the finished frame.
  EXPECT_EQ(stats.downloads, 1u);
  for (size_t i = 0; i < out->bytes->size(); i += 4) {
    ASSERT_EQ((*out->bytes)[i], 45);
    // Frame 45 has 255 - 45 = 210 in its green channel.
    ASSERT_EQ((*out->bytes)[i + 1], 210);
    ASSERT_EQ((*out->bytes)[i + 3], 255);
  }
  // Half size: the frame covers the middle only; the corners keep the transparent canvas.
  auto half = render(stack(layer(0, R"(,"transform":{"translate":{"x":0.5,"y":0.5},"rotate":0,"scale":{"x":0.5,"y":0.5},"anchor":{"x":0.5,"y":0.5}})")), 1.5);
  ASSERT_TRUE(half.has_value()) << half.error();
  // Byte 3 is the alpha of the top left pixel. The half-size frame spans about x 4.25 to 12.75 and
  // y 3.25 to 9.75, so it leaves that corner uncovered.
  EXPECT_EQ((*half->bytes)[3], 0);
  EXPECT_EQ((*half->bytes)[(6 * 17 + 8) * 4 + 3], 255);
}

TEST_F(ResidentVideo, LayersPassThroughWhenThereIsNothingToShow) {
  const std::string before_start = layer(0, R"(,"timelineStartSec":9)");
  const std::string unknown = R"({"kind":"effect","id":"u","type":"image","enabled":true,"order":0,"parameters":{"sourceKind":"video","videoId":"other"}})";
  // The first layer starts at 9 s but is rendered at 1 s; the second names a source that the
  // lookup doesn't know. Both must leave the transparent canvas as it was, without fetching a
  // frame.
  for (const std::string& items : {before_start, unknown}) {
    auto out = render(stack(items), 1.0);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(stats.video_composites, 0u);
    EXPECT_EQ(fetches, 0);
    for (uint8_t b : *out->bytes) ASSERT_EQ(b, 0);
  }
}

TEST_F(ResidentVideo, ARunOfVideoLayersSubmitsEveryThirtyTwoPasses) {
  std::string items = layer(0);
  for (int i = 1; i < 40; ++i) items += "," + layer(i);
  StackWalkContext ctx;
  ctx.services = &walk_services();
  ctx.canvas_width = 17;
  ctx.canvas_height = 13;
  ctx.time = 1.0;
  ResidentCheckpoints checkpoints(false);
  gpu::ResidentBatch batch;
  const WalkFrame canvas = transparent_frame(17, 13);
  // Walks the tree directly instead of using the render helper, so the test owns the batch and can
  // read its submission count. The result stays on the GPU, hence no downloads.
  auto out = render_stack_tree(stack(items),
                               gpu::layer_frame_from_cpu_pixels(canvas.bytes, 17, 13), ctx,
                               std::nullopt, checkpoints, batch, env);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(stats.video_composites, 40u);
  EXPECT_EQ(stats.downloads, 0u);
  // 40 layers make one submission of 32 passes and one of the remaining 8.
  EXPECT_EQ(batch.submissions, 2u);  // at the 32nd layer and at the end of the list
}

TEST_F(ResidentVideo, CompositeSizeChecks) {
  const auto& ctx = *env.context;
  // One byte short of 2 x 2 x 4 = 16.
  EXPECT_EQ(gpu::prepare_video_composite(ctx, 4, 4, 2, 2, 15).error(),
            "video frame upload has 15 bytes; expected 16 for 2x2 RGBA");
  EXPECT_EQ(gpu::check_video_composite_buffers(64, 16, 60, 1000, 1000).error(),
            "video composite upstream buffer has 60 bytes; expected at least 64 canvas bytes");
  // The 2000 bytes fit the binding limit of 4000 but not the buffer limit of 1000; exceeding
  // either one is enough to be refused.
  EXPECT_EQ(gpu::check_video_composite_buffers(64, 2000, 64, 1000, 4000).error(),
            "video composite decoded frame buffer requires 2000 GPU bytes, exceeding device "
            "limits (buffer 1000, storage binding 4000)");
  auto pipeline = gpu::shared_video_composite_pipeline();
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error();
  gpu::VideoFrameSource frame{"clip", 0, 1.0f, 0,
                              std::make_shared<const std::vector<uint8_t>>(16, 9), 2, 2};
  const gpu::LayerBuffer canvas = gpu::upload_layer_buffer(ctx, std::vector<uint8_t>(64, 0));
  gpu::VideoPlacement flat;
  // A zero scale on a single axis already makes the placement degenerate.
  flat.scale_y = 0.0f;
  EXPECT_EQ(gpu::encode_video_composite(**pipeline, ctx, canvas, 4, 4, frame, flat).error(),
            "video composite received degenerate dimensions or scale");
  // The same frame twice is uploaded once.
  const uint64_t uploads = gpu::video_uploads_made();
  ASSERT_TRUE(gpu::encode_video_composite(**pipeline, ctx, canvas, 4, 4, frame, {}));
  ASSERT_TRUE(gpu::encode_video_composite(**pipeline, ctx, canvas, 4, 4, frame, {}));
  EXPECT_EQ(gpu::video_uploads_made(), uploads + 1);
}

// After the video store was cleared (a new generation), a frame of the earlier generation is
// never served from the cache nor kept in it; frames of the new one are uploaded once.
TEST_F(ResidentVideo, UploadsOfAnEarlierGenerationAreNeverServed) {
  const auto& ctx = *env.context;
  auto pipeline = gpu::shared_video_composite_pipeline();
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error();
  const gpu::LayerBuffer canvas = gpu::upload_layer_buffer(ctx, std::vector<uint8_t>(64, 0));
  const auto pixels = std::make_shared<const std::vector<uint8_t>>(16, 9);
  const uint64_t before = gpu::video_upload_cache_generation();
  const uint64_t next = before + 1;
  gpu::reset_video_upload_cache(next);
  // The two sources differ in nothing but their generation, so any difference in caching comes
  // from that alone.
  gpu::VideoFrameSource stale{"gen", 0, 1.0f, next - 1, pixels, 2, 2};
  gpu::VideoFrameSource fresh{"gen", 0, 1.0f, next, pixels, 2, 2};
  const uint64_t uploads = gpu::video_uploads_made();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(gpu::encode_video_composite(**pipeline, ctx, canvas, 4, 4, stale, {}));
  // Each stale composite still succeeds but uploads its own copy, and none is kept.
  EXPECT_EQ(gpu::video_uploads_made(), uploads + 2);
  EXPECT_EQ(gpu::video_upload_cache_entries(), 0u);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(gpu::encode_video_composite(**pipeline, ctx, canvas, 4, 4, fresh, {}));
  // The two fresh composites add a single upload, 2 + 1 = 3 in total, and leave one entry.
  EXPECT_EQ(gpu::video_uploads_made(), uploads + 3);
  EXPECT_EQ(gpu::video_upload_cache_entries(), 1u);
  // The cache generation outlives this test, so it is put back for tests whose frames carry the
  // earlier one.
  gpu::reset_video_upload_cache(before);
}

// Calls that want one frame at the same time share one upload: one of them uploads and the
// others wait for its buffer; a frame of another source uploads on its own.
TEST_F(ResidentVideo, ConcurrentCompositesOfOneFrameShareOneUpload) {
  const auto& ctx = *env.context;
  auto pipeline = gpu::shared_video_composite_pipeline();
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error();
  const auto pixels = std::make_shared<const std::vector<uint8_t>>(size_t{64} * 48 * 4, 77);
  const gpu::LayerBuffer canvas =
      gpu::upload_layer_buffer(ctx, std::vector<uint8_t>(size_t{32} * 24 * 4, 0));
  const uint64_t uploads = gpu::video_uploads_made();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop changes it while threads run. Everything
    // else is captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      // Threads 0 to 5 ask for the same frame, while 6 and 7 each use an id of their own. All
      // eight pass the same pixels, so the id is what separates the uploads.
      gpu::VideoFrameSource frame{t < 6 ? "shared" : "other-" + std::to_string(t), 3, 1.0f, 0,
                                  pixels, 64, 48};
      if (gpu::encode_video_composite(**pipeline, ctx, canvas, 32, 24, frame, {})) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  // One upload for the six sharing threads and one for each of the other two.
  EXPECT_EQ(gpu::video_uploads_made(), uploads + 3);
}

}  // namespace
}  // namespace quorvane::renderer
