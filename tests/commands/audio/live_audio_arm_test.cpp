// Arming a live render run on the running live-audio session: the session's token binds it,
// and the armed run then reads the session's own stop request, capture failure and latest
// frame.
#include <poll.h>

#include "commands/live_render_pump_arm_command.h"
#include "live/live_audio_program.h"
#include "live/live_prepare.h"
#include "live_audio_fixture.h"

namespace quorvane::commands::audio::testing {
namespace {

struct LiveAudioArm : LiveAudioCommands {
  std::shared_ptr<shell::LiveRenderPumpRuntimeState> pump =
      std::make_shared<shell::LiveRenderPumpRuntimeState>();
  live::LiveArmServices services;

  void SetUp() override {
    LiveAudioCommands::SetUp();
    auto worker = std::make_shared<live::LiveWorkerServices>();
    // The loop starts and ends once its run is stopped.
    worker->loop = [](const live::LiveWorkerPackage& p)
        -> std::expected<void, live::LivePumpFailure> {
      p.startup->signal({live::LivePumpStartupOutcome::Kind::started, {}});
      pollfd stop{p.run->stop_event.fd(), POLLIN, 0};
      while (shell::live_pump_run_is_current(p.run->slot)) (void)::poll(&stop, 1, -1);
      return {};
    };
    services.worker = worker;
    services.live_audio = live_audio_arm_source(state);
  }
  void TearDown() override {
    (void)shell::supersede_and_collect_live_runs(*pump);
    EXPECT_TRUE(shell::wait_for_live_pump_threads(std::chrono::seconds(20)));
    LiveAudioCommands::TearDown();
  }

  // A native run with one live-audio binding, registered as the current prepared run.
  std::shared_ptr<live::PreparedLivePumpRun> prepare() {
    auto prepared = std::make_shared<live::PreparedLivePumpRun>();
    prepared->request.targetFps = 30;
    prepared->request.project.duration = 4;
    prepared->request.liveAudioProgram =
        live::NativeLiveAudioProgram{{live::NativeLiveAudioBinding{}}};
    auto registered = shell::register_live_pump_run(
        *pump, shell::NativePresentTransport{5, 0, 9}, {}, prepared);
    EXPECT_TRUE(registered);
    run_id = registered ? registered->run_id : 0;
    return prepared;
  }
  std::expected<bool, std::string> arm(const std::string& token) {
    return live::arm_live_render_pump(*pump, services, {run_id, {}, token}, "main");
  }
  static const live::LiveAudioCaptureSession& armed(const live::PreparedLivePumpRun& run) {
    return *static_cast<const live::LiveAudioCaptureSession*>(run.live_audio_session.get());
  }

  std::uint64_t run_id = 0;
};

TEST_F(LiveAudioArm, TheSessionTokenArmsARunThatFollowsTheSession) {
  ASSERT_EQ(start("T1"), "null");
  const auto not_armed = std::unexpected(std::string(live::kLiveAudioIdentityNotArmed));
  for (const char* other : {"T2", "", "T1 "}) {
    SCOPED_TRACE(other);
    auto refused = prepare();
    EXPECT_EQ(arm(other), not_armed);
    EXPECT_FALSE(refused->live_audio_session);
  }

  auto prepared = prepare();
  ASSERT_EQ(arm("T1"), true);
  ASSERT_TRUE(prepared->live_audio_session);
  const auto& session = armed(*prepared);
  EXPECT_TRUE(session.capturing());
  // The latest frame is the session's own slot: none, then what the capture published.
  ASSERT_TRUE(session.latest_frame);
  auto none = session.latest_frame();
  EXPECT_TRUE(none && !*none);
  records::LiveAudioFrame frame;
  frame.analysisTimeSecs = 1.25;
  frame.tMs = 7;
  **shared()->latest_frame.lock() = frame;
  auto read = session.latest_frame();
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->analysisTimeSecs, 1.25);

  // A stop of live audio reads as stopped; the next arm finds no session.
  EXPECT_EQ(answer("stop_live_audio", R"({"sessionToken":"T1"})"), "null");
  EXPECT_TRUE(session.is_stopped());
  EXPECT_FALSE(session.capturing());
  prepare();
  EXPECT_EQ(arm("T1"), not_armed);
}

TEST_F(LiveAudioArm, ACaptureFailureOrARestartEndsTheArmedSession) {
  ASSERT_EQ(start("T1"), "null");
  auto first = prepare();
  ASSERT_EQ(arm("T1"), true);
  // A restart under a new token stops the session the run follows.
  ASSERT_EQ(start("T2"), "null");
  EXPECT_TRUE(armed(*first).is_stopped());
  EXPECT_FALSE(armed(*first).has_failed());

  auto second = prepare();
  ASSERT_EQ(arm("T2"), true);
  capture::report_capture_failure(*shared(), "audio input stream error: gone");
  EXPECT_TRUE(armed(*second).has_failed());
  EXPECT_FALSE(armed(*second).capturing());
  // Once failed, the same session no longer arms.
  prepare();
  EXPECT_EQ(arm("T2"), std::unexpected(std::string(live::kLiveAudioCaptureInactive)));
}

}  // namespace
}  // namespace quorvane::commands::audio::testing
