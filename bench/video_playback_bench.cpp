// deps: qv_video qv_effects_core qv_platform
// Playing a 1080p H.264 clip (300 frames at 30 fps) in order, side by side on one clip:
//   - through a prefetch stream: the consumer's reader decodes ahead and every
//     `fetch_video_frame` is answered from the cache (the player waits for the reader);
//   - without a stream: every miss decodes a synchronous batch of up to 12 frames;
//   - Debian's `ffmpeg -i clip -f rawvideo -pix_fmt rgba` writing the same frames to
//     /dev/null, the bar both are measured against;
//   - the stream's own FFmpeg run (its argument list for the whole plan) read through its
//     pipe into one buffer, with no conversion and no cache: what carrying the frames from
//     FFmpeg costs before any of our work (1920 x 1080 RGBA is 8 MB a frame);
//   - likewise the batches' own FFmpeg runs (one per 12 frames, each with its seek and
//     lead-in) read through their pipes only.
// Goals: the stream within 1.3x of the bare FFmpeg run, the batches within 2.5x. The clip
// (a keyframe every second, as editing exports have) is made once with Debian's FFmpeg,
// smaller and shorter in smoke mode.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_support.h"
#include "effects/dispatch/effect_thread_state.h"
#include "platform/process.h"
#include "video/video_source/fetch.h"
#include "video/video_source/open_video_source.h"
#include "video/video_source/prefetch.h"
#include "video/video_source/stream_reader.h"

namespace {

namespace vs = quorvane::video::video_source;

struct Clip {
  std::filesystem::path dir;
  std::string file;
  uint64_t frames = 0;
  Clip() {
    dir = std::filesystem::temp_directory_path() /
          ("qv-video-playback-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    file = (dir / "clip.mp4").string();
    const bool smoke = quorvane::bench::smoke();
    frames = smoke ? 30 : 300;
    const std::string size = smoke ? "320x180" : "1920x1080";
    auto r = quorvane::platform::run_process(
        {"/usr/bin/ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc2=size=" + size + ":rate=30", "-frames:v", std::to_string(frames), "-c:v",
         "libx264", "-preset", "veryfast", "-g", "30", "-pix_fmt", "yuv420p", file});
    if (!r || r->exit_code != 0) std::abort();
    ::setenv("QUORVANE_VIDEO_BACKEND", "software", 1);  // no VAAPI device to try first
    // The colour table is built once per process on first use; building it here keeps
    // that one-time cost out of the first timed playback.
    (void)quorvane::video::video_color_table();
  }
  ~Clip() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Clip& clip() {
  static const Clip made;
  return made;
}

quorvane::video::SidecarLocations debian() {
  quorvane::video::SidecarLocations locations;
  locations.current_executable = [] { return std::optional<std::filesystem::path>(); };
  return locations;
}

// A fresh store with the clip opened (outside the timing).
std::string open(vs::VideoSourceStore& store, benchmark::State& state) {
  auto opened = vs::open_video_source(store, debian(), clip().file);
  if (!opened) state.SkipWithError(opened.error().c_str());
  return opened ? opened->id : std::string();
}

void BM_PlaybackThroughPrefetchStream(benchmark::State& state) {
  const Clip& c = clip();
  for (auto _ : state) {
    state.PauseTiming();
    vs::VideoSourceStore store(c.dir / "generated");
    const std::string id = open(store, state);
    std::vector<uint64_t> plan;
    for (uint64_t n = 0; n < c.frames; ++n) plan.push_back(n);
    state.ResumeTiming();
    auto ticket = vs::schedule_video_prefetch(store, id, "bench", plan, false, 1.0f, false, false);
    if (!ticket || !*ticket) {
      state.SkipWithError("schedule failed");
      break;
    }
    auto scope = quorvane::effects::set_current_video_consumer("bench");
    const auto& stream = *(*ticket)->stream;
    for (uint64_t n = 0; n < c.frames; ++n) {
      while (stream.produced.load() <= n && !stream.exited.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      auto frame = vs::fetch_video_frame(store, id, n, 1.0f);
      if (!frame) {
        state.SkipWithError(frame.error().c_str());
        break;
      }
      benchmark::DoNotOptimize(frame);
    }
    quorvane::effects::restore_current_video_consumer(scope);
    state.PauseTiming();
    vs::clear_video_source_store(store);
    state.ResumeTiming();
  }
  state.counters["frames"] = static_cast<double>(c.frames);
}
BENCHMARK(BM_PlaybackThroughPrefetchStream)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(3));

void BM_PlaybackSynchronousBatches(benchmark::State& state) {
  const Clip& c = clip();
  for (auto _ : state) {
    state.PauseTiming();
    vs::VideoSourceStore store(c.dir / "generated");
    const std::string id = open(store, state);
    state.ResumeTiming();
    for (uint64_t n = 0; n < c.frames; ++n) {
      auto frame = vs::fetch_video_frame(store, id, n, 1.0f);
      if (!frame) {
        state.SkipWithError(frame.error().c_str());
        break;
      }
      benchmark::DoNotOptimize(frame);
    }
  }
  state.counters["frames"] = static_cast<double>(c.frames);
}
BENCHMARK(BM_PlaybackSynchronousBatches)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(3));

// The clip opened in `store` for the pipe-only rows: its source and display size, and one
// frame buffer that every read overwrites.
struct PipeOnly {
  vs::SourceRef source;
  uint32_t w = 0;
  uint32_t h = 0;
  std::vector<uint8_t> frame;
  PipeOnly(vs::VideoSourceStore& store, benchmark::State& state)
      : source(vs::find_video_source(store, open(store, state))) {
    if (!source) return;
    w = source->info.display_width;
    h = source->info.display_height;
    frame.resize(static_cast<size_t>(w) * h * 4);
  }
  // Starts FFmpeg's run (or skips the benchmark) and reads `count` frames through its pipe.
  bool read_all(std::expected<quorvane::video::FfmpegFrameReader, std::string> reader,
                uint64_t count, benchmark::State& state) {
    if (!reader) {
      state.SkipWithError(reader.error().c_str());
      return false;
    }
    uint64_t frames = 0;
    while (frames < count && reader->read_frame(frame).value_or(false)) ++frames;
    if (frames == count && reader->finish()) return true;
    state.SkipWithError("short decode");
    return false;
  }
};

void BM_StreamDecoderThroughPipeOnly(benchmark::State& state) {
  const Clip& c = clip();
  vs::VideoSourceStore store(c.dir / "generated");
  PipeOnly run(store, state);
  if (!run.source) return;
  std::vector<uint64_t> plan;
  for (uint64_t n = 0; n < c.frames; ++n) plan.push_back(n);
  auto segment = vs::build_video_stream_segment(plan, 0, false, run.source->frame_rate);
  for (auto _ : state) {
    if (!run.read_all(vs::spawn_video_decode_stream(*run.source, run.w, run.h, false, *segment),
                      c.frames, state)) {
      break;
    }
  }
  state.counters["frames"] = static_cast<double>(c.frames);
}
BENCHMARK(BM_StreamDecoderThroughPipeOnly)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(3));

void BM_BatchDecodersThroughPipeOnly(benchmark::State& state) {
  namespace video = quorvane::video;
  const Clip& c = clip();
  vs::VideoSourceStore store(c.dir / "generated");
  PipeOnly run(store, state);
  if (!run.source) return;
  const vs::VideoSource& source = *run.source;
  const std::string filter = video::video_decode_filter(source.frame_rate, run.w, run.h);
  for (auto _ : state) {
    for (uint64_t b0 = 0; b0 < c.frames; b0 += 12) {
      const uint64_t count = std::min<uint64_t>(12, c.frames - b0);
      const auto split = video::video_seek_split(b0, source.frame_rate, source.pre_seek_pad_secs);
      auto args = video::build_video_decode_args(
          video::format_decode_number(split.coarse_secs), source.path,
          video::format_decode_number(split.fine_secs), filter, std::to_string(count), false);
      if (!run.read_all(video::FfmpegFrameReader::start(source.ffmpeg_path, *args), count, state)) {
        return;
      }
    }
  }
  state.counters["frames"] = static_cast<double>(c.frames);
}
BENCHMARK(BM_BatchDecodersThroughPipeOnly)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(3));

void BM_BareFfmpegRawvideoToDevNull(benchmark::State& state) {
  const Clip& c = clip();
  const std::vector<std::string> argv = {
      "/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-i", c.file, "-frames:v",
      std::to_string(c.frames), "-f", "rawvideo", "-pix_fmt", "rgba", "-y", "/dev/null"};
  quorvane::platform::SpawnOptions options;
  options.search_path = false;
  for (auto _ : state) {
    auto run = quorvane::platform::run_process(argv, {}, std::chrono::minutes(2), options);
    if (!run || run->exit_code != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["frames"] = static_cast<double>(c.frames);
}
BENCHMARK(BM_BareFfmpegRawvideoToDevNull)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(3));

}  // namespace
