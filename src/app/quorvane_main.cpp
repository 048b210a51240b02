// The editor executable: the MCP server mode, or the editor (which also serves as the
// crash-report companion when started with --crash-reporter-server).
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/automation_window.h"
#include "app/canvas_output_activation_window.h"
#include "app/embedded_front_end.h"
#include "app/readback_wait.h"
#include "app/product_commands.h"
#include "app/window_session_chains.h"
#include "appconfig/app_config.h"
#include "appconfig/authority.h"
#include "commands/ai_credits/ai_client.h"
#include "commands/auth/deep_link_source.h"
#include "commands/animation/setup_services.h"
#include "commands/deep_links/deep_links.h"
#include "commands/gpu_failure_report.h"
#include "commands/legal_consent.h"
#include "commands/live_render_pump_arm_command.h"
#include "commands/project/project_commands.h"
#include "commands/render_commands.h"
#include "crash/client.h"
#include "crash/companion.h"
#include "crash/handler.h"
#include "host/gtk_app_host.h"
#include "host/gtk_window_controls.h"
#include "mcp/stdio_service.h"
#include "native_present/diagnostics_commands.h"
#include "native_present/session_commands.h"
#include "platform/process.h"
#include "commands/product_analytics/live_output_reading.h"
#include "realtime_output/clock.h"
#include "realtime_output/clock_commands.h"
#include "realtime_output/enable_commands.h"
#include "realtime_output/flush.h"
#include "realtime_output/lifecycle_acks.h"
#include "realtime_output/output_commands.h"
#include "shell/control_input_commands.h"
#include "shell/entry.h"
#include "shell/invoke_admission.h"
#include "shell/startup.h"
#include "smart_mask/smart_mask_runtime.h"
#include "state/project_manager.h"
#include "state/live_audio/live_audio_state.h"

namespace {

// The slot of state::project_manager::ProjectManager in the managed state table.
constexpr std::size_t kProjectManagerSlot = 3;
static_assert(quorvane::shell::kManagedStateTypes[kProjectManagerSlot] ==
              "state::project_manager::ProjectManager");
// The slot of quorvane::state::live_audio::LiveAudioState.
constexpr std::size_t kLiveAudioStateSlot = 14;
static_assert(quorvane::shell::kManagedStateTypes[kLiveAudioStateSlot] ==
              "state::live_audio::LiveAudioState");

// The slots of the three smart-mask states.
constexpr std::size_t kSmartMaskRuntimeSlot = 21;
static_assert(quorvane::shell::kManagedStateTypes[kSmartMaskRuntimeSlot] ==
              "quorvane::smart_mask::SmartMaskRuntime");
static_assert(quorvane::shell::kManagedStateTypes[kSmartMaskRuntimeSlot + 1] ==
              "quorvane::smart_mask::SmartMaskSamRuntime");
static_assert(quorvane::shell::kManagedStateTypes[kSmartMaskRuntimeSlot + 2] ==
              "quorvane::smart_mask::SmartMaskCancellations");

// The slots of the AI service session and the credential gate.
constexpr std::size_t kAiCreditSessionSlot = 19;
static_assert(quorvane::shell::kManagedStateTypes[kAiCreditSessionSlot] ==
              "commands::ai_credits::AiCreditSession");
static_assert(quorvane::shell::kManagedStateTypes[kAiCreditSessionSlot + 1] ==
              "commands::auth::AuthCredentialGate");

// The slots of the two queues of outside input: sign-in links and documents to open.
constexpr std::size_t kAuthDeeplinkSlot = 29;
static_assert(quorvane::shell::kManagedStateTypes[kAuthDeeplinkSlot] ==
              "auth_deeplink::AuthDeeplinkState");
constexpr std::size_t kDocumentOpenSlot = 30;
static_assert(quorvane::shell::kManagedStateTypes[kDocumentOpenSlot] ==
              "document_open::DocumentOpenState");

// QUORVANE_GPU_READBACK_WAIT_SECONDS (whole seconds) replaces the GPU readback wait limit; the
// window tests on a software GPU driver set it (app/readback_wait.h).
void apply_readback_wait_setting() {
  const char* wait = std::getenv("QUORVANE_GPU_READBACK_WAIT_SECONDS");
  if (wait == nullptr || *wait == '\0') return;
  const auto seconds = quorvane::app::readback_wait_seconds(wait);
  if (!seconds) {
    std::fprintf(stderr,
                 "quorvane: QUORVANE_GPU_READBACK_WAIT_SECONDS=%s is not a whole number of "
                 "seconds; the readback wait keeps its default\n",
                 wait);
    return;
  }
  quorvane::commands::set_render_readback_wait_limit(*seconds);
}

// The run modes, with crash reporting wired into the editor's start-up. Services of areas
// not yet in this build answer that they are missing.
quorvane::shell::RunModeHandlers run_mode_handlers(const std::vector<std::string>& args) {
  quorvane::shell::RunModeHandlers h;
  h.mcp = [](const std::string& connection_file) -> std::expected<void, std::string> {
    return quorvane::mcp::serve_mcp_stdio(
        connection_file, {.version = std::string(quorvane::appconfig::kVersion)});
  };
  h.crash_companion = [](const std::string& name) {
    return quorvane::crash::run_crash_reporter_server(
        name, {.consent = quorvane::commands::read_legal_consent(), .release_health = false});
  };
  h.editor = [&args, companion = h.crash_companion]() -> int {
    // A link of the product's scheme goes to the editor already running, if any.
    if (auto handed = quorvane::commands::auth::hand_off_product_links(args)) return *handed;
    namespace crash = quorvane::crash;
    quorvane::shell::StartupConfig config = quorvane::shell::default_startup_config(args);
    // The companion is no run of the editor: it opens no release-health session of its own.
    const bool is_companion = quorvane::shell::crash_companion_connection(args).has_value();
    // The companion renders nothing.
    if (!is_companion) apply_readback_wait_setting();
    config.init_crash_reporting = [is_companion] {
      return std::make_shared<crash::CrashGuard>(crash::init_crash_reporting(
          {.consent = quorvane::commands::read_legal_consent(), .release_health = !is_companion}));
    };
    config.install_crash_handler = [](const std::shared_ptr<void>& guard) {
      auto* g = static_cast<crash::CrashGuard*>(guard.get());
      return std::make_shared<crash::HandlerGuard>(
          crash::install_crash_handler(g != nullptr ? g->client() : nullptr));
    };
    config.crash_companion = companion;
    // The exit handshake, liveness and control input: state objects and hooks.
    quorvane::shell::install_shell_lifecycle(config, quorvane::shell::shell_lifecycle());
    // Live audio: the one session of the process (never destroyed: a capture thread left to
    // end by itself may still hold its shared block at exit).
    config.states[kLiveAudioStateSlot] = [](quorvane::shell::Builder& b) {
      b.manage(quorvane::state::live_audio::managed_live_audio_state());
    };
    // Smart masks: the loaded models, the kept embedding and the cancellation registry.
    config.states[kSmartMaskRuntimeSlot] = [](quorvane::shell::Builder& b) {
      b.manage(quorvane::smart_mask::managed_smart_mask_runtime());
    };
    config.states[kSmartMaskRuntimeSlot + 1] = [](quorvane::shell::Builder& b) {
      b.manage(quorvane::smart_mask::managed_smart_mask_sam_runtime());
    };
    config.states[kSmartMaskRuntimeSlot + 2] = [](quorvane::shell::Builder& b) {
      b.manage(quorvane::smart_mask::managed_smart_mask_cancellations());
    };
    // The metered AI service's cached session and the credential gate it shares with the
    // account commands (process-wide, never destroyed).
    config.states[kAiCreditSessionSlot] = [](quorvane::shell::Builder& b) {
      b.manage(std::shared_ptr<quorvane::commands::ai_credits::AiCreditSession>(
          &quorvane::commands::ai_credits::managed_ai_credit_session(), [](auto*) {}));
    };
    config.states[kAiCreditSessionSlot + 1] = [](quorvane::shell::Builder& b) {
      b.manage(std::shared_ptr<quorvane::commands::auth::AuthCredentialGate>(
          &quorvane::commands::auth::managed_auth_credential_gate(), [](auto*) {}));
    };
    config.states[kAuthDeeplinkSlot] = [](quorvane::shell::Builder& b) {
      b.manage(quorvane::commands::deep_links::managed_auth_deeplink_state());
    };
    config.states[kDocumentOpenSlot] = [](quorvane::shell::Builder& b) {
      b.manage(quorvane::commands::deep_links::managed_document_open_state());
    };
    config.states[kProjectManagerSlot] = [](quorvane::shell::Builder& b) {
      b.manage(quorvane::state::managed_project_manager());
    };
    // Files extracted from projects: the leftovers of ended runs go at start-up (once logging
    // is up), this run's own at a clean exit.
    config.setup = [next = config.setup, args](quorvane::shell::App& app)
        -> std::expected<void, std::string> {
      quorvane::commands::project::remove_extraction_leftovers();
      // GPU probe and warm-up, the FFmpeg encoder probe, with crash-report tags.
      auto services = quorvane::commands::animation::product_setup_services(args);
      services.configure_crash_scope = [](const auto& change) {
        quorvane::crash::configure_scope(change);
      };
      quorvane::shell::run_setup_hook(services);
      if (next) return next(app);
      return {};
    };
    config.run_event = [next = config.run_event](quorvane::shell::App& app,
                                                 quorvane::shell::RunEvent& event) {
      if (next) next(app, event);
      if (event.kind == quorvane::shell::RunEventKind::exit) {
        quorvane::app::stop_product_workers();
        // No live render pump worker may still render while the process tears down.
        (void)quorvane::commands::drain_live_render_pump_for_exit();
        quorvane::commands::project::remove_extracted_files_at_exit();
      }
    };

    // The command channel: every page's call goes through the one dispatcher, on its invoke
    // thread; the window host serves the embedded front end. They live until the process ends.
    static quorvane::shell::Dispatcher dispatcher;
    quorvane::app::register_product_commands(dispatcher);
    // The Canvas Output page's two acknowledgements answer from the Canvas Output record.
    quorvane::realtime_output::install_realtime_output_acknowledgements(
        dispatcher.inline_services(), quorvane::realtime_output::managed_realtime_output_state());
    // The live performance clock pulses on the dispatcher's runtime and reaches "main" through
    // the pages' events; its slot follows the Canvas Output state's. Its three commands serve
    // the editor window.
    const auto live_clock = quorvane::realtime_output::install_live_performance_clock(
        config, {dispatcher.runtime().get_executor(), quorvane::shell::shell_lifecycle().framework});
    quorvane::realtime_output::register_live_performance_clock_commands(dispatcher, live_clock);
    // Usage analytics measures live output from the clock, the live render pump and the
    // Canvas Output.
    quorvane::commands::product_analytics::set_product_live_output_sources(
        {live_clock, quorvane::shell::shell_lifecycle().live_render_pump,
         quorvane::realtime_output::managed_realtime_output_state()});
    static quorvane::shell::InvokeRouter router(dispatcher);
    config.invoke = [](quorvane::shell::App&, quorvane::shell::Invoke& invoke) {
      router.submit(std::move(invoke));
    };
    static const quorvane::app::EmbeddedFrontEnd front_end;
    // Framework commands of the pages are checked by the command authority and answered by
    // the window host's own plugins.
    static const quorvane::appconfig::CommandAuthority authority =
        quorvane::appconfig::build_command_authority();
    auto host = std::make_shared<quorvane::host::GtkAppHost>(front_end, &authority);
    // The native canvas presents on the window surfaces of this host.
    quorvane::native_present::native_present_sessions().set_window_surfaces(
        [weak = std::weak_ptr<quorvane::host::GtkAppHost>(host)](std::string_view label)
            -> std::expected<quorvane::output_presenter::PresentSurface*, std::string> {
          auto windows = weak.lock();
          if (!windows || windows->windows() == nullptr) return std::unexpected(std::string("no window host"));
          return windows->windows()->native_present_surface(label);
        });
    // The Canvas Output window enters and leaves fullscreen through the GTK window itself.
    {
      using quorvane::host::GtkAppHost;
      using quorvane::host::GtkWindowControls;
      std::weak_ptr<GtkAppHost> weak = host;
      quorvane::native_present::canvas_output_fullscreen().set_control(
          {.set = [weak](std::string_view label, bool on) -> std::expected<void, std::string> {
             auto windows = weak.lock();
             if (!windows || windows->windows() == nullptr) return std::unexpected(std::string("no window host"));
             return GtkWindowControls(*windows->windows())
                 .apply(label, {quorvane::host::WindowAction::set_fullscreen, on});
           },
           .read = [weak](std::string_view label) -> std::expected<bool, std::string> {
             auto windows = weak.lock();
             if (!windows || windows->windows() == nullptr) return std::unexpected(std::string("no window host"));
             auto facts = GtkWindowControls(*windows->windows()).facts(label);
             if (!facts) return std::unexpected(std::move(facts.error()));
             return facts->fullscreen;
           }});
    }
    // Automation's native window commands on the product window.
    quorvane::app::register_product_automation_window_commands(
        dispatcher, [weak = std::weak_ptr<quorvane::host::GtkAppHost>(host)]()
                        -> quorvane::host::GtkWindowHost* {
          auto windows = weak.lock();
          return windows ? windows->windows() : nullptr;
        });
    // Exit requests, events and reloads of the exit handshake and the liveness watch.
    quorvane::shell::shell_lifecycle().framework->bind(host->framework());
    // GPU failures outside a render reach the pages as renderer crash reports.
    quorvane::commands::install_gpu_failure_reporting(
        [](std::string_view event, std::string_view payload) {
          return quorvane::shell::shell_lifecycle().framework->emit(event, payload, {});
        });
    // The main window's telemetry flush.
    {
      namespace rto = quorvane::realtime_output;
      rto::register_realtime_output_flush_command(dispatcher, rto::managed_realtime_output_state());
      rto::register_canvas_output_commands(dispatcher, rto::managed_realtime_output_state(),
                                           quorvane::shell::shell_lifecycle().framework);
    }
    // Switching the Canvas Output on and off, and its page's readiness handshake: the window
    // life cycle of the record, on this host's windows and presenter surfaces.
    {
      namespace rto = quorvane::realtime_output;
      const std::function<quorvane::host::WindowHost*()> host_windows =
          [weak = std::weak_ptr<quorvane::host::GtkAppHost>(host)]() -> quorvane::host::WindowHost* {
        auto windows = weak.lock();
        return windows ? windows->windows() : nullptr;
      };
      const auto lifecycle = rto::install_canvas_output_lifecycle(
          rto::managed_realtime_output_state(),
          {.windows = std::make_shared<quorvane::app::HostCanvasOutputWindows>(host_windows),
           .events = quorvane::shell::shell_lifecycle().framework,
           .post_blocking = {}});
      rto::register_realtime_output_enable_commands(dispatcher, lifecycle,
                                                    rto::gpu_canvas_output_presenter_starter());
      // What a page session's end stops (live video, timeline audio, the playback pump's run,
      // the Canvas Output's page loads and window events) and the Canvas Output's share of the
      // exit: native presentation ends for good there.
      quorvane::app::install_window_session_chains(
          config, {.realtime_output = rto::managed_realtime_output_state(),
                   .windows = host_windows,
                   .canvas_output_windows = lifecycle->window_services(),
                   .end_native_presentation = [] {
                     auto& sessions = quorvane::native_present::native_present_sessions();
                     sessions.begin_native_present_exit();
                     const auto held = sessions.lock_native_present_lifecycle();
                     sessions.slot().uninstall_native_presenter();
                   }});
    }
    config.host = host;
    quorvane::shell::run(std::move(config));
  };
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  quorvane::platform::keep_running_past_file_size_limit();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return quorvane::shell::main_entry(args, run_mode_handlers(args));
}
