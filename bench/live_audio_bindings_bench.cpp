// deps: qv_live
// Native live audio bindings evaluated for one frame of a live run, as the worker does before
// each render: 512 bindings (a third direct on a band, a third motion with smooth onset or
// beat hits, a third linked to a looping 16-keyframe curve) over analysis frames holding 32
// onsets and 16 beats, with a new onset every fourth frame and a beat every eighth, the audio
// clock advancing by the 120 fps frame period. The frame is copied out of the session once
// per frame, as from the live audio state's slot. The counter "period_share" is the time of a
// frame over the 120 fps frame period (8.33 ms). Goal: under 0.02 (0.17 ms a frame).
//
// The row "analysis_frame_copy" times the copy of the analysis frame alone, for scale.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "live/live_arm.h"
#include "live/native_live_audio.h"

namespace {

namespace ql = quorvane::live;
namespace qr = quorvane::renderer;
namespace records = quorvane::records;
using quorvane::animation::AnimationTrack;
using quorvane::animation::KeyframeInterpolation;

constexpr double kFramePeriod = 1.0 / 120.0;
constexpr std::size_t kBindings = 512;

records::LiveAudioFrame base_frame() {
  records::LiveAudioFrame f;
  f.rms = 0.4f;
  for (std::size_t i = 0; i < 8; ++i) f.bands[i] = 0.1f * static_cast<float>(i);
  for (std::size_t i = 0; i < 32; ++i) f.detailedBands[i] = 0.02f * static_cast<float>(i);
  for (std::size_t i = 0; i <= 32; ++i) f.detailedBandEdgesHz.push_back(20.0f * static_cast<float>(i * i + 1));
  f.tempo = records::LiveTempo{120, 0.9f, 0.5f, 0, true};
  f.analysisTimeSecs = 30;
  f.tMs = 30000;
  return f;
}

// Moves the frame on by one frame period: onsets every fourth frame, beats every eighth.
void advance(records::LiveAudioFrame& f, std::uint64_t frame) {
  f.analysisTimeSecs += kFramePeriod;
  f.tMs += 1000 * kFramePeriod;
  for (auto& o : f.recentOnsets) o.ageSecs += static_cast<float>(kFramePeriod);
  for (auto& b : f.recentBeats) b.ageSecs += static_cast<float>(kFramePeriod);
  if (frame % 4 == 0 || f.recentOnsets.size() < 32) {
    records::LiveOnset o;
    o.index = f.recentOnsets.empty() ? 1 : f.recentOnsets.back().index + 1;
    o.strength = 0.7f;
    o.kickStrength = 0.6f;
    for (std::size_t i = 0; i < 32; ++i) o.detailedBands[i] = 0.03f * static_cast<float>(i % 7);
    f.recentOnsets.push_back(o);
    if (f.recentOnsets.size() > 32) f.recentOnsets.erase(f.recentOnsets.begin());
  }
  if (frame % 8 == 0 || f.recentBeats.size() < 16) {
    const std::uint64_t n = f.recentBeats.empty() ? 1 : f.recentBeats.back().index + 1;
    f.recentBeats.push_back({n, 0.0f, 0.9f});
    if (f.recentBeats.size() > 16) f.recentBeats.erase(f.recentBeats.begin());
  }
}

struct Program {
  std::vector<ql::NativeLiveAudioBinding> bindings;
  std::vector<AnimationTrack> tracks;
};

Program mixed_program() {
  Program p;
  for (std::size_t i = 0; i < kBindings; ++i) {
    ql::NativeLiveAudioBinding b;
    b.instanceId = "binding-" + std::to_string(i);
    b.trackId = "track-" + std::to_string(i);
    b.targetId = "fx-" + std::to_string(i / 8);
    b.parameterPath = "params.p" + std::to_string(i % 8);
    b.endTimeSeconds = 3600;
    b.range = {0.0, 100.0};
    b.overflow = i % 2 ? quorvane::project::PresetOverflow::wrap
                       : quorvane::project::PresetOverflow::clamp;
    b.source.envelope = {0.05, 0.2, 1.2, 0.05};
    b.amplitudePct = 60;
    switch (i % 3) {
      case 0:
        b.source.feature = qr::AudioFeature::band;
        b.source.band = static_cast<double>(i % 8);
        break;
      case 1:
        b.mode = quorvane::project::AudioDriverMode::motion;
        b.source.feature = i % 6 == 1 ? qr::AudioFeature::onset : qr::AudioFeature::beat;
        b.source.beatSubdivision = 2;
        b.motion.baseRatePctPerSec = 2;
        b.motion.hitDeltaPct = 5;
        b.motion.hitResponse = qr::HitResponse::smooth;
        b.motion.hitAccelSec = 0.05;
        b.motion.hitDecelSec = 0.3;
        break;
      default: {
        b.source.feature = qr::AudioFeature::rms;
        qr::LinkedProgramCurve curve{4, true, {}};
        for (int k = 0; k < 16; ++k) {
          curve.keyframes.push_back({k * 4.0 / 15, static_cast<double>((k * 37) % 100),
                                     KeyframeInterpolation::ease_in_out});
        }
        b.linked = qr::LinkedBinding{80, {curve}};
        break;
      }
    }
    AnimationTrack t;
    t.id = b.trackId;
    t.effectId = b.targetId;
    t.parameterPath = b.parameterPath;
    quorvane::animation::Keyframe k;
    k.id = "k";
    k.value = 20.0;
    t.keyframes.push_back(k);
    p.tracks.push_back(std::move(t));
    p.bindings.push_back(std::move(b));
  }
  if (auto valid = ql::validate_native_live_audio_program(p.bindings, p.tracks); !valid) {
    std::fprintf(stderr, "%s\n", valid.error().c_str());
    std::abort();
  }
  return p;
}

void BM_evaluate_live_audio_bindings(benchmark::State& state) {
  const Program program = mixed_program();
  ql::LiveAudioEvaluation evaluation =
      ql::prepare_live_audio_evaluation(program.bindings, program.tracks);
  records::LiveAudioFrame latest = base_frame();
  std::uint64_t frame = 0;
  for (int i = 0; i < 64; ++i) advance(latest, ++frame);  // full onset and beat lists
  ql::LiveAudioCaptureSession session;
  session.latest_frame = [&]() -> std::expected<std::optional<records::LiveAudioFrame>, std::string> {
    return latest;
  };
  double now = 1.0;
  std::size_t values = 0;
  for (auto _ : state) {
    advance(latest, ++frame);
    now += kFramePeriod;
    auto out = ql::evaluate_live_audio_bindings_at(evaluation, &session, now, now);
    if (!out || !*out) {
      state.SkipWithError(out ? "no values" : out.error().message.c_str());
      break;
    }
    values = (*out)->list.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bindings"] = static_cast<double>(values);
  state.counters["period_share"] = benchmark::Counter(
      kFramePeriod, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_analysis_frame_copy(benchmark::State& state) {
  records::LiveAudioFrame latest = base_frame();
  for (std::uint64_t i = 1; i <= 64; ++i) advance(latest, i);
  for (auto _ : state) {
    records::LiveAudioFrame copy = latest;
    benchmark::DoNotOptimize(copy);
  }
}

}  // namespace

BENCHMARK(BM_evaluate_live_audio_bindings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_analysis_frame_copy)->Unit(benchmark::kMicrosecond);
