// deps: qv_audio qv_video
// The offline analysis and the waveform decode of a 5-minute stereo 44,100 Hz FLAC (a drum
// pattern of kick, snare and hi-hat over a tone bed, made once with FFmpeg in a temporary
// folder), side by side with FFmpeg and sox doing the decoding alone:
// - BM_AnalyzeFile: the whole analysis (probe, both FFmpeg passes with the spectral series
//   and the beat spectrogram, onsets, the beat model); its counter x_realtime is the file's
//   length over the time taken. Goal: at least 50x real time.
// - BM_AnalysisDecode/44100 and /22050: each of the analysis's two decode passes, FFmpeg's
//   f32 output read block by block by the analysis's reader; against
//   BM_FfmpegDecodeAlone/44100 and /22050: the same FFmpeg command writing to /dev/null
//   (process start included on both sides). Goal: within 1.2x.
// - BM_SoxDecode: `sox FILE -t f32 -c 1 -r 44100 /dev/null`, for reference.
// - BM_WaveformCacheDecode: the waveform's decode of the file into the timeline audio cache
//   (the normalization ledger, FFmpeg writing the temporary WAV, the rename); against
//   BM_FfmpegWavAlone: the same FFmpeg command writing the WAV alone. Goal: within 1.1x.
// QV_BENCH_SMOKE=1 uses a 10-second file and one iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/analysis/offline_analysis.h"
#include "audio/decode/decode_stream.h"
#include "audio/timeline_playback/timeline_cache.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
namespace tp = quorvane::audio::timeline_playback;

int file_seconds() { return quorvane::bench::smoke() ? 10 : 300; }

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string shell_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) line += quoted(a) + " ";
  return line;
}

// The temporary folder with the FLAC and the application cache folder, removed at exit.
struct Media {
  fs::path dir;
  std::string flac;
  Media() {
    std::string tmpl = (fs::temp_directory_path() / "qvbench-analysis-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    flac = (dir / "drums.flac").string();
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    // 120 BPM: a kick on every beat, a snare on beats 2 and 4, hi-hats on the eighths, over
    // two sustained tones; the right channel carries the bed a fifth higher.
    const std::string kick = "0.7*sin(2*PI*55*t)*exp(-25*mod(t\\,0.5))";
    const std::string snare = "0.3*(random(0)*2-1)*exp(-30*mod(t-0.5\\,1))*gte(mod(t\\,1)\\,0.5)";
    const std::string hat = "0.08*(random(1)*2-1)*exp(-120*mod(t\\,0.25))";
    const std::string bed_l = "0.12*sin(2*PI*110*t)+0.06*sin(2*PI*220*t)";
    const std::string bed_r = "0.12*sin(2*PI*165*t)+0.06*sin(2*PI*330*t)";
    const std::string drums = kick + "+" + snare + "+" + hat;
    const std::string expr = drums + "+" + bed_l + "|" + drums + "+" + bed_r;
    const std::string cmd =
        shell_line({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i",
                    "aevalsrc=" + expr + ":s=44100:d=" + std::to_string(file_seconds()),
                    "-c:a", "flac", flac});
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  ~Media() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Media& media() {
  static const Media m;
  return m;
}

void run(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

// The build tree: the binary is build/<tree>/bench/<binary>, the beat models lie in
// build/<tree>/src/app/models/beat-this.
fs::path build_tree() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
}

void BM_AnalyzeFile(benchmark::State& state) {
  quorvane::audio::analysis::AudioAnalysisJob job;
  job.sidecars.resource_dir = build_tree() / "src/app";
  job.ffprobe_path = "/usr/bin/ffprobe";
  job.ffmpeg_path = "/usr/bin/ffmpeg";
  job.media_path = media().flac;
  job.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  for (auto _ : state) {
    auto result = quorvane::audio::analysis::analyze_audio_file(job);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(file_seconds()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_AnalysisDecode(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const std::atomic<bool> cancel{false};
  for (auto _ : state) {
    double sum = 0;
    auto samples = quorvane::audio::decode::decode_audio_stream(
        "/usr/bin/ffmpeg", media().flac, rate, cancel, [&](std::span<const float> block) {
          for (float v : block) sum += v;
        });
    if (!samples) {
      state.SkipWithError(samples.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_FfmpegDecodeAlone(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  auto args = quorvane::audio::decode::decode_stream_args("file:" + media().flac, rate);
  args.insert(args.begin(), "/usr/bin/ffmpeg");
  const std::string cmd = shell_line(args) + "> /dev/null";
  for (auto _ : state) run(state, cmd);
}

void BM_SoxDecode(benchmark::State& state) {
  const std::string cmd = "sox " + quoted(media().flac) + " -t f32 -c 1 -r 44100 /dev/null";
  for (auto _ : state) run(state, cmd);
}

void BM_WaveformCacheDecode(benchmark::State& state) {
  const auto prep = std::make_shared<tp::TimelineAudioPreparationState>();
  quorvane::video::SidecarLocations sidecars;
  sidecars.current_executable = [] { return std::optional<fs::path>(); };
  sidecars.configured_ffmpeg = "/usr/bin/ffmpeg";
  const auto in_place = [](std::function<tp::InstallResult()> install) { return install(); };
  for (auto _ : state) {
    auto wav = tp::ensure_timeline_audio_source(*prep, sidecars, media().flac, in_place);
    if (!wav) {
      state.SkipWithError(wav.error().c_str());
      break;
    }
    state.PauseTiming();
    fs::remove(*wav);
    state.ResumeTiming();
  }
}

void BM_FfmpegWavAlone(benchmark::State& state) {
  const fs::path out = media().dir / "alone.wav";
  auto args = tp::timeline_audio_decode_args("file:" + media().flac, out);
  args.insert(args.begin(), "/usr/bin/ffmpeg");
  const std::string cmd = shell_line(args);
  for (auto _ : state) {
    run(state, cmd);
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
}

const int kIterations = quorvane::bench::iterations(5);
BENCHMARK(BM_AnalyzeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
BENCHMARK(BM_AnalysisDecode)
    ->Arg(44100)
    ->Arg(22050)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kIterations);
BENCHMARK(BM_FfmpegDecodeAlone)
    ->Arg(44100)
    ->Arg(22050)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kIterations);
BENCHMARK(BM_SoxDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
BENCHMARK(BM_WaveformCacheDecode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kIterations);
BENCHMARK(BM_FfmpegWavAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

}  // namespace
