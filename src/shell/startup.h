#pragma once
// The editor's start-up, in its fixed order:
//
//   1. crash reporting: `init_crash_reporting` (consent record, crash-report client), then the
//      crash handler; a process started with `--crash-reporter-server NAME` runs the companion
//      there instead and ends;
//   2. logging (`init_logging`) and the record "logging initialised";
//   3. the builder: the eight plugins, the 31 managed state objects in table order, the
//      window-event, page-load and main-webview decision hooks, the setup hook, the invoke
//      handler;
//   4. the compiled-in configuration, built on a thread of its own with an 8 MiB stack;
//   5. the host builds the application (windows, setup hook), after the web-view runtime
//      folder rule;
//   6. the host runs the event loop with the run-event handler.
//
// Services that other areas provide are slots in `StartupConfig`; an empty slot is skipped
// (the managed state slots of areas not yet in the build) or takes the default named below.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.h"
#include "shell/framework.h"

namespace quorvane::shell {

// Raised by one each time the main web view starts loading a document.
inline std::atomic<std::uint64_t> MAIN_DOCUMENT_GENERATION{0};

inline constexpr std::size_t kConfigThreadStackBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kConfigThreadName = "quorvane-config";

// The plugins in registration order.
inline constexpr std::array<std::string_view, 8> kPluginNames{
    "crash-report", "os", "opener", "dialog", "store", "updater", "process", "deep-link"};

// The managed state objects in registration order (type paths as the program names them).
inline constexpr std::array<std::string_view, 31> kManagedStateTypes{
    "app_exit::AppExitGuard",
    "state::image_state::ImageStateManager",
    "state::effect_cache::EffectCache",
    "state::project_manager::ProjectManager",
    "state::last_render::LastRenderState",
    "state::last_stack::LastStackState",
    "state::temporal_frame::TemporalFrameStore",
    "state::preview_warm::PreviewWarmState",
    "state::animation_export::AnimationExportState",
    "state::asset_store::AssetStore",
    "state::video_source::VideoSourceStore",
    "state::live_video::LiveVideoState",
    "state::audio_analysis::AudioAnalysisStore",
    "audio::timeline_playback::TimelineAudioPreparationState",
    "state::live_audio::LiveAudioState",
    "realtime_output::RealtimeOutputState",
    "realtime_output::LivePerformanceClockState",
    "live_render_pump_runtime::LiveRenderPumpRuntimeState",
    "menu::EffectsMenuState",
    "commands::ai_credits::AiCreditSession",
    "commands::auth::AuthCredentialGate",
    "quorvane::smart_mask::SmartMaskRuntime",
    "quorvane::smart_mask::SmartMaskSamRuntime",
    "quorvane::smart_mask::SmartMaskCancellations",
    "state::ffmpeg_pool::FfmpegPool",
    "webview_health::WebviewHealth",
    "automation_control::AutomationControlState",
    "control_input::service::ControlInputState",
    "commands::product_analytics::ProductAnalyticsState",
    "auth_deeplink::AuthDeeplinkState",
    "document_open::DocumentOpenState",
};
inline constexpr std::size_t kAppExitGuardSlot = 0;
inline constexpr std::size_t kWebviewHealthSlot = 25;

// What the page-load hook calls in other areas; empty slots are skipped.
struct PageLoadServices {
  std::function<void(App&)> stop_live_video;       // LiveVideoState stop-all
  std::function<void(App&)> stop_control_input;    // ControlInputState stop
  std::function<void(App&)> reset_timeline_audio;  // TimelineAudioPreparationState reset
  std::function<void(App&, Webview&, PageLoadEvent)> realtime_output_page_load;
  std::function<void(App&)> stop_playback_pump;  // raises the playback run counter
  std::function<void(App&)> start_process_cleanup;
};

// The page-load hook: a started document in "main" stops live video, control input and the
// timeline-audio preparation; every event goes to the Canvas Output handling; then a started
// document in "main" raises MAIN_DOCUMENT_GENERATION, stops the playback pump's run and starts
// the process clean-up.
PageLoadHook make_page_load_hook(PageLoadServices services);

struct StartupConfig {
  // The command line without the program path.
  std::vector<std::string> args;

  // Step 1. The guards stay alive until the process ends.
  std::function<std::shared_ptr<void>()> init_crash_reporting;
  std::function<std::shared_ptr<void>(const std::shared_ptr<void>& client)> install_crash_handler;
  // Serves the crash-report companion for a connection name; its result is the exit code.
  std::function<int(const std::string& connection_name)> crash_companion;

  // Step 2. Empty: logging::init_logging.
  std::function<std::optional<std::filesystem::path>()> init_logging;

  // Step 3. Plugin instances by name (table order is fixed); an empty factory registers the
  // plugin with no instance. The crash-report bridge gets the crash-report client.
  std::array<std::function<std::shared_ptr<void>(const std::shared_ptr<void>& crash_client)>, 8>
      plugins;
  // Registration of each managed state object, in kManagedStateTypes order. The shell's own
  // two slots are filled by default_startup_config.
  std::array<std::function<void(Builder&)>, 31> states;
  WindowEventHook window_event;
  PageLoadServices page_load;
  WebviewDecisionHook webview_decision;
  SetupHook setup;
  InvokeHandler invoke;

  // Step 4. Empty: shell::build_app_context. An exception thrown here is the configuration
  // panic: one line on standard error and exit code 101.
  std::function<AppContext()> build_app_context;

  // Steps 5 and 6.
  std::shared_ptr<Host> host;
  RunEventHandler run_event;
  // The running executable (for the web-view runtime folder rule); empty: /proc/self/exe.
  std::function<std::optional<std::filesystem::path>()> executable_path;
};

// A configuration with the shell's own pieces filled in.
StartupConfig default_startup_config(std::vector<std::string> args);

// The connection name after "--crash-reporter-server" anywhere on the command line.
std::optional<std::string> crash_companion_connection(const std::vector<std::string>& args);

// The web-view runtime folder rule: with a fixed runtime and a folder path, sets
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER to the executable's folder joined with that path;
// otherwise, or without an executable folder, sets nothing.
void apply_webview_runtime_rule(const AppContext& ctx,
                                const std::optional<std::filesystem::path>& executable);

// Runs `build` on a new thread named "quorvane-config" with an 8 MiB stack and waits for it.
// A thread that cannot be started is a fatal error; an exception inside `build` writes one
// line to standard error and ends the process with exit code 101.
AppContext build_app_context_on_large_stack(const std::function<AppContext()>& build);

// Steps 1 to 6; the host's exit code when its event loop ends.
int run_editor(StartupConfig config);
// Steps 1 to 6, then ends the process with the event loop's exit code.
[[noreturn]] void run(StartupConfig config);

}  // namespace quorvane::shell
