// The export's frame pieces: the schedule, frame file names, raw-pipe batch sizes, the PNG
// writer, the ordered-slot driver, the serial strategy's events and the video references.
#include "commands/animation/export_frames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "animation/ffmpeg_fixtures.h"
#include "commands/software_vulkan.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "json/record.h"
#include "platform/process.h"
#include "support/file_size_limit.h"

namespace quorvane::commands::animation {
namespace {

namespace fs = std::filesystem;
namespace anim = ::quorvane::animation;
using Frames = std::vector<uint32_t>;

// The numbers here fix edge cases that later tests rest on: the schedule holds start frames below
// the total, file names are padded but not cut, and a batch size depends on both the frame's bytes
// and the second argument.
TEST(ExportFrames, ScheduleNamesAndBatches) {
  // A step of 3 over 10 frames keeps frame 9, as 9 is still below 10; over 9 frames the same step
  // ends at 6. A step of 0 acts as a step of 1, so it neither loops for ever nor drops frames.
  EXPECT_EQ(build_frame_schedule(10, 3), (Frames{0, 3, 6, 9}));
  EXPECT_EQ(build_frame_schedule(9, 3), (Frames{0, 3, 6}));
  EXPECT_EQ(build_frame_schedule(5, 0), (Frames{0, 1, 2, 3, 4}));
  EXPECT_TRUE(build_frame_schedule(0, 2).empty());
  // The number is padded to six digits and grows past them when it needs more, so 1234567 keeps
  // all seven digits and cannot collide with a shorter frame number.
  EXPECT_EQ(frame_file_name(42), "frame_000042.png");
  EXPECT_EQ(frame_file_name(1234567), "frame_1234567.png");
  // 4096 x 4096 pixels at 4 bytes each are 67108864 bytes. For that one size the batch is 8 with a
  // second argument of 4 and 16 with 16, while the 262144 bytes of a 256 x 256 frame give 64.
  const uint64_t big = estimated_frame_bytes(4096, 4096, 1.0f);
  EXPECT_EQ(big, 67108864u);
  EXPECT_EQ(raw_pipe_batch_size(big, 4), 8u);
  EXPECT_EQ(raw_pipe_batch_size(big, 16), 16u);
  EXPECT_EQ(raw_pipe_batch_size(estimated_frame_bytes(256, 256, 1.0f), 16), 64u);
  // A frame of 2^40 bytes with a second argument of 0 still gives a batch of one, so the export
  // can go forward frame by frame.
  EXPECT_EQ(raw_pipe_batch_size(uint64_t{1} << 40, 0), 1u);
  // 3 pixels scaled by 0.1 are 0.3 of a pixel. Each side still counts as at least one pixel, which
  // gives 1 x 1 x 4 = 4 bytes and not 0.
  EXPECT_EQ(estimated_frame_bytes(3, 3, 0.1f), 4u);
}

// The count is duration times rate, rounded up, with rounding noise of doubles left out. A plain
// round-up of the first product would give 56 frames, one of them past the end.
TEST(ExportFrames, TotalFramesEndAtTheDuration) {
  const auto total = [](double duration, double rate) {
    AnimationProject p;
    p.duration = duration;
    p.frameRate = rate;
    return export_total_frames(p);
  };
  EXPECT_EQ(total(2.2, 25), 55u);  // 55.00000000000001 in doubles
  EXPECT_EQ(total(8.3, 30), 249u);
  // 2.21 x 25 is 55.25, a real part of a frame, so it does round up to 56. In the same way 0.01 x
  // 30 = 0.3 gives one frame, while a duration of 0 gives none.
  EXPECT_EQ(total(2.21, 25), 56u);
  EXPECT_EQ(total(0.01, 30), 1u);
  EXPECT_EQ(total(0, 30), 0u);
  // The product is 1e15, far beyond 32 bits; the count stops at the largest uint32_t instead of
  // wrapping to a small number.
  EXPECT_EQ(total(1e12, 1e3), 4294967295u);
}

TEST(ExportFrames, PngWriter) {
  anim::testing::ScratchDir dir;
  std::vector<uint8_t> px(3 * 2 * 4);
  // The 24 bytes run from 0 to 230 without wrapping. The alpha bytes differ too (30, 70, 110 and
  // so on), so a writer that dropped alpha or multiplied the colours by it would not give these
  // bytes back.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 10);
  ASSERT_TRUE(write_png_frame(dir / "a.png", 3, 2, px));
  // The file is decoded by ffmpeg to raw RGBA and the pixels are compared, not the PNG's own
  // bytes, so a change of compression level or filter does not break the test.
  auto decoded = platform::run_process({anim::testing::kDebianFfmpeg, "-v", "error", "-i",
                                        (dir / "a.png").string(), "-f", "rawvideo", "-pix_fmt",
                                        "rgba", "-"});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->stdout_text, std::string(px.begin(), px.end()));
  EXPECT_EQ(write_png_frame(dir / "b.png", 3, 3, px).error(), "PNG frame byte length 24 != 3x3x4 (36)");
  // The dimensions have to be refused before the byte length is worked out: 4294967295 x
  // 4294967295 x 4 does not fit in 64 bits, and the expected text is the one about dimensions, not
  // about length.
  EXPECT_EQ(write_png_frame(dir / "b.png", 4294967295u, 4294967295u, px).error(),
            "invalid PNG dimensions: 4294967295x4294967295");
  // The writer does not make missing parent folders; the caller has to create the frames folder
  // first.
  EXPECT_EQ(write_png_frame(dir / "no" / "c.png", 3, 2, px).error(),
            "Failed to create frame " + (dir / "no" / "c.png").string() + ": No such file or directory");
}

// A frame whose write fails part-way (here the process's file size limit, as on a full disk)
// answers the write's text and leaves no cut file in the frames folder, where the encoder
// would take it for a frame.
TEST(ExportFrames, APngWriteThatFailsPartWayLeavesNoFile) {
  anim::testing::ScratchDir dir;
  const std::vector<uint8_t> px(256 * 256 * 4, 7);
  // The limit lives inside this lambda and ends when it returns, so the checks below run without
  // it. That is what lets the last write, with the same name and pixels, succeed.
  auto failed = [&] {
    quorvane::testing::ScopedFileSizeLimit limit(10000);
    EXPECT_TRUE(limit.ok());
    return write_png_frame(dir / frame_file_name(3), 256, 256, px);
  }();
  ASSERT_FALSE(failed);
  // Either text is right: output is buffered, so the limit may be met while the image data is
  // written or not until the file is finished.
  EXPECT_TRUE(failed.error().starts_with("PNG data write failed for " +
                                         (dir / frame_file_name(3)).string() + ": ") ||
              failed.error().starts_with("PNG finish failed for " +
                                         (dir / frame_file_name(3)).string() + ": "))
      << failed.error();
  EXPECT_FALSE(fs::exists(dir / frame_file_name(3)));
  EXPECT_TRUE(write_png_frame(dir / frame_file_name(3), 256, 256, px));
}

// A frame larger than the file's stream buffer fails inside the image data on a full disk:
// the text carries the system's reason, as at every other step, not only that a write failed.
TEST(ExportFrames, APngWriteThatFailsInsideTheDataSaysWhy) {
  anim::testing::ScratchDir dir;
  // These are 3145728 bytes of pixels against 262144 in the test above, under the same limit of
  // 10000, so here only the data step's text is accepted, with the system's reason at its end.
  const std::vector<uint8_t> px(1024 * 768 * 4, 7);
  const fs::path frame = dir / frame_file_name(4);
  auto failed = [&] {
    quorvane::testing::ScopedFileSizeLimit limit(10000);
    EXPECT_TRUE(limit.ok());
    return write_png_frame(frame, 1024, 768, px);
  }();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "PNG data write failed for " + frame.string() + ": File too large");
  EXPECT_FALSE(fs::exists(frame));
}

TEST(ExportFrames, OrderedSlots) {
  std::atomic<bool> cancel{false};
  const Frames schedule{0, 3, 6, 9, 12, 15, 18, 21};
  // Earlier frames take longest, so they finish last; the results keep schedule order.
  FrameBody<RenderedFrame> slow_first = [](uint32_t f) -> std::expected<RenderedFrame, std::string> {
    // Frame 0 sleeps 48 ms and frame 21 sleeps 6 ms. The schedule has to stay at or below 24, as
    // the subtraction is unsigned and would wrap.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (24 - f)));
    // The width carries the frame number times ten as a marker, so the order of the results can be
    // read back without any pixels.
    return RenderedFrame{f, f * 10, 0, {}};
  };
  auto done = render_frames_into_ordered_slots(schedule, cancel, slow_first);
  ASSERT_TRUE(done);
  Frames order;
  for (const auto& r : *done) order.push_back(r.width);
  EXPECT_EQ(order, (Frames{0, 30, 60, 90, 120, 150, 180, 210}));

  std::atomic<int> rendered{0};
  // Frame 0 fails at once while the other frames take 5 ms. The delay keeps the workers from
  // getting through the 2000 frames before the error is seen, and the bound of 200 leaves room for
  // frames already claimed.
  FrameBody<RenderedFrame> failing = [&](uint32_t f) -> std::expected<RenderedFrame, std::string> {
    ++rendered;
    if (f == 0) return std::unexpected(std::string("frame 0 failed"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return RenderedFrame{f};
  };
  Frames many(2000);
  for (uint32_t i = 0; i < many.size(); ++i) many[i] = i;
  EXPECT_EQ(render_frames_into_ordered_slots(many, cancel, failing).error(), "frame 0 failed");
  EXPECT_LT(rendered.load(), 200);  // no claims after the first error

  // The flag is set before the call, so this covers a cancel that comes ahead of the first frame.
  // The marker is the error text by which a cancelled run is told from a failed one.
  cancel = true;
  EXPECT_EQ(render_frames_into_ordered_slots(schedule, cancel, slow_first).error(),
            anim::kRenderCancelledMarker);
}

TEST(ExportFrames, TemporalStackRendersSeriallyAfterAPreRoll) {
  image::ImageStateManager images;
  ASSERT_TRUE(images.set_blank_canvas(8, 6, image::ColorSpace::Srgb, image::RgbaColor{1, 2, 3, 255}));
  // 0.25 s at 24 frames a second is 6 frames. The step of 3 does not shorten this run: the
  // temporal stack reports and writes all six, unlike the held frames of the next test.
  auto project = *json::from_text<AnimationProject>(
      R"({"id":"p","name":"P","duration":0.25,"frameRate":24,"frameStep":3,"createdAt":"",)"
      R"("updatedAt":"","tracks":[]})");
  auto items = *json::from_text<std::vector<StackItem>>(
      R"([{"kind":"effect","id":"e","type":"image_correction","enabled":true,"order":0,)"
      R"("parameters":{"usesTemporalFrames":true,"brightnessContrast":{"brightness":5,"contrast":0}}}])");
  std::mutex mutex;
  std::vector<std::string> seen;
  // The lock keeps the list whole whichever thread reports. The name is looked up by the status's
  // number, so the array has to follow the order of the enumerators; a status put in between would
  // shift the names.
  ProgressReporter progress{[&](const anim::AnimationProgressEvent& e) {
    std::lock_guard lock(mutex);
    const char* names[] = {"idle", "temporal-preroll", "rendering", "encoding", "completed", "error"};
    seen.push_back(std::string(names[static_cast<int>(e.status)]) + " " +
                   std::to_string(e.currentFrame) + "/" + std::to_string(e.totalFrames));
  }};
  std::atomic<bool> cancel{false};
  const AnimationRenderServices services{};
  anim::testing::ScratchDir dir;
  ASSERT_TRUE(export_frames_to_folder({project, items, services, images, cancel, progress}, dir.path()));
  // The whole pre-roll comes before the first rendering event, and both passes count from 1 to 6.
  // The exact list also rules out repeated or swapped events.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "temporal-preroll 1/6", "temporal-preroll 2/6", "temporal-preroll 3/6",
                      "temporal-preroll 4/6", "temporal-preroll 5/6", "temporal-preroll 6/6",
                      "rendering 1/6", "rendering 2/6", "rendering 3/6", "rendering 4/6",
                      "rendering 5/6", "rendering 6/6"}));
  for (uint32_t f = 0; f < 6; ++f) EXPECT_TRUE(fs::exists(dir / frame_file_name(f))) << f;
  // The folder still holds the six files of the first run, so only the returned marker is checked
  // here and not the folder.
  cancel = true;
  EXPECT_EQ(export_frames_to_folder({project, items, services, images, cancel, progress}, dir.path()).error(),
            anim::kRenderCancelledMarker);
}

TEST(ExportFrames, HeldFramesAreCopiesOfTheirKeyFrame) {
  image::ImageStateManager images;
  ASSERT_TRUE(images.set_blank_canvas(4, 4, image::ColorSpace::Srgb, image::RgbaColor{9, 9, 9, 255}));
  // 10 frames with a step of 3 are rendered at 0, 3, 6 and 9 and held in between. The brightness
  // runs from -50 to 50 over 10 s, so it is 10 at frame 6 and would be 30 at frame 8 if that frame
  // were not held.
  auto project = *json::from_text<AnimationProject>(
      R"({"id":"p","name":"P","duration":10,"frameRate":1,"frameStep":3,"createdAt":"",)"
      R"("updatedAt":"","tracks":[{"id":"t","effectId":"bc","parameterPath":)"
      R"("brightnessContrast.brightness","keyframes":[{"id":"a","timestamp":0,"value":-50,)"
      R"("interpolation":"linear"},{"id":"b","timestamp":10,"value":50,"interpolation":"linear"}]}]})");
  auto items = *json::from_text<std::vector<StackItem>>(
      R"([{"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":0,)"
      R"("parameters":{"brightnessContrast":{"brightness":0,"contrast":0}}}])");
  std::atomic<uint32_t> events{0};
  ProgressReporter progress{[&](const anim::AnimationProgressEvent& e) {
    // Progress counts the four rendered frames, not the ten files written; the copies make no
    // events of their own.
    EXPECT_EQ(e.totalFrames, 4u);
    ++events;
  }};
  std::atomic<bool> cancel{false};
  const AnimationRenderServices services{};
  anim::testing::ScratchDir dir;
  ASSERT_TRUE(export_frames_to_folder({project, items, services, images, cancel, progress}, dir.path()));
  EXPECT_EQ(events.load(), 4u);
  auto bytes = [&](uint32_t f) {
    std::ifstream in(dir / frame_file_name(f), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(1), bytes(0));
  EXPECT_EQ(bytes(8), bytes(6));
  // Frame 9 is a key frame with no full step after it. Holding it must stop at the total of 10
  // frames, so no file 10 may appear.
  EXPECT_FALSE(fs::exists(dir / frame_file_name(10)));
}

// A track of one value (a single keyframe, or keyframes that all hold it) on a layer that
// nothing animates is in every exported frame, as on the canvas.
TEST(ExportFrames, ATrackOfOneValueIsInEveryFrame) {
  image::ImageStateManager images;
  ASSERT_TRUE(
      images.set_blank_canvas(4, 4, image::ColorSpace::Srgb, image::RgbaColor{90, 90, 90, 255}));
  auto project_with = [](const std::string& tracks) {
    return *json::from_text<AnimationProject>(
        R"({"id":"p","name":"P","duration":3,"frameRate":1,"frameStep":1,"createdAt":"",)"
        R"("updatedAt":"","tracks":)" +
        tracks + "}");
  };
  // The layer's own brightness is the fallback when no track sets it. The test compares a stack
  // fixed at 50 with a stack fixed at 0 whose track says 50.
  auto stack = [](int brightness) {
    return *json::from_text<std::vector<StackItem>>(
        R"([{"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":0,)"
        R"("parameters":{"brightnessContrast":{"brightness":)" +
        std::to_string(brightness) + R"(,"contrast":0}}}])");
  };
  ProgressReporter progress{[](const anim::AnimationProgressEvent&) {}};
  std::atomic<bool> cancel{false};
  const AnimationRenderServices services{};
  // Each call exports to a new folder, so no file of an earlier export can be read by mistake. The
  // bytes returned are those of frame 2, the last of the three.
  auto first_frame = [&](const AnimationProject& project, const std::vector<StackItem>& items) {
    anim::testing::ScratchDir dir;
    auto done =
        export_frames_to_folder({project, items, services, images, cancel, progress}, dir.path());
    EXPECT_TRUE(done) << done.error();
    std::ifstream in(dir / frame_file_name(2), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string keyed = first_frame(project_with("[]"), stack(50));
  ASSERT_FALSE(keyed.empty());
  EXPECT_NE(first_frame(project_with("[]"), stack(0)), keyed);  // the value shows
  // The first list has one key at 1 s, before the frame that is read. The second has two keys that
  // both hold 50, once written as 50 and once as 50.0, with different interpolation, which must
  // not matter between equal values.
  for (const char* keys : {R"([{"id":"a","timestamp":1,"value":50,"interpolation":"linear"}])",
                           R"([{"id":"a","timestamp":0,"value":50,"interpolation":"linear"},)"
                           R"({"id":"b","timestamp":2,"value":50.0,"interpolation":"ease-in"}])"}) {
    const auto project = project_with(
        R"([{"id":"t","effectId":"bc","parameterPath":"brightnessContrast.brightness","keyframes":)" +
        std::string(keys) + "}]");
    EXPECT_EQ(first_frame(project, stack(0)), keyed) << keys;
  }
}

// Every render of an export runs as an export: with the device lost, the GPU readback of a
// glow (a zero frame in a preview) fails the export with its error instead of writing black
// frames, whether the glow renders in each frame (on the pool, or serially after a pre-roll
// for a temporal stack), in the stable prefix shared by all frames, or for the raw pipe. The
// threads go back to preview use afterwards.
TEST(ExportFrames, AFailedGpuReadbackFailsTheExportInsteadOfWritingBlackFrames) {
  // The software driver is chosen before the shared context is asked for. With no context there is
  // no readback to fail, so the test is skipped.
  quorvane::testing::use_software_vulkan();
  if (auto gpu = gpu::shared_gpu_context(); !gpu) {
    GTEST_SKIP() << "no GPU context on this machine: " << gpu.error();
  }
  image::ImageStateManager images;
  ASSERT_TRUE(
      images.set_blank_canvas(6, 4, image::ColorSpace::Srgb, image::RgbaColor{80, 120, 160, 255}));
  // The argument names the layer whose opacity falls from 1 to 0.5 over the three frames. It
  // decides where the glow is rendered: when the glow itself is animated it changes per frame, and
  // when only the correction above it is, the glow belongs to the part all frames share.
  const auto project = [](const char* animated) {
    return *json::from_text<AnimationProject>(
        R"({"id":"p","name":"P","duration":3,"frameRate":1,"frameStep":1,"createdAt":"",)"
        R"("updatedAt":"","tracks":[{"id":"t","effectId":")" +
        std::string(animated) +
        R"(","parameterPath":"opacity","keyframes":[{"id":"a","timestamp":0,"value":1,)"
        R"("interpolation":"linear"},{"id":"b","timestamp":3,"value":0.5,)"
        R"("interpolation":"linear"}]}]})");
  };
  const std::string glow =
      R"({"kind":"effect","id":"glow","type":"surface","enabled":true,"order":0,)"
      R"("parameters":{"effectType":"glow"}})";
  // The extra text is put in front of another member of the JSON object, so it has to be empty or
  // end with a comma.
  const auto correction = [](const char* extra) {
    return R"({"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":1,)"
           R"("parameters":{)" +
           std::string(extra) + R"("brightnessContrast":{"brightness":5,"contrast":0}}})";
  };
  struct Case {
    const char* name;
    const char* animated;
    std::string items;
    bool raw_pipe;
  };
  const Case cases[] = {
      {"a glow in every frame, on the pool", "glow", "[" + glow + "]", false},
      {"a glow in the stable prefix", "bc", "[" + glow + "," + correction("") + "]", false},
      {"a temporal stack after its pre-roll", "glow",
       "[" + glow + "," + correction(R"("usesTemporalFrames":true,)") + "]", false},
      {"a glow in every frame, for the raw pipe", "glow", "[" + glow + "]", true},
  };
  ProgressReporter progress{[](const anim::AnimationProgressEvent&) {}};
  std::atomic<bool> cancel{false};
  const AnimationRenderServices services{};
  // The flag is global to the process, so it is cleared in the destructor; otherwise a lost device
  // would leak into the next case and into other tests.
  struct LostDevice {
    LostDevice() { gpu::gpu_device_lost.store(true); }
    ~LostDevice() { gpu::gpu_device_lost.store(false); }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto items = json::from_text<std::vector<StackItem>>(c.items);
    ASSERT_TRUE(items) << c.items;
    const AnimationProject p = project(c.animated);
    const ExportFrameInputs in{p, *items, services, images, cancel, progress};
    anim::testing::ScratchDir dir;
    anim::RawPipeEncoder encoder;
    // The lambda bounds the loss to the export alone: its result is formed first, then the flag is
    // cleared, and the checks below see the device back.
    const auto done = [&] {
      const LostDevice lost;
      return c.raw_pipe ? export_frames_raw_pipe(in, encoder)
                        : export_frames_to_folder(in, dir.path());
    }();
    // A success has no error to read, so the case is recorded as failed and the loop goes on to
    // the next one.
    if (done) {
      ADD_FAILURE() << "the export succeeded with the frames of a failed readback";
      continue;
    }
    // The text must name the readback, so that an export that failed for some other reason does
    // not pass. The encoder must not have been started and the folder must hold no frame.
    EXPECT_NE(done.error().find("readback"), std::string::npos) << done.error();
    EXPECT_FALSE(encoder.started);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(gpu::thread_frame_use(), gpu::FrameUse::preview);
    // With the device back, the same export writes its frames.
    EXPECT_TRUE(c.raw_pipe || export_frames_to_folder(in, dir.path()));
  }
}

TEST(ExportFrames, OneVideoReferencePerSource) {
  auto items = *json::from_text<std::vector<StackItem>>(
      R"([{"kind":"effect","id":"a","type":"image","enabled":true,"order":0,"parameters":)"
      R"({"sourceKind":"video","videoId":"v1","trimInFrame":5,"timelineStartSec":2}},)"
      R"({"kind":"group","id":"g","name":"G","enabled":true,"order":1,"children":[)"
      R"({"kind":"effect","id":"b","type":"image","enabled":true,"order":0,"parameters":)"
      R"({"sourceKind":"video","videoId":"v1","trimInFrame":9}},)"
      R"({"kind":"effect","id":"c","type":"ai_video","enabled":true,"order":1,"parameters":)"
      R"({"sourceKind":"video","videoId":"v2","trimInFrame":3}}]},)"
      R"({"kind":"effect","id":"d","type":"image","enabled":false,"order":2,"parameters":)"
      R"({"sourceKind":"video","videoId":"v3"}}])");
  // v1 is used twice, and the first use in walk order wins with frame 5, not 9. The walk goes into
  // the group for v2, and the disabled layer leaves v3 out. The start on the timeline does not
  // change the frame.
  EXPECT_EQ(export_video_references(items, nullptr),
            (std::vector<std::pair<std::string, uint64_t>>{{"v1", 5}, {"v2", 3}}));
}

// A mask is a layer stack of its own: its video layers are decoded ahead too, in walk order
// (after the item that holds the mask), unless the mask or its item is off.
TEST(ExportFrames, VideoReferencesInsideMasks) {
  const auto video = [](const std::string& id, const std::string& video, int trim_in) {
    return R"({"kind":"effect","id":")" + id + R"(","type":"image","enabled":true,"order":0,)" +
           R"("parameters":{"sourceKind":"video","videoId":")" + video +
           R"(","trimInFrame":)" + std::to_string(trim_in) + "}}";
  };
  // The text starts with a comma because it is added after the last member of an item that is
  // still open; the caller writes the closing brace.
  const auto mask = [](const std::string& child, bool disabled) {
    return std::string(R"(,"mask":{"id":"m","disabled":)") + (disabled ? "true" : "false") +
           R"(,"children":[)" + child + "]}";
  };
  auto items = *json::from_text<std::vector<StackItem>>(
      R"([{"kind":"effect","id":"fx","type":"glow","enabled":true,"order":0,"parameters":{})" +
      mask(video("in-mask", "v1", 4), false) + "}," +
      R"({"kind":"group","id":"g","name":"G","enabled":true,"order":1,"children":[)" +
      video("child", "v2", 2) + "]" + mask(video("in-group-mask", "v3", 7), false) + "}," +
      R"({"kind":"effect","id":"off","type":"glow","enabled":true,"order":2,"parameters":{})" +
      mask(video("in-disabled-mask", "v4", 1), true) + "}," + video("later", "v1", 9) + "]");
  // The group gives its child v2 before its own mask's v3. The item called off is itself enabled,
  // and v4 is missing because its mask is disabled. The later v1 at frame 9 is dropped, as the
  // first mask already gave v1 at 4.
  EXPECT_EQ(export_video_references(items, nullptr),
            (std::vector<std::pair<std::string, uint64_t>>{{"v1", 4}, {"v2", 2}, {"v3", 7}}));
}

}  // namespace
}  // namespace quorvane::commands::animation
