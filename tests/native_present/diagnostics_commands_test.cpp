// The diagnostics commands through the dispatcher: capture and reset, the diagnostics answer
// without a session, the member writers, and the Canvas Output fullscreen.
#include <gtest/gtest.h>


#include "command_call.h"
#include "native_present/diagnostics_commands.h"
#include "native_present/sampling.h"
#include "surface_stand_in.h"

namespace quorvane::native_present {
namespace {

// Sends the diagnostics and fullscreen commands to a dispatcher by name and JSON text, then
// compares the answers with the presentation they act on. The fixture owns that one presentation,
// so a sample recorded straight into its diagnostics shows up in the next answer. Two tests
// install session 5 by hand and record the samples themselves, while the worker test installs a
// presenter through the slot and polls until the worker thread has caught up. The order matters: a
// sample has to carry the session and epoch that the record is keyed to.
class DiagnosticsCommands : public ::testing::Test {
protected:
  void SetUp() override {
    register_native_present_diagnostics_commands(dispatcher, presentation, slot, fullscreen);
  }
  // Begins the session under the lifecycle mutex, which the inner block releases before the
  // mailbox is rebound. The rebind keys the diagnostics record to this session, so samples
  // recorded afterwards can match it.
  void install_session(std::uint64_t session) {
    {
      std::lock_guard lifecycle(presentation.identity.lifecycle_mutex);
      begin_identity_session(presentation.identity, session);
    }
    ASSERT_TRUE(rebind_native_present_mailbox(presentation, session));
  }
  // Read anew on each call, because a test may advance the epoch halfway through.
  std::uint64_t epoch() { return snapshot_identity(presentation.identity).epoch; }
  nlohmann::json diagnostics() {
    auto text = call(dispatcher, "get_native_present_diagnostics", "{}");
    // An EXPECT, since gtest's ASSERT macros need a function returning void. After a failed call
    // the fallback text parses to a JSON null instead of throwing here.
    EXPECT_TRUE(text.has_value()) << text.error();
    return nlohmann::json::parse(text.value_or("null"));
  }
  void presented_frames(int n) {
    for (int i = 0; i < n; ++i) {
      // Session 5 is fixed, so a test calls this only after install_session(5). The instant is
      // needed: a presented sample without one is not counted.
      record_present_sample(presentation.diagnostics, 5, epoch(), BenchmarkOutcomeKind::presented,
                            DiagnosticsClock::now(), std::nullopt);
    }
  }

  // Members are destroyed in reverse order, so the dispatcher goes before the slot, and the slot
  // before the presentation it was built on. Keep the presentation first.
  NativePresentation presentation;
  NativeEditorPresenterSlot slot{presentation};
  CanvasOutputFullscreen fullscreen;
  shell::Dispatcher dispatcher{shell::DispatcherOptions{2}};
};

TEST_F(DiagnosticsCommands, WithoutASessionNothingIsActive) {
  auto text = call(dispatcher, "get_native_present_diagnostics", "{}");
  ASSERT_TRUE(text.has_value()) << text.error();
  // The ordered type keeps the members as they were written. The plain json type used by
  // diagnostics() sorts its keys and could not show the order.
  const auto j = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"nativePresentActive", "activeSession", "performance",
                                            "lastCompleted", "hostWindow", "layerBusy", "layer"}));
  EXPECT_EQ(j["nativePresentActive"], false);
  EXPECT_TRUE(j["activeSession"].is_null());
  EXPECT_TRUE(j["hostWindow"].is_null());
  EXPECT_TRUE(j["lastCompleted"].is_null());
  EXPECT_EQ(j["layerBusy"], false);
  EXPECT_TRUE(j["layer"].is_null());
  // These two members are left out altogether without a session, unlike the ones above, which stay
  // in the answer as null.
  EXPECT_FALSE(j.contains("completionBoundary"));
  EXPECT_FALSE(j.contains("compositionBackend"));
}

// Follows one count through the commands: 3 samples, two more enables that leave it at 3, 1 sample
// to reach 4, a disable that keeps 4, and a reset that brings it to 0.
TEST_F(DiagnosticsCommands, CaptureWithoutResetKeepsTheCountsAndResetRestartsThem) {
  install_session(5);
  ASSERT_TRUE(call(dispatcher, "configure_native_present_diagnostics", R"({"enabled":true,"reset":true})"));
  presented_frames(3);
  auto j = diagnostics();
  EXPECT_EQ(j["activeSession"], 5u);
  EXPECT_EQ(j["performance"]["captureEnabled"], true);
  EXPECT_EQ(j["performance"]["session"], 5u);
  EXPECT_EQ(j["performance"]["epoch"], epoch());
  EXPECT_EQ(j["performance"]["presented"], 3u);

  // Twice without reset in the same epoch: the counts of the first capture stay.
  for (int i = 0; i < 2; ++i) {
    // A successful configure call has nothing to report, so its answer is the JSON text for null.
    ASSERT_EQ(call(dispatcher, "configure_native_present_diagnostics", R"({"enabled":true,"reset":false})"),
              "null");
  }
  presented_frames(1);
  EXPECT_EQ(diagnostics()["performance"]["presented"], 4u);

  // Off without reset only stops capture: the counts stay readable.
  ASSERT_TRUE(call(dispatcher, "configure_native_present_diagnostics", R"({"enabled":false,"reset":false})"));
  j = diagnostics();
  EXPECT_EQ(j["performance"]["captureEnabled"], false);
  EXPECT_EQ(j["performance"]["presented"], 4u);

  // With reset everything restarts at 0, and a stored proof is gone.
  const std::uint64_t generation = presentation.diagnostics.raise_drain_proof_generation();
  // The store succeeds because no reset or rebind has come since the generation was raised. The
  // members not named here keep their defaults.
  ASSERT_TRUE(presentation.diagnostics.store_drain_proof(generation, NativeDrainProof{.session = 5}));
  EXPECT_EQ(diagnostics()["lastCompleted"]["drained"], true);
  ASSERT_TRUE(call(dispatcher, "configure_native_present_diagnostics", R"({"enabled":true,"reset":true})"));
  j = diagnostics();
  EXPECT_EQ(j["performance"]["presented"], 0u);
  EXPECT_EQ(j["performance"]["outcomes"], 0u);
  EXPECT_TRUE(j["performance"]["lastOutcome"].is_null());
  EXPECT_TRUE(j["performance"]["lastPresentedAgeMs"].is_null());
  EXPECT_TRUE(j["lastCompleted"].is_null());
  // The same generation was accepted before the reset and is refused after it, so a drain that
  // began before a reset cannot bring its old proof back.
  EXPECT_FALSE(presentation.diagnostics.store_drain_proof(generation, NativeDrainProof{.session = 5}));
}

TEST_F(DiagnosticsCommands, EnablingUnderANewEpochReKeysTheRecord) {
  install_session(5);
  ASSERT_TRUE(call(dispatcher, "configure_native_present_diagnostics", R"({"enabled":true,"reset":true})"));
  presented_frames(2);
  ASSERT_TRUE(call(dispatcher, "configure_native_present_diagnostics", R"({"enabled":false,"reset":false})"));
  {
    // Capture off: the epoch advance leaves the key alone.
    std::unique_lock write(presentation.identity.lock);
    // Changed directly under the write lock. The record keeps its old epoch until the next
    // enabling command, which has to notice the difference and re-key.
    presentation.identity.epoch += 1;
  }
  ASSERT_TRUE(call(dispatcher, "configure_native_present_diagnostics", R"({"enabled":true,"reset":false})"));
  const auto performance = diagnostics()["performance"];
  EXPECT_EQ(performance["epoch"], epoch());
  EXPECT_EQ(performance["presented"], 2u);  // editor-path counters go on
  EXPECT_EQ(performance["playbackOutcomes"], 0u);
  // The window belongs to one epoch and restarts at 0 with the new key, while the running total
  // above keeps its 2.
  EXPECT_EQ(presentation.diagnostics.snapshot().value().record.window.outcomes, 0u);
}

TEST_F(DiagnosticsCommands, ArgumentErrors) {
  const auto missing = call(dispatcher, "configure_native_present_diagnostics", R"({"enabled":true})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("`reset`"), std::string::npos) << missing.error();
  // A JSON number does not pass for a boolean, and the error names the argument at fault.
  const auto mistyped =
      call(dispatcher, "configure_native_present_diagnostics", R"({"enabled":1,"reset":false})");
  ASSERT_FALSE(mistyped.has_value());
  EXPECT_NE(mistyped.error().find("`enabled`"), std::string::npos) << mistyped.error();
  // The call comes from the window that the command accepts, so the window check is not what makes
  // it fail.
  EXPECT_FALSE(call(dispatcher, "set_realtime_output_fullscreen", "{}", "realtime-output").has_value());
}

TEST_F(DiagnosticsCommands, FullscreenBelongsToTheCanvasOutputWindow) {
  struct Case {
    const char* window;
    std::string expected;
  };
  // No control is set yet, but the answer is about the window, so that check comes before the host
  // is asked. The second name holds a quote and a backslash to show that both are escaped in the
  // message.
  const Case refused[] = {
      {"main", "window \"main\" is not allowed to use this canvas output command"},
      {"a\"b\\c", "window \"a\\\"b\\\\c\" is not allowed to use this canvas output command"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(call(dispatcher, "set_realtime_output_fullscreen", R"({"fullscreen":true})", c.window).error(),
              c.expected);
  }
  // A host without windows to change.
  EXPECT_EQ(call(dispatcher, "set_realtime_output_fullscreen", R"({"fullscreen":true})", "realtime-output")
                .error(),
            "failed to set canvas output fullscreen: not a GTK host");

  // The state read back is the answer, also when the window system kept the old state.
  std::vector<std::pair<std::string, bool>> requests;
  // The two lambdas below hold these by reference, so changing one steers what the next call
  // meets.
  bool state = false;
  bool honoured = true;
  std::optional<std::string> read_error;
  fullscreen.set_control(
      {.set = [&](std::string_view label, bool on) -> std::expected<void, std::string> {
         requests.emplace_back(label, on);
         // With honoured off the request still reports success but the state stays put, like a
         // window system that ignores it.
         if (honoured) state = on;
         return {};
       },
       .read = [&](std::string_view) -> std::expected<bool, std::string> {
         if (read_error) return std::unexpected(*read_error);
         return state;
       }});
  EXPECT_EQ(call(dispatcher, "set_realtime_output_fullscreen", R"({"fullscreen":true})", "realtime-output"),
            "true");
  honoured = false;
  // Asked for false and answered true: the result comes from reading the state back, not from
  // echoing the argument.
  EXPECT_EQ(call(dispatcher, "set_realtime_output_fullscreen", R"({"fullscreen":false})", "realtime-output"),
            "true");
  EXPECT_EQ(requests, (std::vector<std::pair<std::string, bool>>{{"realtime-output", true},
                                                                  {"realtime-output", false}}));
  read_error = "no window realtime-output is open";
  // Setting succeeds here and only the read fails, which gives a different error prefix from the
  // failed set above.
  EXPECT_EQ(call(dispatcher, "set_realtime_output_fullscreen", R"({"fullscreen":true})", "realtime-output")
                .error(),
            "failed to read canvas output fullscreen state: no window realtime-output is open");
}

TEST_F(DiagnosticsCommands, TheWorkerCountsWhatItPresentsAndTheLayerShowsIt) {
  Surface surface;
  // Capture is switched on before there is a session. The install that follows keys the record to
  // its own session, as the checks on performance show.
  ASSERT_TRUE(call(dispatcher, "configure_native_present_diagnostics", R"({"enabled":true,"reset":true})"));
  auto installed = slot.install_native_presenter(&surface);
  ASSERT_TRUE(installed) << installed.error();
  const std::uint64_t session = installed->session;
  // The hand-off is admitted first, then its viewport is posted, then its frame. A frame whose
  // hand-off has no viewport is not presented.
  ASSERT_TRUE(admit_native_present_handoff(presentation.identity, session, 1));
  PendingViewport viewport{session, 1, {}};
  viewport.payload.surfaceWidth = viewport.payload.surfaceHeight = 32;
  viewport.payload.width = viewport.payload.height = 32;
  // With 32 pixels and a ratio of 2 the layer is 32 / 2 = 16 points wide, which is checked below.
  viewport.payload.devicePixelRatio = 2;
  viewport.payload.checkerA = viewport.payload.checkerB = viewport.payload.background = {0, 0, 0, 1};
  viewport.payload.checkerCell = 8;
  viewport.payload.gridSpacing = 8;
  ASSERT_TRUE(presentation.mailbox()->post_viewport(viewport));
  NativePresentFrame frame;
  frame.session = session;
  frame.handoff_nonce = 1;
  frame.width = frame.height = 2;
  // Four bytes for each of 2 x 2 pixels make 16.
  frame.source = std::vector<std::uint8_t>(16, 255);
  ASSERT_FALSE(enqueue_native_frame(presentation, std::move(frame)));

  nlohmann::json j;
  // The worker presents on its own thread, so the answer is polled. All the conditions must hold
  // in a single answer, because the checks below read that same j.
  EXPECT_TRUE(eventually([&] {
    j = diagnostics();
    return j["performance"]["outcomes"] == 1u && !j["layer"].is_null() &&
           !j["layer"]["retainedFrameWidth"].is_null();
  }));
  EXPECT_EQ(j["nativePresentActive"], true);
  EXPECT_EQ(j["activeSession"], session);
  EXPECT_FALSE(j.contains("completionBoundary"));
  EXPECT_EQ(j["performance"]["session"], session);
  EXPECT_EQ(j["performance"]["presented"], 1u);
  EXPECT_EQ(j["performance"]["lastOutcome"], "presented");
  EXPECT_EQ(j["performance"]["viewportUpdates"], 1u);
  EXPECT_EQ(j["layerBusy"], false);
  EXPECT_EQ(j["layer"]["hasViewport"], true);
  EXPECT_EQ(j["layer"]["contentsScale"], 2.0);
  EXPECT_EQ(j["layer"]["frameWidthPoints"], 16.0);
  EXPECT_EQ(j["layer"]["retainedFrameWidth"], 2u);
  EXPECT_EQ(j["layer"]["attachedToSuperlayer"], true);
  EXPECT_EQ(j["layer"]["hidden"], false);

  // A viewport of a newer hand-off retains no frame of the older one.
  ASSERT_TRUE(admit_native_present_handoff(presentation.identity, session, 2));
  // Only the nonce changes and no frame follows, so nothing can be retained for hand-off 2.
  viewport.handoff_nonce = 2;
  ASSERT_TRUE(presentation.mailbox()->post_viewport(viewport));
  auto presenter = slot.clone_active_native_presenter(session);
  ASSERT_NE(presenter, nullptr);
  // Waits until the worker has applied the new viewport. Without this the next answer could still
  // describe hand-off 1, whose viewport also sets hasViewport.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard state(presenter->present_state_mutex);
    const auto& applied = presenter->present_state.applied_viewport;
    return applied && applied->handoff_nonce == 2;
  }));
  EXPECT_TRUE(eventually([&] {
    j = diagnostics();
    return !j["layer"].is_null();
  }));
  EXPECT_EQ(j["layer"]["hasViewport"], true);
  EXPECT_TRUE(j["layer"]["retainedFrameWidth"].is_null());
  EXPECT_TRUE(j["layer"]["retainedFrameHeight"].is_null());
  // Gives up the test's own share of the presenter before the uninstall.
  presenter.reset();
  slot.uninstall_native_presenter();
  EXPECT_TRUE(diagnostics()["layer"].is_null());
}

// Calls the member writers directly, with no dispatcher or session, and compares the whole text so
// that order and number format count too.
TEST(NativePresentMembers, LayerHostWindowAndCurrentNative) {
  nlohmann::ordered_json object;
  write_host_window_member(object);
  write_layer_member(object, std::nullopt);
  write_current_native_member(object, std::nullopt);
  EXPECT_EQ(object.dump(), R"({"hostWindow":null,"layer":null,"currentNative":null})");

  NativeLayerState layer;
  // JSON has no infinity or NaN, so both values must come out as null.
  layer.frame_width_points = std::numeric_limits<double>::infinity();
  layer.contents_scale = std::numeric_limits<double>::quiet_NaN();
  layer.configured_width = 640;
  layer.retained_frame_width = 32;
  nlohmann::ordered_json with_layer;
  write_layer_member(with_layer, layer);
  // The string is JSON text and goes in as an object, not as a quoted string.
  write_current_native_member(with_layer, std::string(R"({"mode":"windowed"})"));
  // An unset retained height is null, while a configured height that was never set is 0.
  EXPECT_EQ(with_layer.dump(),
            R"({"layer":{"attachedToSuperlayer":false,"hidden":true,"opaque":true,"frameXPoints":0.0,)"
            R"("frameYPoints":0.0,"frameWidthPoints":null,"frameHeightPoints":0.0,"contentsScale":null,)"
            R"("drawableWidth":0.0,"drawableHeight":0.0,"configuredWidth":640,"configuredHeight":0,)"
            R"("layerRevealed":false,"hasViewport":false,"retainedFrameWidth":32,"retainedFrameHeight":null},)"
            R"("currentNative":{"mode":"windowed"}})");
}

}  // namespace
}  // namespace quorvane::native_present
