// deps: qv_commands
// Animation export, side by side in one run, same frames, same encoder and arguments
// (libx264 through Debian's FFmpeg, H.264 in MP4):
// - the raw-pipe export of 120 frames at 1920x1080 of a cheap animated stack (a photograph-
//   like image layer and an image correction whose brightness is keyframed), against
// - FFmpeg alone encoding the same 120 RGBA frames read from a raw file (the limit is the
//   encoder). Goal: within 1.15x of its wall time.
// - the frames-folder route of the same export (PNG frames, then the encode). Goal: within
//   1.6x of FFmpeg alone. The frames it keeps are removed outside the timing.
// - the raw-pipe export into an encoder that only drains its input (the render side alone).
// - FFmpeg fed the same raw frames through the export's own encoder pipe (the frames read
//   into memory before the timing, so no render and no file reading on FFmpeg's side): the
//   encoder's limit with the raw-pipe route's transport.
// Smoke mode shrinks the frames to 120x67 and the count to 12.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "animation/ffmpeg.h"
#include "assets/asset_store.h"
#include "bench_support.h"
#include "commands/animation/export_commands.h"
#include "commands/assets/asset_commands.h"
#include "json/record.h"
#include "platform/process.h"
#include "platform/temp_root.h"

namespace {

namespace fs = std::filesystem;
namespace anim = quorvane::animation;
namespace cmd = quorvane::commands::animation;
using quorvane::project::AnimationCodec;
using quorvane::project::AnimationExportConfig;
using quorvane::project::AnimationFormat;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

struct Setup {
  uint32_t width = quorvane::bench::dimension(1920);
  uint32_t height = quorvane::bench::dimension(1080);
  uint32_t frames = quorvane::bench::smoke() ? 12 : 120;
  fs::path dir = *quorvane::platform::make_private_temp_dir("qv_export_bench_");
  quorvane::image::ImageStateManager images;
  quorvane::state::AnimationExportState state;
  anim::EncoderCapabilities caps{"libx264", "libx265", true, true};
  quorvane::project::export_request::AnimationProject project;
  std::vector<quorvane::renderer::StackItem> items;
  std::unique_ptr<cmd::AnimationExportServices> services;
  fs::path raw_file;

  Setup() {
    (void)images.set_blank_canvas(width, height, quorvane::image::ColorSpace::Srgb, std::nullopt);
    auto photo = quorvane::bench::photo_like_frame(width, height);
    auto png = *quorvane::commands::assets::encode_rgba_png(photo, width, height);
    const std::string id = quorvane::assets::asset_id_for_digest(png);
    (void)quorvane::assets::insert_asset(quorvane::assets::managed_asset_store(), id, png,
                                         "photo.png", "image/png", width, height, true, std::nullopt);
    const double duration = frames / 24.0;
    project = *quorvane::json::from_text<quorvane::project::export_request::AnimationProject>(
        R"({"id":"bench","name":"B","duration":)" + std::to_string(duration) +
        R"(,"frameRate":24,"frameStep":1,"createdAt":"","updatedAt":"","tracks":[{"id":"t",)"
        R"("effectId":"bc","parameterPath":"brightnessContrast.brightness","keyframes":[{"id":"a",)"
        R"("timestamp":0,"value":-40,"interpolation":"linear"},{"id":"b","timestamp":)" +
        std::to_string(duration) + R"(,"value":40,"interpolation":"linear"}]}]})");
    items = *quorvane::json::from_text<std::vector<quorvane::renderer::StackItem>>(
        R"([{"kind":"effect","id":"photo","type":"image","enabled":true,"order":0,"parameters":)"
        R"({"assetId":")" + id + R"(","assetFilename":"photo.png","assetWidth":)" +
        std::to_string(width) + R"(,"assetHeight":)" + std::to_string(height) +
        R"(,"assetMime":"image/png"}},{"kind":"effect","id":"bc","type":"image_correction",)"
        R"("enabled":true,"order":1,"parameters":{"brightnessContrast":{"brightness":0,"contrast":0}}}])");
    services = std::make_unique<cmd::AnimationExportServices>(cmd::AnimationExportServices{
        .images = images,
        .state = state,
        .send_event = [](std::string_view, std::string_view) { return std::expected<void, std::string>{}; },
        .ffmpeg = [] { return std::optional<fs::path>(kFfmpeg); },
        .caps = [this] { return caps; },
    });
    cmd::complete_export_services(*services);
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  AnimationExportConfig config(const std::string& name, bool keep) const {
    AnimationExportConfig c;
    c.outputPath = (dir / name).string();
    c.format = AnimationFormat::mp4;
    c.codec = AnimationCodec::h264;
    c.quality = 60;
    c.frameRate = 24;
    c.keepFrames = keep;
    return c;
  }
  // The exported frames as one raw RGBA file (decoded from a lossless export of them).
  void write_raw_frames() {
    auto c = config("lossless.mov", false);
    c.format = AnimationFormat::mov;
    c.codec = AnimationCodec::prores;
    c.quality = 100;
    if (auto e = cmd::run_animation_export(project, items, c, *services)) std::abort();
    raw_file = dir / "frames.rgba";
    auto run = quorvane::platform::run_process({kFfmpeg, "-v", "error", "-i", c.outputPath, "-f",
                                                "rawvideo", "-pix_fmt", "rgba", "-y",
                                                raw_file.string()});
    if (!run || run->exit_code != 0) std::abort();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void export_route(benchmark::State& state, bool keep) {
  auto& s = setup();
  for (auto _ : state) {
    auto e = cmd::run_animation_export(s.project, s.items, s.config(keep ? "folder.mp4" : "pipe.mp4", keep),
                                       *s.services);
    if (e) {
      state.SkipWithError(cmd::export_error_json(*e).c_str());
      return;
    }
    if (keep) {
      // The kept frames go outside the timing (the next export would remove them first).
      state.PauseTiming();
      std::error_code ec;
      if (auto folder = s.state.take()) fs::remove_all(*folder, ec);
      state.ResumeTiming();
    }
  }
  state.counters["frames"] = s.frames;
}

void BM_ExportRawPipe(benchmark::State& state) { export_route(state, false); }

// The raw-pipe export into a stand-in encoder that only drains its input: the render side.
void BM_RenderOnlyRawPipe(benchmark::State& state) {
  auto& s = setup();
  const fs::path drain = s.dir / "drain.sh";
  std::ofstream(drain) << "#!/bin/sh\nexec cat > /dev/null\n";
  fs::permissions(drain, fs::perms::owner_all);
  auto saved = s.services->ffmpeg;
  s.services->ffmpeg = [drain] { return std::optional<fs::path>(drain); };
  export_route(state, false);
  s.services->ffmpeg = saved;
}
void BM_ExportFramesFolder(benchmark::State& state) { export_route(state, true); }

// FFmpeg alone, the same encoder arguments, the frames read from a raw file.
void BM_FfmpegFromRawFile(benchmark::State& state) {
  auto& s = setup();
  if (s.raw_file.empty()) s.write_raw_frames();
  auto cfg = s.config("alone.mp4", false);
  auto cmdline = *anim::build_ffmpeg_encode_command(anim::RawPipeInput{s.width, s.height}, cfg,
                                                     fs::path(kFfmpeg), s.caps, cfg.outputPath);
  std::vector<std::string> argv{cmdline.program};
  for (auto& a : cmdline.args) argv.push_back(a == "pipe:0" ? "file:" + s.raw_file.string() : a);
  for (auto _ : state) {
    auto run = quorvane::platform::run_process(argv);
    if (!run || run->exit_code != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.counters["frames"] = s.frames;
}

// The encoder alone through the raw-pipe route's pipe, the frames read into memory first.
void BM_FfmpegThroughEncoderPipe(benchmark::State& state) {
  auto& s = setup();
  if (s.raw_file.empty()) s.write_raw_frames();
  const size_t frame_bytes = size_t{s.width} * s.height * 4;
  std::vector<uint8_t> frames(frame_bytes * s.frames);
  std::ifstream in(s.raw_file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(frames.data()), static_cast<std::streamsize>(frames.size()))) {
    state.SkipWithError("raw file size");
    return;
  }
  const std::span<const uint8_t> all(frames);
  for (auto _ : state) {
    anim::RawPipeEncoder encoder;
    encoder.config = s.config("piped.mp4", false);
    encoder.ffmpeg = fs::path(kFfmpeg);
    encoder.caps = s.caps;
    encoder.total_frames = s.frames;
    for (uint32_t f = 0; f < s.frames; ++f) {
      if (!anim::write_raw_frame_to_encoder(encoder, s.width, s.height,
                                            all.subspan(f * frame_bytes, frame_bytes))) {
        state.SkipWithError("write failed");
        break;
      }
    }
    if (!encoder.encoder ||
        !std::holds_alternative<anim::EncodeCompleted>(anim::run_ffmpeg_encode(std::move(*encoder.encoder)))) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  }
  state.counters["frames"] = s.frames;
}

const int kIterations = quorvane::bench::iterations(3);
BENCHMARK(BM_FfmpegFromRawFile)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegThroughEncoderPipe)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportRawPipe)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderOnlyRawPipe)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportFramesFolder)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
