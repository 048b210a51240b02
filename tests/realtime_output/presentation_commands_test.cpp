/*
 * Drives the output commands the way the windows do, mostly through `CommandFixture`, which takes
 * a command name, JSON arguments and a window label. The tests prepare the shared record directly,
 * call a command, and compare both its answer and what it left in the record. They cover who may
 * call what, poisoned locks, presentation metrics and session resets, batch reports and frame
 * takes. The commands lock the same record, so the tests hold its guards only in inner scopes or
 * for a single statement and let go before calling.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "realtime_output/captured_logs.h"
#include "realtime_output/command_fixture.h"
#include "realtime_output/frame_take.h"
#include "realtime_output/stand_ins.h"
#include "realtime_output/telemetry.h"

namespace quorvane::realtime_output {
namespace {

using testing::CommandFixture;
using testing::kDocument;
using testing::kGeneration;
using testing::kNonce;
using Event = testing::RecordingFramework::Event;

// The "error: " prefix is added by `f.text`; errors read through `f.call` are compared without it.
std::string refused(std::string_view window) {
  return "error: window " + std::string(window) + " is not allowed to use this canvas output command";
}

// The document generation goes out as a quoted string and is inserted unescaped, so it must hold
// no quote or backslash. `after` is the newest sequence the page already has: with 6, frame 6 is
// held back and frame 7 is sent.
std::string take_args(uint64_t generation, std::string_view document, uint64_t nonce,
                      uint64_t after, bool shared = false) {
  return R"({"activationGeneration":)" + std::to_string(generation) +
         R"(,"documentGeneration":")" + std::string(document) + R"(","transportNonce":)" +
         std::to_string(nonce) + R"(,"afterSequence":)" + std::to_string(after) +
         R"(,"sharedFrameTransport":)" + (shared ? "true" : "false") + "}";
}

// Samples and errors count together toward the batch limit, so 20 samples and 13 errors make a
// batch of 33. The errors all have the same identity and therefore add up in one counter.
std::string presented(uint64_t session, std::vector<std::pair<uint64_t, double>> samples,
                      int errors = 0) {
  std::string text = R"({"batch":{"session":)" + std::to_string(session) + R"(,"appPresented":[)";
  for (size_t i = 0; i < samples.size(); ++i) {
    if (i) text += ",";
    // `std::to_string` writes a double with six decimals, so 101 becomes 101.000000 and -1 becomes
    // -1.000000, both valid JSON numbers.
    text += R"({"sequence":)" + std::to_string(samples[i].first) + R"(,"presentedAtMs":)" +
            std::to_string(samples[i].second) + R"(,"transport":"inline","presenter":"webgl"})";
  }
  text += R"(],"errors":[)";
  for (int i = 0; i < errors; ++i) text += std::string(i ? "," : "") + R"({"identity":"framePull"})";
  return text + "]}}";
}

// Uses a non-fatal check because a fatal one needs a function that returns void. A failed call is
// reported here and yields a default value.
json::Value metrics(CommandFixture& f, std::string args = "{}") {
  auto answer = f.call("get_realtime_output_presentation_metrics", std::move(args), "main");
  EXPECT_TRUE(answer) << answer.error();
  return answer ? json::Value::parse(answer->json) : json::Value();
}

TEST(CanvasOutputCommands, EachCommandRefusesTheWindowsItDoesNotServe) {
  CommandFixture f;
  // Well-formed arguments, so that the refusals below can come only from the window label.
  const std::string identity = take_args(kGeneration, kDocument, kNonce, 0);
  struct Row {
    const char* command;
    std::string args;
    const char* window;
    std::string error;
  } rows[] = {
      {"disable_windows_realtime_output_transport", identity, "main",
       "error: window main is not allowed to disable Canvas Output transport"},
      {"get_output_diagnostics_mode", "{}", "realtime-output-2",
       "error: Output diagnostics are available only to the editor and output window"},
      {"set_output_diagnostics_mode", R"({"mode":"fps"})", "realtime-output",
       refused("realtime-output")},
      {"get_output_diagnostics", "{}", "main", refused("main")},
      {"get_realtime_output_enabled", "{}", "realtime-output", refused("realtime-output")},
      {"get_realtime_output_presentation_session", "{}", "main", refused("main")},
      {"report_realtime_output_app_presentations", presented(0, {}), "main", refused("main")},
      {"resolve_realtime_output_frame", R"({"candidate":"c","accepted":true})", "realtime-output",
       refused("realtime-output")},
      {"take_realtime_output_frame", identity, "main", refused("main")},
      {"get_realtime_output_presentation_metrics", R"({"reset":true})", "realtime-output",
       refused("realtime-output")},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(f.text(row.command, row.args, row.window), row.error) << row.command;
  }
  // The last row asked for a reset; the session still at 0 shows that the window is checked before
  // anything is changed.
  EXPECT_EQ(f.state->lock_main()->telemetry.presentation_session, 0u) << "no reset happened";
  // Still off, although the output window tried to set it to fps above. This also shows the editor
  // window being served by a command that refused another label.
  EXPECT_EQ(f.text("get_output_diagnostics_mode", "{}", "main"), R"("off")");
}

TEST(CanvasOutputCommands, APoisonedRecordAnswersItsLockText) {
  CommandFixture f;
  testing::poison_main(*f.state);
  struct Row {
    const char* command;
    std::string args;
    const char* window;
  } rows[] = {
      {"get_output_diagnostics_mode", "{}", "main"},
      {"set_output_diagnostics_mode", R"({"mode":"fps"})", "main"},
      {"get_output_diagnostics", "{}", "realtime-output"},
      {"get_realtime_output_enabled", "{}", "main"},
      {"get_realtime_output_presentation_session", "{}", "realtime-output"},
      {"report_realtime_output_app_presentations", presented(0, {}), "realtime-output"},
      {"resolve_realtime_output_frame", R"({"candidate":"c","accepted":true})", "main"},
      {"take_realtime_output_frame", take_args(kGeneration, kDocument, kNonce, 0),
       "realtime-output"},
      {"get_realtime_output_presentation_metrics", "{}", "main"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(f.text(row.command, row.args, row.window), "error: RealtimeOutputState poisoned")
        << row.command;
    // The second call shows that reporting the poison does not clear it.
    EXPECT_EQ(f.text(row.command, row.args, row.window), "error: RealtimeOutputState poisoned")
        << row.command << " stays poisoned";
  }
  // No command got as far as notifying a window before it failed on the lock.
  EXPECT_TRUE(f.framework->events().empty());

  // Needs a record of its own, as the first one would answer with the text of its main lock.
  CommandFixture active;
  testing::open_activation(*active.state, std::make_shared<testing::ImmediatePresenter>());
  try {
    // The exception leaves the block while `slot` is still held, and that is what poisons the
    // presenter lock; the main lock stays usable.
    auto slot = active.state->lock_native_presenter();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(active.text("get_realtime_output_presentation_metrics", "{}", "main"),
            "error: RealtimeOutputState native presenter poisoned");
}

TEST(CanvasOutputMetrics, SummariesOfAnEmptyOneAndAHundredSampleSession) {
  CommandFixture f;
  auto empty = metrics(f);
  for (const char* summary : {"acceptToAppPresentLagMs", "appPresentIntervalMs"}) {
    const auto& s = empty[summary];
    EXPECT_EQ(s["sampleCount"], 0u) << summary;
    EXPECT_EQ(s["truncated"], false) << summary;
    // Null rather than 0, so that having no samples can be told from a measured lag of zero.
    for (const char* key : {"averageMs", "p50Ms", "p95Ms", "p99Ms"}) {
      EXPECT_TRUE(s[key].is_null()) << summary << " " << key;
    }
  }
  // The two summaries name their maximum differently, `maxMs` for the lag and `maxStallMs` for the
  // interval, so these checks stand outside the loop.
  EXPECT_TRUE(empty["acceptToAppPresentLagMs"]["maxMs"].is_null());
  EXPECT_TRUE(empty["appPresentIntervalMs"]["maxStallMs"].is_null());
  EXPECT_TRUE(empty["appPresentationCoverage"].is_null());
  EXPECT_TRUE(empty["nextSession"].is_null());
  EXPECT_EQ(empty["pathCounts"].size(), 12u);
  EXPECT_EQ(empty["errorCounts"].size(), 7u);
  // Every path and error is listed even at zero, so the sizes above do not depend on what has been
  // recorded.
  for (const auto& entry : empty["pathCounts"]) EXPECT_EQ(entry["appPresentedFrames"], 0u);
  for (const auto& entry : empty["errorCounts"]) EXPECT_EQ(entry["count"], 0u);

  struct Case {
    std::vector<double> lags;
    double p50, p95, p99;
  } cases[] = {{{16.5}, 16.5, 16.5, 16.5}, {{}, 50, 95, 99}};
  // Gives 100, 99, down to 1. The percentiles are samples, not averages of neighbours: p50 is the
  // 50th smallest, 50, where interpolation could give 50.5. Without sorting, the 50th entry would
  // be 51.
  for (double v = 100; v >= 1; --v) cases[1].lags.push_back(v);  // unsorted on purpose
  for (const auto& c : cases) {
    {
      // The inner scope releases the guard before `metrics` locks the same record.
      auto core = f.state->lock_main();
      core->telemetry.lag_samples.assign(c.lags.begin(), c.lags.end());
      // The count is a field apart from the samples themselves, so both have to be set to describe
      // one session.
      core->telemetry.lag_count = c.lags.size();
    }
    auto lag = metrics(f)["acceptToAppPresentLagMs"];
    EXPECT_EQ(lag["p50Ms"], c.p50) << c.lags.size();
    EXPECT_EQ(lag["p95Ms"], c.p95) << c.lags.size();
    EXPECT_EQ(lag["p99Ms"], c.p99) << c.lags.size();
    EXPECT_EQ(lag["retainedSamples"], c.lags.size());
  }
}

TEST(CanvasOutputMetrics, TheSequenceLagNeverGoesBelowZero) {
  CommandFixture f;
  {
    auto core = f.state->lock_main();
    // The presented sequence is ahead of the accepted one: 120 - 125 in unsigned arithmetic would
    // wrap to a huge number, and the answer has to be 0.
    core->telemetry.last_accepted_sequence = 120;
    core->telemetry.last_presented_sequence = 125;
  }
  EXPECT_EQ(metrics(f)["sequenceLag"], 0u);
  // Each of these statements takes its own guard and drops it at the semicolon, so the call below
  // finds the lock free. With nothing presented the lag is 120 - 100 = 20.
  f.state->lock_main()->telemetry.last_presented_sequence.reset();
  f.state->lock_main()->telemetry.base_sequence = 100;
  EXPECT_EQ(metrics(f)["sequenceLag"], 20u) << "measured from the base sequence";
}

TEST(CanvasOutputMetrics, AResetAnswersTheOldSessionFailsAPendingFlushAndTellsTheOutputWindow) {
  CommandFixture f;
  // Opening the activation starts session 1, which is why the reset below moves from 1 to 2.
  testing::open_activation(*f.state, std::make_shared<testing::ImmediatePresenter>());
  std::future<ReplyResult> flushed;
  {
    auto core = f.state->lock_main();
    core->native_presentation_sequence = 9;
    record_native_accept(core->telemetry, 9, 0);
    PendingFlush pending{1, 1, {}, {}};
    // The future must be taken before the next statement moves the pending flush, and its reply
    // with it, into the record.
    flushed = pending.reply.get_future();
    *f.state->lock_flush() = std::move(pending);
  }
  auto reset = metrics(f, R"({"reset":true})");
  EXPECT_EQ(reset["session"], 1u);
  EXPECT_EQ(reset["nextSession"], 2u);
  EXPECT_EQ(reset["acceptedFrames"], 1u) << "the figures are the old session's";
  // A wait of zero seconds proves that the reset itself settled the flush, and it keeps `get`
  // below from blocking if it did not.
  ASSERT_EQ(flushed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(flushed.get().error(),
            "Canvas Output presentation session changed before telemetry drained");
  EXPECT_EQ(f.framework->events(),
            (std::vector<Event>{
                {"quorvane:realtime-output-presentation-session", "2", "realtime-output"}}));

  // An explicit null counts as no reset: the session stays at 2 and no next one is named. The
  // accepted count is 0 because the earlier reset cleared it.
  auto next = metrics(f, R"({"reset":null})");
  EXPECT_EQ(next["session"], 2u);
  EXPECT_TRUE(next["nextSession"].is_null());
  EXPECT_EQ(next["acceptedFrames"], 0u);

  // An inactive output resets without telling anyone.
  CommandFixture off;
  // This record was never opened, so its session goes from 0 to 1.
  EXPECT_EQ(metrics(off, R"({"reset":true})")["nextSession"], 1u);
  EXPECT_TRUE(off.framework->events().empty());
}

TEST(CanvasOutputMetrics, AnUndeliveredSessionEventIsLoggedAndTheAnswerStands) {
  auto messages = testing::capture_logs();
  CommandFixture f;
  testing::open_activation(*f.state, std::make_shared<testing::ImmediatePresenter>());
  f.framework->refused_label = "realtime-output";
  EXPECT_EQ(metrics(f, R"({"reset":true})")["nextSession"], 2u);
  // The new session stands in the record even though the output window was never told of it.
  EXPECT_EQ(f.state->lock_main()->telemetry.presentation_session, 2u);
  EXPECT_EQ(messages->count(logging::Level::debug,
                            "could not publish realtime output presentation telemetry session"),
            1u);
  logging::install_pipeline(std::make_shared<logging::Pipeline>());
}

TEST(CanvasOutputReports, BatchesAreCheckedWholeBeforeAnythingIsRecorded) {
  CommandFixture f;
  testing::open_activation(*f.state, nullptr);
  {
    auto core = f.state->lock_main();
    // Sequences 1 to 40 are accepted first, so that the reports below refer to frames the session
    // knows.
    for (uint64_t s = 1; s <= 40; ++s) record_native_accept(core->telemetry, s, 0);
  }
  EXPECT_EQ(f.text("get_realtime_output_presentation_session", "{}", "realtime-output"), "1");
  std::vector<std::pair<uint64_t, double>> twenty;
  for (uint64_t s = 1; s <= 20; ++s) twenty.emplace_back(s, 100.0 + s);
  // 20 samples and 13 errors are 33, one over the limit.
  EXPECT_EQ(f.text("report_realtime_output_app_presentations", presented(1, twenty, 13),
                   "realtime-output"),
            "error: realtime output presentation batch has 33 samples; maximum is 32");
  // The first sample is valid and only the second has a negative time. The count of 0 below shows
  // that the good one was not recorded before the bad one was found.
  EXPECT_EQ(f.text("report_realtime_output_app_presentations", presented(1, {{1, 5}, {2, -1}}),
                   "realtime-output"),
            "error: realtime output presentation timestamp must be finite and nonnegative");
  EXPECT_EQ(f.state->lock_main()->telemetry.presented_frames, 0u);

  // 20 and 12 make exactly 32, which is still allowed. The answer is the number of the current
  // session.
  EXPECT_EQ(f.text("report_realtime_output_app_presentations", presented(1, twenty, 12),
                   "realtime-output"),
            "1");
  EXPECT_EQ(f.state->lock_main()->telemetry.presented_frames, 20u);
  EXPECT_EQ(f.state->lock_main()->telemetry.error_counts[0], 12u);

  // A reset moves the page on to session 2; a late report for session 1 changes nothing.
  (void)metrics(f, R"({"reset":true})");
  // The answer 2 tells the page which session is current. The 12 errors went with the reset, so 0
  // below means that these 3 were not added.
  EXPECT_EQ(f.text("report_realtime_output_app_presentations", presented(1, {{41, 1}}, 3),
                   "realtime-output"),
            "2");
  EXPECT_EQ(f.state->lock_main()->telemetry.error_counts[0], 0u);
  EXPECT_EQ(f.text("report_realtime_output_app_presentations",
                   R"({"batch":{"session":2,"session":2}})", "realtime-output"),
            "error: invalid args `batch` for command `report_realtime_output_app_presentations`: "
            "duplicate field `session`");
}

TEST(CanvasOutputFrameTake, TheIdentityIsCheckedAndOnlyNewerFramesAreSent) {
  CommandFixture f;
  testing::open_activation(*f.state, nullptr);
  auto take = [&](std::string args) {
    return f.call("take_realtime_output_frame", std::move(args), "realtime-output");
  };
  // One byte over the limit; the 128-byte text further down passes the check and merely matches no
  // document.
  EXPECT_EQ(take(take_args(kGeneration, std::string(129, 'd'), kNonce, 0)).error(),
            "invalid Canvas Output document generation");
  EXPECT_EQ(take(take_args(kGeneration, kDocument, 0, 0)).error(),
            "invalid Canvas Output transport nonce");
  auto frame = [](uint64_t sequence) {
    return RealtimeOutputLatestFrame{RgbaBytes{std::vector<uint8_t>(4, 0x5A)}, sequence, 1, 1, 0};
  };
  auto body = [](const shell::CommandResult& r) {
    EXPECT_TRUE(r) << r.error();
    EXPECT_EQ(r->kind, shell::Answer::Kind::bytes);
    // A failed call gives one byte instead of none, so that it cannot pass for an empty answer in
    // the checks below.
    return r && r->bytes ? *r->bytes : std::vector<uint8_t>{1};
  };
  f.state->lock_main()->latest_frame = frame(6);
  EXPECT_TRUE(body(take(take_args(kGeneration + 1, kDocument, kNonce, 0))).empty())
      << "a stale activation gets no frame";
  EXPECT_TRUE(f.state->lock_main()->latest_frame) << "and takes none";
  EXPECT_TRUE(body(take(take_args(kGeneration, kDocument, kNonce, 6))).empty())
      << "not newer than the page's";
  EXPECT_TRUE(body(take(take_args(kGeneration, std::string(128, 'd'), kNonce, 0))).empty())
      << "128 bytes is a valid document generation, of another document";
  f.state->lock_main()->latest_frame = frame(7);
  // Shared transport is asked for, but this test binds none, so the frame comes inline: 18 header
  // bytes and the 4 bytes of one pixel.
  auto sent = body(take(take_args(kGeneration, kDocument, kNonce, 6, true)));
  ASSERT_EQ(sent.size(), 18u + 4u);
  EXPECT_EQ(sent[9], 7) << "the sequence in the 64-bit field";
  EXPECT_EQ(sent[17], kInlineFrameKind);
}

// Writes into slot `slot`, or has no free buffer.
class SlotTransport final : public SharedFrameTransport {
public:
  // Notes the sequence even when no slot is free, so `written` counts attempts rather than
  // successes.
  std::optional<uint8_t> write(const RealtimeOutputLatestFrame& frame) override {
    written.push_back(frame.sequence);
    return slot;
  }
  std::expected<void, std::string> reset() override { return {}; }
  std::optional<uint8_t> slot;
  std::vector<uint64_t> written;
};

TEST(CanvasOutputFrameTake, ABoundSharedTransportAnswersTheHeaderAndItsSlot) {
  RealtimeOutputState state;
  testing::open_activation(state, nullptr);
  // Passed to the take explicitly, so the test decides what is bound and can rebind it between
  // calls.
  SharedFrameTransportSlot bound;
  auto transport = std::make_shared<SlotTransport>();
  *bound.lock().value() = SharedFrameTransportBinding{kGeneration, kDocument, kNonce, transport};
  const FrameIdentity identity{kGeneration, kDocument, kNonce};
  auto take = [&](bool shared) {
    auto answer = take_realtime_output_frame(state, "realtime-output", identity, 0, shared, bound);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : std::vector<uint8_t>{};
  };
  // The eight bytes of the sequence all differ, so a wrong byte order or a cut-off field would
  // show. The pixels take 3 * 2 * 4 = 24 bytes.
  state.lock_main()->latest_frame = {RgbaBytes{std::vector<uint8_t>(3 * 2 * 4, 1)},
                                     0x0102030405060708ull, 3, 2, 1};
  transport->slot = std::nullopt;
  EXPECT_EQ(take(true).size(), 18u + 24u) << "no free buffer: inline";
  EXPECT_FALSE(state.lock_main()->retained_shared_frame) << "nothing is held back";
  // The inline answer used up the frame, so the same one is put back for the next take.
  state.lock_main()->latest_frame = {RgbaBytes{std::vector<uint8_t>(3 * 2 * 4, 1)},
                                     0x0102030405060708ull, 3, 2, 1};

  transport->slot = 5;
  // The pixels are not in the answer. It holds 4 + 4 + 1 bytes of size and colour space, 8 of
  // sequence, one for the kind and one for the slot: 19 in all.
  const std::vector<uint8_t> expected = {3, 0, 0, 0, 2, 0, 0, 0, 1,  // width, height, colour space
                                         8, 7, 6, 5, 4, 3, 2, 1,     // sequence
                                         kSharedSlotFrameKind, 5};
  EXPECT_EQ(take(true), expected);
  EXPECT_EQ(expected.size(), kSharedSlotAnswerBytes);
  // One attempt found no free buffer and one went into slot 5.
  EXPECT_EQ(transport->written.size(), 2u);

  state.lock_main()->latest_frame = {RgbaBytes{std::vector<uint8_t>(3 * 2 * 4, 1)}, 9, 3, 2, 1};
  EXPECT_EQ(take(false).size(), 18u + 24u) << "the page asked for the inline answer";
  *bound.lock().value() = SharedFrameTransportBinding{kGeneration, kDocument, kNonce + 1, transport};
  state.lock_main()->latest_frame = {RgbaBytes{std::vector<uint8_t>(3 * 2 * 4, 1)}, 10, 3, 2, 1};
  EXPECT_EQ(take(true).size(), 18u + 24u) << "bound to another nonce: inline";
  // Still two: the transport is not even tried when the page wants the inline form or when the
  // nonce differs from the bound one.
  EXPECT_EQ(transport->written.size(), 2u);
}

TEST(CanvasOutputResolve, TheEditorSettlesOnlyPendingCandidates) {
  CommandFixture f;
  // An unknown candidate is answered with false and is not an error.
  EXPECT_EQ(f.text("resolve_realtime_output_frame", R"({"candidate":"none","accepted":true})",
                   "main"),
            "false");
  // The output window may not use this command, yet the answer names the missing argument:
  // arguments are read before the window is checked.
  EXPECT_EQ(f.text("resolve_realtime_output_frame", R"({"accepted":true})", "realtime-output"),
            "error: invalid args `candidate` for command `resolve_realtime_output_frame`: command "
            "resolve_realtime_output_frame missing required key candidate");
}

}  // namespace
}  // namespace quorvane::realtime_output
