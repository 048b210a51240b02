// deps: qv_audio
// Mixing audio files to a prepared WAV and measuring waveform peaks, side by side with sox
// and cat on the same files. Eight 5-minute stereo 16-bit 44,100 Hz WAVs (a tone with noise,
// each a little different) are made once in a temporary folder.
// - BM_MixEightWithFades: the eight inputs, each with a 2 s fade-in and a 3 s fade-out and
//   offsets spread over a second, mixed and written as one WAV (files read and written as
//   the mix job does, its temporary name and rename included); against
//   BM_SoxMixEight: `sox -m -v 1 a.wav ... -v 1 h.wav out.wav` of the same files (process
//   start included). Goal: within 1.5x.
// - BM_WaveformPeaks: the peaks of one of the 5-minute WAVs (warm cache); against
//   BM_CatIntoDevNull: `cat` of the same file into /dev/null. Goal: within 2x.
// QV_BENCH_SMOKE=1 uses 2-second files and one iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "audio/file_mix/mix.h"
#include "audio/waveform/waveform.h"
#include "bench_support.h"

namespace {

namespace fm = quorvane::audio::file_mix;
namespace fs = std::filesystem;
constexpr int kInputs = 8;

uint64_t frames_per_file() {
  return (quorvane::bench::smoke() ? 2 : 300) * uint64_t{44100};
}

void put(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

void write_wav(const fs::path& path, uint64_t frames, int variant) {
  std::string s = "RIFF";
  const auto d = static_cast<uint32_t>(frames * 4);
  put(s, 36 + d, 4);
  s += "WAVEfmt ";
  put(s, 16, 4);
  put(s, 1, 2);
  put(s, 2, 2);
  put(s, 44100, 4);
  put(s, 176400, 4);
  put(s, 4, 2);
  put(s, 16, 2);
  s += "data";
  put(s, d, 4);
  s.reserve(s.size() + d);
  uint32_t lcg = 1 + static_cast<uint32_t>(variant);
  const double hz = 110.0 * (1 + variant);
  for (uint64_t i = 0; i < frames; ++i) {
    lcg = lcg * 1664525u + 1013904223u;
    const double noise = static_cast<double>(lcg >> 8) / 16777216.0 - 0.5;
    const double v =
        0.1 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 44100) + 0.02 * noise;
    const auto l = static_cast<int16_t>(std::lround(v * 32767));
    put(s, static_cast<uint16_t>(l), 2);
    put(s, static_cast<uint16_t>(-l), 2);
  }
  std::ofstream(path, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
}

// The temporary folder with the inputs, removed at exit.
struct Inputs {
  fs::path dir;
  std::vector<std::string> paths;
  Inputs() {
    std::string tmpl = (fs::temp_directory_path() / "qvbench-mix-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    for (int i = 0; i < kInputs; ++i) {
      paths.push_back((dir / ("in" + std::to_string(i) + ".wav")).string());
      write_wav(paths.back(), frames_per_file(), i);
    }
  }
  ~Inputs() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

void run(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_MixEightWithFades(benchmark::State& state) {
  const auto& in = inputs();
  std::vector<fm::FileInput> list;
  for (int i = 0; i < kInputs; ++i) {
    fm::FileInput f;
    f.path = in.paths[static_cast<size_t>(i)];
    f.offsetSec = -0.125 * i;
    f.fadeInSec = 2;
    f.fadeOutSec = 3;
    f.level.id = std::to_string(i);
    f.level.gain = 0.9f;
    list.push_back(f);
  }
  const fs::path out = in.dir / "mix.wav";
  for (auto _ : state) {
    auto readers = fm::open_file_inputs(list);
    if (!readers) {
      state.SkipWithError(readers.error().c_str());
      break;
    }
    const auto frames = fm::mix_frame_count(*readers);
    auto r = fm::write_prepared_wav(out, *readers, frames.value(), (*readers)[0].extra_chunks());
    if (!r) state.SkipWithError(r.error().c_str());
  }
  fs::remove(out);
}

void BM_SoxMixEight(benchmark::State& state) {
  const auto& in = inputs();
  std::string cmd = "sox -m";
  for (const auto& p : in.paths) cmd += " -v 1 '" + p + "'";
  const fs::path out = in.dir / "sox.wav";
  cmd += " '" + out.string() + "'";
  for (auto _ : state) run(state, cmd);
  fs::remove(out);
}

void BM_WaveformPeaks(benchmark::State& state) {
  const std::string& path = inputs().paths[0];
  for (auto _ : state) {
    auto w = quorvane::audio::waveform::compute_waveform_peaks(path);
    if (!w) state.SkipWithError(w.error().c_str());
    benchmark::DoNotOptimize(w);
  }
}

void BM_CatIntoDevNull(benchmark::State& state) {
  const std::string cmd = "cat '" + inputs().paths[0] + "' > /dev/null";
  for (auto _ : state) run(state, cmd);
}

const int kIterations = quorvane::bench::iterations(5);
BENCHMARK(BM_MixEightWithFades)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kIterations);
BENCHMARK(BM_SoxMixEight)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
BENCHMARK(BM_WaveformPeaks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorvane::bench::iterations(20));
BENCHMARK(BM_CatIntoDevNull)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorvane::bench::iterations(20));

}  // namespace
