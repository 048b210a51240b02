/*
 * Checks what happens to a Live frame's bookkeeping around its publication: numbering it, staging
 * it for the Canvas Output, counting it, and writing and emitting its JSON report. The pure rules
 * are tested as tables of rows, while the emission tests use a recording framework and a small
 * shared run state. Most of the rules compare a token, which holds the current run's id or 0 for
 * none, with the run's own status. A frame is counted first and emitted afterwards, and the run
 * may be stopped between the two steps.
 */
#include "live/live_frame_report.h"

#include "json/nlohmann.h"
#include "live_recording_framework.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::live {
namespace {

using shell::LivePumpCounter;
using shell::LivePumpPhase;
using shell::LivePumpStopReason;

// Parses with ordered_json, which keeps the members as written; the plain nlohmann::json type
// sorts its keys and would hide a wrong order.
std::vector<std::string> keys_in_order(const std::string& text) {
  std::vector<std::string> keys;
  const auto json = nlohmann::ordered_json::parse(text);
  for (const auto& item : json.items()) keys.push_back(item.key());
  return keys;
}

// A report whose numbers agree with each other: 60 frames in 2.0 s are 30 per second, so 0.5 s is
// ordinal 15, and the unwrapped 2.5 s, one full loop later, is ordinal 75. The optional members,
// the colour space and the native flag keep their defaults.
LiveRenderPumpFrameReport sample_report() {
  LiveRenderPumpFrameReport r;
  r.runId = 3;
  r.sequence = 1;
  r.cadenceSlot = 9;
  r.width = 640;
  r.height = 360;
  r.renderStartedUnixMs = 1767000000000.5;
  r.renderMs = 4.25;
  r.latenessMs = 0.0;
  r.skippedDeadlines = 2;
  r.timelineTimeSeconds = 0.5;
  r.authoredTimeSeconds = 0.5;
  r.unwrappedTimelineTimeSeconds = 2.5;
  r.authoredOrdinal = 15;
  r.unwrappedAuthoredOrdinal = 75;
  r.totalFrameCount = 60;
  r.timelineDurationSeconds = 2.0;
  return r;
}

// The order matters as much as the names: the next tests compare against this list directly or
// insert the optional keys into it.
const std::vector<std::string> kUnconditionalKeys = {
    "runId", "sequence", "cadenceSlot", "width", "height", "colorSpace", "renderStartedUnixMs",
    "renderMs", "latenessMs", "skippedDeadlines", "timelineTimeSeconds", "authoredTimeSeconds",
    "unwrappedTimelineTimeSeconds", "authoredOrdinal", "unwrappedAuthoredOrdinal",
    "totalFrameCount", "timelineDurationSeconds", "nativePresented"};

TEST(LiveFrameReport, WithoutOptionalMembersHasExactlyTheEighteenInOrder) {
  const std::string text = write_live_frame_report(sample_report());
  EXPECT_EQ(kUnconditionalKeys.size(), 18u);
  EXPECT_EQ(keys_in_order(text), kUnconditionalKeys);
  const auto json = nlohmann::json::parse(text);
  // The sample sets neither of these, so "srgb" here and false for nativePresented are the
  // defaults a report starts with.
  EXPECT_EQ(json["colorSpace"], "srgb");
  EXPECT_EQ(json["renderMs"], 4.25);
  EXPECT_EQ(json["unwrappedAuthoredOrdinal"], 75);
  EXPECT_EQ(json["nativePresented"], false);
}

TEST(LiveFrameReport, OptionalMembersTakeTheirPlaces) {
  // Every value here is picked to strain the writer: the largest 64-bit integer, numbers that JSON
  // cannot express, an optional holding false, and strings that need escaping.
  LiveRenderPumpFrameReport r = sample_report();
  r.generation = 18446744073709551615ull;
  r.slot = 7;
  r.colorSpace = live_frame_color_space(1);
  r.renderMs = std::numeric_limits<double>::quiet_NaN();
  r.latenessMs = std::numeric_limits<double>::infinity();
  r.realtimeOutputCandidate = "live-render-pump:3:1";
  // An optional that holds false must still be written; leaving it out would mean that nothing was
  // said about the output.
  r.realtimeOutputResolved = false;
  r.liveAudioValues = std::vector<NativeLiveAudioValue>{{"b\"1", "layer\n1", "params.gain", 0.75}};
  const std::string text = write_live_frame_report(r);

  std::vector<std::string> expected = kUnconditionalKeys;
  // Position 3 is right after cadenceSlot, so generation and slot land before width; the other
  // optional members follow nativePresented at the end.
  expected.insert(expected.begin() + 3, {"generation", "slot"});
  expected.insert(expected.end(), {"realtimeOutputCandidate", "realtimeOutputResolved", "liveAudioValues"});
  EXPECT_EQ(keys_in_order(text), expected);

  const auto json = nlohmann::json::parse(text);
  // Read as an integer, because a detour through a double would round 2^64 - 1 up to 2^64.
  EXPECT_EQ(json["generation"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(json["slot"], 7);
  EXPECT_EQ(json["colorSpace"], "display-p3");
  // JSON has no NaN or infinity, so both become null, and the keys stay in place for the reader.
  EXPECT_TRUE(json["renderMs"].is_null());
  EXPECT_TRUE(json["latenessMs"].is_null());
  EXPECT_EQ(json["realtimeOutputResolved"], false);
  ASSERT_EQ(json["liveAudioValues"].size(), 1u);
  // Reparsed in ordered form, because `json` above has already sorted the members of the nested
  // object.
  EXPECT_EQ(keys_in_order(nlohmann::ordered_json::parse(text)["liveAudioValues"][0].dump()),
            (std::vector<std::string>{"instanceId", "targetId", "parameterPath", "value"}));
  // The quote and the line break come back unchanged, which shows that the writer escaped them.
  EXPECT_EQ(json["liveAudioValues"][0]["instanceId"], "b\"1");
  EXPECT_EQ(json["liveAudioValues"][0]["targetId"], "layer\n1");

  // A run with bindings that evaluated nothing still reports the (empty) list.
  r.liveAudioValues = std::vector<NativeLiveAudioValue>{};
  EXPECT_EQ(nlohmann::json::parse(write_live_frame_report(r))["liveAudioValues"],
            nlohmann::json::array());
}

TEST(LiveFrameReport, SequenceStartsAtOneAndOverflowEndsTheRun) {
  struct Row {
    std::uint64_t previous;
    std::optional<std::uint64_t> next;
  };
  // The first frame of a run follows a previous sequence of 0. The largest number can still be
  // used, but nothing follows it: wrapping to 0 would repeat numbers already given out, so the run
  // fails instead.
  const Row rows[] = {{0, 1}, {1, 2}, {339, 340}, {UINT64_MAX - 1, UINT64_MAX}, {UINT64_MAX, std::nullopt}};
  for (const Row& row : rows) {
    auto next = next_live_frame_sequence(row.previous);
    if (row.next) {
      ASSERT_TRUE(next.has_value()) << row.previous;
      EXPECT_EQ(*next, *row.next);
    } else {
      ASSERT_FALSE(next.has_value()) << row.previous;
      EXPECT_EQ(next.error(), (LivePumpFailure{"Live render pump sequence overflowed",
                                               LivePumpStopReason::presentFailed}));
    }
  }
}

// Builds a status with only the identity, phase and reason set; all counters keep their initial
// values, so it also serves as the expected status in the counter tests.
shell::LiveRenderPumpRunStatus status_of(std::uint64_t run_id, LivePumpPhase phase,
                                         LivePumpStopReason reason = LivePumpStopReason::none) {
  shell::LiveRenderPumpRunStatus s;
  s.runId = run_id;
  s.phase = phase;
  s.stopReason = reason;
  return s;
}

// Two situations pass: the run is current and running, or it was stopped on request and no other
// run has taken over. A requested stop lets the last frame through, while a superseded, completed
// or failed run may not show anything.
TEST(LiveFrameReport, WhoMayStillShowOrReportAFrame) {
  struct Row {
    const char* what;
    std::uint64_t token;
    LivePumpPhase phase;
    LivePumpStopReason reason;
    bool shown;
  };
  const Row rows[] = {
      {"current and running", 4, LivePumpPhase::running, LivePumpStopReason::none, true},
      {"stopped on request, nothing current", 0, LivePumpPhase::stopped, LivePumpStopReason::requested, true},
      {"superseded, nothing current", 0, LivePumpPhase::stopped, LivePumpStopReason::superseded, false},
      {"superseded by run 5", 5, LivePumpPhase::stopped, LivePumpStopReason::superseded, false},
      {"stopped on request, run 5 current", 5, LivePumpPhase::stopped, LivePumpStopReason::requested, false},
      {"completed", 0, LivePumpPhase::stopped, LivePumpStopReason::completed, false},
      {"render failed", 0, LivePumpPhase::stopped, LivePumpStopReason::renderFailed, false},
      {"current but only prepared", 4, LivePumpPhase::prepared, LivePumpStopReason::none, false},
      {"running while nothing is current", 0, LivePumpPhase::running, LivePumpStopReason::none, false},
  };
  // The run under test is always 4, so token 4 means that it is current, 5 that another run is,
  // and 0 that none is.
  for (const Row& row : rows) {
    EXPECT_EQ(live_frame_may_be_shown(row.token, 4, status_of(4, row.phase, row.reason)), row.shown)
        << row.what;
  }
  // Run id 0 names no run, even against an empty token.
  EXPECT_FALSE(live_frame_may_be_shown(0, 0, status_of(0, LivePumpPhase::running)));
}

// Each published frame counts once as rendered and once under its way to the editor; the flags add
// where it was produced and what was copied.
TEST(LiveFrameReport, PublishedFrameCounters) {
  using C = LivePumpCounter;
  struct Row {
    const char* what;
    PublishedFrameCounts counts;
    std::vector<std::pair<C, std::uint64_t>> expected;
  };
  // A GPU frame that was read back also counts as CPU-materialized when it goes through the shared
  // buffer, but not when its bytes go to the native presenter: the first row expects that counter,
  // the last one does not.
  const Row rows[] = {
      {"shared-buffer frame rendered on the GPU and read back",
       {LiveFrameSubmission::shared_buffer, 2, true, true, false, false},
       {{C::renderedFrames, 1}, {C::skippedDeadlines, 2}, {C::gpuResidentFrames, 1},
        {C::cpuMaterializedFrames, 1}, {C::tailReadbacks, 1}, {C::editorSharedBufferWrites, 1}}},
      {"native GPU submission with a Canvas Output readback and a seed upload",
       {LiveFrameSubmission::native_gpu, 0, true, false, true, true},
       {{C::renderedFrames, 1}, {C::gpuResidentFrames, 1}, {C::seedUploads, 1},
        {C::outputReadbacks, 1}, {C::editorNativeGpuSubmissions, 1}}},
      {"native byte submission of a CPU frame",
       {LiveFrameSubmission::native_bytes, 1, false, false, false, false},
       {{C::renderedFrames, 1}, {C::skippedDeadlines, 1}, {C::cpuMaterializedFrames, 1},
        {C::editorNativeByteSubmissions, 1}}},
      {"native bytes of a GPU frame that fell back",
       {LiveFrameSubmission::native_bytes, 0, true, true, false, false},
       {{C::renderedFrames, 1}, {C::gpuResidentFrames, 1}, {C::tailReadbacks, 1},
        {C::editorNativeByteSubmissions, 1}}},
  };
  for (const Row& row : rows) {
    auto status = status_of(4, LivePumpPhase::running);
    EXPECT_TRUE(count_published_live_frame(4, status, row.counts)) << row.what;
    shell::LiveRenderPumpRunStatus expected = status_of(4, LivePumpPhase::running);
    // Counters a row does not list stay at zero in the expected status, so comparing the whole set
    // also catches an increment too many.
    for (const auto& [counter, value] : row.expected) expected.counter(counter) = value;
    EXPECT_EQ(status.counters, expected.counters) << row.what;
  }

  // Saturation.
  auto full = status_of(4, LivePumpPhase::running);
  // Adding 5 to a value one below the maximum, and 1 to the maximum itself, must both stop at the
  // maximum; a wrap would make a long run look almost new.
  full.counter(C::skippedDeadlines) = UINT64_MAX - 1;
  full.counter(C::renderedFrames) = UINT64_MAX;
  EXPECT_TRUE(count_published_live_frame(4, full, {LiveFrameSubmission::shared_buffer, 5}));
  EXPECT_EQ(full.counter(C::skippedDeadlines), UINT64_MAX);
  EXPECT_EQ(full.counter(C::renderedFrames), UINT64_MAX);
}

// When the frame may no longer be shown, the function returns false and leaves the ordinary
// counters alone, including the 3 skipped deadlines passed in. Only staleOutputs can move, and
// only for a run that was superseded or failed.
TEST(LiveFrameReport, AFrameOfARunThatIsNoLongerCurrentCountsAsStale) {
  struct Row {
    const char* what;
    std::uint64_t token;
    LivePumpPhase phase;
    LivePumpStopReason reason;
    std::uint64_t stale;
  };
  // The last two rows return false as well but add nothing: a requested stop is an ordinary end,
  // and a running run without a token has no stop reason to blame.
  const Row rows[] = {
      {"superseded", 5, LivePumpPhase::stopped, LivePumpStopReason::superseded, 1},
      {"failed", 0, LivePumpPhase::stopped, LivePumpStopReason::renderFailed, 1},
      {"stopped on request", 0, LivePumpPhase::stopped, LivePumpStopReason::requested, 0},
      {"running while nothing is current", 0, LivePumpPhase::running, LivePumpStopReason::none, 0},
  };
  for (const Row& row : rows) {
    auto status = status_of(4, row.phase, row.reason);
    EXPECT_FALSE(count_published_live_frame(row.token, status, {LiveFrameSubmission::native_gpu, 3, true}))
        << row.what;
    shell::LiveRenderPumpRunStatus expected = status_of(4, row.phase, row.reason);
    expected.counter(LivePumpCounter::staleOutputs) = row.stale;
    EXPECT_EQ(status.counters, expected.counters) << row.what;
  }
}

// Four answers lead to three results. A pending candidate yields the identity built from run 12
// and sequence 340, not_staged lets the frame go on without one, and busy refuses the frame but
// keeps the run alive. Only error ends the run.
TEST(LiveFrameReport, CanvasOutputStagingAnswers) {
  struct Row {
    CanvasOutputStagingAnswer answer;
    std::optional<std::string> candidate;
    bool refused;
    std::optional<std::string> failure;
  };
  const Row rows[] = {
      {CanvasOutputStagingAnswer::pending_candidate, "live-render-pump:12:340", false, std::nullopt},
      {CanvasOutputStagingAnswer::not_staged, std::nullopt, false, std::nullopt},
      {CanvasOutputStagingAnswer::busy, std::nullopt, true, std::nullopt},
      {CanvasOutputStagingAnswer::error, std::nullopt, false,
       "could not stage the active Canvas Output Live frame: staging queue poisoned"},
  };
  for (const Row& row : rows) {
    // The error text is passed in for every row, but only the error answer may use it, behind its
    // fixed prefix.
    auto step = canvas_output_staging_step(row.answer, 12, 340, "staging queue poisoned");
    if (row.failure) {
      ASSERT_FALSE(step.has_value());
      EXPECT_EQ(step.error(), (LivePumpFailure{*row.failure, LivePumpStopReason::presentFailed}));
      continue;
    }
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(step->candidate, row.candidate);
    EXPECT_EQ(step->refused, row.refused);
  }
}

using testing::RecordingFramework;

// Holds the pieces that a run shares with the thread that stops it: the token, the status with its
// mutex, and the number of the last posted frame. Every test starts with run 4 current and
// running, frame 11 posted and a report for frame 12 ready.
class LiveFrameEmissionTest : public ::testing::Test {
protected:
  void SetUp() override {
    token.store(4);
    status.status = status_of(4, LivePumpPhase::running);
    report = sample_report();
    report.runId = 4;
    report.sequence = 12;
  }
  // The frame is counted while the run is current and running.
  void count_frame() {
    // The token is read and the status changed under one lock, so a stop cannot slip in between
    // the check and the count.
    std::lock_guard lock(status.mutex);
    ASSERT_TRUE(count_published_live_frame(token.load(), status.status,
                                           {LiveFrameSubmission::native_bytes}));
  }
  // Changes the token and the status under the same lock that counting takes, so that no reader
  // holding it sees a new token together with the old phase.
  void stop(std::uint64_t new_token, LivePumpStopReason reason) {
    std::lock_guard lock(status.mutex);
    token.store(new_token);
    status.status.phase = LivePumpPhase::stopped;
    status.status.stopReason = reason;
  }

  RecordingFramework framework;
  std::atomic<std::uint64_t> token{0};
  shell::SharedRunStatus status;
  std::atomic<std::uint64_t> posted_frames{11};
  LiveRenderPumpFrameReport report;
};

// The stop falls between counting and emitting. Since the frame was already counted and no other
// run is current, it is still reported, and posted_frames moves from 11 to 12, the report's
// sequence.
TEST_F(LiveFrameEmissionTest, ARunStoppedOnRequestAfterCountingStillEmits) {
  count_frame();
  stop(0, LivePumpStopReason::requested);
  auto emitted = emit_live_frame_report(framework, token, status, posted_frames, report);
  ASSERT_TRUE(emitted.has_value()) << emitted.error().message;
  EXPECT_EQ(*emitted, LiveFrameEmission::emitted);
  EXPECT_EQ(posted_frames.load(), 12u);
  ASSERT_EQ(framework.events.size(), 1u);
  EXPECT_EQ(framework.events[0].name, "live-render-pump-frame");
  EXPECT_EQ(framework.events[0].label, "main");
  // The event carries exactly the text of the report writer, so the tests of its format above hold
  // for what the page receives too.
  EXPECT_EQ(framework.events[0].payload, write_live_frame_report(report));
}

// A superseded run stays silent even when the token is back at 0, where a requested stop would
// still emit; here the stop reason decides, not the token alone. Withholding is a normal result
// and not a failure of the run.
TEST_F(LiveFrameEmissionTest, ASupersededRunDoesNotEmit) {
  for (std::uint64_t newer_token : {std::uint64_t{5}, std::uint64_t{0}}) {
    // Puts the token and the status back to run 4 running, since the previous round stopped it.
    // The posted number and the event list need no reset, because a withheld frame changes
    // neither.
    SetUp();
    count_frame();
    stop(newer_token, LivePumpStopReason::superseded);
    auto emitted = emit_live_frame_report(framework, token, status, posted_frames, report);
    ASSERT_TRUE(emitted.has_value());
    EXPECT_EQ(*emitted, LiveFrameEmission::withheld) << newer_token;
    // Moving the number on would claim that the page had been told of a frame it never heard
    // about.
    EXPECT_EQ(posted_frames.load(), 11u);
    EXPECT_TRUE(framework.events.empty());
  }
}

// The run is still current here, so the report is really sent and the framework's error is what
// comes back, wrapped in a message and the presentFailed reason.
TEST_F(LiveFrameEmissionTest, AFailedEmissionEndsTheRun) {
  framework.failure = "web view \"main\" is gone";
  auto emitted = emit_live_frame_report(framework, token, status, posted_frames, report);
  ASSERT_FALSE(emitted.has_value());
  EXPECT_EQ(emitted.error(),
            (LivePumpFailure{"could not emit Live render pump frame: web view \"main\" is gone",
                             LivePumpStopReason::presentFailed}));
}

}  // namespace
}  // namespace quorvane::live
