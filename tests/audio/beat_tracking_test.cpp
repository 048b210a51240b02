/*
 * Checks the way from a mel spectrogram to beats and a tempo: loading a model file against its
 * digest, running it in overlapping chunks, and decoding its logits. Small test models, generated
 * by a script along with fresh copies of the shipped ones, return values that reveal which input
 * frame reached which output. The decoding tests skip the model and build logits by hand at 50
 * frames a second. The offline runs share one process-wide slot holding the last loaded session,
 * so tests that look at the slot compare it with a state they recorded or set up themselves. The
 * last test sends a synthetic click track through the shipped model.
 */
#include "audio/beat_tracking/beat_model.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/beat_spectrogram/beat_spectrogram.h"
#include "audio/beat_tracking/beat_decoding.h"
#include "audio/beat_tracking/offline_inference.h"

#include "support/temp_dir.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::audio::beat_tracking;

// The models as the build installs them; the tests read them here and change only copies.
const fs::path kInstalledModels = fs::path(QV_BINARY_DIR) / "src/app/models/beat-this";
const fs::path kModelScript = fs::path(QV_SOURCE_DIR) / "tools/beat_models/make_beat_models.py";

// A file that can't be opened gives an empty string, so a missing model shows up as a wrong digest
// or a failed load.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content. The unnamed stream closes at the end of the statement, so the next
// reader finds the whole file.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The models of the tests, written once into a folder of their own.
class BeatModels : public ::testing::Test {
protected:
  // Runs once for a test suite, not for each test. OfflineInference is an alias of this class but
  // a suite of its own, so the models are generated again for it.
  static void SetUpTestSuite() {
    folder_ = new quorvane::testing::TempDir();
    for (const char* kind : {"shipped", "test"}) {
      // The script takes the kind of models and the target folder. The quotes keep paths with
      // spaces in one piece.
      const std::string command = "/usr/bin/python3 '" + kModelScript.string() + "' " + kind +
                                  " '" + (folder_->path() / kind).string() + "'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    // Cleared because the next suite using this class sets the pointer again.
    folder_ = nullptr;
  }
  static fs::path test_model(const std::string& name) { return folder_->path() / "test" / name; }
  static fs::path regenerated(std::string_view name) { return folder_->path() / "shipped" / name; }
  // Loads a test model with its own digest.
  static BeatModelSession load_test_model(const std::string& name, std::uint32_t threads = 1) {
    const fs::path path = test_model(name);
    auto session = load_beat_model_session(path, sha256_lower_hex(read_bytes(path)), threads);
    EXPECT_TRUE(session.has_value()) << name << ": " << session.error();
    // A failed load is reported above and gives null, so callers assert the session before they
    // use it.
    return session ? std::move(*session) : nullptr;
  }

  // Static because the suite's setup runs without a test object; it is valid between the setup and
  // the teardown.
  static quorvane::testing::TempDir* folder_;
};
quorvane::testing::TempDir* BeatModels::folder_ = nullptr;

// The "beat" output of a session for a spectrogram of `frames` x 128 values.
std::vector<float> run_model(Ort::Session& session, std::vector<float> values, int64_t frames) {
  // The tensor made below refers to the caller's buffer without copying it. The values are
  // therefore a parameter by value, which stays alive until the run has ended.
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 3> shape{1, frames, kBeatSpectrogramBands};
  auto input = Ort::Value::CreateTensor<float>(memory, values.data(), values.size(), shape.data(),
                                               shape.size());
  auto outputs =
      session.Run(Ort::RunOptions{nullptr}, &kBeatInputName, &input, 1, &kBeatOutputName, 1);
  const auto info = outputs[0].GetTensorTypeAndShapeInfo();
  // The model gives one logit for each frame, with the batch dimension of 1 kept.
  EXPECT_EQ(info.GetShape(), (std::vector<int64_t>{1, frames}));
  const float* data = outputs[0].GetTensorData<float>();
  // Copies the logits out, because the tensor that owns them is destroyed on return.
  return {data, data + info.GetElementCount()};
}

TEST_F(BeatModels, ShippedFilesAreTheScriptsOutputAndLoadWithTheCompiledInDigests) {
  struct Shipped {
    std::string_view file;
    std::string_view digest;
    std::uint32_t threads;
  };
  // The live model is loaded with one thread and the offline model with four.
  for (const auto& m : {Shipped{kOfflineBeatModelFile, kOfflineBeatModelDigest, 4},
                        Shipped{kLiveBeatModelFile, kLiveBeatModelDigest, 1}}) {
    SCOPED_TRACE(std::string(m.file));
    const fs::path installed = kInstalledModels / m.file;
    EXPECT_EQ(sha256_lower_hex(read_bytes(installed)), m.digest);
    // The installed file and a fresh one from the script must both have the digest in the code, so
    // changing the script, the file or the constant alone fails here.
    EXPECT_EQ(sha256_lower_hex(read_bytes(regenerated(m.file))), m.digest);
    auto session = load_beat_model_session(installed, m.digest, m.threads);
    ASSERT_TRUE(session.has_value()) << session.error();
    // Frame 1 rises by 1 in every band over frame 0: a flux of 128; frame 2 falls back.
    std::vector<float> values(3 * 128, 0.0f);
    // Values 128 to 255 are the 128 bands of frame 1; frames 0 and 2 stay at zero.
    std::fill(values.begin() + 128, values.begin() + 256, 1.0f);
    const auto beat = run_model(**session, values, 3);
    // Logits are judged by their sign: above 0 means a probability over one half. Equal values for
    // frames 0 and 2 show that a fall counts no more than no change at all.
    EXPECT_LT(beat[0], 0.0f);
    EXPECT_GT(beat[1], 0.0f);
    EXPECT_EQ(beat[2], beat[0]);
  }
  EXPECT_NE(kOfflineBeatModelDigest, kLiveBeatModelDigest);
}

TEST_F(BeatModels, ModelFolderIsInTheResourceFolder) {
  quorvane::video::SidecarLocations locations;
  // Locations without a resource folder give an error text instead of a relative path.
  EXPECT_EQ(beat_model_dir(locations).error(), kNoResourceFolderText);
  locations.resource_dir = "/opt/quorvane";
  EXPECT_EQ(beat_model_dir(locations).value(), fs::path("/opt/quorvane/models/beat-this"));
}

TEST_F(BeatModels, FilesThatFailTheirCheckGiveNoSession) {
  quorvane::testing::TempDir dir;
  const fs::path offline = kInstalledModels / kOfflineBeatModelFile;
  std::string changed = read_bytes(offline);
  // Flips one bit in the middle, so the size stays the same and only the digest can tell the files
  // apart.
  changed[changed.size() / 2] ^= 0x01;
  write_bytes(dir / "changed.onnx", changed);
  write_bytes(dir / "garbage.onnx", "not a model");
  std::string upper(kOfflineBeatModelDigest);
  // The digest is the same number in capitals, but the check compares the text exactly. The cast
  // is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string name;
    fs::path path;
    std::string digest;
    std::string error;  // the whole text, or the prefix when `prefix_only`
    bool prefix_only = false;
  };
  // The cases run through the stages of a load: reading the file, comparing the digest, creating
  // the session. The last case is given the right digest for its text, so it gets past the check
  // and fails in the runtime.
  const std::vector<Case> cases = {
      {"one byte changed", dir / "changed.onnx", std::string(kOfflineBeatModelDigest),
       std::string(kBeatModelIntegrityText)},
      {"live file, offline digest", kInstalledModels / kLiveBeatModelFile,
       std::string(kOfflineBeatModelDigest), std::string(kBeatModelIntegrityText)},
      {"offline file, live digest", offline, std::string(kLiveBeatModelDigest),
       std::string(kBeatModelIntegrityText)},
      {"upper-case digest", offline, upper, std::string(kBeatModelIntegrityText)},
      {"digest cut short", offline, std::string(kOfflineBeatModelDigest.substr(0, 63)),
       std::string(kBeatModelIntegrityText)},
      {"missing file", dir / "absent.onnx", std::string(kOfflineBeatModelDigest),
       "Beat model unavailable: No such file or directory"},
      {"a folder", dir.path(), std::string(kOfflineBeatModelDigest),
       "Beat model unavailable: Is a directory"},
      {"not a model", dir / "garbage.onnx", sha256_lower_hex("not a model"),
       "Beat model initialization failed: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = load_beat_model_session(c.path, c.digest, 1);
    ASSERT_FALSE(session.has_value());
    if (c.prefix_only) {
      EXPECT_TRUE(session.error().starts_with(c.error)) << session.error();
      // What follows the prefix is the runtime's own wording, so the test asks only that there is
      // some.
      EXPECT_GT(session.error().size(), c.error.size());
    } else {
      EXPECT_EQ(session.error(), c.error);
    }
  }
}

TEST_F(BeatModels, TwoLoadsGiveTwoIndependentSessions) {
  const fs::path offline = kInstalledModels / kOfflineBeatModelFile;
  auto first = load_beat_model_session(offline, kOfflineBeatModelDigest, 4);
  auto second = load_beat_model_session(offline, kOfflineBeatModelDigest, 4);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->get(), second->get());
  std::vector<float> values(5 * 128, 0.5f);
  const auto from_first = run_model(**first, values, 5);
  // Destroying the first session before the second one runs shows that they share nothing the
  // second needs.
  first->reset();
  EXPECT_EQ(run_model(**second, values, 5), from_first);
}

// --- Beats and tempo from activations ----------------------------------------------------

constexpr float kLow = -5.0f;

// Logits of `frames` frames at kLow with a peak of `logit` at each beat time; a time between
// two frames (a multiple of 0.01 s) becomes two equal frames, whose merged peak lies between.
std::vector<float> logits_with_beats(size_t frames, const std::vector<double>& times,
                                     float logit = 3.0f) {
  std::vector<float> logits(frames, kLow);
  for (double t : times) {
    // At 50 frames a second a time of 0.5 s is frame 25, and 0.49 s falls at 24.5, between two
    // frames.
    const double position = t * 50.0;
    // The small addition keeps a product such as 48.9999999999 from being rounded down to the
    // frame before.
    const auto below = static_cast<size_t>(std::floor(position + 1e-9));
    logits.at(below) = logit;
    // For 0.49 s frames 24 and 25 both get the peak, and the decoder merges them at 24.5. A time
    // past the last frame throws through at().
    if (position - static_cast<double>(below) > 0.25) logits.at(below + 1) = logit;
  }
  return logits;
}

std::vector<double> beat_times(const BeatTrackingResult& r) {
  std::vector<double> times;
  for (const auto& b : r.beats) times.push_back(b.time);
  return times;
}

// Beats `count` times at `interval` from `start`.
std::vector<double> evenly(double start, double interval, int count) {
  // Each time is computed from the start, so rounding errors don't add up: evenly(0, 0.5, 4) gives
  // 0, 0.5, 1 and 1.5.
  std::vector<double> times;
  for (int k = 0; k < count; ++k) times.push_back(start + k * interval);
  return times;
}

TEST(BeatDecoding, PeaksBecomeBeats) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string name;
    std::vector<float> logits;
    double duration;
    MusicCategory category;
    std::vector<double> times;
  };
  std::vector<float> plateau(30, kLow);
  // Frames 10 and 11 merge to 10.5, which is 0.21 s. Frame 12 is then 1.5 frames away, so it stays
  // a beat of its own at 0.24 s.
  plateau[10] = plateau[11] = plateau[12] = 2.0f;
  std::vector<float> soft(30, kLow);
  // A logit of -0.5 is a probability of 0.3775: below the usual threshold of one half but enough
  // for classical music.
  soft[3] = -0.5f;
  soft[20] = 3.0f;
  std::vector<float> not_numbers(30, nan);
  // Infinity isn't a finite logit either, so frame 5 gives no beat. The peaks at 10 and 20 must
  // survive although their neighbours are NaN.
  not_numbers[5] = inf;
  not_numbers[10] = 1.0f;
  not_numbers[20] = 1.0f;
  // A single beat gives an empty result. In the threshold case frame 4 is a peak, but the logit of
  // 0 at frame 0 doesn't count, which leaves one beat and so none.
  const std::vector<Case> cases = {
      {"one beat is never reported", {-5, 2, -5}, 1.0, MusicCategory::other, {}},
      {"a plateau merges frames one apart", plateau, 1.0, MusicCategory::other, {0.21, 0.24}},
      {"a soft peak is not a beat", soft, 1.0, MusicCategory::other, {}},
      {"a soft peak is a classical beat", soft, 1.0, MusicCategory::classical, {0.06, 0.4}},
      {"a beat at the duration is dropped",
       logits_with_beats(60, {0.0, 0.5, 1.0}),
       1.0,
       MusicCategory::other,
       {0.0, 0.5}},
      {"a duration of 0 drops every beat",
       logits_with_beats(60, {0.0, 0.5}),
       0.0,
       MusicCategory::other,
       {}},
      {"a peak at the threshold is no beat",
       std::vector<float>{0, -5, -5, -5, 1, -5},
       1.0,
       MusicCategory::other,
       {}},
      {"not numbers neither count nor hide a peak",
       not_numbers,
       1.0,
       MusicCategory::other,
       {0.2, 0.4}},
      {"no logits", {}, 10.0, MusicCategory::other, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = decode_beat_activations(c.logits, c.duration, c.category);
    const auto times = beat_times(r);
    ASSERT_EQ(times.size(), c.times.size());
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_NEAR(times[i], c.times[i], 1e-12);
      // Indices run from 0 over the beats that are returned, not over the peaks that were found.
      EXPECT_EQ(r.beats[i].index, i);
    }
    // A tempo needs an interval, so it exists exactly when two or more beats remain.
    EXPECT_EQ(r.tempo.has_value(), times.size() >= 2);
    if (times.empty()) {
      EXPECT_TRUE(r.diagnostics.candidates.empty());
      EXPECT_EQ(r.diagnostics.windowCount, 0u);
    }
  }
  const auto classical = decode_beat_activations(soft, 1.0, MusicCategory::classical);
  // The strength is the sigmoid of the logit: 1 / (1 + e^0.5) = 0.3775.
  EXPECT_NEAR(classical.beats[0].strength, 0.3775f, 1e-4f);
  EXPECT_FLOAT_EQ(classical.beats[1].strength, 1.0f / (1.0f + std::exp(-3.0f)));
}

TEST(BeatDecoding, ClickGridGivesOneTempoAndOneCandidate) {
  std::vector<float> logits(1500, kLow);
  // Peaks 25 frames apart are 0.5 s apart; frames 0 to 1475 hold 60 of them.
  for (size_t i = 0; i <= 1475; i += 25) logits[i] = 4.0f;
  const auto r = decode_beat_activations(logits, 30.0, MusicCategory::electronic);
  ASSERT_EQ(r.beats.size(), 60u);
  ASSERT_TRUE(r.tempo);
  EXPECT_NEAR(r.tempo->bpm, 120.0, 1e-9);
  EXPECT_NEAR(r.tempo->intervalSecs, 0.5, 1e-12);
  EXPECT_EQ(r.tempo->phaseSecs, 0.0);
  // The confidence is the mean strength of the beats, and here they are all equally strong.
  EXPECT_FLOAT_EQ(r.tempo->confidence, 1.0f / (1.0f + std::exp(-4.0f)));
  // The 30 s divide into three windows of 10 s, and their equal tempos form one candidate.
  EXPECT_EQ(r.diagnostics.windowCount, 3u);
  ASSERT_EQ(r.diagnostics.candidates.size(), 1u);
  const auto& c = r.diagnostics.candidates[0];
  EXPECT_NEAR(c.bpm, 120.0, 1e-9);
  EXPECT_EQ(c.windows, 3u);
  EXPECT_EQ(c.support, 1.0f);
  // In each window the beats span 9.5 s, from the first at 0 to the last at 9.5, out of 10 s.
  EXPECT_NEAR(c.coverage, 0.95f, 1e-6f);
}

TEST(BeatDecoding, WindowTempos) {
  // Window 0 at 120 BPM; window 1 has two beats only; window 2 as given.
  const auto diagnostics_with = [](std::vector<double> third) {
    // Four beats from 0 to 1.5 s make window 0. The two at 15.0 and 15.5 s are too few for window
    // 1 to give a tempo, so the window count below is 2 and not 3.
    std::vector<double> times = evenly(0.0, 0.5, 4);
    times.push_back(15.0);
    times.push_back(15.5);
    times.insert(times.end(), third.begin(), third.end());
    return decode_beat_activations(logits_with_beats(1600, times), 30.0, MusicCategory::other)
        .diagnostics;
  };
  // Intervals 0.49: 122.45 BPM, 2.0 % above 120.
  const auto merged = diagnostics_with({20.0, 20.49, 20.98});
  EXPECT_EQ(merged.windowCount, 2u);
  ASSERT_EQ(merged.candidates.size(), 1u);
  // Tempos 2.0 % apart become one candidate at their mean, about 121.22 BPM, which both windows
  // support.
  EXPECT_NEAR(merged.candidates[0].bpm, (120.0 + 60.0 / 0.49) / 2, 1e-9);
  EXPECT_EQ(merged.candidates[0].windows, 2u);
  EXPECT_EQ(merged.candidates[0].support, 1.0f);
  // Intervals 0.48, 0.49: median 0.485, 123.71 BPM, 3.1 % above 120.
  const auto apart = diagnostics_with({20.0, 20.48, 20.97});
  EXPECT_EQ(apart.windowCount, 2u);
  // At 3.1 % apart the tempos stay separate, so the merging limit lies between these two cases.
  // Each candidate then has one of the two counted windows, a support of 0.5.
  ASSERT_EQ(apart.candidates.size(), 2u);
  EXPECT_NEAR(apart.candidates[0].bpm, 120.0, 1e-9);
  EXPECT_NEAR(apart.candidates[1].bpm, 60.0 / 0.485, 1e-9);
  EXPECT_EQ(apart.candidates[1].support, 0.5f);
  // Coverage: 0.97 s of beats in the 10 s of window 2.
  EXPECT_NEAR(apart.candidates[1].coverage, 0.097f, 1e-6f);
}

TEST(BeatDecoding, FourCandidatesWithMostWindowsThenConfidenceRemain) {
  // 60 BPM in windows 0 and 5, then 75, 100, 120 and 150 BPM once each with rising strength.
  std::vector<float> logits(3000, kLow);
  // Puts four beats at the start of a 10 s window. Adding 0.5 before the cast rounds to the
  // nearest frame, so 0.8 s lands on frame 40.
  const auto place = [&](int window, double interval, float logit) {
    for (double t : evenly(window * 10.0, interval, 4))
      logits.at(static_cast<size_t>(t * 50 + 0.5)) = logit;
  };
  place(0, 1.0, 1.0f);
  place(1, 0.8, 1.0f);
  place(2, 0.6, 2.0f);
  place(3, 0.5, 3.0f);
  place(4, 0.4, 4.0f);
  place(5, 1.0, 1.0f);
  const auto d = decode_beat_activations(logits, 60.0, MusicCategory::other).diagnostics;
  EXPECT_EQ(d.windowCount, 6u);
  ASSERT_EQ(d.candidates.size(), 4u);
  // 60 BPM comes first with two windows although its beats are among the weakest. The others have
  // one window each and rank by confidence, which leaves 75 BPM in fifth place and out of the
  // list.
  const std::vector<double> expected = {60.0, 150.0, 120.0, 100.0};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(d.candidates[i].bpm, expected[i], 1e-9) << i;
  EXPECT_EQ(d.candidates[0].windows, 2u);
  EXPECT_NEAR(d.candidates[0].support, 2.0f / 6.0f, 1e-7f);
}

TEST(BeatDecoding, TempoOfBeatsIsTheMedianInterval) {
  EXPECT_FALSE(estimate_tempo_from_beats({}));
  const std::vector<Beat> one = {{1.0, 0.9f, 0}};
  EXPECT_FALSE(estimate_tempo_from_beats(one));
  // Intervals 0.5, 0.4, 0.6, 0.45: median (0.45 + 0.5) / 2.
  const std::vector<Beat> beats = {
      {1.0, 0.6f, 0}, {1.5, 0.7f, 1}, {1.9, 0.8f, 2}, {2.5, 0.9f, 3}, {2.95, 1.0f, 4}};
  const auto e = estimate_tempo_from_beats(beats);
  ASSERT_TRUE(e);
  // Sorted, the intervals are 0.4, 0.45, 0.5 and 0.6, and the median is the mean of the middle
  // two. The plain mean would be 0.4875, so the two can't be confused.
  EXPECT_NEAR(e->intervalSecs, 0.475, 1e-12);
  EXPECT_NEAR(e->bpm, 60.0 / 0.475, 1e-9);
  // The phase is the time of the first beat.
  EXPECT_EQ(e->phaseSecs, 1.0);
  EXPECT_FLOAT_EQ(e->confidence, (0.6f + 0.7f + 0.8f + 0.9f + 1.0f) / 5.0f);
}

// --- Offline inference -------------------------------------------------------------------

// A spectrogram of `frames` frames whose first value in frame i is value(i), the rest 0.
template <typename F>
std::vector<float> spectrogram_of(int64_t frames, F value) {
  // Frames lie one after another with 128 bands each, so the first band of frame i is at i * 128.
  std::vector<float> values(static_cast<size_t>(frames * 128), 0.0f);
  for (int64_t i = 0; i < frames; ++i) values[static_cast<size_t>(i * 128)] = value(i);
  return values;
}

// Runs with a test model's own digest.
std::expected<BeatTrackingResult, std::string> run_with(const OfflineBeatJob& job,
                                                        const fs::path& model,
                                                        std::span<const float> spectrogram,
                                                        double duration = 1000.0) {
  // The digest is computed from the file itself, so a test model passes the check that it would
  // fail against the built-in one. The default duration of 1000 s is too long to drop beats in
  // these tests.
  return run_offline_beat_model(job, model, spectrogram, duration, MusicCategory::other,
                                sha256_lower_hex(read_bytes(model)));
}

using OfflineInference = BeatModels;

TEST_F(OfflineInference, ChunkPlansCoverEveryFrame) {
  struct Case {
    int64_t frames;
    std::vector<int64_t> starts;
  };
  const std::vector<Case> cases = {{1, {-6}},
                                   {100, {-6}},
                                   {1488, {-6}},
                                   {1489, {-6, -5}},
                                   {1500, {-6, 6}},
                                   {2976, {-6, 1482}},
                                   {3000, {-6, 1482, 1506}}};
  auto session = load_test_model("first_value.onnx");
  ASSERT_TRUE(session);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    // A chunk starting at s supplies frames s + 6 to s + 1493, 1488 in total. The last chunk is
    // pulled back to end with the signal, at frames - 1494: for 1489 frames that is -5, and for
    // 3000 it is 1506.
    EXPECT_EQ(offline_chunk_starts(c.frames), c.starts);
    // Frame i carries i + 1, so a frame shifted by one or left at zero is noticed.
    const auto spectrogram = spectrogram_of(c.frames, [](int64_t i) { return float(i + 1); });
    const auto activations = offline_beat_activations(*session, {}, spectrogram);
    ASSERT_TRUE(activations) << activations.error();
    ASSERT_EQ(activations->size(), static_cast<size_t>(c.frames));
    for (int64_t i = 0; i < c.frames; ++i) ASSERT_EQ((*activations)[i], float(i + 1)) << i;
  }
}

TEST_F(OfflineInference, ChunksHaveTheirBordersAndTheEarlierChunkWinsWhereTheyOverlap) {
  // The running sum of ones from the start of each input: a chunk's value at frame i tells
  // where the chunk starts, and zero padding adds nothing.
  auto session = load_test_model("running_sum.onnx");
  ASSERT_TRUE(session);
  const auto ones = [](int64_t) { return 1.0f; };
  // The single frame comes after six padding frames of zero, so its sum is 1.
  const auto one_chunk = offline_beat_activations(*session, {}, spectrogram_of(1, ones));
  ASSERT_TRUE(one_chunk);
  EXPECT_EQ(*one_chunk, std::vector<float>{1.0f});
  // T = 1500: the chunk at -6 writes frames 0..1487 (value i + 1) over the chunk at 6, which
  // keeps frames 1488..1499 (value i - 5).
  const auto two = offline_beat_activations(*session, {}, spectrogram_of(1500, ones));
  ASSERT_TRUE(two);
  for (int64_t i = 0; i < 1500; ++i) {
    // The chunk at 6 has summed 1488 - 6 + 1 = 1483 ones at frame 1488, which is i - 5. Both
    // chunks cover frames 12 to 1487, and there the earlier one's i + 1 must stand.
    ASSERT_EQ((*two)[i], float(i < 1488 ? i + 1 : i - 5)) << i;
  }
}

TEST_F(OfflineInference, OutputsOfTheWrongShapeOrNotFiniteAreRefused) {
  const auto spectrogram = spectrogram_of(100, [](int64_t i) { return float(i % 7); });
  for (const char* model : {"flat.onnx", "column.onnx", "nan.onnx"}) {
    SCOPED_TRACE(model);
    // The models pass the digest check here, so the error comes from looking at their output.
    const auto result = run_with({}, test_model(model), spectrogram);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kInvalidBeatPredictionsText);
  }
  // Without a digest argument the run expects the shipped offline model, and this file isn't that
  // one.
  const auto wrong_digest =
      run_offline_beat_model({}, test_model("flat.onnx"), spectrogram, 2.0, MusicCategory::other);
  ASSERT_FALSE(wrong_digest);
  EXPECT_EQ(wrong_digest.error(), kBeatModelIntegrityText);
}

TEST_F(OfflineInference, ProgressFollowsEachChunkAndEndsAt099) {
  std::vector<double> fractions;
  OfflineBeatJob job;
  job.media_path = "/music/song.flac";
  // Called after each chunk with the job's own media path, which lets a listener tell several runs
  // apart.
  job.progress = [&](const std::string& path, double fraction) {
    EXPECT_EQ(path, "/music/song.flac");
    fractions.push_back(fraction);
  };
  // 3000 frames need three chunks, hence three calls. Logits of -1 give no beats, yet the run
  // still succeeds.
  const auto result = run_with(job, test_model("first_value.onnx"),
                               spectrogram_of(3000, [](int64_t) { return -1.0f; }));
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(fractions.size(), 3u);
  // The chunks share the range from 0.25 to 0.99 equally: about 0.497, 0.743 and 0.99.
  EXPECT_DOUBLE_EQ(fractions[0], 0.25 + 0.74 / 3);
  EXPECT_DOUBLE_EQ(fractions[1], 0.25 + 0.74 * 2 / 3);
  EXPECT_DOUBLE_EQ(fractions[2], 0.99);
}

TEST_F(OfflineInference, WaitingRunEndsOnItsCancelFlagLoadingNothing) {
  const auto spectrogram = spectrogram_of(10, [](int64_t) { return 0.0f; });
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  OfflineBeatJob job;
  job.cancel_flag = cancel;
  std::optional<fs::path> path_before;
  std::future<std::expected<BeatTrackingResult, std::string>> waiting;
  std::atomic<bool> started{false};
  {
    // Holding the slot here forces the run on the other thread to wait for it.
    auto held = offline_beat_model_slot().lock();
    ASSERT_TRUE(held);
    // An earlier test may have left a session in the slot, so its path is recorded rather than
    // assumed empty.
    path_before = (*held)->model_path;
    waiting = std::async(std::launch::async, [&] {
      started = true;
      return run_with(job, test_model("first_value.onnx"), spectrogram);
    });
    while (!started) std::this_thread::yield();
    // Still waiting for the slot while it is held.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel->store(true);
    waiting.wait();
    // The slot is still held at this point, so the run can have ended only by looking at its flag
    // while waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::milliseconds(50));
  }
  const auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kAudioAnalysisCancelledText);
  // An unchanged path shows that the cancelled run loaded no model.
  EXPECT_EQ(offline_beat_model_slot().lock().value()->model_path, path_before);
  // A flag already set ends the run before a chunk.
  EXPECT_EQ(run_with(job, test_model("first_value.onnx"), spectrogram).error(),
            kAudioAnalysisCancelledText);
}

TEST_F(OfflineInference, ConcurrentRunsTakeTurnsAndReuseTheSession) {
  quorvane::testing::TempDir dir;
  const fs::path model = dir / "model.onnx";
  // A copy, because the test damages the file later on.
  fs::copy_file(kInstalledModels / kOfflineBeatModelFile, model);
  // A pulse every 25 frames puts the onsets 0.5 s apart, so the shipped model has beats to find.
  const auto spectrogram = spectrogram_of(3000, [](int64_t i) { return float(i % 25 == 0); });

  std::mutex mutex;
  std::vector<std::string> order;
  const auto job_for = [&](std::string name) {
    OfflineBeatJob job;
    job.media_path = name;
    job.progress = [&](const std::string& path, double) {
      // The callbacks of the two runs come from different threads and append to one list.
      std::lock_guard lock(mutex);
      order.push_back(path);
    };
    return job;
  };
  const auto first_job = job_for("a");
  const auto second_job = job_for("b");
  const auto run = [&](const OfflineBeatJob& job) {
    return run_offline_beat_model(job, model, spectrogram, 60.0, MusicCategory::other);
  };
  // By default std::async copies its arguments; cref passes the jobs themselves, which outlive
  // both runs.
  auto first = std::async(std::launch::async, run, std::cref(first_job));
  auto second = std::async(std::launch::async, run, std::cref(second_job));
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(order.size(), 6u);
  // Comparing the list with itself shifted by one shows that the first three entries are equal;
  // the next line does the same for the last three. Which run goes first is left open.
  EXPECT_TRUE(std::equal(order.begin() + 1, order.begin() + 3, order.begin()));
  EXPECT_TRUE(std::equal(order.begin() + 4, order.end(), order.begin() + 3));
  EXPECT_NE(order[0], order[3]);
  EXPECT_EQ(beat_times(*a), beat_times(*b));

  // The file is not read again while the slot holds its session.
  std::string changed = read_bytes(model);
  // From here on the file no longer matches its digest, so a run with it can succeed only through
  // the session already in the slot.
  changed[changed.size() / 2] ^= 0x01;
  write_bytes(model, changed);
  EXPECT_TRUE(run(first_job));
  // Another file replaces the session; a failed load leaves the slot as it was.
  EXPECT_TRUE(run_with({}, test_model("first_value.onnx"), spectrogram));
  // The slot now belongs to the other model, so this run has to read the damaged copy again and is
  // refused.
  EXPECT_EQ(run({}).error(), kBeatModelIntegrityText);
  EXPECT_EQ(offline_beat_model_slot().lock().value()->model_path, test_model("first_value.onnx"));
}

// --- End to end -------------------------------------------------------------------------

// `seconds` of clicks (5 ms of a 2 kHz sine) every 0.5 s, mono at 22,050 Hz, made by sox.
std::vector<float> click_track(const fs::path& folder, int seconds) {
  const fs::path raw = folder / "clicks.f32";
  // One click of 0.005 s and 0.495 s of silence make 0.5 s. The repeat count excludes the first
  // pass, so 30 s need 59 repeats for 60 clicks.
  const std::string command = "sox -n -r 22050 -c 1 -b 32 -e floating-point -t raw '" +
                              raw.string() + "' synth 0.005 sine 2000 pad 0 0.495 repeat " +
                              std::to_string(seconds * 2 - 1);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::string bytes = read_bytes(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

TEST_F(OfflineInference, ClickTrackAt120BpmThroughTheShippedModel) {
  quorvane::testing::TempDir dir;
  const auto samples = click_track(dir.path(), 30);
  ASSERT_EQ(samples.size(), 30u * 22050u);
  quorvane::audio::beat_spectrogram::BeatSpectrogram analyser(22050);
  analyser.push(samples);
  const auto spectrogram = std::move(analyser).finish();
  // 661,500 samples with a hop of 441 give 1500 frames, plus one for the start.
  ASSERT_EQ(spectrogram.values.size(), 1501u * 128u);

  OfflineBeatJob job;
  job.media_path = "clicks";
  // Uses the default digest, so this also shows that the installed model passes the check of a
  // normal run.
  const auto result =
      run_offline_beat_model(job, kInstalledModels / kOfflineBeatModelFile, spectrogram.values,
                             spectrogram.duration_secs, MusicCategory::electronic);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->tempo);
  EXPECT_NEAR(result->tempo->bpm, 120.0, 0.5);
  ASSERT_EQ(result->beats.size(), 60u);
  for (size_t i = 1; i < result->beats.size(); ++i) {
    // The tolerance is one frame, 0.02 s, which is the step in which beat times can move.
    EXPECT_NEAR(result->beats[i].time - result->beats[i - 1].time, 0.5, 0.02) << i;
  }
  EXPECT_NEAR(result->beats.front().time, 0.0, 0.02);
}

}  // namespace
