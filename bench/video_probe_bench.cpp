// deps: qv_video qv_platform
// Probing a video: `parse_ffprobe_output` (ffprobe run, JSON reply parsed into the record)
// against a bare run of ffprobe with the same arguments whose output is only collected.
// The clip (1920 x 1080 H.264 with AAC audio, 10 s) is made once with Debian's FFmpeg.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "platform/process.h"
#include "video/probe.h"

namespace {

// Both rows use this one binary, so a different ffprobe on the PATH cannot skew the comparison.
const std::filesystem::path kFfprobe = "/usr/bin/ffprobe";

// The clip in a folder of its own, removed when the benchmark ends.
struct Clip {
  std::filesystem::path dir;
  std::string file;
  Clip() {
    // The process id in the name keeps benchmarks running at the same time out of each other's
    // folder.
    dir = std::filesystem::temp_directory_path() /
          ("qv-video-probe-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    file = (dir / "clip.mp4").string();
    const std::string seconds = quorvane::bench::smoke() ? "1" : "10";
    // Two generated inputs, a test pattern and a sine tone, supply the video and audio streams, so
    // no sample file is needed. Both last `seconds`; at 30 frames a second the full clip has 300
    // frames. The encoder preset affects only the untimed setup.
    auto r = quorvane::platform::run_process({"/usr/bin/ffmpeg",
                                              "-y",
                                              "-hide_banner",
                                              "-loglevel",
                                              "error",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "testsrc2=size=1920x1080:rate=30:duration=" + seconds,
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "sine=duration=" + seconds,
                                              "-c:v",
                                              "libx264",
                                              "-preset",
                                              "ultrafast",
                                              "-c:a",
                                              "aac",
                                              "-shortest",
                                              file});
    // Neither row can measure anything without the clip, so the program stops here.
    if (!r || r->exit_code != 0) std::abort();
  }
  ~Clip() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The clip is encoded on the first call and lives until the program exits, so the returned
// reference stays valid for both rows.
const std::string& clip() {
  static const Clip made;
  return made.file;
}

void BM_ParseFfprobeOutput(benchmark::State& state) {
  // Fetched before the loop, so the encoding is not timed.
  const std::string& path = clip();
  for (auto _ : state) {
    auto meta = quorvane::video::parse_ffprobe_output(kFfprobe, path);
    if (!meta) state.SkipWithError(meta.error().c_str());
    benchmark::DoNotOptimize(meta);
  }
}
BENCHMARK(BM_ParseFfprobeOutput)->Unit(benchmark::kMillisecond);

void BM_BareFfprobeRun(benchmark::State& state) {
  // The "file:" prefix makes ffprobe treat the rest as a file path, even if it contains a colon
  // that could pass for a protocol name. The argument list comes from the video library itself, so
  // this row follows any change made there.
  std::vector<std::string> argv = quorvane::video::ffprobe_probe_args("file:" + clip());
  // The list holds only the arguments; the program to run has to come first.
  argv.insert(argv.begin(), kFfprobe.string());
  quorvane::platform::SpawnOptions options;
  // The program is given by its full path, so no PATH lookup is needed.
  options.search_path = false;
  for (auto _ : state) {
    // A run may take up to a minute. A failed start and a nonzero exit are both reported as an
    // error, so a broken run does not pass for a fast one.
    auto run = quorvane::platform::run_process(argv, {}, std::chrono::minutes(1), options);
    if (!run || run->exit_code != 0) state.SkipWithError("ffprobe failed");
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_BareFfprobeRun)->Unit(benchmark::kMillisecond);

}  // namespace
