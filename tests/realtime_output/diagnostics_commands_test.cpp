/*
 * Checks the diagnostics side of the Canvas Output commands: which window may read or set the
 * mode, how frame figures come out of presentation stamps, and when a shared transport is reset.
 * Tests of commands go through a CommandFixture, whose dispatcher answers JSON text or an error
 * text; the others call the functions directly on a record, core or slot of their own. Time is a
 * number the test supplies, so figures are exact, except in the test of the wall clock. State
 * carries over inside a test, so later expectations rest on the mode, telemetry or binding that
 * earlier calls left.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "realtime_output/command_fixture.h"
#include "realtime_output/diagnostics_commands.h"
#include "realtime_output/frame_take.h"
#include "realtime_output/stand_ins.h"
#include "shell/liveness.h"
#include "state/webview_health.h"

namespace quorvane::realtime_output {
namespace {

using testing::CommandFixture;
using testing::kDocument;
using testing::kGeneration;
using testing::kNonce;
using Event = testing::RecordingFramework::Event;

// Has the type of Event::name, so the braced Event lists below can take it directly.
const std::string kModeEvent(kOutputDiagnosticsModeEvent);

TEST(OutputDiagnosticsMode, BothWindowsReadItAndOnlyTheEditorSetsItForEveryPage) {
  CommandFixture f;
  EXPECT_EQ(f.text("get_output_diagnostics_mode", "{}", "main"), R"("off")");
  EXPECT_EQ(f.text("get_output_diagnostics_mode", "{}", "realtime-output"), R"("off")");
  // Labels are matched by exact case: "Main" is refused although "main" is not.
  auto other = f.call("get_output_diagnostics_mode", "{}", "Main");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Output diagnostics are available only to the editor and output window");
  EXPECT_EQ(other.error().size(), 69u);

  EXPECT_EQ(f.text("set_output_diagnostics_mode", R"({"mode":"fps"})", "main"), "null");
  // The vectors are compared in order, so this also fixes that the editor is told before the
  // output window.
  EXPECT_EQ(f.framework->events(), (std::vector<Event>{{kModeEvent, R"("fps")", "main"},
                                                       {kModeEvent, R"("fps")", "realtime-output"}}));
  EXPECT_EQ(f.text("get_output_diagnostics_mode", "{}", "realtime-output"), R"("fps")");

  // Refused windows and bad modes store and tell nothing; the argument is taken first.
  EXPECT_EQ(f.text("set_output_diagnostics_mode", R"({"mode":"detailed"})", "realtime-output"),
            "error: window realtime-output is not allowed to use this canvas output command");
  auto unknown = f.call("set_output_diagnostics_mode", R"({"mode":"loud"})", "main");
  ASSERT_FALSE(unknown);
  // Only the fixed prefix and the mention of one accepted mode are checked, which leaves the rest
  // of the parser's wording free to change.
  EXPECT_TRUE(unknown.error().starts_with(
      "invalid args `mode` for command `set_output_diagnostics_mode`: "))
      << unknown.error();
  EXPECT_NE(unknown.error().find("detailed"), std::string::npos) << unknown.error();
  // This call is wrong twice, in its window and in its missing key. The answer names the key,
  // which shows that arguments are parsed before the window is checked.
  EXPECT_EQ(f.text("set_output_diagnostics_mode", "{}", "realtime-output"),
            "error: invalid args `mode` for command `set_output_diagnostics_mode`: command "
            "set_output_diagnostics_mode missing required key mode");
  EXPECT_EQ(f.text("get_output_diagnostics_mode", "{}", "main"), R"("fps")");
  EXPECT_EQ(f.framework->events().size(), 2u);
}

// The mode is stored before the pages are told, and the first failed emission ends the telling. A
// caller that gets an error must therefore not assume that the old mode is still in force.
TEST(OutputDiagnosticsMode, AFailedEmissionAnswersItsTextAndKeepsTheStoredMode) {
  CommandFixture f;
  f.framework->refused_label = "main";
  EXPECT_EQ(f.text("set_output_diagnostics_mode", R"({"mode":"detailed"})", "main"),
            "error: no web view main");
  EXPECT_TRUE(f.framework->events().empty()) << "the output window is not told either";
  EXPECT_EQ(f.text("get_output_diagnostics_mode", "{}", "main"), R"("detailed")");

  // Now the second emission fails: "main" has already heard "off" by then, and that event is not
  // taken back.
  f.framework->refused_label = "realtime-output";
  EXPECT_EQ(f.text("set_output_diagnostics_mode", R"({"mode":"off"})", "main"),
            "error: no web view realtime-output");
  EXPECT_EQ(f.framework->events(), (std::vector<Event>{{kModeEvent, R"("off")", "main"}}));
  EXPECT_EQ(f.text("get_output_diagnostics_mode", "{}", "main"), R"("off")");
}

TEST(OutputDiagnostics, FrameRateRulesOverTheLastTwoSeconds) {
  constexpr uint64_t now = 1'000'000;
  // Stamps 1500, 1000 and 500 ms old lie 500 ms apart, giving 1000 / 500 = 2.0 frames per second.
  // With stamps 2500, 1500 and 500 ms old the first is ignored, leaving one gap of 1000 ms and a
  // rate of 1.0. An age of exactly 2000 ms is still inside the window.
  struct Case {
    const char* what;
    std::deque<uint64_t> stamps;
    uint64_t dropped;
    std::optional<double> fps, interval;
    bool skipped_known;
  } cases[] = {
      {"three stamps 500 ms apart", {now - 1500, now - 1000, now - 500}, 0, 2.0, 500.0, true},
      {"one recent stamp", {now - 100}, 0, std::nullopt, std::nullopt, true},
      {"the newest a second old", {now - 1500, now - 1000}, 0, 0.0, std::nullopt, true},
      {"nothing presented yet", {}, 0, 0.0, std::nullopt, true},
      {"dropped samples", {now - 1500, now - 1000, now - 500}, 1, std::nullopt, std::nullopt,
       false},
      {"older than two seconds leave the window",
       {now - 2500, now - 1500, now - 500}, 0, 1.0, 1000.0, true},
      {"two seconds old still counts", {now - 2000, now - 500}, 0, 1000.0 / 1500.0, 1500.0, true},
      {"a stamp ahead of the clock is 0 ms old", {now + 50}, 0, std::nullopt, std::nullopt, true},
      {"equal stamps have no interval", {now - 300, now - 300}, 0, std::nullopt, std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    RealtimeOutputCore core;
    core.telemetry.recent_stamps = c.stamps;
    core.telemetry.client_dropped_samples = c.dropped;
    // The same count in every case, so an empty result can only come from the dropped samples.
    core.telemetry.skipped_sequences = 4;
    OutputDiagnostics d = output_diagnostics_at(core, now);
    // The doubles are compared exactly, so a reordered calculation that rounds differently from
    // 1000.0 / 1500.0 would fail here.
    EXPECT_EQ(d.fps, c.fps) << c.what;
    EXPECT_EQ(d.frame_interval_ms, c.interval) << c.what;
    EXPECT_EQ(d.skipped_frames, c.skipped_known ? std::optional<uint64_t>(4) : std::nullopt)
        << c.what;
  }
}

TEST(OutputDiagnostics, TheOutputWindowReadsTheFiguresAtTheClocksNow) {
  CommandFixture f;
  f.now->store(50'000);
  {
    // The guard ends with this block, so the lock is free again when the command reads the record.
    auto core = f.state->lock_main();
    auto& t = core->telemetry;
    t.recent_stamps = {48'500, 49'000, 49'500};
    t.skipped_sequences = 3;
    t.last_accepted_size = std::make_pair(640u, 360u);
    // The command reports one total over all the counters: 1 + 2 + 4 = 7.
    t.error_counts = {1, 0, 0, 2, 0, 0, 4};
  }
  EXPECT_EQ(f.text("get_output_diagnostics", "{}", "realtime-output"),
            R"({"fps":2.0,"frameIntervalMs":500.0,"size":[640,360],"skippedFrames":3,"presentationErrors":7})");
  // Dropped samples blank only the figures derived from the stamps and the skipped count; the size
  // and the error total stay known.
  f.state->lock_main()->telemetry.client_dropped_samples = 2;
  EXPECT_EQ(f.text("get_output_diagnostics", "{}", "realtime-output"),
            R"({"fps":null,"frameIntervalMs":null,"size":[640,360],"skippedFrames":null,"presentationErrors":7})");
  f.now->store(49'600);
  // Cleared telemetry reads as a known zero, except for the interval and the size, which have no
  // value to give.
  f.state->lock_main()->telemetry = {};
  EXPECT_EQ(f.text("get_output_diagnostics", "{}", "realtime-output"),
            R"({"fps":0.0,"frameIntervalMs":null,"size":null,"skippedFrames":0,"presentationErrors":0})");
  EXPECT_EQ(f.text("get_output_diagnostics", "{}", "main"),
            "error: window main is not allowed to use this canvas output command");
}

TEST(OutputDiagnostics, TheWallClockIsWholeMillisecondsSinceTheEpoch) {
  // Both bounds are truncated to milliseconds as well, so a reading within the same millisecond
  // equals them and has to pass.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const uint64_t read = system_clock_ms();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_GE(read, static_cast<uint64_t>(before));
  EXPECT_LE(read, static_cast<uint64_t>(after));
}

TEST(RealtimeOutputEnabled, TheEditorHearsWhetherTheActivationIsOn) {
  CommandFixture f;
  EXPECT_EQ(f.text("get_realtime_output_enabled", "{}", "main"), "false");
  // No presenter is given, so the answer depends on the activation alone.
  testing::open_activation(*f.state, nullptr);
  EXPECT_EQ(f.text("get_realtime_output_enabled", "{}", "main"), "true");
  EXPECT_EQ(f.text("get_realtime_output_enabled", "{}", "realtime-output"),
            "error: window realtime-output is not allowed to use this canvas output command");
}

// A shared transport stand-in: counts resets and answers `refusal` when set.
class ResettableTransport final : public SharedFrameTransport {
public:
  std::optional<uint8_t> write(const RealtimeOutputLatestFrame&) override { return std::nullopt; }
  std::expected<void, std::string> reset() override {
    // Counted before the refusal is looked at, so a refused attempt counts too.
    ++resets;
    if (refusal) return std::unexpected(*refusal);
    return {};
  }
  int resets = 0;
  std::optional<std::string> refusal;
};

TEST(CanvasOutputTransportReset, OnlyTheTransportBoundToThePagesExactIdentityIsReset) {
  RealtimeOutputState state;
  testing::open_activation(state, nullptr);
  SharedFrameTransportSlot slot;
  const FrameIdentity identity{kGeneration, kDocument, kNonce};
  // The window defaults to the permitted one, so that most calls below vary only the identity.
  auto disable = [&](const FrameIdentity& id, std::string_view window = "realtime-output") {
    return disable_windows_realtime_output_transport(state, window, id, slot);
  };
  EXPECT_EQ(disable(identity, "main").error(),
            "window main is not allowed to disable Canvas Output transport");
  // Comparing the whole result with false demands a successful answer of false; an error would not
  // compare equal.
  EXPECT_EQ(disable(identity), false) << "nothing is bound on this platform";

  auto transport = std::make_shared<ResettableTransport>();
  *slot.lock().value() = SharedFrameTransportBinding{kGeneration, kDocument, kNonce, transport};
  // Each of these three identities differs from the binding in a single field, so dropping any one
  // comparison would cause a wrong reset.
  EXPECT_EQ(disable({kGeneration, kDocument, kNonce + 1}), false) << "another nonce";
  EXPECT_EQ(disable({kGeneration, "doc-2", kNonce}), false) << "another document";
  EXPECT_EQ(disable({kGeneration + 1, kDocument, kNonce}), false) << "another activation";
  EXPECT_EQ(transport->resets, 0);
  EXPECT_EQ(disable(identity), true);
  EXPECT_EQ(transport->resets, 1);
  EXPECT_FALSE(*slot.lock().value()) << "the reset transport is no longer bound";
  EXPECT_EQ(disable(identity), false) << "so it is not reset twice";
  EXPECT_EQ(transport->resets, 1);

  *slot.lock().value() = SharedFrameTransportBinding{kGeneration, kDocument, kNonce, transport};
  // The transport's own text ends up behind a fixed prefix in the command's error.
  transport->refusal = "web view gone";
  EXPECT_EQ(disable(identity).error(),
            "with_webview(reset exact realtime output transport): web view gone");
  EXPECT_TRUE(*slot.lock().value()) << "a reset the web view did not take keeps the binding";

  try {
    // The guard is kept in a named variable so that it is still held when the exception unwinds;
    // that is what poisons the slot. The binding kept by the refused reset is still in there, yet
    // the answer is false and not an error.
    auto binding = slot.lock().value();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(disable(identity), false) << "a poisoned binding answers false";
}

// The poisoned record serves as a probe: any call that reaches it answers the poison error. The
// nonces 0 and 9007199254740992 (2 to the power 53) answer false, so they are turned away before
// the lock, while nonce 1 gets through to it.
TEST(CanvasOutputTransportReset, NoncesOutOfRangeAnswerFalseWithoutTheRecord) {
  CommandFixture f;
  testing::poison_main(*f.state);
  for (uint64_t nonce : {uint64_t{0}, uint64_t{9007199254740992}}) {
    EXPECT_EQ(f.text("disable_windows_realtime_output_transport",
                     R"({"activationGeneration":3,"documentGeneration":"doc-1","transportNonce":)" +
                         std::to_string(nonce) + "}",
                     "realtime-output"),
              "false")
        << nonce;
  }
  EXPECT_EQ(f.text("disable_windows_realtime_output_transport",
                   R"({"activationGeneration":3,"documentGeneration":"doc-1","transportNonce":1})",
                   "realtime-output"),
            "error: RealtimeOutputState poisoned");
}

TEST(WebviewLiveness, ALateAcknowledgementNeverLowersTheNonceAndStillEnablesProbes) {
  state::WebviewHealth health;
  shell::ack_webview_alive(health, 7);
  // Switched off by hand, so that only the late acknowledgement can turn it on again. Nonce 5
  // after 7 leaves 7 in place but still sets the flag.
  health.enabled.store(false);
  shell::ack_webview_alive(health, 5);
  EXPECT_EQ(health.acknowledged_nonce.load(), 7u);
  EXPECT_TRUE(health.enabled.load());
}

}  // namespace
}  // namespace quorvane::realtime_output
