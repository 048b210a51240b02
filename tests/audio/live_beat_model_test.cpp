/*
 * Checks the live beat worker from the audio blocks it is fed to the outcomes it publishes.
 * Samples go in through push_and_maybe_submit, which also starts a job when one is due; the job
 * runs the model on the worker's own thread, and take_result collects the outcome. The scheduling
 * tests replace the model with HeldModel, whose locked state lets the test thread stop a run
 * midway and read what the run was given. The fixture at the end runs model files instead, and its
 * last test passes the beats on to the tempo tracker. Sample counts are exact throughout, because
 * one sample decides whether a job starts.
 */
#include "audio/live_beat_model/live_beat_model.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/beat_spectrogram/beat_spectrogram.h"
#include "audio/beat_tracking/beat_model.h"
#include "audio/live_tempo/live_tempo.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::audio::live_beat_model;
using quorvane::effects::MusicCategory;
namespace beat_tracking = quorvane::audio::beat_tracking;
namespace live_tempo = quorvane::audio::live_tempo;

// The model files come from the build tree, while the script that makes the test models comes from
// the source tree, so a build must have put the models in place before the tests that load them
// run.
const fs::path kInstalledModels = fs::path(QV_BINARY_DIR) / "src/app/models/beat-this";
const fs::path kModelScript = fs::path(QV_SOURCE_DIR) / "tools/beat_models/make_beat_models.py";
// Used both when pushing and when taking: an outcome is handed out only if the settings at the
// take match those of its job, so tests that aren't about this rule keep to one category.
constexpr MusicCategory kRock = MusicCategory::rock;
// A guard against a hang, never a timing: every wait ends as soon as its condition holds.
constexpr auto kGiveUpAfter = std::chrono::seconds(120);

// Clicks at 44,100 Hz: 5 ms bursts of a 2 kHz tone every `period` seconds from 0.
std::vector<float> clicks(double seconds, double period = 0.5) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * kLiveBeatSampleRate), 0.0f);
  for (double at = 0.0; at < seconds; at += period) {
    const auto start = static_cast<std::size_t>(at * kLiveBeatSampleRate);
    // 220 samples are just under 5 ms. The second condition cuts off a burst that would run past
    // the end of the buffer.
    for (std::size_t i = 0; i < 220 && start + i < samples.size(); ++i) {
      const double t = static_cast<double>(i) / kLiveBeatSampleRate;
      samples[start + i] = static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * 2000 * t) *
                                              std::exp(-t / 0.0015));
    }
  }
  return samples;
}

// The condition is called again and again until it is true and never after that, so it may have a
// side effect on success, as taking a result does. The steady clock keeps changes of the system
// time from ending the wait early.
template <typename Condition>
bool wait_until(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + kGiveUpAfter;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// The next published outcome for rock, taken with the grid on.
LiveBeatOutcome next_outcome(LiveBeatWorker& worker) {
  // Taking a result removes it from the worker, so the successful poll has to store it; asking a
  // second time would find nothing. After a timeout the caller gets an error outcome instead of a
  // read from an empty optional, and its own check on the outcome then fails too.
  std::optional<LiveBeatOutcome> outcome;
  EXPECT_TRUE(wait_until([&] { return (outcome = worker.take_result(true, kRock)).has_value(); }));
  return outcome.value_or(std::unexpected(std::string("no result")));
}

// Feeds `samples` in blocks of `block` samples.
void feed(LiveBeatWorker& worker, std::span<const float> samples, bool enabled,
          std::size_t block = 512) {
  // The last block may be shorter. Feeding 132,300 samples in blocks of 512 gives 258 full blocks
  // (132,096 samples) and one of 204, so the first job becomes due exactly on the last block and
  // its window ends at 3.0 s.
  for (std::size_t at = 0; at < samples.size(); at += block) {
    worker.push_and_maybe_submit(samples.subspan(at, std::min(block, samples.size() - at)), enabled,
                                 kRock);
  }
}

// A model run that records the inputs it gets, can be held inside a run until the test lets
// it go, and answers with `answer` (by default a logit of -10 for every frame, [1, frames]).
class HeldModel {
public:
  // The state is shared with the function that run() returns, so it stays alive as long as the
  // worker holds that function, even if this object is gone first.
  HeldModel() : state_(std::make_shared<State>()) {}
  ~HeldModel() { release(); }  // never leaves a worker waiting in its destructor
  HeldModel(const HeldModel&) = delete;

  LiveBeatModelRun run() {
    return
        [state = state_](std::span<const float> input,
                         std::int64_t frames) -> std::expected<LiveBeatPredictions, std::string> {
          // The lock is held for the whole run except while waiting for the release, so the test
          // can read the records or let go of a held run. An answer function is called under this
          // lock and must not call back into HeldModel, as the mutex is not recursive.
          std::unique_lock lock(state->lock);
          state->frames_seen.push_back(frames);
          state->last_input.assign(input.begin(), input.end());
          // Linux limits a thread name to 16 bytes with the closing zero, so the buffer always has
          // room for it.
          std::array<char, 16> name{};
          ::pthread_getname_np(::pthread_self(), name.data(), name.size());
          state->thread_name = name.data();
          // Announced before the wait below, so that wait_for_runs returns while the run is still
          // held and not after it has finished.
          state->changed.notify_all();
          state->changed.wait(lock, [&] { return !state->held; });
          // Each frame is a row of 128 values.
          EXPECT_EQ(input.size(), static_cast<std::size_t>(frames) * 128);
          if (state->answer) return state->answer(frames);
          return LiveBeatPredictions{std::vector<float>(static_cast<std::size_t>(frames), -10.0f),
                                     {1, frames}};
        };
  }
  // Has to be called before the job starts: a run that has already passed its wait is not stopped
  // any more. No notification is needed, since nobody waits for this flag to become true.
  void hold() {
    const std::lock_guard lock(state_->lock);
    state_->held = true;
  }
  void release() {
    const std::lock_guard lock(state_->lock);
    state_->held = false;
    // Runs and wait_for_runs share one condition variable, so all waiters are woken; waking a
    // single one could pick a waiter whose condition has not changed.
    state_->changed.notify_all();
  }
  void answer(std::function<std::expected<LiveBeatPredictions, std::string>(std::int64_t)> f) {
    const std::lock_guard lock(state_->lock);
    state_->answer = std::move(f);
  }
  // Counts runs that have begun, not finished ones. The count is never reset, so a later call
  // needs the total since the model was made.
  void wait_for_runs(std::size_t count) {
    std::unique_lock lock(state_->lock);
    EXPECT_TRUE(state_->changed.wait_for(lock, kGiveUpAfter,
                                         [&] { return state_->frames_seen.size() >= count; }));
  }
  // Returns a copy made under the lock, because the worker thread may add to the list at the same
  // time.
  std::vector<std::int64_t> frames_seen() {
    const std::lock_guard lock(state_->lock);
    return state_->frames_seen;
  }
  std::string thread_name() {
    const std::lock_guard lock(state_->lock);
    return state_->thread_name;
  }
  std::vector<float> last_input() {
    const std::lock_guard lock(state_->lock);
    return state_->last_input;
  }

private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    std::vector<std::int64_t> frames_seen;
    std::vector<float> last_input;
    std::string thread_name;  // of the thread the model ran on
    std::function<std::expected<LiveBeatPredictions, std::string>(std::int64_t)> answer;
  };
  std::shared_ptr<State> state_;
};

// The streamed error() is evaluated only if the check fails, so it is never read from a worker
// that did start. A failure is recorded here and the caller gets a null pointer.
std::unique_ptr<LiveBeatWorker> spawn(HeldModel& model) {
  auto worker = spawn_live_beat_worker(model.run());
  EXPECT_TRUE(worker.has_value()) << worker.error();
  return worker ? std::move(*worker) : nullptr;
}

// A worker on a held model; the model lets go of a held run before the worker shuts down.
struct HeldWorker {
  // The order of these two members matters: the worker is built from the model, and as the later
  // member it is destroyed first.
  HeldModel model;
  std::unique_ptr<LiveBeatWorker> worker = spawn(model);
  // This body runs before the members are destroyed. Without it the worker would be destroyed
  // while its run is still held, since the release in the model's own destructor comes only after
  // that.
  ~HeldWorker() { model.release(); }

  // Feeds the first 3 s of `audio` and returns once their job is held inside the model.
  void start_held_job(std::span<const float> audio) {
    // Holding comes before feeding, otherwise the run could finish before the test stops it. The
    // audio must have at least 132,300 samples.
    model.hold();
    feed(*worker, audio.first(132300), true);
    model.wait_for_runs(1);
  }
};

// The number of frames of a window of `samples` samples, with the 6 + 6 border frames.
std::int64_t model_frames(std::size_t samples) {
  // One frame for every 882 samples (50 a second) and one more for the start; the division rounds
  // down. 3 s give 1 + 150 + 12 = 163 frames, 12 s give 1 + 600 + 12 = 613.
  return 1 + samples / 882 + 12;
}

// ---- Scheduling, the window and the result slot ----

TEST(LiveBeatWorker, FirstJobAfterThreeSecondsThenOneSecondApartWithUpToTwelveSeconds) {
  const std::vector<float> audio = clicks(15.0);
  const std::span<const float> all(audio);
  HeldWorker held;
  LiveBeatWorker* worker = held.worker.get();
  HeldModel& model = held.model;

  // One sample short of 3 s. The single sample pushed next makes the total 132,300 and starts the
  // job, so the limit itself counts as reached.
  worker->push_and_maybe_submit(all.first(132299), true, kRock);
  EXPECT_FALSE(worker->busy());
  EXPECT_EQ(worker->next_beat_job_at(), 132300u);
  worker->push_and_maybe_submit(all.subspan(132299, 1), true, kRock);
  // The due time moves on when a job starts, not when its result arrives: 132,300 + 44,100 =
  // 176,400.
  EXPECT_EQ(worker->next_beat_job_at(), 132300u + 44100u);
  LiveBeatOutcome outcome = next_outcome(*worker);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->end_secs, 3.0);
  EXPECT_EQ(model.frames_seen(), std::vector<std::int64_t>{model_frames(132300)});

  // One sample short of a second later: nothing; the next sample starts the second job.
  worker->push_and_maybe_submit(all.subspan(132300, 44099), true, kRock);
  EXPECT_FALSE(worker->busy());
  worker->push_and_maybe_submit(all.subspan(176399, 1), true, kRock);
  outcome = next_outcome(*worker);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->end_secs, 4.0);

  // A second at a time up to 15 s: the window stops growing at 12 s.
  for (std::size_t second = 4; second < 15; ++second) {
    worker->push_and_maybe_submit(all.subspan(second * 44100, 44100), true, kRock);
    outcome = next_outcome(*worker);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->end_secs, static_cast<double>(second + 1));
  }
  const std::vector<std::int64_t> frames = model.frames_seen();
  ASSERT_EQ(frames.size(), 13u);
  // Run number k, counted from 0, had 3 + k seconds of audio to work with: 4 s for run 1, 11 s for
  // run 8, 12 s for run 9. The last run comes at 15 s and still gets only 12 s.
  EXPECT_EQ(frames[1], model_frames(176400));
  EXPECT_EQ(frames[8], model_frames(485100));  // 11 s
  EXPECT_EQ(frames[9], model_frames(529200));  // 12 s
  EXPECT_EQ(frames.back(), model_frames(529200));
  EXPECT_EQ(worker->window_length(), kLiveBeatWindowSamples);
  // The total keeps counting past the window: 15 × 44,100 samples.
  EXPECT_EQ(worker->total_mixed(), 661500u);
}

TEST(LiveBeatWorker, NoJobStartsWhileOneIsInFlight) {
  const std::vector<float> audio = clicks(9.0);
  const std::span<const float> all(audio);
  HeldWorker held;
  LiveBeatWorker* worker = held.worker.get();
  HeldModel& model = held.model;
  held.start_held_job(all);
  feed(*worker, all.subspan(132300, 5 * 44100), true);  // two seconds past the due time
  EXPECT_TRUE(worker->busy());
  // The due time stays at 176,400 although 352,800 samples are in by now, because only the start
  // of a job moves it.
  EXPECT_EQ(worker->next_beat_job_at(), 132300u + 44100u);
  EXPECT_FALSE(worker->take_result(true, kRock).has_value());
  // The system keeps the first 15 characters of "live-beat-context".
  EXPECT_EQ(model.thread_name(), std::string(kLiveBeatThreadName).substr(0, 15));

  model.release();
  LiveBeatOutcome outcome = next_outcome(*worker);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // The job still reports the 3 s it was started with: audio fed during the run doesn't change its
  // window or its end time.
  EXPECT_EQ(outcome->end_secs, 3.0);
  EXPECT_EQ(model.frames_seen().size(), 1u);

  // The first block after the result starts the next job, with everything fed meanwhile.
  ASSERT_TRUE(wait_until([&] { return !worker->busy(); }));
  // The next due time counts from the sample at which this late job starts, 352,800 + 512 =
  // 353,312, so the seconds missed during the held run are not made up with extra jobs.
  feed(*worker, all.subspan(352800, 512), true);
  EXPECT_EQ(worker->next_beat_job_at(), 353312u + 44100u);
  outcome = next_outcome(*worker);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->end_secs, 353312.0 / 44100.0);
  EXPECT_EQ(model.frames_seen().back(), model_frames(353312));
}

TEST(LiveBeatWorker, WithTheGridOffNoJobStartsButTheWindowFills) {
  // Clicks 0.37 s apart growing louder, so that any other cut or order of the window shows.
  std::vector<float> audio = clicks(15.0, 0.37);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] *= static_cast<float>(i) / audio.size();
  const std::span<const float> newest = std::span<const float>(audio).last(kLiveBeatWindowSamples);
  quorvane::audio::beat_spectrogram::BeatSpectrogram analyser(kLiveBeatSampleRate);
  analyser.push(newest);
  // finish() is called on an rvalue, so the analyser is used up here and only its values are kept
  // for the comparisons below.
  const std::vector<float> expected = std::move(analyser).finish().values;

  // Three ways to fill the window: small blocks, blocks of an odd size that don't divide its
  // 529,200 samples, and one block of 661,500 samples that is longer than the window, of which
  // only the end may remain.
  for (const std::size_t block : {std::size_t{512}, std::size_t{44101}, audio.size()}) {
    HeldWorker held;
    LiveBeatWorker* worker = held.worker.get();
    HeldModel& model = held.model;
    feed(*worker, audio, false, block);
    EXPECT_FALSE(worker->busy()) << block;
    // Without the grid the due time stays at the first 3 s, however much is fed, so a job is due
    // the moment the grid is switched on.
    EXPECT_EQ(worker->next_beat_job_at(), 132300u) << block;
    EXPECT_EQ(worker->window_length(), kLiveBeatWindowSamples) << block;
    EXPECT_TRUE(model.frames_seen().empty()) << block;

    // Switched on, the first job already holds the newest 12 s; an empty block starts it.
    worker->push_and_maybe_submit({}, true, kRock);
    const LiveBeatOutcome outcome = next_outcome(*worker);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->end_secs, 15.0) << block;
    ASSERT_EQ(model.frames_seen(), std::vector<std::int64_t>{model_frames(529200)}) << block;
    // The model's input: 6 zero frames, the window's frames, 6 zero frames.
    const std::vector<float> input = model.last_input();
    const std::size_t border = 6 * 128;
    // Must hold before the ranges below are compared, as they step through the input by these
    // sizes.
    ASSERT_EQ(input.size(), expected.size() + 2 * border) << block;
    EXPECT_TRUE(std::all_of(input.begin(), input.begin() + border, [](float v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(input.end() - border, input.end(), [](float v) { return v == 0; }));
    // Compared for exact equality: the same samples in the same order through the same analysis
    // must give identical values, so a window shifted by even one sample should show.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), input.begin() + border)) << block;
  }
}

TEST(LiveBeatWorker, ResultsForOtherSettingsAreDroppedAndOnlyTheNewestIsKept) {
  const std::vector<float> audio = clicks(6.0);
  const std::span<const float> all(audio);
  struct Case {
    const char* what;
    bool enabled;
    MusicCategory category;
    bool taken;
  };
  const Case cases[] = {
      {"same settings", true, kRock, true},
      {"another category", true, MusicCategory::jazz, false},
      {"grid switched off", false, kRock, false},
  };
  for (const Case& c : cases) {
    HeldWorker held;
    LiveBeatWorker* worker = held.worker.get();
    feed(*worker, all.first(132300), true);
    // Waits for the idle state and not with next_outcome, which would take the result that the
    // case is about.
    ASSERT_TRUE(wait_until([&] { return !worker->busy(); })) << c.what;
    EXPECT_EQ(worker->take_result(c.enabled, c.category).has_value(), c.taken) << c.what;
    // A take with other settings also empties the slot: coming back with the right settings
    // doesn't bring the result back. In the first case the slot is empty because the result was
    // handed out.
    EXPECT_FALSE(worker->take_result(true, kRock).has_value()) << c.what << ": kept";
  }

  // Two results published before one is taken: only the newer one is there.
  HeldWorker held;
  LiveBeatWorker* worker = held.worker.get();
  feed(*worker, all.first(132300), true);
  ASSERT_TRUE(wait_until([&] { return !worker->busy(); }));
  feed(*worker, all.subspan(132300, 44100), true);
  // The first result is left in the slot on purpose, so the second job, due at 176,400 samples,
  // publishes over it.
  ASSERT_TRUE(wait_until([&] { return !worker->busy(); }));
  const std::optional<LiveBeatOutcome> newest = worker->take_result(true, kRock);
  ASSERT_TRUE(newest.has_value());
  ASSERT_TRUE(newest->has_value()) << newest->error();
  EXPECT_EQ((*newest)->end_secs, 4.0);
  EXPECT_FALSE(worker->take_result(true, kRock).has_value());
}

TEST(LiveBeatWorker, QuietOrUnchangingInputGivesNoBeatsWithoutRunningTheModel) {
  std::vector<float> faint(132300);
  // The sign changes with every sample, so this is not silence or a constant level; only its peak
  // of 0.0000009 keeps it under the limit.
  for (std::size_t i = 0; i < faint.size(); ++i) faint[i] = (i % 2 ? 1 : -1) * 0.0000009f;
  std::vector<float> tone(132300);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 44100.0));
  }
  const std::pair<const char*, std::vector<float>> cases[] = {
      {"silence", std::vector<float>(132300, 0.0f)},
      {"peak below 0.000001", faint},
      {"a steady tone", tone},
  };
  for (const auto& [what, samples] : cases) {
    HeldWorker held;
    LiveBeatWorker* worker = held.worker.get();
    HeldModel& model = held.model;
    feed(*worker, samples, true);
    const LiveBeatOutcome outcome = next_outcome(*worker);
    ASSERT_TRUE(outcome.has_value()) << what << ": " << outcome.error();
    // Such input is a normal outcome with an empty beat list and a valid end time, not an error.
    EXPECT_TRUE(outcome->beats.empty()) << what;
    EXPECT_EQ(outcome->end_secs, 3.0) << what;
    EXPECT_TRUE(model.frames_seen().empty()) << what;
  }
}

TEST(LiveBeatWorker, BeatsLandOnTheCaptureClockAndTheLastFifthOfASecondIsLeftOut) {
  const std::vector<float> audio = clicks(15.0);
  HeldWorker held;
  LiveBeatWorker* worker = held.worker.get();
  HeldModel& model = held.model;
  // Peaks at window frames 100, 200, 585 (11.7 s) and 595 (11.9 s, 0.1 s before the end).
  model.answer([](std::int64_t frames) -> std::expected<LiveBeatPredictions, std::string> {
    std::vector<float> logits(static_cast<std::size_t>(frames), -10.0f);
    // Frame numbers count from the start of the window, so 6 is added to step over the leading
    // border frames. The other logits stay at -10 and give no beats.
    for (const std::size_t frame : {100, 200, 585, 595}) logits[frame + 6] = 5.0f;
    return LiveBeatPredictions{logits, {1, frames}};
  });
  feed(*worker, audio, false);
  worker->push_and_maybe_submit({}, true, kRock);  // a 12 s window ending at 15 s
  const LiveBeatOutcome outcome = next_outcome(*worker);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  ASSERT_EQ(outcome->beats.size(), 3u);
  // The window starts at 15 - 12 = 3 s and a frame lasts 0.02 s: frame 100 is 3 + 2 = 5 s, frame
  // 200 is 7 s and frame 585 is 14.7 s. Frame 595 would be 14.9 s, inside the last 0.2 s, and is
  // dropped.
  const double expected[] = {5.0, 7.0, 14.7};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(outcome->beats[i].time, expected[i], 1e-9) << i;
    // The strength is the logistic function of the logit: 1 / (1 + e^-5), about 0.993.
    EXPECT_NEAR(outcome->beats[i].strength, 1.0f / (1.0f + std::exp(-5.0f)), 1e-6f) << i;
    EXPECT_EQ(outcome->beats[i].index, i);
  }
}

TEST(LiveBeatWorker, PredictionsOfAnotherShapeOrNotFiniteAreInvalid) {
  const std::vector<float> audio = clicks(3.0);
  using Make = std::function<LiveBeatPredictions(std::int64_t)>;
  // In each of the shape cases the number of values agrees with the stated shape, so what gets
  // refused is the shape itself and not a wrong count.
  const auto values = [](std::int64_t n) { return std::vector<float>(n, -10.0f); };
  const std::pair<const char*, Make> cases[] = {
      {"[F + 12]",
       [&](std::int64_t f) {
         return LiveBeatPredictions{values(f), {f}};
       }},
      {"[1, F + 12, 1]",
       [&](std::int64_t f) {
         return LiveBeatPredictions{values(f), {1, f, 1}};
       }},
      {"[1, F + 11]",
       [&](std::int64_t f) {
         return LiveBeatPredictions{values(f - 1), {1, f - 1}};
       }},
      {"a NaN among the borders",
       [&](std::int64_t f) {
         LiveBeatPredictions p{values(f), {1, f}};
         // Value 0 belongs to a border frame, which can't yield a beat, and still makes the whole
         // prediction invalid.
         p.values[0] = std::nanf("");
         return p;
       }},
      {"an infinite value",
       [&](std::int64_t f) {
         LiveBeatPredictions p{values(f), {1, f}};
         // For 3 s of audio there are 163 values, so value 50 lies well within the window's own
         // frames.
         p.values[50] = INFINITY;
         return p;
       }},
  };
  for (const auto& [what, make] : cases) {
    HeldWorker held;
    LiveBeatWorker* worker = held.worker.get();
    HeldModel& model = held.model;
    // The maker is copied into the answer, which runs later on the worker's thread.
    model.answer([make](std::int64_t f) -> std::expected<LiveBeatPredictions, std::string> {
      return make(f);
    });
    feed(*worker, audio, true);
    const LiveBeatOutcome outcome = next_outcome(*worker);
    ASSERT_FALSE(outcome.has_value()) << what;
    EXPECT_EQ(outcome.error(), kInvalidLiveBeatPredictions) << what;
  }
}

TEST(LiveBeatWorker, ShutdownFinishesTheJobInFlightAndLaterBlocksStartNothing) {
  const std::vector<float> audio = clicks(6.0);
  const std::span<const float> all(audio);
  HeldWorker held;
  LiveBeatWorker* worker = held.worker.get();
  HeldModel& model = held.model;
  held.start_held_job(all);
  // The release must come first: shutdown() waits for the job in flight, which could not end while
  // the model is held.
  model.release();
  worker->shutdown();
  // Taken once, without polling: the result must already be there when shutdown() returns, and it
  // can still be taken afterwards.
  const std::optional<LiveBeatOutcome> outcome = worker->take_result(true, kRock);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->has_value()) << outcome->error();
  EXPECT_EQ((*outcome)->end_secs, 3.0);

  feed(*worker, all.subspan(132300), true);
  EXPECT_FALSE(worker->busy());
  // After the shutdown, blocks are not even collected: the window stays empty.
  EXPECT_EQ(worker->window_length(), 0u);
  worker->shutdown();  // a second shutdown does nothing
  EXPECT_EQ(model.frames_seen().size(), 1u);
}

// ---- With real model files ----

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LiveBeatModelFiles : public ::testing::Test {
protected:
  // The test models are made once for all tests of the fixture, which share the folder. The paths
  // are put in single quotes so that the shell keeps spaces in them.
  static void SetUpTestSuite() {
    folder_ = new quorvane::testing::TempDir();
    const std::string command =
        "/usr/bin/python3 '" + kModelScript.string() + "' test '" + folder_->path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // A worker running the test model `name`, checked against its own digest.
  static std::unique_ptr<LiveBeatWorker> spawn_test_model(const std::string& name) {
    const fs::path path = folder_->path() / name;
    auto worker = spawn_live_beat_worker(
        live_beat_model_run(path, beat_tracking::sha256_lower_hex(read_bytes(path))));
    EXPECT_TRUE(worker.has_value()) << worker.error();
    return worker ? std::move(*worker) : nullptr;
  }
  static inline quorvane::testing::TempDir* folder_ = nullptr;
};

TEST_F(LiveBeatModelFiles, OutputsOfAnotherShapeOrNotFiniteAreInvalid) {
  const std::vector<float> audio = clicks(3.0);
  // These go through the real model loader and must end in the same error as the made-up
  // predictions above.
  for (const char* name : {"flat.onnx", "column.onnx", "nan.onnx"}) {
    std::unique_ptr<LiveBeatWorker> worker = spawn_test_model(name);
    feed(*worker, audio, true);
    const LiveBeatOutcome outcome = next_outcome(*worker);
    ASSERT_FALSE(outcome.has_value()) << name;
    EXPECT_EQ(outcome.error(), kInvalidLiveBeatPredictions) << name;
  }
}

TEST_F(LiveBeatModelFiles, AModelFileChangedAfterTheStartFailsItsCheckUntilItIsWholeAgain) {
  const fs::path shipped = kInstalledModels / beat_tracking::kLiveBeatModelFile;
  const std::string bytes = read_bytes(shipped);
  ASSERT_FALSE(bytes.empty()) << shipped;
  // Declared before the worker, so the worker is gone before the folder object is destroyed.
  const quorvane::testing::TempDir dir;
  const fs::path path = dir.path() / beat_tracking::kLiveBeatModelFile;
  const auto write = [&](const std::string& content) {
    // The temporary stream closes at the end of this statement, so the whole content is written
    // before the next job can read the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  };
  write(bytes);
  auto spawned = spawn_live_beat_worker(path);
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  LiveBeatWorker& worker = **spawned;
  const std::vector<float> audio = clicks(8.0);
  const std::span<const float> all(audio);

  std::string changed = bytes;
  // Flips a single bit in the middle: the size stays the same, so only a check of the content can
  // tell the difference.
  changed[changed.size() / 2] ^= 0x01;
  write(changed);
  feed(worker, all.first(132300), true);
  LiveBeatOutcome outcome = next_outcome(worker);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Beat model failed integrity verification");

  fs::remove(path);
  // A failed job still counts as the job of its second, so the next one is due 44,100 samples
  // later. The four feeds end at 3, 4, 5 and 6 s and start one job each.
  feed(worker, all.subspan(132300, 44100), true);
  outcome = next_outcome(worker);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("Beat model unavailable: ")) << outcome.error();

  // Whole again, the next job loads it; once loaded, the file is not read again.
  write(bytes);
  feed(worker, all.subspan(176400, 44100), true);
  outcome = next_outcome(worker);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  write(changed);
  feed(worker, all.subspan(220500, 44100), true);
  outcome = next_outcome(worker);
  EXPECT_TRUE(outcome.has_value()) << outcome.error();
}

TEST_F(LiveBeatModelFiles, TwelveSecondsOfClicksGiveTheTempoTrackerOneHundredTwentyBpm) {
  // 24 clicks of 20 ms at 1 kHz, one every 0.5 s, as raw 32-bit floats at 44,100 Hz.
  const fs::path raw = folder_->path() / "clicks.f32";
  const std::string command = "sox -n -r 44100 -c 1 -b 32 -e floating-point -t raw '" +
                              raw.string() +
                              "' synth 0.02 sine 1000 fade l 0 0.02 0.02 pad 0 0.48 repeat 23";
  // Each 0.02 s click is padded with 0.48 s of silence to 0.5 s and repeated 23 more times: 24 ×
  // 0.5 = 12 s, or 529,200 samples.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string bytes = read_bytes(raw);
  std::vector<float> audio(bytes.size() / sizeof(float));
  std::memcpy(audio.data(), bytes.data(), audio.size() * sizeof(float));
  ASSERT_EQ(audio.size(), 529200u);

  auto spawned = spawn_live_beat_worker(kInstalledModels / beat_tracking::kLiveBeatModelFile);
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  LiveBeatWorker& worker = **spawned;
  // Fed as the capture thread feeds it, taking a result after every block, with every job
  // done before the next block (a worker that keeps up with real time).
  std::optional<LiveBeatOutcome> latest;
  // Due times are checked only when a block arrives, so jobs start on multiples of 512 samples:
  // the first at 132,608, then every 44,544. The last starts at 488,960 samples, so the newest
  // result ends at about 11.09 s and not at 12 s.
  for (std::size_t at = 0; at < audio.size(); at += 512) {
    const std::size_t n = std::min<std::size_t>(512, audio.size() - at);
    worker.push_and_maybe_submit(std::span<const float>(audio).subspan(at, n), true, kRock);
    ASSERT_TRUE(wait_until([&] { return !worker.busy(); }));
    // Blocks without a new result leave the previous one in place, so after the loop this is the
    // newest.
    if (auto taken = worker.take_result(true, kRock)) latest = std::move(taken);
  }
  ASSERT_TRUE(latest.has_value());
  ASSERT_TRUE(latest->has_value()) << latest->error();
  const LiveBeats& result = **latest;
  ASSERT_GE(result.beats.size(), 7u);
  for (std::size_t i = 1; i < result.beats.size(); ++i) {
    // The tolerance of 0.02 s is the length of one model frame.
    EXPECT_NEAR(result.beats[i].time - result.beats[i - 1].time, 0.5, 0.02) << i;
  }
  EXPECT_LE(result.beats.back().time, result.end_secs - kLiveBeatTailSecs);

  // A tracker whose newest frame ends where the result does.
  live_tempo::LiveTempoState state = live_tempo::create_live_tempo_state();
  // Frames of 2048 samples start every 512 samples, so the count is the whole steps after the
  // first frame, plus one. After 4096 samples, for example, there are 2048 / 512 + 1 = 5 frames.
  state.hop_count =
      static_cast<std::uint64_t>((result.end_secs * kLiveBeatSampleRate - 2048) / 512) + 1;
  // Frames are numbered from 0, so the newest is hop_count - 1. Both marks point to it, as if
  // sound had lasted right up to the end of the result.
  state.last_signal_hop = state.hop_count - 1;
  state.last_active_hop = state.hop_count - 1;
  std::vector<live_tempo::ModelBeat> beats;
  for (const auto& beat : result.beats) beats.push_back({beat.time, beat.strength});
  live_tempo::update_live_tempo(state, beats, result.end_secs);
  ASSERT_TRUE(state.tempo_bpm.has_value());
  // Beats 0.5 s apart are 60 / 0.5 = 120 a minute.
  EXPECT_NEAR(*state.tempo_bpm, 120.0f, 0.5f);
  EXPECT_TRUE(state.grid_active);
}

}  // namespace
