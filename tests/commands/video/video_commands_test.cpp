// The video commands through the dispatcher: the binary frame answer, the default scale,
// unknown and cleared ids, the canvas of import_video_source, the prefetch warm-up (ready,
// never warm, unknown id, empty plan) and refused paths.
#include "commands/video/video_commands.h"
#include "commands/video/video_render_services.h"
#include "gpu/resident/video_composite.h"
#include "json/record.h"
#include "renderer/render/render_entry.h"
#include "renderer/resident/resident_walk.h"
#include "video/video_source/frame_cache.h"
#include "video/video_source/video_source_store.h"

#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "effects/dispatch/effect_thread_state.h"
#include "support/temp_dir.h"
#include "video/video_source/video_fixtures.h"

namespace quorvane::commands::video {
namespace {

namespace vs = quorvane::video::video_source;
using namespace vs::testing;

class VideoCommands : public ::testing::Test {
protected:
  void SetUp() override { register_video_commands(dispatcher, services); }

  shell::CommandResult call(const std::string& name, const std::string& args) {
    std::promise<shell::CommandResult> done;
    shell::Invoke invoke{name, "main", args,
                         shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(invoke));
    return done.get_future().get();
  }
  std::string error_of(const std::string& name, const std::string& args) {
    auto r = call(name, args);
    return r ? std::string("(no error)") : r.error();
  }
  // A 2 × 1 source read by the fake decoder (every byte 9).
  void add_fake_source(const std::string& id) {
    quorvane::video::VideoMetadata meta;
    meta.width = meta.display_width = 2;
    meta.height = meta.display_height = 1;
    meta.avg_frame_rate = 30;
    meta.nb_frames = 30;
    ASSERT_TRUE(vs::register_video_source(
        store, id, vs::make_video_source(meta, "/clips/fake.mp4", fake("ffmpeg_frames.sh"), false)));
  }

  quorvane::testing::TempDir dir;
  vs::VideoSourceStore store{dir / "generated"};
  image::ImageStateManager images;
  VideoCommandServices services{.store = store,
                                .images = images,
                                .sidecars = debian_sidecars(),
                                .warmup_deadline = std::chrono::seconds(10)};
  shell::Dispatcher dispatcher;
};

TEST_F(VideoCommands, DecodeAnswersTheFrameBehindNineBytes) {
  ScopedEnv bytes("FAKE_FRAME_BYTES", "8");
  add_fake_source("video-two");
  const std::vector<uint8_t> expected = {2, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9};
  for (const char* args : {R"({"videoId":"video-two","frame":0})",
                           R"({"videoId":"video-two","frame":0,"scale":null})",
                           R"({"videoId":"video-two","frame":0,"scale":1.0})"}) {
    auto r = call("decode_video_frame", args);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->kind, shell::Answer::Kind::bytes) << args;
    EXPECT_EQ(*r->bytes, expected) << args;
  }
  EXPECT_EQ(error_of("decode_video_frame", R"({"videoId":"video-none","frame":0})"),
            "video source not loaded: video-none");
  EXPECT_EQ(error_of("get_video_working_path", R"({"videoId":"video-none"})"),
            "video source not loaded: video-none");
  auto path = call("get_video_working_path", R"({"videoId":"video-two"})");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->json, "\"/clips/fake.mp4\"");

  const uint64_t epoch = vs::video_source_epoch();
  EXPECT_TRUE(call("clear_video_sources", "{}"));
  EXPECT_TRUE(call("clear_video_sources", "{}"));
  EXPECT_EQ(vs::video_source_epoch(), epoch + 2);
  EXPECT_EQ(error_of("decode_video_frame", R"({"videoId":"video-two","frame":0})"),
            "video source not loaded: video-two");
  EXPECT_EQ(error_of("get_video_working_path", R"({"videoId":"video-two"})"),
            "video source not loaded: video-two");
}

TEST_F(VideoCommands, ImportAsSourceMakesADisplaySizedP3Canvas) {
  // 720 × 576 with a sample aspect ratio of 16:15 shows 768 × 576.
  const auto clip = dir / "sar.mp4";
  run_ffmpeg({"-f", "lavfi", "-i", "color=red:size=720x576:rate=10:duration=0.3", "-vf",
              "setsar=16/15", "-c:v", "libx264", "-preset", "ultrafast", clip.string()});
  const std::string args = "{\"path\":\"" + clip.string() + "\"}";
  auto layer = call("import_video_layer", args);
  ASSERT_TRUE(layer) << layer.error();
  EXPECT_FALSE(images.dimensions());  // a layer leaves the image alone
  auto source = call("import_video_source", args);
  ASSERT_TRUE(source) << source.error();
  auto reply = json::Value::parse(source->json);
  EXPECT_EQ(reply["videoId"], json::Value::parse(layer->json)["videoId"]);
  EXPECT_EQ(reply["meta"]["displayWidth"], 768);
  EXPECT_EQ(images.dimensions(), (std::pair<uint32_t, uint32_t>{768, 576}));
  EXPECT_EQ(images.color_space(), image::ColorSpace::DisplayP3);
  auto pixels = images.clone_pixels();
  ASSERT_TRUE(pixels);
  EXPECT_TRUE(std::all_of(pixels->pixels.begin(), pixels->pixels.end(), [](uint8_t b) { return b == 0; }));
  auto probed = call("probe_video_metadata", args);
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ(json::Value::parse(probed->json)["displayWidth"], 768);
  EXPECT_TRUE(json::Value::parse(probed->json)["keyframeIntervalSecs"].is_null());
}

TEST_F(VideoCommands, PrefetchWarmsThenPromotes) {
  const auto clip = dir / "identity.mp4";
  make_identity_clip(clip, 40);
  ScopedEnv mode("QUORVANE_VIDEO_BACKEND", "software");
  auto imported = call("import_video_layer", "{\"path\":\"" + clip.string() + "\"}");
  ASSERT_TRUE(imported) << imported.error();
  const std::string id = json::Value::parse(imported->json)["videoId"];
  auto started = call("start_video_prefetch",
                      R"({"videoId":")" + id +
                          R"(","consumerId":"timeline","sourceFrames":[0,1,2,3,4,5,6,7,8,9],)"
                          R"("loopPlayback":false,"adaptive":false})");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->json, "null");
  auto scope = effects::set_current_video_consumer("timeline");
  vs::StreamRef stream = vs::find_consumer_stream(store, id);
  effects::restore_current_video_consumer(scope);
  ASSERT_TRUE(stream);
  EXPECT_GE(stream->produced.load(), 8u);  // the threshold of a 10-frame window

  EXPECT_EQ(call("start_video_prefetch",
                 R"({"videoId":"video-none","consumerId":"c","sourceFrames":[1],)"
                 R"("loopPlayback":false,"adaptive":false})")
                ->json,
            "null");
  EXPECT_EQ(error_of("start_video_prefetch",
                     R"({"videoId":")" + id +
                         R"(","consumerId":"c","sourceFrames":[],"loopPlayback":false,"adaptive":false})"),
            "video prefetch schedule is empty");
  EXPECT_TRUE(call("stop_video_prefetch", R"({"videoId":")" + id + R"(","consumerId":"timeline"})"));
  EXPECT_TRUE(stream->stop.load());
}

// A clip cut with "-ss 1 -c copy" counts 66 frames in its container but shows 60 (its edit
// list hides the pictures before the cut). The frame command and the renderers' fetches answer
// every frame after the real end, the first such request too, with the last picture.
TEST_F(VideoCommands, FramesPastTheEndOfACutClipShowItsLastPicture) {
  const auto clip = dir / "identity.mp4";
  make_identity_clip(clip);
  const auto cut = dir / "cut.mp4";
  run_ffmpeg({"-ss", "1", "-i", clip.string(), "-c", "copy", cut.string()});
  ScopedEnv mode("QUORVANE_VIDEO_BACKEND", "software");
  const std::string import_args = "{\"path\":\"" + cut.string() + "\"}";
  const uint64_t last_stated = 65;  // the last frame the container counts
  const int64_t last_picture = 89;
  using Fetch = std::function<std::expected<std::vector<uint8_t>, std::string>(const std::string&)>;
  const std::pair<const char*, Fetch> paths[] = {
      {"decode_video_frame",
       [&](const std::string& id) -> std::expected<std::vector<uint8_t>, std::string> {
         auto r = call("decode_video_frame", R"({"videoId":")" + id + R"(","frame":)" +
                                                 std::to_string(last_stated) + "}");
         if (!r) return std::unexpected(r.error());
         return std::vector<uint8_t>(r->bytes->begin() + 9, r->bytes->end());
       }},
      {"stack renderer",
       [&](const std::string& id) -> std::expected<std::vector<uint8_t>, std::string> {
         auto r = video_shortcut_services(store).fetch(id, last_stated, 1.0f);
         if (!r) return std::unexpected(r.error());
         return r->pixels;
       }},
      {"media effect",
       [&](const std::string& id) -> std::expected<std::vector<uint8_t>, std::string> {
         auto r = video_frame_services(store).fetch(id, last_stated, 1.0f);
         if (!r) return std::unexpected(r.error());
         return *r->pixels;
       }},
  };
  for (const auto& [name, fetch] : paths) {
    SCOPED_TRACE(name);
    // Opened afresh, so that this request is the first to run into the end.
    ASSERT_TRUE(call("clear_video_sources", "{}"));
    auto imported = call("import_video_layer", import_args);
    ASSERT_TRUE(imported) << imported.error();
    const json::Value reply = json::Value::parse(imported->json);
    const std::string id = reply["videoId"];
    const uint64_t stated = reply["meta"]["nbFrames"];
    ASSERT_EQ(stated, 66u);
    auto pixels = fetch(id);
    EXPECT_TRUE(pixels) << pixels.error();
    if (pixels) EXPECT_EQ(frame_shown(*pixels), last_picture);
  }
}

TEST_F(VideoCommands, PrefetchThatNeverWarmsIsStopped) {
  ScopedEnv bytes("FAKE_FRAME_BYTES", "8");
  ScopedEnv slow("FAKE_SLEEP", "3");
  services.warmup_deadline = std::chrono::seconds(1);
  add_fake_source("video-slow");
  EXPECT_EQ(error_of("start_video_prefetch",
                     R"({"videoId":"video-slow","consumerId":"c","sourceFrames":[0,1,2,3,4,5,6,7,)"
                     R"(8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25],)"
                     R"("loopPlayback":false,"adaptive":false,"scale":null})"),
            "video prefetch did not warm 24 scheduled frames within 1s");
  auto pending = (**store.pending_prefetch_map->lock())[vs::stream_key("video-slow", "c")];
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->stop.load());
}

// The probe tests show the listener of such an address never sees a connection; here every
// command that takes a path refuses it with the same text.
TEST_F(VideoCommands, PathsThatAreNotAbsoluteAreRefused) {
  for (const std::string path : {"http://127.0.0.1:9/x.mp4", "concat:a.mp4|b.mp4", "clip.mp4", "-i"}) {
    for (const char* command : {"import_video_layer", "import_video_source", "probe_video_metadata"}) {
      EXPECT_EQ(error_of(command, "{\"path\":\"" + path + "\"}"),
                "video path is not an absolute path: " + path)
          << command;
    }
  }
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace quorvane::commands::video

namespace quorvane::commands::video {
namespace {

// Clearing the video store empties the GPU upload cache and moves it to the store's new
// generation, which the frames fetched for the renderer carry.
TEST(VideoRenderServices, ClearingTheStoreMovesTheUploadCacheToItsGeneration) {
  quorvane::testing::TempDir dir;
  quorvane::video::video_source::VideoSourceStore store{dir / "generated"};
  register_video_render_services(store);
  quorvane::video::video_source::clear_video_source_store(store);
  EXPECT_EQ(gpu::video_upload_cache_generation(),
            quorvane::video::video_source::video_source_epoch());
  EXPECT_EQ(gpu::video_upload_cache_entries(), 0u);
  quorvane::video::video_source::clear_video_source_store(store);
  EXPECT_EQ(gpu::video_upload_cache_generation(),
            quorvane::video::video_source::video_source_epoch());
  quorvane::video::video_source::set_video_upload_cache_clearer(nullptr);
}

}  // namespace
}  // namespace quorvane::commands::video

namespace quorvane::commands::video {
namespace {

namespace vs = quorvane::video::video_source;

// Live playback that misses a video frame's deadline shows the frame held over from before;
// the picture made from it is not kept in the effect cache under the frame asked for, so the
// next render of that frame (playback stopped there) shows that frame and not the held one.
// On both walkers.
TEST(VideoRenderServices, AHeldOverFrameNeverEntersTheEffectCache) {
  quorvane::testing::TempDir dir;
  vs::VideoSourceStore store{dir / "generated"};
  quorvane::video::VideoMetadata meta;
  meta.width = meta.display_width = 2;
  meta.height = meta.display_height = 1;
  meta.avg_frame_rate = 30;
  meta.nb_frames = 60;
  const std::string id = "video-held";
  auto source = vs::make_video_source(meta, "/clips/fake.mp4",
                                      vs::testing::fake("ffmpeg_frames.sh"), false);
  ASSERT_TRUE(vs::register_video_source(store, id, source));
  register_video_render_services(store);
  auto stream = std::make_shared<vs::VideoPrefetchStream>();
  stream->video_id = id;
  stream->plan = std::make_shared<const std::vector<uint64_t>>(std::vector<uint64_t>{2, 3});
  (**store.prefetch_map->lock())[id] = stream;

  image::ImageStateManager images;
  ASSERT_TRUE(
      images.set_blank_canvas(4, 2, image::ColorSpace::Srgb, image::RgbaColor{0, 0, 0, 255}));
  namespace qj = quorvane::json;
  auto parsed = qj::parse(R"([
    {"kind":"effect","id":"v","type":"image","enabled":true,"order":0,
     "parameters":{"sourceKind":"video","videoId":"video-held"}},
    {"kind":"effect","id":"i","type":"filter","enabled":true,"order":1,
     "parameters":{"effectType":"invert"}}])");
  ASSERT_TRUE(parsed) << parsed.error();
  auto items = qj::from_value<std::vector<renderer::StackItem>>(*parsed);
  ASSERT_TRUE(items) << items.error();

  renderer::register_resident_stack_walker(renderer::make_resident_stack_walker());
  const bool residency = renderer::gpu_residency_enabled();
  // Each walker renders a frame of its own, not yet decoded when its first render runs.
  for (const auto& [resident, asked] :
       {std::pair{false, uint64_t{40}}, std::pair{true, uint64_t{50}}}) {
    SCOPED_TRACE(resident ? "GPU-resident walk" : "CPU walk");
    renderer::set_gpu_residency(resident);
    **stream->held_frame.lock() =
        vs::HeldFrame{std::make_shared<const std::vector<uint8_t>>(8, 60), 2, 2, 1};
    renderer::EffectCache cache;
    auto render = [&](renderer::EffectCache& c, bool realtime) {
      vs::RealtimeMediaRenderScope scope(realtime);
      renderer::RenderPathProbe probe;
      auto frame = renderer::render_stack_to_pixels(*items, 1.0f, nullptr, images, &c, false,
                                                    nullptr, asked, std::nullopt, nullptr,
                                                    nullptr, &probe);
      EXPECT_TRUE(frame) << frame.error();
      EXPECT_EQ(probe.diagnostics.walker, resident ? "gpuResident" : "cpu");
      return frame ? *frame->bytes : std::vector<uint8_t>{};
    };
    // The frame asked for is not decoded yet: the realtime render shows the held frame 2.
    const std::vector<uint8_t> held = render(cache, true);
    // The frame arrives; its next render shows it, as a render without the cache does.
    vs::insert_stream_frame(*source, vs::frame_key(100, asked),
                            std::make_shared<const std::vector<uint8_t>>(8, 200));
    const std::vector<uint8_t> shown = render(cache, false);
    renderer::EffectCache empty;
    const std::vector<uint8_t> fresh = render(empty, false);
    EXPECT_NE(fresh, held);
    EXPECT_EQ(shown, fresh);
    // A frame shown as asked for still fills the cache.
    EXPECT_GT(cache.entry_count(), 0u);
  }
  renderer::set_gpu_residency(residency);
  renderer::register_resident_stack_walker(std::nullopt);
  effects::register_video_frame_services(std::nullopt);
  renderer::register_video_shortcut_services(std::nullopt);
  vs::set_video_upload_cache_clearer(nullptr);
}

}  // namespace
}  // namespace quorvane::commands::video
