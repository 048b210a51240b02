// The export and its session commands with Debian's FFmpeg: both routes, validation, the
// error record, the kept session with retry and discard, cancel during the encode (a
// stand-in FFmpeg that waits to be killed), the refused second start, and the mended
// faults (a fresh folder per export, an existing output file kept when the encode or the
// render fails or a frame changes size, a raw-pipe encode that stops reading at its own
// output duration, a frames folder with a frame missing or frames of two sizes refused
// before any encode unless the video scales them to its output size, a discard refused while
// an export runs).
#include "commands/animation/export_commands.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <oneapi/tbb/task_arena.h>

#include "animation/ffmpeg_fixtures.h"
#include "commands/animation/export_frames.h"
#include "json/record.h"
#include "platform/process.h"
#include "support/eventually.h"

namespace quorvane::commands::animation {
namespace {

namespace fs = std::filesystem;
namespace anim = ::quorvane::animation;
using anim::testing::LogCapture;
using anim::testing::ScratchDir;
using project::AnimationCodec;
using project::AnimationExportConfig;
using project::AnimationFormat;
using project::export_request::AnimationProject;

AnimationProject project(double duration, double rate = 24, const std::string& id = "proj/1") {
  auto p = json::from_text<AnimationProject>(
      R"({"id":"p","name":"P","duration":1,"frameRate":24,"frameStep":1,"createdAt":"",)"
      R"("updatedAt":"","tracks":[{"id":"t","effectId":"bc","parameterPath":)"
      R"("brightnessContrast.brightness","keyframes":[{"id":"k0","timestamp":0,"value":-40,)"
      R"("interpolation":"linear"},{"id":"k1","timestamp":1,"value":40,"interpolation":"linear"}]}]})");
  EXPECT_TRUE(p);
  p->id = id;
  p->duration = duration;
  p->frameRate = rate;
  return *p;
}

std::vector<renderer::StackItem> items(const std::string& text =
                                           R"([{"kind":"effect","id":"bc","type":"image_correction",)"
                                           R"("enabled":true,"order":0,"parameters":{"brightnessContrast":)"
                                           R"({"brightness":0,"contrast":0}}}])") {
  auto v = json::from_text<std::vector<renderer::StackItem>>(text);
  EXPECT_TRUE(v) << (v ? "" : v.error());
  return *v;
}

struct Probe {
  std::string codec;
  int width = 0, height = 0, frames = 0;
};
Probe probe(const fs::path& file) {
  auto run = platform::run_process({anim::testing::kDebianFfprobe, "-v", "error", "-count_frames",
                                    "-select_streams", "v:0", "-show_entries",
                                    "stream=codec_name,width,height,nb_read_frames", "-of",
                                    "csv=p=0", file.string()});
  Probe p;
  if (!run || run->exit_code != 0) return p;
  char codec[64] = {};
  std::sscanf(run->stdout_text.c_str(), "%63[^,],%d,%d,%d", codec, &p.width, &p.height, &p.frames);
  p.codec = codec;
  return p;
}

class AnimationExport : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(images.set_blank_canvas(17, 13, image::ColorSpace::Srgb,
                                        image::RgbaColor{100, 120, 140, 255}));
    complete_export_services(services);
  }
  AnimationExportConfig config(const std::string& name, AnimationFormat format,
                               AnimationCodec codec = AnimationCodec::h264, bool keep = false) const {
    AnimationExportConfig c;
    c.outputPath = (out / name).string();
    c.format = format;
    c.codec = codec;
    c.quality = 80;
    c.frameRate = 24;
    c.keepFrames = keep;
    return c;
  }
  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) {
      auto v = nlohmann::json::parse(e);
      std::string s = v["status"];
      if (out.empty() || out.back() != s) out.push_back(s);
    }
    return out;
  }
  nlohmann::json last_event() {
    std::lock_guard lock(mutex);
    return nlohmann::json::parse(events.back());
  }

  image::ImageStateManager images;
  state::AnimationExportState state;
  ScratchDir out;
  std::mutex mutex;
  std::vector<std::string> events;
  anim::EncoderCapabilities caps{"libx264", "libx265", true, true};
  fs::path ffmpeg = anim::testing::kDebianFfmpeg;
  AnimationExportServices services{
      .images = images,
      .state = state,
      .send_event = [this](std::string_view event, std::string_view payload) {
        std::lock_guard lock(mutex);
        if (event == "animation:progress") events.emplace_back(payload);
        return std::expected<void, std::string>{};
      },
      .ffmpeg = [this] { return std::optional<fs::path>(ffmpeg); },
      .caps = [this] { return caps; },
  };
};

TEST_F(AnimationExport, ValidationInOrder) {
  const auto live = items(R"([{"kind":"effect","id":"l","type":"image","enabled":true,"order":0,)"
                          R"("parameters":{"sourceKind":"live"}}])");
  auto c = config("a.mp4", AnimationFormat::mp4);
  auto e = run_animation_export(project(-1), live, c, services);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "render");
  EXPECT_TRUE(e->message.starts_with("Live Video cannot be rendered as an offline animation."));
  const double nan = std::nan(""), inf = INFINITY;
  const std::pair<AnimationProject, std::string> cases[] = {
      {project(0), "Animation duration must be a finite positive value; got 0"},
      {project(-1), "Animation duration must be a finite positive value; got -1"},
      {project(nan), "Animation duration must be a finite positive value; got NaN"},
      {project(inf), "Animation duration must be a finite positive value; got inf"},
      {project(1, 0), "Animation frame rate must be a finite positive value; got 0"},
      {project(1e300, 1e300), "Animation duration and frame rate produce a non-finite frame count"},
      {project(200000000, 30), "Animation duration and frame rate produce too many frames: 6000000000"},
  };
  for (const auto& [p, message] : cases) {
    auto err = run_animation_export(p, {}, c, services);
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, export_error_config(message));
  }
  c.frameRate = 0;
  EXPECT_EQ(run_animation_export(project(1), {}, c, services)->message,
            "Export frame rate must be a finite positive value; got 0");
  EXPECT_FALSE(state.snapshot());
}

TEST_F(AnimationExport, ErrorRecordHasAllEightMembers) {
  EXPECT_EQ(export_error_json(export_error_config("bad")),
            R"({"kind":"config","message":"bad","exit_code":null,"command":null,)"
            R"("last_stderr_lines":null,"full_stderr":null,"frames_dir":null,"total_frames":null})");
  EXPECT_EQ(export_error_json(export_outcome_encode({"ffmpeg -y", {"x"}, "x\n", "failed", std::nullopt},
                                                    std::nullopt, 3)),
            R"({"kind":"encode","message":"failed","exit_code":null,"command":"ffmpeg -y",)"
            R"("last_stderr_lines":["x"],"full_stderr":"x\n","frames_dir":null,"total_frames":3})");
  EXPECT_EQ(export_error_json(export_outcome_cancelled("/f", 2)),
            R"({"kind":"cancelled","message":"Export cancelled","exit_code":null,"command":null,)"
            R"("last_stderr_lines":null,"full_stderr":null,"frames_dir":"/f","total_frames":2})");
}

TEST_F(AnimationExport, RawPipeRouteToOddSizedH264) {
  auto e = run_animation_export(project(0.5), items(), config("clip.mp4", AnimationFormat::mp4), services);
  ASSERT_FALSE(e) << export_error_json(*e);
  auto p = probe(out / "clip.mp4");
  EXPECT_EQ(p.codec, "h264");
  EXPECT_EQ(p.width, 16);
  EXPECT_EQ(p.height, 12);
  EXPECT_EQ(p.frames, 12);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"rendering", "completed"}));
  auto last = last_event();
  EXPECT_EQ(last["currentFrame"], 12);
  EXPECT_EQ(last["totalFrames"], 12);
  EXPECT_EQ(last["percentage"], 100.0);
  EXPECT_FALSE(state.snapshot());
}

// The project id names the frames folder; an id longer than a file name may be still exports.
TEST_F(AnimationExport, AProjectWithAnIdLongerThanAFileNameExports) {
  const std::string id(300, 'p');
  auto e = run_animation_export(project(0.25, 24, id), items(),
                                config("long.gif", AnimationFormat::gif), services);
  ASSERT_FALSE(e) << export_error_json(*e);
  EXPECT_EQ(probe(out / "long.gif").frames, 6);
  EXPECT_FALSE(state.snapshot());
}

TEST_F(AnimationExport, RawPipeRenderFailureAfterTheFirstFramesKeepsTheOutputFile) {
  // Frame 2 onwards fails to sample (the interpolated value overflows); frames 0 and 1 reach
  // FFmpeg first because, with two threads, the first batch holds two frames.
  auto p = project(2);
  p.tracks[0].parameterPath = "unused";
  auto keys = json::from_text<std::vector<project::export_request::Keyframe>>(
      R"([{"id":"k0","timestamp":0,"value":0,"interpolation":"linear"},)"
      R"({"id":"k1","timestamp":0.0625,"value":-1e308,"interpolation":"linear"},)"
      R"({"id":"k2","timestamp":1,"value":1e308,"interpolation":"linear"}])");
  ASSERT_TRUE(keys);
  p.tracks[0].keyframes = *keys;
  std::ofstream(out / "clip.mp4") << "precious";
  std::optional<AnimationExportError> e;
  tbb::task_arena(2).execute([&] {
    e = run_animation_export(p, items(), config("clip.mp4", AnimationFormat::mp4), services);
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "render");
  EXPECT_TRUE(e->message.starts_with("Invalid keyframe interpolation for track 't'")) << e->message;
  std::vector<std::string> names;
  for (auto& f : fs::directory_iterator(out.path())) names.push_back(f.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"clip.mp4"});
  std::ifstream kept(out / "clip.mp4");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious");
  EXPECT_FALSE(state.snapshot());
}

TEST_F(AnimationExport, RawPipeFrameSizeChangeKeepsTheOutputFile) {
  // A temporal stack renders frame by frame; the source image changes size once the first
  // frame went to FFmpeg, so frame 1 is refused by the encoder's size check.
  const auto temporal = items(
      R"([{"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":0,)"
      R"("parameters":{"usesTemporalFrames":true,"brightnessContrast":{"brightness":0,"contrast":0}}}])");
  std::ofstream(out / "clip.mp4") << "precious";
  auto send = services.send_event;
  bool resized = false;
  services.send_event = [&](std::string_view event, std::string_view payload) {
    if (!resized && payload.find(R"("status":"rendering")") != std::string_view::npos) {
      resized = true;
      EXPECT_TRUE(images.set_blank_canvas(19, 15, image::ColorSpace::Srgb, std::nullopt));
    }
    return send(event, payload);
  };
  auto e = run_animation_export(project(0.25), temporal, config("clip.mp4", AnimationFormat::mp4),
                                services);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "render");
  EXPECT_EQ(e->message, "Raw-pipe export frame dimensions changed from 17x13 to 19x15");
  std::vector<std::string> names;
  for (auto& f : fs::directory_iterator(out.path())) names.push_back(f.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"clip.mp4"});
  std::ifstream kept(out / "clip.mp4");
  const std::string text(std::istreambuf_iterator<char>(kept), {});
  EXPECT_TRUE(text == "precious") << "replaced by a file of " << text.size() << " bytes";
  EXPECT_FALSE(state.snapshot());
}

TEST_F(AnimationExport, RawPipeEncodeThatEndsAtTheAudioDurationSucceeds) {
  // The file is 0.5 s long: FFmpeg stops reading after about 12 of the 240 frames, and the
  // rest no longer fits the pipe, so a later write finds its input closed.
  ASSERT_TRUE(
      images.set_blank_canvas(128, 128, image::ColorSpace::Srgb, image::RgbaColor{9, 9, 9, 255}));
  ASSERT_EQ(platform::run_process({anim::testing::kDebianFfmpeg, "-v", "error", "-f", "lavfi", "-i",
                                   "sine=d=1", (out / "tone.wav").string()})
                ->exit_code,
            0);
  auto c = config("short.mp4", AnimationFormat::mp4);
  c.audio = project::AudioExportConfig{(out / "tone.wav").string(), 0, {}, {}, 0.5, {}, true};
  auto e = run_animation_export(project(10), items(), c, services);
  ASSERT_FALSE(e) << export_error_json(*e);
  EXPECT_EQ(probe(out / "short.mp4").frames, 12);
  EXPECT_EQ(last_event()["status"], "completed");
  EXPECT_FALSE(state.snapshot());
}

TEST_F(AnimationExport, CancelAtEachPhase) {
  // The cancel is given from the progress event of the phase, so it lands in that phase.
  const auto temporal = items(
      R"([{"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":0,)"
      R"("parameters":{"usesTemporalFrames":true,"brightnessContrast":{"brightness":0,"contrast":0}}}])");
  struct Case {
    const char* phase;
    bool temporal;
    bool keep;
    bool kept_after;
  };
  const Case cases[] = {
      {"rendering", false, true, true},         {"rendering", true, true, true},
      {"temporal-preroll", true, false, false}, {"rendering", false, false, false},
      {"rendering", true, false, false},        {"encoding", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.phase) + (c.temporal ? " temporal" : "") + (c.keep ? " kept" : ""));
    (void)discard_animation_export_artifacts(state);
    std::ofstream(out / "c.mp4") << "precious";
    auto send = services.send_event;
    // Workers of a parallel render send their progress at the same time.
    std::atomic<bool> cancelled{false};
    services.send_event = [&](std::string_view event, std::string_view payload) {
      if (payload.find(std::string(R"("status":")") + c.phase + "\"") != std::string_view::npos &&
          !cancelled.exchange(true)) {
        cancel_animation_export(state);
      }
      return send(event, payload);
    };
    auto e = run_animation_export(
        project(2), c.temporal ? temporal : items(),
        config("c.mp4", AnimationFormat::mp4, AnimationCodec::h264, c.keep), services);
    services.send_event = send;
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, "cancelled") << export_error_json(*e);
    EXPECT_EQ(e->frames_dir.has_value(), c.kept_after);
    EXPECT_EQ(state.snapshot().has_value(), c.kept_after);
    std::vector<std::string> names;
    for (auto& f : fs::directory_iterator(out.path())) names.push_back(f.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"c.mp4"});
  }
  // A cancel while the frames are only kept does not stop the next retry.
  cancel_animation_export(state);
  auto r = retry_encode_animation(config("c.mp4", AnimationFormat::mp4), services);
  ASSERT_FALSE(r) << export_error_json(*r);
  EXPECT_EQ(probe(out / "c.mp4").frames, 48);
  EXPECT_FALSE(state.snapshot());
}

TEST_F(AnimationExport, FramesFolderRouteWithHeldFrames) {
  auto p = project(0.5);
  p.frameStep = 5;
  auto e = run_animation_export(p, items(), config("clip.gif", AnimationFormat::gif), services);
  ASSERT_FALSE(e) << export_error_json(*e);
  auto info = probe(out / "clip.gif");
  EXPECT_EQ(info.codec, "gif");
  EXPECT_EQ(info.width, 17);
  EXPECT_EQ(info.frames, 12);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"rendering", "encoding", "completed"}));
  {
    std::lock_guard lock(mutex);
    // Scheduled frames 0, 5 and 10 count against a total of 3.
    auto first = nlohmann::json::parse(events.front());
    EXPECT_EQ(first["totalFrames"], 3);
  }
  EXPECT_FALSE(state.snapshot());
}

TEST_F(AnimationExport, KeptFramesRetryAndAFreshFolderPerExport) {
  std::ofstream(out / "keep.mp4") << "precious";
  caps.h264.reset();  // the first encode cannot start
  auto e = run_animation_export(project(2), items(), config("keep.mp4", AnimationFormat::mp4,
                                                            AnimationCodec::h264, true),
                                services);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "encode");
  EXPECT_TRUE(e->message.starts_with("No H.264 encoder available."));
  ASSERT_TRUE(e->frames_dir);
  EXPECT_EQ(e->total_frames, 48u);
  EXPECT_NE(fs::path(*e->frames_dir).filename().string().find("quorvane_animation_proj_1"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(fs::path(*e->frames_dir) / "frame_000047.png"));
  EXPECT_EQ(animation_export_session_json(state),
            R"({"frames_dir":")" + *e->frames_dir + R"(","total_frames":48,"project_id":"proj/1"})");
  // The existing file is untouched and no temporary file is left beside it.
  std::vector<std::string> names;
  for (auto& f : fs::directory_iterator(out.path())) names.push_back(f.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"keep.mp4"});

  // A retry with another container encodes the kept frames.
  auto r = retry_encode_animation(config("retry.webm", AnimationFormat::webm), services);
  ASSERT_FALSE(r) << export_error_json(*r);
  EXPECT_EQ(probe(out / "retry.webm").frames, 48);
  EXPECT_FALSE(fs::exists(*e->frames_dir));
  EXPECT_EQ(animation_export_session_json(state), "null");
  EXPECT_EQ(retry_encode_animation(config("x.webm", AnimationFormat::webm), services)->message,
            "No rendered frames available for retry");

  // A shorter export of the same project writes exactly its own frames.
  caps.h264 = "libx264";
  auto again = run_animation_export(project(1), items(), config("keep.mp4", AnimationFormat::mp4,
                                                                AnimationCodec::h264, true),
                                    services);
  ASSERT_FALSE(again) << export_error_json(*again);
  EXPECT_EQ(probe(out / "keep.mp4").frames, 24);
}

TEST_F(AnimationExport, RetryAfterTheFolderWasDeleted) {
  caps.vp9 = false;
  auto e = run_animation_export(project(0.25), items(), config("a.webm", AnimationFormat::webm,
                                                               AnimationCodec::vp9, true),
                                services);
  ASSERT_TRUE(e && e->frames_dir);
  EXPECT_EQ(e->message, "VP9 encoder (libvpx-vp9) is not available in the bundled FFmpeg build.");
  fs::remove_all(*e->frames_dir);
  EXPECT_EQ(*retry_encode_animation(config("a.webm", AnimationFormat::webm), services),
            (AnimationExportError{"io", "Rendered frames directory no longer exists: " + *e->frames_dir}));
  EXPECT_EQ(retry_encode_animation(config("a.webm", AnimationFormat::webm), services)->message,
            "No rendered frames available for retry");
  EXPECT_TRUE(discard_animation_export_artifacts(state));
}

namespace {
// The names in a folder, sorted.
std::vector<std::string> sorted_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& f : fs::directory_iterator(dir)) names.push_back(f.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The answer to an encode of a folder of 48 frames that holds only `found` of them.
AnimationExportError incomplete_frames(size_t found) {
  return {"io", "Export frames incomplete: " + std::to_string(found) +
                    " of 48 frames rendered; export again"};
}
}  // namespace

TEST_F(AnimationExport, AFramesFolderWithAFrameMissingIsNotEncoded) {
  // One frame file is removed from a kept folder before a retry, or from the render's last
  // progress event before the export's own encode: FFmpeg would stop at the gap, so neither
  // may encode what is left into a shorter video reported as written.
  struct Case {
    const char* what;
    bool before_export_encode;
    std::string removed;
    std::string stray;  // a name FFmpeg's frame pattern does not read
  };
  const Case cases[] = {
      {"first frame, retry", false, "frame_000000.png", ""},
      {"middle frame, retry", false, "frame_000030.png", ""},
      {"last frame under a longer name, retry", false, "frame_000047.png", "frame_0000047.png"},
      {"middle frame, export", true, "frame_000010.png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto remove_frame = [&](const fs::path& dir) {
      ASSERT_TRUE(fs::remove(dir / c.removed));
      if (!c.stray.empty()) fs::copy_file(dir / "frame_000001.png", dir / c.stray);
    };
    std::optional<AnimationExportError> e;
    if (c.before_export_encode) {
      auto send = services.send_event;
      services.send_event = [&](std::string_view event, std::string_view payload) {
        auto v = nlohmann::json::parse(payload);
        if (v["status"] == "rendering" && v["currentFrame"] == 48) {
          remove_frame(state.snapshot()->frames_dir);
        }
        return send(event, payload);
      };
      e = run_animation_export(project(2), items(),
                               config("c.mp4", AnimationFormat::mp4, AnimationCodec::h264, true),
                               services);
      services.send_event = send;
    } else {
      caps.h264.reset();  // the export's encode cannot start, so its frames are kept
      auto failed = run_animation_export(
          project(2), items(), config("c.mp4", AnimationFormat::mp4, AnimationCodec::h264, true),
          services);
      caps.h264 = "libx264";
      ASSERT_TRUE(failed && failed->frames_dir);
      remove_frame(*failed->frames_dir);
      e = retry_encode_animation(config("c.mp4", AnimationFormat::mp4), services);
    }
    if (!e) {
      ADD_FAILURE() << "an incomplete folder was encoded into " << probe(out / "c.mp4").frames
                    << " frames";
      fs::remove(out / "c.mp4");
      continue;
    }
    const auto kept = state.snapshot();
    ASSERT_TRUE(kept);
    EXPECT_EQ(*e, incomplete_frames(47));
    EXPECT_EQ(kept->project_id, "proj/1");
    EXPECT_EQ(kept->total_frames, 48u);
    // The frames stay as they were and nothing is written beside the output path.
    std::vector<std::string> expected;
    for (uint32_t f = 0; f < 48; ++f) expected.push_back(frame_file_name(f));
    std::erase(expected, c.removed);
    if (!c.stray.empty()) expected.push_back(c.stray);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_names(kept->frames_dir), expected);
    EXPECT_TRUE(fs::is_empty(out.path()));

    // With the frame back, the kept folder is retried like any other.
    fs::copy_file(kept->frames_dir / "frame_000001.png", kept->frames_dir / c.removed);
    auto r = retry_encode_animation(config("c.mp4", AnimationFormat::mp4), services);
    ASSERT_FALSE(r) << export_error_json(*r);
    EXPECT_EQ(probe(out / "c.mp4").frames, 48);
    EXPECT_FALSE(fs::exists(kept->frames_dir));
    EXPECT_FALSE(state.snapshot());
    fs::remove(out / "c.mp4");
  }
}

TEST_F(AnimationExport, AFramesFolderWhoseFramesChangeSizeIsNotEncoded) {
  // The source image is replaced while the frames render: FFmpeg would rescale the later
  // frames, or end a GIF early, and report the file as written.
  for (const auto format : {AnimationFormat::gif, AnimationFormat::mp4}) {
    const std::string name = format == AnimationFormat::gif ? "c.gif" : "c.mp4";
    SCOPED_TRACE(name);
    ASSERT_TRUE(images.set_blank_canvas(17, 13, image::ColorSpace::Srgb,
                                        image::RgbaColor{100, 120, 140, 255}));
    auto send = services.send_event;
    services.send_event = [&](std::string_view event, std::string_view payload) {
      auto v = nlohmann::json::parse(payload);
      if (v["status"] == "rendering" && v["currentFrame"] == 20) {
        EXPECT_TRUE(images.set_blank_canvas(9, 7, image::ColorSpace::Srgb,
                                            image::RgbaColor{100, 120, 140, 255}));
      }
      return send(event, payload);
    };
    auto e = run_animation_export(project(2), items(),
                                  config(name, format, AnimationCodec::h264, true), services);
    services.send_event = send;
    ASSERT_TRUE(e) << "written with " << probe(out / name).frames << " of 48 frames";
    EXPECT_EQ(e->kind, "render");
    EXPECT_TRUE(
        e->message.starts_with("Export frame dimensions changed from 17x13 to 9x7 at frame "))
        << e->message;
    EXPECT_TRUE(fs::is_empty(out.path()));
    // The kept frames are refused by a retry too.
    auto r = retry_encode_animation(config(name, format), services);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, e->message);
    EXPECT_TRUE(discard_animation_export_artifacts(state));
  }
}

TEST_F(AnimationExport, AKeyframedOutputSizeEncodesScaledToTheOutputSize) {
  // A Resolution layer whose scale is keyframed renders frames of several sizes. A video
  // encode given the output size scales each frame to it; without one, or as a GIF, the frames
  // are refused with a text that does not send the user into the same refusal again.
  auto p = project(1);
  p.tracks[0].effectId = "res";
  p.tracks[0].parameterPath = "percentage";
  p.tracks[0].keyframes[0].value = 0.5;
  p.tracks[0].keyframes[1].value = 1;
  const auto stack = items(R"([{"kind":"effect","id":"res","type":"resolution","enabled":true,)"
                           R"("order":0,"parameters":{"mode":"percentage","percentage":0.5,)"
                           R"("filter":"nearest"}}])");
  auto sized = [&](const std::string& name, AnimationFormat format, uint32_t w, uint32_t h) {
    auto c = config(name, format, AnimationCodec::h264, true);
    c.resolution = {w, h};
    return c;
  };
  auto e = run_animation_export(p, stack, sized("a.mp4", AnimationFormat::mp4, 0, 0), services);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "render");
  EXPECT_TRUE(e->message.starts_with("Export frame dimensions changed from 9x7 to ")) << e->message;
  EXPECT_TRUE(e->message.ends_with("; keep the output size the same over the animation"))
      << e->message;
  // The kept frames: refused as a GIF (still offered for another retry), encoded as a video.
  auto gif = retry_encode_animation(sized("b.gif", AnimationFormat::gif, 18, 14), services);
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->kind, "render");
  EXPECT_TRUE(
      gif->message.ends_with("; a GIF takes frames of one size only: keep the output size "
                             "the same over the animation, or encode MP4, MOV or WebM"))
      << gif->message;
  EXPECT_TRUE(gif->frames_dir);
  EXPECT_FALSE(fs::exists(out / "b.gif"));
  auto r = retry_encode_animation(sized("b.mp4", AnimationFormat::mp4, 18, 14), services);
  ASSERT_FALSE(r) << export_error_json(*r);
  auto b = probe(out / "b.mp4");
  EXPECT_EQ(std::tuple(b.width, b.height, b.frames), std::tuple(18, 14, 24));
  EXPECT_FALSE(state.snapshot());
  // A fresh export with kept frames needs no retry.
  auto c = run_animation_export(p, stack, sized("c.mov", AnimationFormat::mov, 18, 14), services);
  ASSERT_FALSE(c) << export_error_json(*c);
  auto m = probe(out / "c.mov");
  EXPECT_EQ(std::tuple(m.width, m.height, m.frames), std::tuple(18, 14, 24));
}

TEST_F(AnimationExport, RetryOfARenderCancelledPartWayIsRefused) {
  // Two threads and a cancel at the first finished frame leave most frames unrendered.
  auto send = services.send_event;
  services.send_event = [&](std::string_view event, std::string_view payload) {
    if (payload.find(R"("status":"rendering")") != std::string_view::npos) {
      cancel_animation_export(state);
    }
    return send(event, payload);
  };
  std::optional<AnimationExportError> e;
  tbb::task_arena(2).execute([&] {
    e = run_animation_export(project(2), items(),
                             config("c.gif", AnimationFormat::gif, AnimationCodec::h264), services);
  });
  services.send_event = send;
  ASSERT_TRUE(e && e->frames_dir);
  ASSERT_EQ(e->kind, "cancelled");
  const auto frames = sorted_names(*e->frames_dir);
  ASSERT_LT(frames.size(), 48u);

  auto r = retry_encode_animation(config("c.gif", AnimationFormat::gif), services);
  ASSERT_TRUE(r) << "a partial render was encoded into " << probe(out / "c.gif").frames
                 << " frames";
  EXPECT_EQ(*r, incomplete_frames(frames.size()));
  EXPECT_EQ(sorted_names(*e->frames_dir), frames);
  EXPECT_TRUE(fs::is_empty(out.path()));
  const auto kept = state.snapshot();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->frames_dir, *e->frames_dir);
  EXPECT_EQ(kept->total_frames, 48u);
  ASSERT_TRUE(discard_animation_export_artifacts(state));
  EXPECT_FALSE(fs::exists(*e->frames_dir));
}

TEST_F(AnimationExport, RetryOfAKeptPathThatIsNoLongerAFolderIsRefused) {
  const fs::path dir = out / "frames";
  std::ofstream(dir) << "not a folder";
  state.begin("proj", dir, 1);
  auto r = retry_encode_animation(config("c.mp4", AnimationFormat::mp4), services);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (AnimationExportError{
                    "io", "Failed to read rendered frames directory " + dir.string() + ": " +
                              std::make_error_code(std::errc::not_a_directory).message()}));
  EXPECT_EQ(sorted_names(out.path()), std::vector<std::string>{"frames"});
  EXPECT_TRUE(state.snapshot());
}

TEST_F(AnimationExport, CancelDuringTheEncodeAndTheRefusedSecondStart) {
  auto logs = LogCapture::install();
  ScratchDir bin;
  // The stand-in reports one encoded frame, then hangs until it is killed.
  ffmpeg = bin.script(
      "ffmpeg",
      "touch '" + (bin / "started").string() +
          "'\necho 'frame=    1 fps=0.0 q=0.0 size=0kB time=00:00:00.04 bitrate=N/A' >&2\n"
          "exec sleep 30\n");
  cancel_animation_export(state);
  EXPECT_EQ(logs->matching({"cancel called with no active export"}).size(), 1u);
  EXPECT_TRUE(logs->matching({"INFO", "cancel"}).empty());

  auto running = std::async(std::launch::async, [&] {
    return run_animation_export(project(0.25), items(),
                                config("c.mov", AnimationFormat::mov, AnimationCodec::prores, true),
                                services);
  });
  while (!fs::exists(bin / "started")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto second = run_animation_export(project(0.25), items(), config("d.mp4", AnimationFormat::mp4), services);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (AnimationExportError{"io", "An animation export is already running"}));
  // The running export's frames are not discarded from under it (FFmpeg would end the video
  // at the first missing frame, or the render would fail).
  const auto kept = state.snapshot();
  ASSERT_TRUE(kept);
  auto discarded = discard_animation_export_artifacts(state);
  ASSERT_FALSE(discarded);
  EXPECT_EQ(discarded.error(), "Failed to discard frames: An animation export is already running");
  EXPECT_TRUE(fs::exists(kept->frames_dir / frame_file_name(5)));
  EXPECT_TRUE(state.snapshot());
  // FFmpeg's progress is read once the child is in the export's slot: its first frame count
  // says that a cancel now finds the child to kill.
  ASSERT_TRUE(test_support::eventually([&] {
    std::lock_guard lock(mutex);
    return std::any_of(events.begin(), events.end(), [](const std::string& e) {
      const auto v = nlohmann::json::parse(e);
      return v["status"] == "encoding" && v["currentFrame"] == 1;
    });
  }));
  cancel_animation_export(state);
  auto e = running.get();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "cancelled");
  EXPECT_EQ(e->total_frames, 6u);
  ASSERT_TRUE(e->frames_dir);
  EXPECT_EQ(logs->matching({"sent kill signal to ffmpeg"}).size(), 1u);
  EXPECT_FALSE(fs::exists(out / "c.mov"));
  // Kept for retry: a cancel now only raises the flag.
  cancel_animation_export(state);
  EXPECT_EQ(logs->matching({"cancel during render phase (no ffmpeg child to kill)"}).size(), 1u);
  ASSERT_TRUE(discard_animation_export_artifacts(state));
  EXPECT_FALSE(fs::exists(*e->frames_dir));
  EXPECT_EQ(logs->matching({"discarded animation frames"}).size(), 1u);
  EXPECT_TRUE(discard_animation_export_artifacts(state));
}

namespace {
// Sets or clears the immutable attribute (root and a file system that keeps it); false when
// either is missing.
bool set_immutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}
}  // namespace

TEST_F(AnimationExport, DiscardOfAFolderWithAnUndeletableFile) {
  const fs::path dir = out / "kept_frames";
  fs::create_directories(dir);
  std::ofstream(dir / "frame_000000.png") << "png";
  if (!set_immutable(dir / "frame_000000.png", true)) {
    GTEST_SKIP() << "no immutable attribute here";
  }
  state.begin("proj", dir, 1);
  auto r = discard_animation_export_artifacts(state);
  set_immutable(dir / "frame_000000.png", false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to discard frames: ")) << r.error();
  EXPECT_EQ(animation_export_session_json(state), "null");
  EXPECT_TRUE(discard_animation_export_artifacts(state));
}

TEST(RenderTimeEstimate, CountsEnabledItems) {
  EXPECT_EQ(estimate_animation_render_time(project(10), {}), 5.0);
  const std::string effect = R"({"kind":"effect","id":"e","type":"filter","enabled":true,"order":0,"parameters":{}})";
  const std::string off = R"({"kind":"effect","id":"f","type":"filter","enabled":false,"order":0,"parameters":{}})";
  auto three = items("[" + effect + "," + effect + "," + effect + "]");
  EXPECT_EQ(estimate_animation_render_time(project(10), three), 77.0);
  auto group = [&](bool enabled, const std::string& children) {
    return std::string(R"({"kind":"group","id":"g","name":"G","enabled":)") +
           (enabled ? "true" : "false") + R"(,"order":0,"children":[)" + children + "]}";
  };
  EXPECT_EQ(count_enabled_stack_items(items("[" + group(false, effect + "," + effect) + "]")), 0u);
  EXPECT_EQ(count_enabled_stack_items(items("[" + group(true, effect + "," + effect + "," + off) + "]")), 2u);
  auto one = items("[" + effect + "]");
  EXPECT_DOUBLE_EQ(estimate_animation_render_time(project(239.2, 1), one), 240 * 0.1 + 5.0);
  EXPECT_EQ(estimate_animation_render_time(project(std::nan(""), 1), one), 5.0);
  EXPECT_EQ(estimate_animation_render_time(project(-3, 1), one), 5.0);
}

}  // namespace
}  // namespace quorvane::commands::animation
