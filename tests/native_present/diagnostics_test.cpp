// The native presenter's diagnostics record: mailbox counting and its summary, re-keying,
// the drain proof and its generation, benchmark outcomes, the two sample recorders with the
// worker summary, and the answer's members in order.
#include <gtest/gtest.h>

#include <limits>

#include "native_present/diagnostics.h"
#include "native_present/presentation.h"
#include "native_present/sampling.h"
#include "support/log_capture.h"

namespace quorvane::native_present {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;

// Checks what the diagnostics record counts and how the counts become log summaries, JSON members
// and drain proofs. The fixture keys the record to session 5 and its epoch, then feeds it through
// the mailbox or the sample recorders, and samples of another key are dropped. A counted sample
// goes into running totals and, if it carries the key's epoch, into a window that is logged and
// restarted after 60; playback has counters of its own. The BenchmarkOutcome tests pass a bare
// record to the counting functions, without a lock or a presentation.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Installs a pipeline that leaves the perf target off for the scope.
class PerfTracingOff {
public:
  // The pipeline in place is remembered before the quiet one replaces it, so the destructor can
  // put it back.
  PerfTracingOff() : previous_(logging::installed_pipeline()) {
    auto pipeline = std::make_shared<logging::Pipeline>();
    pipeline->sinks.push_back({*logging::Filter::parse("quorvane=info"), std::make_shared<NullSink>()});
    logging::install_pipeline(pipeline);
  }
  // Runs on an early return from a failed ASSERT as well, so later tests get their logging back.
  ~PerfTracingOff() { logging::install_pipeline(previous_); }

private:
  struct NullSink : logging::Sink {
    void write(const logging::Event&) override {}
  };
  std::shared_ptr<logging::Pipeline> previous_;
};

// Builds the smallest frame, 1 x 1 pixel in 4 bytes. An absent epoch stands for a frame posted
// without one, which the record does not count.
NativePresentFrame frame(std::uint64_t session, std::optional<std::uint64_t> epoch) {
  NativePresentFrame f;
  f.session = session;
  f.handoff_nonce = 1;
  f.epoch = epoch;
  f.source = std::vector<std::uint8_t>(4, 1);
  f.width = 1;
  f.height = 1;
  return f;
}

// A presentation with session 5 installed and its mailbox bound (which keys the record).
class Diagnostics : public ::testing::Test {
protected:
  void SetUp() override {
    presentation.diagnostics.set_capture(true);
    {
      std::lock_guard lifecycle(presentation.identity.lifecycle_mutex);
      begin_identity_session(presentation.identity, 5);
    }
    ASSERT_TRUE(rebind_native_present_mailbox(presentation, 5));
    // Read after the rebind, so it is the epoch that the record is keyed to. Tests use epoch + 1
    // for a key that does not match.
    epoch = snapshot_identity(presentation.identity).epoch;
  }
  // Returns a copy, so a record taken earlier does not follow later samples. A poisoned record
  // makes value() throw, which is why the poison test reads the record another way.
  NativePresentPerformance record() { return presentation.diagnostics.snapshot().value().record; }
  void post(std::optional<std::uint64_t> frame_epoch, std::uint64_t session = 5) {
    // enqueue answers with an error or nothing, so no value means that the frame was accepted.
    ASSERT_FALSE(presentation.mailbox()->enqueue(frame(session, frame_epoch)).has_value());
  }
  std::uint64_t advance_epoch() {
    // The epoch changes under the identity's write lock. With capture on, the advance also re-keys
    // the record.
    std::unique_lock write(presentation.identity.lock);
    return advance_native_present_epoch(presentation.identity);
  }

  NativePresentation presentation;
  std::uint64_t epoch = 0;
};

TEST_F(Diagnostics, WithCaptureAndTracingOffNothingIsCounted) {
  // Capture and perf tracing are separate switches, and both have to be off here. The first is set
  // below and this object handles the second.
  PerfTracingOff off;
  presentation.diagnostics.set_capture(false);
  post(epoch);
  // The second post displaces the first, so the displacement count would show 1 if counting were
  // still on.
  post(epoch);
  record_present_sample(presentation.diagnostics, 5, epoch, BenchmarkOutcomeKind::presented,
                        DiagnosticsClock::now(), std::nullopt);
  record_viewport_update_sample(presentation.diagnostics, 5, epoch, 0, std::nullopt, std::nullopt);
  auto snapshot = presentation.diagnostics.snapshot().value();
  EXPECT_FALSE(snapshot.capture_enabled);
  EXPECT_FALSE(snapshot.runtime_enabled);
  const auto j = performance_json(snapshot);
  for (const char* key : {"mailboxSubmissions", "mailboxDisplacements", "outcomes", "presented",
                          "playbackOutcomes", "viewportUpdates", "viewportApplied"}) {
    EXPECT_EQ(j[key], 0u) << key;
  }
  EXPECT_TRUE(j["lastOutcome"].is_null());
  EXPECT_TRUE(j["lastPresentedAgeMs"].is_null());
}

TEST_F(Diagnostics, SixtyCountedSubmissionsLogOneMailboxSummary) {
  LogCapture log;
  // Nothing takes frames out of the mailbox in this test, so from the second post on each one
  // finds a frame waiting.
  for (int i = 0; i < 60; ++i) post(epoch);  // each one displaces the one before
  auto summaries = log.with_message("native present mailbox summary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].target, "quorvane::perf");
  EXPECT_EQ(summaries[0].field("session"), "5");
  EXPECT_EQ(summaries[0].field("epoch"), std::to_string(epoch));
  // The 60th submission is counted before the displacement it caused.
  EXPECT_EQ(summaries[0].field("submissions"), "60");
  // Posts 2 to 59 have each displaced a frame by then, which makes 58. The displacement by post 60
  // is counted after the summary.
  EXPECT_EQ(summaries[0].field("displaced"), "58");
  NativePresentPerformance r = record();
  // The summary restarted the window, and the late displacement of post 60 is the first entry of
  // the new one.
  EXPECT_EQ(r.window_submissions, 0u);
  EXPECT_EQ(r.window_displacements, 1u);

  post(epoch);
  r = record();
  EXPECT_EQ(r.window_submissions, 1u);
  EXPECT_EQ(r.window_displacements, 2u);
  // The totals run on across the summary: 61 posts, of which all but the first displaced a frame.
  EXPECT_EQ(r.mailbox_submissions, 61u);
  EXPECT_EQ(r.mailbox_displacements, 60u);
  EXPECT_EQ(log.with_message("native present mailbox summary").size(), 1u);
}

TEST_F(Diagnostics, OnlyFramesOfTheKeyWithAnEpochAreCounted) {
  post(std::nullopt);  // a page frame: posted without an epoch
  post(epoch + 1);     // another epoch; displaces a frame without an epoch
  post(epoch);         // counted; displaces the other epoch's frame
  post(epoch);         // counted, and its displacement of the key's frame too
  const NativePresentPerformance r = record();
  // The third and fourth posts carry the key. A displacement counts by the key of the frame pushed
  // out, so of the three displacements only the last one qualifies.
  EXPECT_EQ(r.mailbox_submissions, 2u);
  EXPECT_EQ(r.mailbox_displacements, 1u);
}

TEST_F(Diagnostics, ReKeyingRestartsTheWindowsAndPlaybackButKeepsTheTotals) {
  const auto now = DiagnosticsClock::now();
  post(epoch);
  post(epoch);
  record_present_sample(presentation.diagnostics, 5, epoch, BenchmarkOutcomeKind::presented, now, std::nullopt);
  // Without an epoch the sample still counts in the totals, but it belongs to no window.
  record_present_sample(presentation.diagnostics, 5, std::nullopt, BenchmarkOutcomeKind::occluded,
                        std::nullopt, std::nullopt);
  record_viewport_update_sample(presentation.diagnostics, 5, epoch, 0, std::nullopt, std::nullopt);

  const std::uint64_t next = advance_epoch();
  NativePresentPerformance r = record();
  EXPECT_EQ(r.session, 5u);
  EXPECT_EQ(r.epoch, next);
  EXPECT_EQ(r.window_submissions, 0u);
  // The window held the one presented sample before the advance, so this shows a real restart.
  EXPECT_EQ(r.window, OutcomeCounters{});
  EXPECT_EQ(r.playback, OutcomeCounters{});
  // The anchors go as well. Otherwise the first presentation under the new epoch would add the gap
  // since the old one as an interval.
  EXPECT_FALSE(r.interval_anchor || r.playback_interval_anchor || r.window_interval_anchor);
  EXPECT_EQ(r.mailbox_submissions, 2u);
  EXPECT_EQ(r.mailbox_displacements, 1u);
  // Both present samples are in the total, and the viewport update adds no outcome because its
  // disposition is applied.
  EXPECT_EQ(r.frames.outcomes, 2u);
  EXPECT_EQ(r.frames.presented, 1u);
  EXPECT_EQ(r.viewport_updates, 1u);
  // The sample without an epoch came last, and it sets the last outcome although it never entered
  // the window.
  EXPECT_EQ(r.last_outcome, BenchmarkOutcomeKind::occluded);
  EXPECT_TRUE(r.last_presented_at.has_value());

  // An uninstall re-keys to no session: frames of the old key are no longer counted.
  rebind_native_present_mailbox(presentation, 0);
  EXPECT_EQ(record().session, 0u);
}

TEST_F(Diagnostics, AProofIsStoredOnlyUnderItsOwnGeneration) {
  NativePresentDiagnostics& d = presentation.diagnostics;
  // A default summary has nothing pending and nothing in flight, which a proof requires.
  MailboxSummary idle;
  auto capture = [&] { return capture_drain_proof(d, true, 5, epoch, 3, std::nullopt, idle); };

  const std::uint64_t generation = d.raise_drain_proof_generation();
  auto proof = capture();
  // There are two layers to check: the outer one fails with an error text, and the inner one is
  // empty when counting is off.
  ASSERT_TRUE(proof.has_value() && proof->has_value());
  EXPECT_EQ((*proof)->performance.record.session, 5u);
  EXPECT_TRUE(d.store_drain_proof(generation, **proof));
  ASSERT_TRUE(d.stored_drain_proof().has_value());
  EXPECT_EQ(d.stored_drain_proof()->handoff_nonce, 3u);

  // A rebind between the drain and the store: the older proof cannot be stored.
  const std::uint64_t before_rebind = d.raise_drain_proof_generation();
  // Raising the generation drops the stored proof at once, so an older drain cannot be mistaken
  // for the new one.
  EXPECT_FALSE(d.stored_drain_proof().has_value());
  ASSERT_TRUE(rebind_native_present_mailbox(presentation, 5));
  // The proof is the same one that was stored above. Only the generation is out of date, because
  // the rebind moved it on.
  EXPECT_FALSE(d.store_drain_proof(before_rebind, **proof));
  EXPECT_FALSE(d.stored_drain_proof().has_value());

  // Counting off: no proof. A key of another epoch, and queued work, fail with their texts.
  EXPECT_EQ(capture_drain_proof(d, false, 5, epoch, 3, std::nullopt, idle).value(), std::nullopt);
  EXPECT_EQ(capture_drain_proof(d, true, 5, epoch + 1, 3, std::nullopt, idle).error(),
            "native presenter diagnostics key changed during benchmark drain");
  // Each summary has just one of the four queue figures set, so any single one is enough to refuse
  // the proof.
  for (auto busy : {MailboxSummary{.frame_pending = true}, MailboxSummary{.viewport_pending = true},
                    MailboxSummary{.frames_in_flight = 1}, MailboxSummary{.viewports_in_flight = 1}}) {
    EXPECT_EQ(capture_drain_proof(d, true, 5, epoch, 3, std::nullopt, busy).error(),
              "native presenter proof retained queued work");
  }
}

TEST_F(Diagnostics, TheProofAnswerListsItsMembersInOrder) {
  NativeDrainProof proof;
  proof.session = 5;
  proof.epoch = epoch;
  proof.handoff_nonce = 3;
  proof.performance = presentation.diagnostics.snapshot().value();
  auto j = drain_proof_json(proof);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"drained", "session", "epoch", "handoffNonce", "pendingFrames",
                                            "inFlightFrames", "pendingViewports", "inFlightViewports",
                                            "performance"}));
  // The two modes are optional members. When set they go in after handoffNonce, at positions 4 and
  // 5, and pendingFrames moves back behind them.
  proof.ack_modes = NativePresentAckModes{"boundary", "backend"};
  j = drain_proof_json(proof);
  EXPECT_EQ(j["completionBoundary"], "boundary");
  EXPECT_EQ(std::next(j.begin(), 4).key(), "completionBoundary");
  EXPECT_EQ(std::next(j.begin(), 5).key(), "compositionBackend");
}

TEST_F(Diagnostics, ThePerformanceObjectListsItsMembersInOrder) {
  // The member order is part of the answer, so a new member has to be added here at its place too.
  auto j = performance_json(presentation.diagnostics.snapshot().value());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected{
      "runtimeEnabled", "captureEnabled", "session", "epoch", "mailboxSubmissions",
      "mailboxDisplacements", "outcomes", "presented", "occluded", "rejected", "failed",
      "lastOutcome", "lastOutcomeAgeMs", "lastPresentedAgeMs", "presentationIntervals",
      "deliveredFps", "upload", "acquire", "encodeSubmitPresent", "playbackOutcomes",
      "playbackPresented", "playbackOccluded", "playbackRejected", "playbackFailed",
      "playbackPresentationIntervals", "playbackDeliveredFps", "playbackUpload", "playbackAcquire",
      "playbackEncodeSubmitPresent", "viewportUpdates", "viewportApplied", "viewportPresented",
      "viewportOccluded", "viewportGeometryRejected", "viewportPresentFailed", "viewportPanicked",
      "lastViewportDisposition", "lastViewportDispositionAgeMs"};
  EXPECT_EQ(keys, expected);
  // With no samples the mean is written as 0.0, so an empty statistic never divides by its count.
  EXPECT_EQ(j["upload"].dump(), R"({"samples":0,"meanMs":0.0,"maxMs":0.0})");
}

// ---- benchmark outcomes ----

struct OutcomeCase {
  const char* name;
  std::uint64_t session;
  std::optional<std::uint64_t> epoch_offset;  // from the key's epoch
  BenchmarkOutcomeKind kind;
  bool with_instant;
  bool counted;
  // Kept apart from counted, because a sample without an epoch counts in the totals but not in the
  // window.
  std::uint64_t window_outcomes;
};

TEST(BenchmarkOutcome, CountedOnlyForTheKey) {
  const OutcomeCase cases[] = {
      {"session 0", 0, 0, BenchmarkOutcomeKind::failed, false, false, 0},
      {"another session", 6, 0, BenchmarkOutcomeKind::failed, false, false, 0},
      {"another epoch", 5, 1, BenchmarkOutcomeKind::occluded, false, false, 0},
      {"presented without instant", 5, 0, BenchmarkOutcomeKind::presented, false, false, 0},
      {"presented", 5, 0, BenchmarkOutcomeKind::presented, true, true, 1},
      {"no epoch: not in the window", 5, std::nullopt, BenchmarkOutcomeKind::rejected, false, true, 0},
  };
  for (const auto& c : cases) {
    NativePresentPerformance r;
    // A fresh record keyed to session 5 and epoch 9 for each case, so no case sees the counts of
    // the one before.
    reset_record(r, 5, 9);
    std::optional<std::uint64_t> epoch;
    // An offset of 1 gives epoch 10, which misses the key. No offset leaves the sample without an
    // epoch, which is not the same as a wrong one.
    if (c.epoch_offset) epoch = 9 + *c.epoch_offset;
    std::optional<Instant> at;
    if (c.with_instant) at = DiagnosticsClock::now();
    // The return value says whether the sample was counted. The last argument marks playback and
    // is off here.
    EXPECT_EQ(record_benchmark_outcome(r, c.session, epoch, c.kind, at, std::nullopt, false), c.counted)
        << c.name;
    EXPECT_EQ(r.frames.outcomes, c.counted ? 1u : 0u) << c.name;
    EXPECT_EQ(r.window.outcomes, c.window_outcomes) << c.name;
    EXPECT_EQ(r.last_outcome.has_value(), c.counted) << c.name;
  }
}

TEST(BenchmarkOutcome, IntervalsStartAtTheSecondPresentationAndNeverGoBack) {
  NativePresentPerformance r;
  reset_record(r, 5, 9);
  const Instant t0 = DiagnosticsClock::now();
  // The first presentation has nothing to measure from, so it only sets the anchor. The playback
  // flag is on, which makes the playback intervals follow the same path.
  ASSERT_TRUE(record_benchmark_outcome(r, 5, 9, BenchmarkOutcomeKind::presented, t0, std::nullopt, true));
  EXPECT_EQ(r.presentation_intervals.count, 0u);
  EXPECT_EQ(r.playback_intervals.count, 0u);
  ASSERT_TRUE(record_benchmark_outcome(r, 5, 9, BenchmarkOutcomeKind::presented, t0 + 20ms, std::nullopt, true));
  EXPECT_EQ(r.presentation_intervals.count, 1u);
  // From t0 to t0 + 20ms is 20000 microseconds, and the total, playback and window intervals each
  // get it.
  EXPECT_EQ(r.presentation_intervals.total_us, 20000u);
  EXPECT_EQ(r.playback_intervals.total_us, 20000u);
  EXPECT_EQ(r.window_intervals.total_us, 20000u);
  // An instant before the anchor counts as an interval of 0.
  ASSERT_TRUE(record_benchmark_outcome(r, 5, 9, BenchmarkOutcomeKind::presented, t0, std::nullopt, true));
  // The count rises to 2 while the total stays at 20000, so the backward step added 0 and did not
  // wrap around to a huge unsigned value.
  EXPECT_EQ(r.presentation_intervals.count, 2u);
  EXPECT_EQ(r.presentation_intervals.total_us, 20000u);
  EXPECT_EQ(r.presentation_intervals.max_us, 20000u);
  EXPECT_EQ(r.playback.presented, 3u);
  EXPECT_EQ(r.playback.outcomes, 3u);
}

TEST(BenchmarkOutcome, TimingsWithoutUploadStillCountAcquireAndRender) {
  NativePresentPerformance r;
  reset_record(r, 5, 9);
  // The second number of a duration is in nanoseconds, so 2'000'000 is 2000 microseconds and
  // 3'000'000 is 3000.
  const PresentTimings timings{std::nullopt, PerfDuration{0, 2'000'000}, PerfDuration{0, 3'000'000}};
  ASSERT_TRUE(record_benchmark_outcome(r, 5, std::nullopt, BenchmarkOutcomeKind::occluded, std::nullopt,
                                       timings, false));
  // A missing upload adds no sample at all. Counting it as 0 would pull the mean down.
  EXPECT_EQ(r.upload.count, 0u);
  EXPECT_EQ(r.acquire.count, 1u);
  EXPECT_EQ(r.acquire.total_us, 2000u);
  EXPECT_EQ(r.encode_submit_present.total_us, 3000u);
  EXPECT_EQ(r.playback_acquire.count, 0u);

  TimingStat upload, render;
  record_native_present_timing(upload, render, timings);
  EXPECT_EQ(upload.count, 0u);
  EXPECT_EQ(render.count, 1u);
  // Here acquire and encode-submit-present go into one render figure: 2000 + 3000 = 5000
  // microseconds.
  EXPECT_EQ(render.total_us, 5000u);
  // A sum that does not fit stands as the larger duration.
  record_native_present_timing(upload, render,
                               {PerfDuration{0, 1000}, PerfDuration{kMax, 0}, PerfDuration{1, 0}});
  // 1000 nanoseconds are 1 microsecond, and this is the first upload that the statistic has seen.
  EXPECT_EQ(upload.total_us, 1u);
  // Adding {1, 0} to {kMax, 0} would overflow, so the sample is {kMax, 0} itself and becomes the
  // maximum.
  EXPECT_EQ(render.max_us, (PerfDuration{kMax, 0}.micros()));
}

// ---- the two recorders and the worker summary ----

TEST_F(Diagnostics, SixtyOutcomesLogOneWorkerSummaryWithItsTexts) {
  LogCapture log;
  const Instant t0 = DiagnosticsClock::now();
  // The instants are computed from t0, 16666 microseconds apart, so the test needs no sleeping and
  // the intervals are exact.
  for (int i = 0; i < 59; ++i) {
    record_present_sample(presentation.diagnostics, 5, epoch, BenchmarkOutcomeKind::presented,
                          t0 + std::chrono::microseconds(16666) * i, std::nullopt);
  }
  EXPECT_TRUE(log.with_message("native present worker summary").empty());
  record_present_sample(presentation.diagnostics, 5, epoch, BenchmarkOutcomeKind::presented,
                        t0 + std::chrono::microseconds(16666) * 59, std::nullopt);
  auto summaries = log.with_message("native present worker summary");
  ASSERT_EQ(summaries.size(), 1u);
  const auto& s = summaries[0];
  EXPECT_EQ(s.target, "quorvane::perf");
  EXPECT_EQ(s.field("outcomes"), "60");
  EXPECT_EQ(s.field("presented"), "60");
  // 60 presentations have 59 gaps between them, since the first only sets the anchor.
  EXPECT_EQ(s.field("interval_samples"), "59");
  EXPECT_EQ(s.field("interval_mean_ms"), "16.67");
  EXPECT_EQ(s.field("interval_max_ms"), "16.67");
  // 1000 / 16.666 is about 60.002, shown with one decimal.
  EXPECT_EQ(s.field("delivered_fps"), "60.0");
  std::vector<std::string> names;
  for (const auto& [name, value] : s.fields) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"session", "epoch", "outcomes", "presented", "occluded",
                                             "rejected", "failed", "interval_samples", "interval_mean_ms",
                                             "interval_max_ms", "delivered_fps"}));
  const NativePresentPerformance r = record();
  // Logging empties the window and its intervals, while the running total keeps all 60.
  EXPECT_EQ(r.window, OutcomeCounters{});
  EXPECT_EQ(r.window_intervals.count, 0u);
  EXPECT_EQ(r.frames.presented, 60u);
}

TEST(WorkerSummaryTexts, TwoDecimalsAndOneForTheRate) {
  WorkerSummary s;
  s.interval_mean_ms = 16.666;
  s.interval_max_ms = 33.335;
  s.delivered_fps = 1000.0 / 16.666;
  const auto texts = worker_summary_texts(s);
  EXPECT_EQ(texts.interval_mean_ms, "16.67");
  EXPECT_EQ(texts.delivered_fps, "60.0");
  // A summary without intervals has a rate of 0, which is still written with its decimal.
  EXPECT_EQ(worker_summary_texts(WorkerSummary{}).delivered_fps, "0.0");
}

TEST_F(Diagnostics, ViewportSamples) {
  NativePresentDiagnostics& d = presentation.diagnostics;
  // Positions in viewport_dispositions, named here for the ones this test uses. Position 2 is left
  // out.
  constexpr std::size_t kApplied = 0, kPresented = 1, kGeometryRejected = 3, kPresentFailed = 4;
  record_viewport_update_sample(d, 5, epoch + 1, kApplied, std::nullopt, std::nullopt);  // other epoch
  record_viewport_update_sample(d, 5, epoch, kPresented, std::nullopt, std::nullopt);    // no instant
  record_viewport_update_sample(d, 0, epoch, kApplied, std::nullopt, std::nullopt);      // session 0
  // None of the three samples counted: the first has the wrong epoch, the second is presented
  // without an instant, and the third has session 0.
  EXPECT_EQ(record().viewport_updates, 0u);

  record_viewport_update_sample(d, 5, epoch, kGeometryRejected, std::nullopt, std::nullopt);
  NativePresentPerformance r = record();
  EXPECT_EQ(r.viewport_updates, 1u);
  EXPECT_EQ(r.viewport_dispositions[kGeometryRejected], 1u);
  EXPECT_EQ(r.frames.outcomes, 0u);  // not a benchmark outcome
  EXPECT_EQ(r.last_viewport_disposition, kGeometryRejected);

  record_viewport_update_sample(d, 5, epoch, kPresentFailed, std::nullopt, std::nullopt);
  record_viewport_update_sample(d, 5, epoch, kPresented, DiagnosticsClock::now(), std::nullopt);
  r = record();
  EXPECT_EQ(r.frames.failed, 1u);
  EXPECT_EQ(r.frames.presented, 1u);
  // Failed and presented each add a benchmark outcome, which makes 2. The geometry rejection
  // before them added none.
  EXPECT_EQ(r.window.outcomes, 2u);
  EXPECT_EQ(r.playback.outcomes, 0u);  // never playback
  const auto j = performance_json(d.snapshot().value());
  // The record stores a position, and the answer turns it into its name.
  EXPECT_EQ(j["lastViewportDisposition"], "presented");
  EXPECT_EQ(j["lastOutcome"], "presented");
  EXPECT_TRUE(j["lastViewportDispositionAgeMs"].is_number());

  // A counter at its largest value stays there.
  d.record().lock().value()->viewport_updates = kMax;
  d.record().lock().value()->viewport_dispositions[kApplied] = kMax;
  record_viewport_update_sample(d, 5, epoch, kApplied, std::nullopt, std::nullopt);
  r = record();
  // Plain unsigned addition would wrap from kMax to 0 and make a long run look new.
  EXPECT_EQ(r.viewport_updates, kMax);
  EXPECT_EQ(r.viewport_dispositions[kApplied], kMax);
}

TEST_F(Diagnostics, APoisonedRecordFailsTheSnapshotAndRecordsNothing) {
  try {
    // The guard is still alive when the exception leaves the block, and being destroyed that way
    // is what poisons the record.
    auto guard = presentation.diagnostics.record().lock().value();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(presentation.diagnostics.snapshot().error(), "native presenter diagnostics lock is poisoned");
  record_present_sample(presentation.diagnostics, 5, epoch, BenchmarkOutcomeKind::failed, std::nullopt,
                        std::nullopt);
  // The ordinary snapshot fails by now, so the count is read through the lock that ignores poison.
  // It shows that the sample was dropped without an exception.
  EXPECT_EQ(presentation.diagnostics.record().lock_ignoring_poison()->frames.outcomes, 0u);
  post(epoch);  // the mailbox's counting takes the record over
  EXPECT_EQ(presentation.diagnostics.record().lock_ignoring_poison()->mailbox_submissions, 1u);
}

}  // namespace
}  // namespace quorvane::native_present
