// deps: qv_preview qv_commands qv_image qv_platform
// Animated previews, side by side in one run:
//   - `encode_animated_preview` of a 20-frame 512 x 512 preview of a cheap effect (invert
//     faded by an opacity track) over the built-in base picture, with Debian's FFmpeg;
//   - Debian's FFmpeg alone encoding a raw file of the same 20 frames with the same
//     arguments (the file written once, outside the timing). Goal: within 1.3x of it.
//   - a cache hit of a preset preview (read the cached WebP, answer its data URL), against
//     reading the same file and base64-encoding it here. Goal: within 1.5x.
// Smoke mode: 4 frames at 128 px.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bench_support.h"
#include "commands/assets/asset_commands.h"
#include "commands/presets/demo_photos.h"
#include "commands/preview/preset_preview.h"
#include "platform/process.h"
#include "preview/animated_preview.h"
#include "renderer/stack/stack_items.h"

namespace {

namespace fs = std::filesystem;
namespace qp = quorvane::preview;

struct Fixture {
  fs::path dir;
  std::vector<quorvane::renderer::StackItem> items;
  quorvane::animation::AnimationTrack track{"t", "fx", "opacity", {}};
  qp::AnimatedPreviewOptions options;
  qp::PreviewEnvironment env;
  fs::path raw;
  uint32_t width = 0, height = 0;
  Fixture() {
    dir = fs::temp_directory_path() / ("qv-preview-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "tmp");
    items = *quorvane::renderer::stack_items_from_text(
        R"([{"kind":"effect","id":"fx","type":"filter","enabled":true,"order":0,)"
        R"("parameters":{"effectType":"invert"}}])");
    track.keyframes.push_back({"a", std::nullopt, 0.0, quorvane::json::Value(0.0)});
    track.keyframes.push_back({"b", std::nullopt, 2.0, quorvane::json::Value(1.0)});
    const bool smoke = quorvane::bench::smoke();
    options.size = smoke ? 128 : 512;
    options.frame_count = smoke ? 4 : 20;
    options.background = 0x1a1a1a;
    options.quality = 80;
    env.builtin_base = quorvane::commands::presets::preview_base_png();
    env.find_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
    env.temp_folder = dir / "tmp";
    // The raw frames of the same preview, kept by a stand-in FFmpeg that copies its input.
    const fs::path keeper = dir / "keep.sh";
    raw = dir / "frames.raw";
    std::ofstream(keeper) << "#!/bin/sh\nprev=\nfor a; do case $a in file:*.raw) cp \"${a#file:}\" '"
                          << raw.string() << "';; esac; [ \"$prev\" = -s ] && echo $a > '"
                          << (dir / "size").string() << "'; prev=$a; last=$a; done\n"
                          << ": > \"${last#file:}\"\n";
    fs::permissions(keeper, fs::perms::owner_all);
    qp::PreviewEnvironment keep = env;
    keep.find_ffmpeg = [keeper] { return std::optional<fs::path>(keeper); };
    if (!qp::encode_animated_preview(items, std::span(&track, 1), 2.0, options, keep)) std::abort();
    std::ifstream(dir / "size") >> size_text;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string size_text;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_EncodeAnimatedPreview(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto webp = qp::encode_animated_preview(f.items, std::span(&f.track, 1), 2.0, f.options, f.env);
    if (!webp) state.SkipWithError(webp.error().c_str());
    benchmark::DoNotOptimize(webp);
  }
  state.counters["frames"] = f.options.frame_count;
}
BENCHMARK(BM_EncodeAnimatedPreview)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(5));

void BM_BareFfmpegSameFrames(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string rate = std::to_string(f.options.frame_count / 2);  // frames / 2 s
  const std::vector<std::string> argv = {
      "/usr/bin/ffmpeg", "-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
      f.size_text, "-framerate", rate, "-i", "file:" + f.raw.string(), "-an", "-c:v", "libwebp",
      "-loop", "0", "-lossless", "0", "-quality", "80", "-compression_level", "6", "-preset",
      "picture", "-pix_fmt", "yuv420p", "-f", "webp", "file:" + (f.dir / "bare.webp").string()};
  quorvane::platform::SpawnOptions options;
  options.stdout_mode = quorvane::platform::StreamMode::Null;
  options.search_path = false;
  for (auto _ : state) {
    auto run = quorvane::platform::run_process(argv, {}, std::chrono::minutes(2), options);
    if (!run || run->exit_code != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["frames"] = f.options.frame_count;
}
BENCHMARK(BM_BareFfmpegSameFrames)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(5));

// The cached preview of a preset: a file under previews/v4 in a cache folder of our own.
struct CachedPreview {
  quorvane::commands::preview::PreviewContext ctx;
  fs::path file;
  CachedPreview() {
    Fixture& f = fixture();
    ctx.presets.env = [dir = f.dir](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_CACHE_HOME") return (dir / "cache").string();
      if (name == "HOME") return dir.string();
      return std::nullopt;
    };
    file = f.dir / "cache/com.quorvane.editor/previews/v4/cached.webp";
    fs::create_directories(file.parent_path());
    auto webp = qp::encode_animated_preview(f.items, std::span(&f.track, 1), 2.0, f.options, f.env);
    if (!webp) std::abort();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(webp->data()), static_cast<std::streamsize>(webp->size()));
  }
};

void BM_PresetPreviewCacheHit(benchmark::State& state) {
  static CachedPreview cached;
  for (auto _ : state) {
    auto url = quorvane::commands::preview::render_preset_preview(cached.ctx, "cached", false, false);
    if (!url) state.SkipWithError(url.error().c_str());
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_PresetPreviewCacheHit)->Unit(benchmark::kMicrosecond);

void BM_ReadFileAndBase64(benchmark::State& state) {
  static CachedPreview cached;
  for (auto _ : state) {
    std::ifstream in(cached.file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string url = "data:image/webp;base64," + quorvane::commands::assets::base64_encode(bytes);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ReadFileAndBase64)->Unit(benchmark::kMicrosecond);

}  // namespace
