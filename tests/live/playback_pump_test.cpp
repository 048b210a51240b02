// The playback pump's worker on a ring of the test's own over a small blank source, with a
// clock of the test's own: the frames it plays, their deadlines, late frames with and without
// dropping, the posts and the frame and stopped events.
#include "live/playback_pump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "live_test_ring.h"

namespace quorvane::live {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDocument = "doc-1";

// Runs the pump on the test's own thread: play() returns once the run has ended, and the callbacks
// record its events and sleeps. No real time passes, as the clock moves only when the pump sleeps
// or a hook adds to it.
class PlaybackPumpWorker : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(ring_.install(kDocument));
    ASSERT_TRUE(images_.set_blank_canvas(16, 12, image::ColorSpace::Srgb,
                                         image::RgbaColor{10, 20, 30, 255}));
    services_.counters = &counters_;
    services_.editor_ring = ring_.ring.get();
    services_.images = &images_;
    services_.render = {{&app_, nullptr}, nullptr};
    services_.emit = [this](std::string_view event, std::string_view payload)
        -> std::expected<void, std::string> {
      if (event == kPlaybackFrameEvent) {
        if (fail_frame_events_) return std::unexpected(std::string("web view gone"));
        auto frame = qj::from_text<WindowsPlaybackFrameEvent>(payload);
        EXPECT_TRUE(frame) << payload;
        if (frame) frames_.push_back(*frame);
        // Raising the run counter is what stops a run. The comparison is exact, so a test that
        // plays again clears frames_ first if the count must start from zero.
        if (frames_.size() == stop_after_) counters_.run.fetch_add(1);
      } else {
        EXPECT_EQ(event, kPlaybackStoppedEvent);
        auto stopped = qj::from_text<WindowsPlaybackStoppedEvent>(payload);
        EXPECT_TRUE(stopped) << payload;
        if (stopped) stopped_.push_back(*stopped);
      }
      payloads_.emplace_back(payload);
      return {};
    };
    services_.now = [this] { return now_; };
    services_.sleep_until = [this](PlaybackClock::time_point t) {
      sleeps_.push_back(t - t0_);
      // Time never goes back: a deadline already past is recorded in sleeps_ but leaves the clock
      // where it is.
      if (t > now_) now_ = t;
    };
  }

  // A run of a project of `duration` seconds at `rate` frames a second, stopped after
  // `frames` frame events.
  WindowsPlaybackRequest request(double duration, double rate, std::uint32_t step = 1) {
    WindowsPlaybackRequest r;
    r.project.duration = duration;
    r.project.frameRate = rate;
    r.project.frameStep = step;
    r.documentGeneration = std::string(kDocument);
    // Each request raises the counter and takes the new value as its id, so an earlier request
    // goes stale as soon as another is made. In a new fixture the first id is 1.
    r.runId = counters_.run.fetch_add(1) + 1;
    return r;
  }
  void play(WindowsPlaybackRequest r, std::size_t frames) {
    stop_after_ = frames;
    run_windows_shared_playback_pump(std::move(r), services_);
  }

  std::vector<std::uint32_t> frame_numbers() const {
    std::vector<std::uint32_t> out;
    for (const auto& f : frames_) out.push_back(f.frameNumber);
    return out;
  }
  // Expects exactly one stopped event since the list was last cleared; on an empty list it returns
  // a default event so that the caller's comparison fails without reading past the end.
  WindowsPlaybackStoppedEvent only_stop() const {
    EXPECT_EQ(stopped_.size(), 1u);
    return stopped_.empty() ? WindowsPlaybackStoppedEvent{} : stopped_.back();
  }

  testing::TestEditorRing ring_{4096};
  image::ImageStateManager images_;
  effects::AppHandle app_;
  PlaybackPumpCounters counters_;
  // Holds pointers to the members above it, so they have to live as long as a run does.
  PlaybackPumpServices services_;
  PlaybackClock::time_point t0_ = PlaybackClock::time_point(1000s);
  // Initialised from t0_, which therefore has to stay declared before it.
  PlaybackClock::time_point now_ = t0_;
  std::vector<PlaybackClock::duration> sleeps_;
  std::vector<WindowsPlaybackFrameEvent> frames_;
  std::vector<WindowsPlaybackStoppedEvent> stopped_;
  std::vector<std::string> payloads_;
  std::size_t stop_after_ = 1;
  bool fail_frame_events_ = false;
};

TEST(PlaybackFramePlan, CountStepAndFirstFrame) {
  struct Row {
    double duration, rate;
    std::uint32_t step, start;
    PlaybackFramePlan plan;
  };
  const double nan = std::nan("");
  // The plan's members are the frame count, the step and the first frame. For 10 s at 1 frame a
  // second with step 3, a start of 7 is lowered to 6 and a start of 900 becomes 9, the last frame
  // that is a multiple of 3. In the last row 1e15 frames are capped at 4294967295, and the largest
  // multiple of 4 below that is 4294967292.
  const Row rows[] = {
      {10, 1, 3, 7, {10, 3, 6}},       // lowered to a multiple of the step
      {10, 1, 3, 900, {10, 3, 9}},     // held at the last frame
      {1.0 / 30, 30, 1, 5, {1, 1, 0}}, // one frame: frame 0 again and again
      {0, 30, 0, 0, {1, 1, 0}},        // step 0 counts as 1
      {0.05, 30, 1, 1, {2, 1, 1}},     // ceil(1.5)
      {2.2, 25, 1, 90, {55, 1, 54}},   // 55.00000000000001: no frame at 2.2 s
      {-2, 30, 1, 0, {1, 1, 0}},
      {nan, 30, 1, 0, {1, 1, 0}},
      {1e12, 1e3, 4, 4294967295u, {4294967295u, 4, 4294967292u}},
  };
  for (const Row& row : rows) {
    const auto plan = plan_playback_frames(row.duration, row.rate, row.step, row.start);
    EXPECT_EQ(plan.frame_count, row.plan.frame_count) << row.duration << " x " << row.rate;
    EXPECT_EQ(plan.step, row.plan.step);
    EXPECT_EQ(plan.first_frame, row.plan.first_frame) << row.start;
  }
  // From 6 a step of 3 reaches 9, which is below the count of 10; from 9 it would reach 12, so
  // playback returns to frame 0. In the third call the sum is 4294967296, one more than 32 bits
  // can hold.
  EXPECT_EQ(next_playback_frame(6, 3, 10), 9u);
  EXPECT_EQ(next_playback_frame(9, 3, 10), 0u);
  EXPECT_EQ(next_playback_frame(4294967292u, 4, 4294967295u), 0u);  // held, then looped
}

TEST_F(PlaybackPumpWorker, AnUnusableFrameRateEndsTheRunBeforeAnyFrame) {
  const double inf = std::numeric_limits<double>::infinity();
  // The last rate is positive and finite but still refused: one interval would last 1e300 seconds.
  const std::pair<double, std::string> rows[] = {
      {0.0, "0"}, {-1.0, "-1"}, {std::nan(""), "NaN"}, {inf, "inf"}, {1e-300, "1e-300"}};
  for (const auto& [rate, text] : rows) {
    stopped_.clear();
    payloads_.clear();
    auto r = request(10, rate);
    // The id is kept because the request is moved into play().
    const std::uint64_t id = r.runId;
    play(std::move(r), 1);
    EXPECT_TRUE(frames_.empty());
    EXPECT_EQ(only_stop(),
              (WindowsPlaybackStoppedEvent{id, "error", "invalid playback frame rate: " + text}));
  }
  // No frame was posted in any of the five runs, so the generation counter has not moved.
  EXPECT_EQ(counters_.frame_generation.load(), kFirstPlaybackFrameGeneration);
}

// Frames 0, 3, 6, 9, 0 of ten: each after its deadline, the one after 9 one interval later;
// every post takes the next generation, written into its slot.
TEST_F(PlaybackPumpWorker, PlaysEveryStepThenLoopsOnAbsoluteDeadlines) {
  play(request(1, 10, 3), 6);
  EXPECT_EQ(frame_numbers(), (std::vector<std::uint32_t>{0, 3, 6, 9, 0, 3}));
  // Deadlines are counted from the start of the run, 100ms per frame number. Frame 9 is due at
  // 900ms and the looped frame 0 at 1000ms, so the loop adds one interval and not three. Frame 0
  // at the start needs no sleep, hence five entries for six frames.
  const std::vector<PlaybackClock::duration> due = {300ms, 600ms, 900ms, 1000ms, 1300ms};
  ASSERT_EQ(sleeps_.size(), due.size());
  for (std::size_t i = 0; i < due.size(); ++i) {
    EXPECT_NEAR(std::chrono::duration<double>(sleeps_[i] - due[i]).count(), 0.0, 1e-6) << i;
  }
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    const auto& f = frames_[i];
    EXPECT_EQ(f.generation, kFirstPlaybackFrameGeneration + i);
    EXPECT_EQ(f.slot, i % 8);
    EXPECT_DOUBLE_EQ(f.timestamp, f.frameNumber / 10.0);
    EXPECT_EQ(std::tie(f.width, f.height, f.colorSpace), std::make_tuple(16u, 12u, "srgb"));
    EXPECT_EQ(f.droppedFrames, 0u);
  }
  // The sixth post went to slot 5. Six posts do not go round the eight slots, so its header and
  // pixels are still those of the last frame.
  const auto slot = ring_.host.created()[5].buffer->bytes();
  const auto header = shared_frames::read_shared_frame_slot_header(slot);
  EXPECT_EQ(header.generation, kFirstPlaybackFrameGeneration + 5);
  EXPECT_EQ(std::tie(header.width, header.height, header.color_space),
            std::make_tuple(16u, 12u, std::uint8_t{0}));
  // The pixels start at byte 24 of the slot, after the header; the first one is the canvas colour
  // set in SetUp.
  EXPECT_EQ(std::vector<std::uint8_t>(slot.begin() + 24, slot.begin() + 28),
            (std::vector<std::uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(only_stop(), (WindowsPlaybackStoppedEvent{1, "stopped", std::nullopt}));

  // The payloads keep their member order.
  EXPECT_EQ(payloads_.front(),
            R"({"runId":1,"frameNumber":0,"timestamp":0.0,"generation":2199023255552,"width":16,)"
            R"("height":12,"colorSpace":"srgb","slot":0,"renderMs":0.0,"emitMs":0.0,"droppedFrames":0})");
  EXPECT_EQ(payloads_.back(), R"({"runId":1,"reason":"stopped","error":null})");
}

TEST_F(PlaybackPumpWorker, StartsAtTheStepBelowTheStartFrameAndTimesFramesBySeconds) {
  ASSERT_TRUE(images_.set_blank_canvas(16, 12, image::ColorSpace::DisplayP3, std::nullopt));
  auto r = request(2, 30, 3);
  // Two seconds at 30 a second give 60 frames, and 31 is lowered to 30, a multiple of the step.
  // Its timestamp is 30 / 30 = 1.0 s, counted from the start of the project and not of the run.
  r.startFrame = 31;
  play(std::move(r), 2);
  EXPECT_EQ(frame_numbers(), (std::vector<std::uint32_t>{30, 33}));
  EXPECT_DOUBLE_EQ(frames_[0].timestamp, 1.0);
  EXPECT_EQ(frames_[0].colorSpace, "display-p3");
  const auto header = shared_frames::read_shared_frame_slot_header(ring_.host.created()[0].buffer->bytes());
  EXPECT_EQ(header.color_space, 1);

  // One frame in all: frame 0 over and over.
  frames_.clear();
  stopped_.clear();
  // 0.01 s at 30 a second is 0.3 of a frame, which rounds up to one.
  play(request(0.01, 30), 3);
  EXPECT_EQ(frame_numbers(), (std::vector<std::uint32_t>{0, 0, 0}));
}

// The first frame posted 3.5 intervals after its deadline.
TEST_F(PlaybackPumpWorker, LateFramesAreSkippedOnlyWhenDroppingFrames) {
  services_.after_render = [this](std::uint32_t frame) {
    // Only the first frame of a run is slow. The check for an empty frames_ keeps a later frame 0
    // from adding the delay again, and makes it apply anew once the list is cleared.
    if (frame == 0 && frames_.empty()) now_ += 350ms;
  };
  auto dropping = request(1, 10);
  dropping.dropFrames = true;
  play(std::move(dropping), 2);
  // At 350ms frames 1 and 2, due at 100ms and 200ms, are skipped and counted on frame 0's event.
  // Frame 3 was due at 300ms but is still played, as frame 4 is not due before 400ms.
  EXPECT_EQ(frame_numbers(), (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(frames_[0].droppedFrames, 2u);
  EXPECT_DOUBLE_EQ(frames_[0].renderMs, 350.0);
  EXPECT_TRUE(sleeps_.empty()) << "frame 3 (due at 300 ms) is rendered at once";

  // Without dropping the schedule starts again one interval after now.
  frames_.clear();
  stopped_.clear();
  // The clock is set back so that the second run also starts at t0_, from which sleeps_ are
  // measured.
  now_ = t0_;
  play(request(1, 10), 2);
  EXPECT_EQ(frame_numbers(), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(frames_[0].droppedFrames, 0u);
  ASSERT_EQ(sleeps_.size(), 1u);
  // The first frame ends at 350ms and the next is due 100ms after that, at 450ms, instead of at
  // its original 100ms.
  EXPECT_NEAR(std::chrono::duration<double>(sleeps_[0]).count(), 0.45, 1e-6);
}

TEST_F(PlaybackPumpWorker, NeverSkipsMoreThanTwoFramesBeyondTheCount) {
  // Each render takes an hour, far longer than the 400ms loop, so without a limit the skip would
  // cover thousands of rounds.
  services_.after_render = [this](std::uint32_t) { now_ += 1h; };
  auto r = request(0.4, 10);  // four frames
  r.dropFrames = true;
  play(std::move(r), 2);
  ASSERT_EQ(frames_.size(), 2u);
  // The limit is the frame count plus two, here 4 + 2 = 6.
  EXPECT_EQ(frames_[0].droppedFrames, 6u);
  EXPECT_EQ(frames_[1].frameNumber, 3u);  // 1 2 3 0 1 2 skipped
}

TEST_F(PlaybackPumpWorker, FailuresEndTheRunWithTheirText) {
  // A live run claims the ring: the next post is refused.
  services_.after_render = [this](std::uint32_t) {
    // One event has been recorded, so this is the second frame, rendered but not yet posted.
    // Claiming the ring for run 77 at this point makes its post fail.
    if (frames_.size() == 1) {
      ASSERT_TRUE(shared_frames::claim_shared_frame_ring(*ring_.ring, kDocument, 77));
    }
  };
  play(request(1, 10), 5);
  EXPECT_EQ(frames_.size(), 1u);
  EXPECT_EQ(only_stop(),
            (WindowsPlaybackStoppedEvent{
                1, "error",
                "Windows shared-frame transport unavailable or frame too large: 16x12, 768 RGBA bytes"}));
  // The ring is given back and the hook removed, so that the failures below come from their own
  // causes.
  shared_frames::release_shared_frame_run(*ring_.ring, 77);
  services_.after_render = {};

  // A frame event the web views refuse.
  stopped_.clear();
  fail_frame_events_ = true;
  auto r = request(1, 10);
  const std::uint64_t id = r.runId;
  play(std::move(r), 5);
  EXPECT_EQ(only_stop(),
            (WindowsPlaybackStoppedEvent{id, "error", "emit windows playback frame: web view gone"}));
  fail_frame_events_ = false;

  // Another document's ring, and no source image at all.
  stopped_.clear();
  r = request(1, 10);
  // The ring was installed for doc-1, so a request for another document ends in an error.
  r.documentGeneration = "doc-2";
  play(std::move(r), 5);
  EXPECT_EQ(only_stop().reason, "error");
  stopped_.clear();
  images_.clear();
  r = request(1, 10);
  play(std::move(r), 5);
  EXPECT_EQ(only_stop().error, "No image loaded");
}

// A track that holds one value, on a layer that nothing animated lies above, is in every
// frame as on the canvas: the layer sits in the prefix that is drawn once.
TEST_F(PlaybackPumpWorker, ATrackOfOneValueIsInTheFramesItPlays) {
  auto stack = [](int brightness) {
    return *qj::from_text<std::vector<renderer::StackItem>>(
        R"([{"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":0,)"
        R"("parameters":{"brightnessContrast":{"brightness":)" +
        std::to_string(brightness) + R"(,"contrast":0}}}])");
  };
  auto first_pixel = [this](WindowsPlaybackRequest r) {
    // Clearing first makes back() the frame of this run; its slot number then finds the buffer
    // that holds the pixel.
    frames_.clear();
    play(std::move(r), 1);
    const auto slot = ring_.host.created()[frames_.back().slot].buffer->bytes();
    return std::vector<std::uint8_t>(slot.begin() + 24, slot.begin() + 28);
  };
  auto stored = request(1, 10);
  stored.items = stack(50);
  const auto want = first_pixel(std::move(stored));
  auto keyed = request(1, 10);
  keyed.items = stack(0);
  // Passes a copy, since keyed is played again below. The check shows that brightness 50 changes
  // the pixel at all, without which the final comparison would prove nothing.
  EXPECT_NE(first_pixel(keyed), want);  // the value shows
  // The only keyframe lies at 0.5 s while the frame compared is at 0 s, so its value has to hold
  // before the keyframe too.
  auto tracks = qj::from_text<std::vector<animation::AnimationTrack>>(
      R"([{"id":"t","effectId":"bc","parameterPath":"brightnessContrast.brightness",)"
      R"("keyframes":[{"id":"a","timestamp":0.5,"value":50,"interpolation":"linear"}]}])");
  ASSERT_TRUE(tracks) << tracks.error();
  keyed.project.tracks = *tracks;
  // The first run of keyed ended by raising the counter, so its old id is stale and the second run
  // needs a new one.
  keyed.runId = counters_.run.fetch_add(1) + 1;
  EXPECT_EQ(first_pixel(std::move(keyed)), want);
}

TEST_F(PlaybackPumpWorker, ARaisedCounterEndsTheRunBeforeItPostsAgain) {
  // Raised while the frame renders: the frame is dropped.
  services_.after_render = [this](std::uint32_t frame) {
    // The hook runs after the render and before the post, so frame 2 neither takes a generation
    // nor sends an event: two generations are used, for frames 0 and 1.
    if (frame == 2) counters_.run.fetch_add(1);
  };
  play(request(1, 10), 100);
  EXPECT_EQ(frame_numbers(), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(counters_.frame_generation.load(), kFirstPlaybackFrameGeneration + 2);
  EXPECT_EQ(only_stop(), (WindowsPlaybackStoppedEvent{1, "stopped", std::nullopt}));
}

}  // namespace
}  // namespace quorvane::live
