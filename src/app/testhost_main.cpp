// The editor served to a browser on loopback: the same dispatcher as the window, over HTTP on
// 127.0.0.1. Prints its start line with the session token and serves until SIGINT or SIGTERM,
// or until an exit request passes the exit handshake (the page approved the exit).
//
//   quorvane-testhost [--port N] [--open-realtime-output]
//
// With "--mcp --connection FILE" first it is the MCP server instead, as the editor is: the
// client configuration that pairing hands out starts this program with those arguments.
//
// `--open-realtime-output` opens the Canvas Output window at start, as the editor does when
// the page asks for it, so that tests can act as that window through its line.
// QV_TESTHOST_GPU_READBACK_WAIT_SECONDS (whole seconds) replaces the GPU readback wait limit;
// QV_TESTHOST_MODEL_LIBRARY_ORIGIN and QV_TESTHOST_STOCK_MEDIA_ORIGIN point the outside
// libraries at loopback fakes (app/testhost_outside_libraries.h).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <expected>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/automation_window.h"
#include "app/canvas_output_activation_window.h"
#include "app/embedded_front_end.h"
#include "app/product_commands.h"
#include "app/readback_wait.h"
#include "app/testhost_outside_libraries.h"
#include "app/window_session_chains.h"
#include "appconfig/app_config.h"
#include "appconfig/authority.h"
#include "commands/animation/setup_services.h"
#include "commands/live_render_pump_arm_command.h"
#include "commands/product_analytics/live_output_reading.h"
#include "commands/product_analytics/product_analytics_commands.h"
#include "commands/project/project_commands.h"
#include "commands/render_commands.h"
#include "host/framework_plugins.h"
#include "host/page_assets.h"
#include "host/shell_framework_test_host.h"
#include "host/test_host.h"
#include "logging/init.h"
#include "mcp/stdio_service.h"
#include "native_present/session_commands.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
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

namespace {

int usage() {
  std::fputs("usage: quorvane-testhost [--port N] [--open-realtime-output]\n", stderr);
  return 2;
}

// The process's loop: exit requests and the stop signal arrive here from other threads.
struct MainLoop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::int32_t> exit_requests;
  bool signalled = false;

  void post_exit_request(std::int32_t code) {
    std::lock_guard lock(mutex);
    exit_requests.push_back(code);
    wake.notify_all();
  }
  void post_signal() {
    std::lock_guard lock(mutex);
    signalled = true;
    wake.notify_all();
  }
  // Runs until a signal arrives or an exit request is not prevented; the exit code.
  int run(const quorvane::shell::AppExitServices& exit) {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return signalled || !exit_requests.empty(); });
      if (signalled) return 0;
      const std::int32_t code = exit_requests.front();
      exit_requests.pop_front();
      lock.unlock();
      bool prevented = false;
      quorvane::shell::handle_exit_requested(exit, code, [&] { prevented = true; });
      lock.lock();
      if (!prevented) return code;
    }
  }
};

// One of this host's windows as the application's hooks see it.
class LabelledWindow final : public quorvane::shell::Window {
public:
  explicit LabelledWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }

private:
  std::string label_;
};

// The window buttons of a browser page: the close button sends the window a close request, as
// the window manager's does in the product window; every other action and query is the
// browser window's, except that the Canvas Output window is full screen as this host keeps it.
class PageWindowControls final : public quorvane::host::WindowControls {
public:
  PageWindowControls(std::unique_ptr<quorvane::host::TestHost>& server,
                     quorvane::native_present::WindowFullscreenControl output_fullscreen)
      : server_(server),
        browser_([&server](std::string_view label) {
          return server && !server->token_for(label).empty();
        }),
        output_fullscreen_(std::move(output_fullscreen)) {}

  std::expected<quorvane::host::WindowFacts, std::string> facts(std::string_view label) override {
    auto facts = browser_.facts(label);
    if (!facts || label != quorvane::host::kCanvasOutputWindowLabel) return facts;
    auto fullscreen = output_fullscreen_.read(label);
    if (!fullscreen) return std::unexpected(std::move(fullscreen.error()));
    facts->fullscreen = *fullscreen;
    return facts;
  }
  std::expected<void, std::string> apply(std::string_view label,
                                         const quorvane::host::WindowRequest& request) override {
    if (request.action != quorvane::host::WindowAction::close) return browser_.apply(label, request);
    if (!server_ || server_->token_for(label).empty()) {
      return std::unexpected(quorvane::host::window_not_found(label));
    }
    return server_->close_window(label);
  }

private:
  std::unique_ptr<quorvane::host::TestHost>& server_;
  quorvane::host::BrowserWindowControls browser_;
  quorvane::native_present::WindowFullscreenControl output_fullscreen_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane;
  // The MCP run mode, chosen by its first argument as in the editor; nothing of the host starts.
  if (argc > 1 && std::string_view(argv[1]) == "--mcp") {
    const std::vector<std::string> args(argv + 1, argv + argc);
    shell::RunModeHandlers handlers;
    handlers.mcp = [](const std::string& connection_file) {
      return mcp::serve_mcp_stdio(connection_file, {.version = std::string(appconfig::kVersion)});
    };
    return shell::main_entry(args, handlers);
  }
  int port = 0;
  bool open_realtime_output = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) return usage();
      port = static_cast<int>(value);
    } else if (arg == "--open-realtime-output") {
      open_realtime_output = true;
    } else {
      return usage();
    }
  }

  // Signals are taken by a thread of their own, never on a server thread; every thread
  // started below inherits the mask (platform/stop_signals.h).
  platform::block_stop_signals();
  platform::keep_running_past_file_size_limit();

  // Tests that run the host on a software GPU driver give its readbacks longer than the
  // editor's own limit (app/readback_wait.h).
  if (const char* wait = std::getenv("QV_TESTHOST_GPU_READBACK_WAIT_SECONDS")) {
    const auto seconds = app::readback_wait_seconds(wait);
    if (!seconds) return usage();
    commands::set_render_readback_wait_limit(*seconds);
  }

  // Browser tests run the usage-analytics schedule (ticks, upload requests, pauses and
  // back-offs) this many times faster, so its minutes pass in seconds.
  if (const char* rate = std::getenv("QV_TESTHOST_ANALYTICS_CLOCK_RATE")) {
    char* end = nullptr;
    const long value = std::strtol(rate, &end, 10);
    if (*end != '\0' || value <= 0 || value > 3600) return usage();
    commands::product_analytics::set_product_analytics_clock_rate(static_cast<unsigned>(value));
  }

  // The outside libraries: loopback fakes when the tests name them.
  auto outside = app::test_host_outside_libraries(platform::process_env());
  if (!outside) {
    std::fprintf(stderr, "quorvane-testhost: %s\n", outside.error().c_str());
    return usage();
  }

  logging::init_logging();
  // The managed states and the hooks that the windows' page loads and events run, as the
  // product window has them: control input, the live render pump's clean-up and the exit
  // handshake here, the rest below.
  shell::StartupConfig config;
  shell::install_shell_lifecycle(config, shell::shell_lifecycle());
  shell::Dispatcher dispatcher;
  app::register_product_commands(dispatcher, *outside);
  app::register_test_host_automation_window_commands(dispatcher);  // no native window here
  // The Canvas Output record answers the Canvas Output page's acknowledgements and the main
  // window's telemetry flush. This host has no native presentation, so an activation never
  // gets a presenter.
  {
    const auto realtime_output = realtime_output::managed_realtime_output_state();
    // No native presenter here: the Canvas Output page paints the frames it takes.
    realtime_output->page_presents.store(true);
    realtime_output::install_realtime_output_acknowledgements(dispatcher.inline_services(),
                                                              realtime_output);
    realtime_output::register_realtime_output_flush_command(dispatcher, realtime_output);
    realtime_output::register_canvas_output_commands(dispatcher, realtime_output,
                                                     shell::shell_lifecycle().framework);
  }
  // The live performance clock pulses on the dispatcher's runtime to the main window's
  // event stream (a new main document stops it); it stops before the runtime does.
  auto live_clock = realtime_output::install_live_performance_clock(
      config, realtime_output::LiveClockRuntime{dispatcher.runtime().get_executor(),
                                                shell::shell_lifecycle().framework});
  realtime_output::register_live_performance_clock_commands(dispatcher, live_clock);
  // Usage analytics measures live output from the clock, the live render pump and the
  // Canvas Output.
  commands::product_analytics::set_product_live_output_sources(
      {live_clock, shell::shell_lifecycle().live_render_pump, realtime_output::managed_realtime_output_state()});
  shell::InvokeRouter router(dispatcher);
  const app::EmbeddedFrontEnd assets;
  static const appconfig::CommandAuthority authority = appconfig::build_command_authority();

  std::unique_ptr<host::TestHost> server;
  // The Canvas Output window is a browser page here: the host keeps its fullscreen state.
  const native_present::WindowFullscreenControl output_fullscreen =
      app::page_window_fullscreen([&server]() -> host::WindowHost* { return server.get(); });
  host::FrameworkPluginsOptions plugin_options;
  plugin_options.authority = &authority;
  plugin_options.windows = std::make_shared<PageWindowControls>(server, output_fullscreen);
  plugin_options.emit = [&server](std::string_view event, std::string_view payload,
                                  std::string_view label) { server->emit(event, payload, label); };
  auto dialogs = std::make_shared<host::QueuedFileDialogs>();
  plugin_options.dialogs = dialogs;
  auto plugins = std::make_shared<host::FrameworkPlugins>(std::move(plugin_options));
  server = std::make_unique<host::TestHost>(
      host::route_invokes(plugins,
                          [&router](shell::Invoke invoke) { router.submit(std::move(invoke)); }),
      assets,
      host::TestHostOptions{.port = port,
                            .announce = &std::cout,
                            .dialog_answers = [dialogs](std::string_view body) {
                              return dialogs->push_answers(body);
                            }});

  // This host has no native presentation surfaces; the enable command reports its answer.
  native_present::native_present_sessions().set_window_surfaces(
      [&server](std::string_view label) { return server->native_present_surface(label); });

  native_present::canvas_output_fullscreen().set_control(output_fullscreen);

  // The Canvas Output switches on through the same life cycle as in the product window; its
  // page's readiness call fails where the native presenter would start, for want of a surface.
  const std::function<host::WindowHost*()> windows = [&server]() -> host::WindowHost* {
    return server.get();
  };
  const auto canvas_output = realtime_output::install_canvas_output_lifecycle(
      realtime_output::managed_realtime_output_state(),
      {.windows = std::make_shared<app::HostCanvasOutputWindows>(windows),
       .events = shell::shell_lifecycle().framework,
       .post_blocking = {}});
  realtime_output::register_realtime_output_enable_commands(
      dispatcher, canvas_output, realtime_output::gpu_canvas_output_presenter_starter());

  // A page session's end in a window (a new document, the window closed or destroyed) runs
  // the product window's chains over the same managed states.
  app::install_window_session_chains(
      config, {.realtime_output = realtime_output::managed_realtime_output_state(),
               .windows = windows,
               .canvas_output_windows = canvas_output->window_services(),
               .end_native_presentation = {}});
  shell::Builder builder;
  for (auto& register_state : config.states) {
    if (register_state) register_state(builder);
  }
  builder.on_window_event(std::move(config.window_event));
  builder.on_page_load(shell::make_page_load_hook(std::move(config.page_load)));
  auto application = std::make_unique<shell::App>(std::move(builder), shell::AppContext{});
  config = {};  // the application holds the states and hooks from here on
  server->set_page_load_sink([&application](const std::string& label, shell::PageLoadEvent event) {
    LabelledWindow window(label);
    application->dispatch_page_load(window, event);
  });
  server->set_window_event_sink(
      [&application](const std::string& label, const shell::WindowEvent& event) {
        LabelledWindow window(label);
        application->dispatch_window_event(window, event);
      });

  // Channel messages of the commands go to their pages' event streams.
  shell::install_channel_sender([&server](const shell::ChannelAddress& to, std::string_view message) {
    return server->send_channel(to, message);
  });

  static MainLoop loop;  // the signal thread may outlive main
  shell::shell_lifecycle().framework->bind(std::make_shared<host::TestHostShellFramework>(
      *server, [](std::int32_t code) { loop.post_exit_request(code); }));

  if (auto started = server->start(); !started) {
    std::fprintf(stderr, "quorvane-testhost: %s\n", started.error().c_str());
    return 1;
  }
  if (open_realtime_output) {
    if (auto opened = server->open_window("realtime-output", "/realtime-output.html"); !opened) {
      std::fprintf(stderr, "quorvane-testhost: %s\n", opened.error().c_str());
      server->stop();
      return 1;
    }
  }
  // The editor's setup hook (after the start line, which leads the output): GPU probe and
  // the encoder probe, so pages served here see the probed formats.
  shell::run_setup_hook(commands::animation::product_setup_services({}));
  // Files extracted from projects: the leftovers of ended runs go now (after the start and
  // window lines, which lead the output), this run's own at exit.
  commands::project::remove_extraction_leftovers();
  std::thread([] {
    (void)platform::wait_for_stop_signal();
    loop.post_signal();
  }).detach();

  const int code = loop.run(shell::shell_lifecycle().exit_services());
  shell::shell_lifecycle().framework->bind(nullptr);
  shell::install_channel_sender(nullptr);
  server->stop();
  router.shutdown();
  live_clock.reset();
  application.reset();  // the last hold of the clock, before the runtime stops
  // Before the runtime is joined, which waits for the tasks still running (an export).
  app::stop_product_workers();
  dispatcher.shutdown();
  // No live render pump worker may still render while the process tears down.
  (void)commands::drain_live_render_pump_for_exit();
  commands::project::remove_extracted_files_at_exit();
  return code;
}
