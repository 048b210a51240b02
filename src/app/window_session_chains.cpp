#include "app/window_session_chains.h"

#include <utility>

#include "app/canvas_output_window.h"
#include "commands/playback_pump_commands.h"
#include "commands/timeline_audio/playback_commands.h"
#include "realtime_output/lifecycle_acks.h"
#include "realtime_output/page_load.h"
#include "shell/control_input_commands.h"
#include "video/live_video/live_video_state.h"

namespace quorvane::app {

namespace {

// The slot of quorvane::video::live_video::LiveVideoState.
constexpr std::size_t kLiveVideoStateSlot = 11;
static_assert(shell::kManagedStateTypes[kLiveVideoStateSlot] == "state::live_video::LiveVideoState");

}  // namespace

void install_window_session_chains(shell::StartupConfig& config, WindowSessionServices services) {
  namespace rto = realtime_output;
  // A new main document ends the playback pump's run.
  commands::install_playback_pump_page_load(config);
  // Live video: the one state of the sessions (never destroyed: capture threads may still
  // read it at exit); a new main document and the main window's destruction end every
  // session.
  config.states[kLiveVideoStateSlot] = [](shell::Builder& b) {
    b.manage(std::shared_ptr<video::live_video::LiveVideoState>(
        &video::live_video::managed_live_video_state(), [](auto*) {}));
  };
  config.page_load.stop_live_video = [](shell::App&) {
    video::live_video::managed_live_video_state().clear();
  };
  // Timeline audio: a new main document and the main window's destruction retire every
  // playback-source lease.
  config.page_load.reset_timeline_audio = [](shell::App&) {
    commands::timeline_audio::release_all_timeline_audio_leases();
  };
  config.window_event = [next = std::move(config.window_event)](
                            shell::App& app, shell::Window& window, const shell::WindowEvent& event) {
    if (next) next(app, window, event);
    if (window.label() == "main" && event.kind == shell::WindowEventKind::destroyed) {
      video::live_video::managed_live_video_state().clear();
      commands::timeline_audio::release_all_timeline_audio_leases();
    }
  };
  // The Canvas Output record, its window's page loads, its window events, its share of the
  // exit (native presentation ends for good, the output switches off and every presenter
  // shuts down before the exit goes on) and the discard of a cleaned-up live run's frames.
  rto::install_realtime_output_state(config, services.realtime_output);
  rto::install_realtime_output_page_load(
      config, services.realtime_output,
      std::make_shared<HostCanvasOutputWindow>(std::move(services.windows)));
  rto::install_canvas_output_shutdown(
      config, *shell::shell_lifecycle().canvas_output, services.realtime_output,
      {.windows = std::move(services.canvas_output_windows),
       .end_native_presentation = std::move(services.end_native_presentation)});
}

}  // namespace quorvane::app
