#include "audio/analysis/offline_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "test_paths.h"
#include "tools/media_tool_standin.h"

namespace quorvane::audio::analysis {
namespace {

using quorvane::testing::MediaToolStandin;
using quorvane::testing::TempDir;

// Writes a mono 16-bit PCM WAV at 44,100 Hz.
std::string write_wav(const TempDir& dir, const std::string& name,
                      const std::vector<float>& samples) {
  const auto path = (dir / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(44100);
  u32(44100 * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(data_bytes);
  for (float s : samples) {
    const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    out.write(reinterpret_cast<const char*>(&v), 2);
  }
  return path;
}

std::vector<float> sine(std::size_t n, double hz, float amplitude) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz *
                                                   static_cast<double>(i) / 44100.0));
  return s;
}

struct Progress {
  std::mutex mutex;
  std::vector<double> fractions;
};

AudioAnalysisJob job_for(const std::string& media,
                         MusicCategory category = MusicCategory::auto_detect,
                         Progress* progress = nullptr) {
  AudioAnalysisJob job;
  job.sidecars.resource_dir = std::filesystem::path(QV_BINARY_DIR) / "src/app";
  job.ffprobe_path = "/usr/bin/ffprobe";
  job.ffmpeg_path = "/usr/bin/ffmpeg";
  job.media_path = media;
  job.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  job.requested_category = category;
  if (progress) {
    job.progress = [progress](const std::string& path, double fraction) {
      EXPECT_FALSE(path.empty());
      std::lock_guard lock(progress->mutex);
      progress->fractions.push_back(fraction);
    };
  }
  return job;
}

std::size_t argmax(const std::vector<float>& v) {
  return static_cast<std::size_t>(std::ranges::max_element(v) - v.begin());
}

TEST(OfflineAnalysis, ASinePeaksInItsBandsWithItsLevel) {
  TempDir dir;
  constexpr float amplitude = 0.5f;
  const auto media = write_wav(dir, "tone.wav", sine(3 * 44100, 1000.0, amplitude));
  Progress progress;
  auto result = analyze_audio_file(job_for(media, MusicCategory::rock, &progress));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->frameCount, (3 * 44100 - 2048) / 512 + 1);
  EXPECT_DOUBLE_EQ(result->durationSecs, 3.0);
  EXPECT_EQ(argmax(result->bandMaxes), 4u);
  EXPECT_EQ(argmax(result->detailedBandMaxes), 17u);
  EXPECT_NEAR(result->rmsMax, amplitude / std::sqrt(2.0f), 0.02f * amplitude / std::sqrt(2.0f));
  ASSERT_EQ(result->peaks.size(), 2 * result->rms.size());
  for (std::size_t i = 0; i < result->rms.size(); ++i) {
    EXPECT_LE(result->peaks[2 * i], result->peaks[2 * i + 1]);
    EXPECT_LE(result->rms[i], 1.0f);
  }
  EXPECT_NEAR(result->peaks[1], amplitude, 0.01f);
  EXPECT_EQ(result->bandEdgesHz.size(), 9u);
  EXPECT_EQ(result->detailedBandEdgesHz.size(), 33u);
  EXPECT_EQ(result->requestedMusicCategory, MusicCategory::rock);
  EXPECT_EQ(result->musicCategory, MusicCategory::rock);
  // The first pass reports up to 0.2, the beat model from 0.25 to 0.99, in order.
  ASSERT_FALSE(progress.fractions.empty());
  EXPECT_TRUE(std::ranges::is_sorted(progress.fractions));
  EXPECT_LE(progress.fractions.front(), 0.2);
  EXPECT_NEAR(progress.fractions.back(), 0.99, 1e-9);
}

TEST(OfflineAnalysis, AClickTrackGivesItsOnsetsBeatsAndTempo) {
  TempDir dir;
  const auto media = (dir / "clicks.wav").string();
  // A 2 kHz click of 10 ms every half second, for 12 s.
  quorvane::testing::make_with_ffmpeg(
      {"-f", "lavfi", "-i",
       "aevalsrc=if(lt(mod(t\\,0.5)\\,0.01)\\,0.8*sin(2*PI*2000*t)\\,0):s=44100:d=12", "-ac", "1",
       "-metadata", "genre=Drum & Bass", media});
  auto result = analyze_audio_file(job_for(media));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->musicCategory, MusicCategory::electronic);
  EXPECT_EQ(result->requestedMusicCategory, MusicCategory::auto_detect);
  EXPECT_EQ(result->genre, "Drum & Bass");
  ASSERT_EQ(result->onsets.size(), 24u);
  for (std::size_t i = 0; i < result->onsets.size(); ++i)
    EXPECT_NEAR(result->onsets[i].time, 0.5 * static_cast<double>(i), 0.025) << i;
  ASSERT_TRUE(result->tempo.has_value());
  EXPECT_NEAR(result->tempo->bpm, 120.0, 0.5);
  ASSERT_GE(result->beats.size(), 10u);
  for (std::size_t i = 1; i < result->beats.size(); ++i)
    EXPECT_NEAR(result->beats[i].time - result->beats[i - 1].time, 0.5, 0.03) << i;
}

TEST(OfflineAnalysis, AFloatFileBeyondFullScaleKeepsFiniteLevels) {
  // Finite samples whose squares overflow single precision: the levels stay numbers.
  TempDir dir;
  const auto media = (dir / "loud.wav").string();
  quorvane::testing::make_with_ffmpeg({"-f", "lavfi", "-i",
                                       "aevalsrc=1e20*sin(2*PI*1000*t):s=44100:d=2", "-ac", "1",
                                       "-c:a", "pcm_f32le", media});
  auto result = analyze_audio_file(job_for(media));
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(std::isfinite(result->rmsMax));
  EXPECT_NEAR(result->rmsMax, 1e20f / std::sqrt(2.0f), 0.02f * 1e20f / std::sqrt(2.0f));
  ASSERT_EQ(result->rms.size(), result->frameCount);
  for (float v : result->rms) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(v, 0.9f);
    EXPECT_LE(v, 1.0f);
  }
}

TEST(OfflineAnalysis, FramesSilenceAndShortFiles) {
  TempDir dir;
  struct Case {
    std::size_t samples;
    std::uint32_t frames;
  };
  // 1 and 32 samples leave none at the beat rate of 22,050 Hz.
  for (const auto& c :
       {Case{1, 0}, Case{32, 0}, Case{100, 0}, Case{2048, 1}, Case{2559, 1}, Case{2560, 2}}) {
    const auto media =
        write_wav(dir, std::to_string(c.samples) + ".wav", sine(c.samples, 440.0, 0.3f));
    auto result = analyze_audio_file(job_for(media));
    ASSERT_TRUE(result.has_value()) << c.samples << ": " << result.error();
    EXPECT_EQ(result->frameCount, c.frames) << c.samples;
    EXPECT_EQ(result->rms.size(), c.frames);
    EXPECT_EQ(result->peaks.size(), 2u * c.frames);
    EXPECT_EQ(result->spectralFlux.size(), c.frames);
    for (const auto& band : result->detailedBands) EXPECT_EQ(band.size(), c.frames);
    EXPECT_DOUBLE_EQ(result->durationSecs, static_cast<double>(c.samples) / 44100.0);
    EXPECT_TRUE(result->beats.empty());
    EXPECT_EQ(result->musicCategory, MusicCategory::other);  // no genre tag
  }

  const auto silent = write_wav(dir, "silence.wav", std::vector<float>(3 * 44100, 0.0f));
  auto result = analyze_audio_file(job_for(silent));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->rmsMax, 0.0f);
  EXPECT_EQ(result->spectralFluxMax, 0.0f);
  EXPECT_TRUE(std::ranges::all_of(result->bandMaxes, [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::ranges::all_of(result->rms, [](float v) { return v == 0.0f; }));
  for (const auto& band : result->bands)
    EXPECT_TRUE(std::ranges::all_of(band, [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(result->onsets.empty());
  EXPECT_TRUE(result->drumHits.kick.empty() && result->drumHits.snare.empty() &&
              result->drumHits.hihat.empty());
  EXPECT_TRUE(result->beats.empty());
  EXPECT_FALSE(result->tempo.has_value());
}

TEST(OfflineAnalysis, LongFilesAreRefusedBeforeFfmpegStarts) {
  struct Case {
    double secs;
    std::optional<std::string> refusal;
  };
  for (const auto& c : {Case{0, std::nullopt}, Case{14400, std::nullopt}, Case{NAN, std::nullopt},
                        Case{14401, "audio too long to analyze (4.0h, max 4h)"},
                        Case{18000, "audio too long to analyze (5.0h, max 4h)"}})
    EXPECT_EQ(analysis_length_refusal(c.secs), c.refusal) << c.secs;

  TempDir dir;
  MediaToolStandin ffprobe(dir, "ffprobe");
  MediaToolStandin ffmpeg(dir, "ffmpeg");
  const auto report = ffprobe.file(
      "report.json", R"({"streams":[{"codec_type":"audio","duration":"14401"}],"format":{}})");
  ffprobe.plan({"stdout " + report});
  const auto started = (dir / "ffmpeg-args.txt").string();
  ffmpeg.plan({"args " + started});
  const auto media = ffmpeg.file("long.wav", "RIFF");
  auto job = job_for(media);
  job.ffprobe_path = ffprobe.path().string();
  job.ffmpeg_path = ffmpeg.path().string();
  auto result = analyze_audio_file(job);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "audio too long to analyze (4.0h, max 4h)");
  EXPECT_FALSE(std::filesystem::exists(started));
}

TEST(OfflineAnalysis, WithoutADurationTheFirstProgressReadsTheWholeFirstPass) {
  TempDir dir;
  MediaToolStandin ffprobe(dir, "ffprobe");
  const auto report =
      ffprobe.file("report.json", R"({"streams":[{"codec_type":"audio"}],"format":{}})");
  ffprobe.plan({"stdout " + report});
  const auto media = write_wav(dir, "tone.wav", sine(44100, 440.0, 0.3f));
  Progress progress;
  auto job = job_for(media, MusicCategory::auto_detect, &progress);
  job.ffprobe_path = ffprobe.path().string();
  auto result = analyze_audio_file(job);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_FALSE(progress.fractions.empty());
  EXPECT_EQ(progress.fractions.front(), 0.2);
  EXPECT_DOUBLE_EQ(result->durationSecs, 1.0);
}

TEST(OfflineAnalysis, ACancelDuringTheFirstPassEndsTheRunAndItsChild) {
  TempDir dir;
  const auto media = (dir / "long.wav").string();
  quorvane::testing::make_with_ffmpeg(
      {"-f", "lavfi", "-i", "anoisesrc=d=300:c=pink:r=44100:a=0.3", "-ac", "1", media});
  auto job = job_for(media);
  auto flag = job.cancel_flag;
  std::vector<double> fractions;
  job.progress = [&](const std::string&, double fraction) {
    fractions.push_back(fraction);
    flag->store(true);
  };
  auto result = analyze_audio_file(job);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kAnalysisCancelledText);
  ASSERT_EQ(fractions.size(), 1u);
  EXPECT_LT(fractions[0], 0.2);
  EXPECT_TRUE(quorvane::testing::no_child_left());
}

}  // namespace
}  // namespace quorvane::audio::analysis
