// The live render pump's prepare, status and stop commands through the dispatcher.
#include "commands/live_render_pump_commands.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <future>
#include <thread>

namespace quorvane::commands {
namespace {

// The object is left open on purpose: users append further members, each with a leading comma, and
// then close it. On its own it names neither a native session nor a shared-frame document.
constexpr const char* kRequest =
    R"({"project":{"id":"p","name":"n","duration":10,"frameRate":30,"frameStep":1,"tracks":[],)"
    R"("createdAt":"","updatedAt":""},"effects":[],"scale":0.5,"startTimeSeconds":0,)"
    R"("targetFps":30)";

// The services hold a pointer to images, which is declared first and so is destroyed after them.
// Each test registers the commands itself and can add the image state commands next to them.
struct PumpCommands : ::testing::Test {
  image::ImageStateManager images;
  LiveRenderPumpCommandServices services;
  shell::Dispatcher dispatcher;

  PumpCommands() {
    services.state = std::make_shared<shell::LiveRenderPumpRuntimeState>();
    services.prepare.images = &images;
    // Only the document generation "doc" counts as a match, which gives the tests a way to get a
    // run prepared without a shared-frame ring.
    services.prepare.shared_frame_document_matches = [](std::string_view d) { return d == "doc"; };
    (void)images.set_blank_canvas(64, 48, image::ColorSpace::Srgb, std::nullopt);
  }
  // Registering the pump commands also ties their runs to clear_image_state for the whole process.
  // Removing that tie keeps later tests from reaching this fixture's state.
  ~PumpCommands() override { set_source_change_live_runs(nullptr); }

  // Waits for the answer before it returns, because the resolver writes to a promise on this stack
  // frame.
  std::string call(const std::string& name, const std::string& args,
                   std::string window = "main") {
    std::promise<shell::CommandResult> done;
    auto answered = done.get_future();
    shell::Invoke invoke{name, std::move(window), args,
                         shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(invoke));
    auto result = answered.get();
    if (!result) return "error: " + result.error();
    return result->json;
  }
  // The tail is either empty or starts with a comma. Of the two closing braces, the first ends the
  // request and the second the arguments.
  std::string prepare(const std::string& tail) {
    return call("prepare_live_render_pump", std::string(R"({"request":)") + kRequest + tail + "}}");
  }
};

TEST_F(PumpCommands, PrepareStatusAndStop) {
  register_live_render_pump_commands(dispatcher, services);
  // Nothing prepared yet.
  EXPECT_EQ(call("get_live_render_pump_status", "{}"), "null");
  EXPECT_EQ(call("stop_live_render_pump", "{}"), "null");

  // No ring in the host: without a session the answer is transportNotReady; no presenter is
  // installed, so any session is transportUnavailable.
  EXPECT_EQ(prepare(""), R"({"prepared":false,"reason":"transportNotReady"})");
  EXPECT_EQ(prepare(R"(,"nativePresentSession":5,"nativePresentEpoch":0,"nativePresentHandoffNonce":9)"),
            R"({"prepared":false,"reason":"transportUnavailable"})");
  // The two refused calls took no run id, so the first successful one still gets run 1.
  EXPECT_EQ(prepare(R"(,"windowsSharedFrameDocumentGeneration":"doc")"),
            R"({"prepared":true,"runId":1,"transport":"windowsSharedBuffer"})");
  // The run is never armed, so its counters stay at zero and the same text fits both the prepared
  // and the stopped status.
  const std::string counters =
      R"("counters":{"renderedFrames":0,"presentedFrames":0,"droppedPresentations":0,)"
      R"("skippedDeadlines":0,"staleOutputs":0,"gpuResidentFrames":0,"cpuMaterializedFrames":0,)"
      R"("tailReadbacks":0,"seedUploads":0,"editorNativeGpuSubmissions":0,)"
      R"("editorNativeByteSubmissions":0,"editorSharedBufferWrites":0,"outputReadbacks":0,)"
      R"("temporalPreviousCaptures":0,"temporalHistoryRingCopies":0,"temporalHistoryRingCopyBytes":0})";
  EXPECT_EQ(call("get_live_render_pump_status", "{}"),
            R"({"runId":1,"presentationContract":"acknowledgedFrameSlots","phase":"prepared",)" +
                counters + "}");

  // A stop for another run is a no-op.
  EXPECT_EQ(call("stop_live_render_pump", R"({"runId":7})"), "null");
  // A stopped run adds its reason and a terminal frame, which is null here because nothing was
  // rendered.
  const std::string stopped =
      R"({"runId":1,"presentationContract":"acknowledgedFrameSlots","phase":"stopped",)"
      R"("stopReason":"requested",)" +
      counters + R"(,"terminalFrame":null})";
  EXPECT_EQ(call("stop_live_render_pump", R"({"runId":1})"), stopped);
  // A second stop answers the same while the run is registered; status still shows it.
  EXPECT_EQ(call("stop_live_render_pump", R"({"runId":null})"), stopped);
  EXPECT_NE(call("get_live_render_pump_status", "{}").find(R"("phase":"stopped")"),
            std::string::npos);
  // Once finalised and pruned, null.
  ASSERT_TRUE(shell::finalize_stale_live_pump_run(*services.state, 1));
  EXPECT_EQ(call("stop_live_render_pump", "{}"), "null");
}

TEST_F(PumpCommands, RefusedCallsAndUnreadableRequests) {
  register_live_render_pump_commands(dispatcher, services);
  const std::string main_only =
      "error: Live render pump commands require the main window, got realtime-output";
  EXPECT_EQ(call("stop_live_render_pump", "{}", "realtime-output"), main_only);
  EXPECT_EQ(call("get_live_render_pump_status", "{}", "realtime-output"), main_only);
  // The request itself is readable, so the refusal can come only from the window.
  EXPECT_EQ(call("prepare_live_render_pump",
                 std::string(R"({"request":)") + kRequest + "}}", "realtime-output"),
            main_only);
  // The shared request text already has a scale of 0.5. Naming the field again must be refused,
  // not settled by taking one of the two values.
  const std::string repeated = prepare(R"(,"scale":1)");
  EXPECT_EQ(repeated.rfind("error: invalid args `request` for command `prepare_live_render_pump`: ", 0),
            0u)
      << repeated;
  EXPECT_NE(repeated.find("duplicate field `scale`"), std::string::npos) << repeated;
  // A negative id is an error in the arguments, unlike an unknown id such as 7, which makes the
  // stop a no-op.
  EXPECT_EQ(call("stop_live_render_pump", R"({"runId":-1})").rfind("error: invalid args `runId`", 0),
            0u);
}

}  // namespace
}  // namespace quorvane::commands

namespace quorvane::commands {
namespace {

// While this is bound to a run, that run cannot be finalised, and its text is what
// clear_image_state must pass on unchanged.
struct FailedDrain : shell::CanvasOutputDrain {
  std::optional<std::string> outcome() override { return "native Canvas Output drain failed: x"; }
};

// Clearing has to supersede the run, wait for its latch, finalise it and only then drop the image.
// The worker checks the order from inside by looking at the image just before it sets the latch.
TEST_F(PumpCommands, ClearingTheImageEndsEveryRunFirst) {
  register_live_render_pump_commands(dispatcher, services);
  register_image_state_commands(dispatcher, images);
  ASSERT_EQ(prepare(R"(,"windowsSharedFrameDocumentGeneration":"doc")"),
            R"({"prepared":true,"runId":1,"transport":"windowsSharedBuffer"})");
  // Arm stand-in: the run is running with a worker that leaves once told to stop.
  auto run = services.state->registry.lock_ignoring_poison()->current_run->run;
  // The run leaves the prepared place but stays in the run table, where superseding still finds
  // it.
  services.state->registry.lock_ignoring_poison()->current_run.reset();
  // The clear waits for this latch, so it has to be in place before the run is superseded.
  auto latch = std::make_shared<shell::PresentationLatch>();
  *run->completion_latch.lock_ignoring_poison() = latch;
  {
    std::lock_guard lock(run->status().mutex);
    run->status().status.phase = shell::LivePumpPhase::running;
  }
  // The worker starts before the command is sent, because call() blocks until the clear is
  // answered, and that answer needs the latch this thread sets.
  std::thread worker([this, run, latch] {
    pollfd p{run->stop_event.fd(), POLLIN, 0};
    // Without a time limit, poll returns once the stop event is readable or the wait is
    // interrupted by a signal; the interrupted case is tried again.
    while (::poll(&p, 1, -1) < 0) {
    }
    EXPECT_TRUE(images.dimensions().has_value()) << "the image went before the run ended";
    latch->set();
  });
  EXPECT_EQ(call("clear_image_state", "{}"), "null");
  worker.join();
  EXPECT_FALSE(images.dimensions().has_value());
  EXPECT_EQ(shell::read_live_pump_run_status(*run).stopReason,
            shell::LivePumpStopReason::superseded);
  // Being superseded is not enough: the run must also have left the run table and be listed as
  // finalised.
  auto registry = services.state->registry.lock_ignoring_poison();
  EXPECT_TRUE(registry->runs.empty());
  EXPECT_EQ(registry->finalized_run_ids.back(), 1u);
}

// A run that fails to finalise turns the whole clear into an error, and the image has to stay.
TEST_F(PumpCommands, ARunThatCannotBeFinalisedKeepsTheImage) {
  register_live_render_pump_commands(dispatcher, services);
  register_image_state_commands(dispatcher, images);
  ASSERT_EQ(prepare(R"(,"windowsSharedFrameDocumentGeneration":"doc")"),
            R"({"prepared":true,"runId":1,"transport":"windowsSharedBuffer"})");
  auto run = services.state->registry.lock_ignoring_poison()->runs.at(1);
  *run->canvas_output_binding.lock_ignoring_poison() = std::make_shared<FailedDrain>();
  EXPECT_EQ(call("clear_image_state", "{}"), "error: native Canvas Output drain failed: x");
  EXPECT_TRUE(images.dimensions().has_value());

  // Gone from the run table before the finalisation: the id is named.
  (void)prepare(R"(,"windowsSharedFrameDocumentGeneration":"doc")");  // run 2
  // Calls the step behind the command directly, so that the run table can be changed between
  // superseding and finalising.
  auto drain = supersede_live_runs_for_source_change(services.state, {});
  services.state->registry.lock_ignoring_poison()->runs.erase(2);
  ASSERT_TRUE(drain.finalize);
  auto failed = drain.finalize();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "native Canvas Output drain failed: x");  // run 1 still fails first
  *run->canvas_output_binding.lock_ignoring_poison() = nullptr;
  // The same finalize can be tried again. With the failing binding gone it gets past run 1 and
  // stops at run 2, which has no entry left and so is named in the error.
  failed = drain.finalize();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "could not finalize source-change Live run 2");
}

}  // namespace
}  // namespace quorvane::commands

namespace quorvane::commands {
namespace {

// The hosts' own services: no shared-frame ring and no native presenter is installed.
TEST(ProductPumpServices, NoRingAndNoPresenterInTheHosts) {
  image::ImageStateManager images;
  (void)images.set_blank_canvas(64, 48, image::ColorSpace::Srgb, std::nullopt);
  LiveRenderPumpCommandServices services = product_live_render_pump_services(images);
  ASSERT_NE(services.state, nullptr);
  // Closing the shared text here and reading it into a struct lets the test set fields by name and
  // call the prepare step without a dispatcher.
  auto request = quorvane::json::from_text<live::PrepareLiveRenderPumpRequest>(std::string(kRequest) + "}");
  ASSERT_TRUE(request.has_value()) << request.error();
  // The value that the fixture's own check accepts finds no ring here, so the answer is that the
  // transport is not ready.
  request->windowsSharedFrameDocumentGeneration = "doc";
  auto not_ready = live::prepare_live_render_pump(*services.state, services.prepare, *request, "main");
  ASSERT_TRUE(not_ready.has_value()) << not_ready.error();
  EXPECT_EQ(live::write_prepare_response(*not_ready),
            R"({"prepared":false,"reason":"transportNotReady"})");
  // The session is added while the document is still set, and the reason changes to
  // transportUnavailable. So the native session decides when a request names both.
  request->nativePresentSession = 5;
  request->nativePresentEpoch = 0;
  request->nativePresentHandoffNonce = 9;
  auto unavailable =
      live::prepare_live_render_pump(*services.state, services.prepare, *request, "main");
  ASSERT_TRUE(unavailable.has_value()) << unavailable.error();
  EXPECT_EQ(live::write_prepare_response(*unavailable),
            R"({"prepared":false,"reason":"transportUnavailable"})");
}

}  // namespace
}  // namespace quorvane::commands
