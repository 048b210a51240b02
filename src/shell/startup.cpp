/*
 * Brings the process from a StartupConfig to a running event loop. run_editor fills a Builder from
 * the configuration's slots, builds the context on a separate thread, joins both into an App and
 * hands that to the host. The hooks are moved out of the configuration on the way, so one
 * configuration serves one start. The page-load hook made here stays in use after start-up and
 * counts the documents started in the main web view.
 */
#include "shell/startup.h"

#include <pthread.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "logging/init.h"
#include "logging/log.h"
#include "shell/setup_hook.h"
#include "state/app_exit_guard.h"
#include "state/webview_health.h"

namespace quorvane::shell {
namespace {

void write_stderr(std::string_view text) {
  // write may take only part of the text, so the loop drops what was written and sends the rest.
  // An error or a zero result ends it silently.
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Shared by the caller and the configuration thread without a lock: the thread writes it, and the
// caller reads it only after the join. It sits on the caller's stack and `build` is borrowed, so
// both must live until then.
struct ConfigJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> result;
  bool panicked = false;
};

void* config_thread_main(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  ::pthread_setname_np(::pthread_self(), std::string(kConfigThreadName).c_str());
  try {
    job->result = (*job->build)();
  } catch (...) {
    // An exception leaving a thread's start function would terminate the process at once. The flag
    // lets the waiting caller write its own message and choose the exit code.
    job->panicked = true;
  }
  return nullptr;
}

std::optional<std::filesystem::path> self_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace

PageLoadHook make_page_load_hook(PageLoadServices services) {
  return [services = std::move(services)](App& app, Webview& webview, PageLoadEvent event) {
    const bool main_started = event == PageLoadEvent::started && webview.label() == "main";
    if (main_started) {
      if (services.stop_live_video) services.stop_live_video(app);
      if (services.stop_control_input) services.stop_control_input(app);
      if (services.reset_timeline_audio) services.reset_timeline_audio(app);
    }
    if (services.realtime_output_page_load) services.realtime_output_page_load(app, webview, event);
    if (main_started) {
      // Raised after the realtime output callback, which therefore still sees the old number when
      // a main document starts.
      MAIN_DOCUMENT_GENERATION.fetch_add(1, std::memory_order_acq_rel);
      if (services.stop_playback_pump) services.stop_playback_pump(app);
      if (services.start_process_cleanup) services.start_process_cleanup(app);
    }
  };
}

StartupConfig default_startup_config(std::vector<std::string> args) {
  StartupConfig c;
  c.args = std::move(args);
  // Only two of the 31 state slots are filled here. The host stays empty as well, and run_editor
  // panics without one, so the caller has to add it.
  c.states[kAppExitGuardSlot] = [](Builder& b) {
    b.manage(std::make_shared<state::AppExitGuard>());
  };
  c.states[kWebviewHealthSlot] = [](Builder& b) {
    b.manage(std::make_shared<state::WebviewHealth>());
  };
  c.webview_decision = [](App&, Webview& webview, std::uint8_t event_code) {
    return main_webview_decision(webview.label(), event_code);
  };
  return c;
}

std::optional<std::string> crash_companion_connection(const std::vector<std::string>& args) {
  // Comparing i + 1 with the size avoids size() - 1, which would wrap round for an empty list. A
  // flag in last place has no name after it and is passed over.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--crash-reporter-server") return args[i + 1];
  }
  return std::nullopt;
}

void apply_webview_runtime_rule(const AppContext& ctx,
                                const std::optional<std::filesystem::path>& executable) {
  if (ctx.webview_install_mode != WebviewInstallMode::fixed_runtime) return;
  if (!executable || !executable->has_parent_path()) return;
  // For /opt/app/editor and the relative path runtime this gives /opt/app/runtime. An absolute
  // path would replace the executable's folder, as operator/ does.
  std::filesystem::path folder = executable->parent_path() / ctx.webview_fixed_runtime_path;
  ::setenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.c_str(), 1);
}

AppContext build_app_context_on_large_stack(const std::function<AppContext()>& build) {
  ConfigJob job{&build, std::nullopt, false};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = ::pthread_attr_init(&attr) == 0 &&
                 ::pthread_attr_setstacksize(&attr, kConfigThreadStackBytes) == 0 &&
                 ::pthread_create(&thread, &attr, config_thread_main, &job) == 0;
  ::pthread_attr_destroy(&attr);
  if (!started)
    panic("cannot create a thread with an 8 MiB stack to build the application context");
  ::pthread_join(thread, nullptr);
  if (job.panicked || !job.result) {
    write_stderr("quorvane: the generated application context panicked during creation\n");
    // _Exit skips static destructors and exit handlers.
    std::_Exit(kPanicExitCode);
  }
  return std::move(*job.result);
}

int run_editor(StartupConfig config) {
  // Step 1: crash reporting. Its guards live until the process ends.
  static std::shared_ptr<void> crash_client;
  static std::shared_ptr<void> crash_handler;
  if (config.init_crash_reporting) crash_client = config.init_crash_reporting();
  // Needs both the flag and the slot: with the slot empty, the flag is ignored and the editor
  // starts. The companion exits before the crash handler, logging and the builder are set up.
  if (auto connection = crash_companion_connection(config.args);
      connection && config.crash_companion) {
    std::exit(config.crash_companion(*connection));
  }
  if (config.install_crash_handler) crash_handler = config.install_crash_handler(crash_client);

  // Step 2: logging.
  auto log_dir = config.init_logging ? config.init_logging() : logging::init_logging();
  if (log_dir) {
    QV_INFO("quorvane::startup", "logging initialised", {"log_dir", *log_dir},
            {"env_var", "TROSSENIK_LOG"});
  }

  // Step 3: the builder.
  Builder builder;
  for (std::size_t i = 0; i < kPluginNames.size(); ++i) {
    std::shared_ptr<void> instance;
    // An empty factory still registers its plugin by name, whereas an empty state slot below
    // registers nothing.
    if (config.plugins[i]) instance = config.plugins[i](crash_client);
    builder.plugin(Plugin{std::string(kPluginNames[i]), std::move(instance)});
  }
  for (auto& register_state : config.states) {
    if (register_state) register_state(builder);
  }
  builder.on_window_event(std::move(config.window_event));
  builder.on_page_load(make_page_load_hook(std::move(config.page_load)));
  builder.on_webview_decision(std::move(config.webview_decision));
  builder.setup(std::move(config.setup));
  builder.invoke_handler(std::move(config.invoke));

  // Step 4: the compiled-in configuration on its own large stack.
  std::function<AppContext()> build_ctx = config.build_app_context
                                              ? config.build_app_context
                                              : std::function<AppContext()>(build_app_context);
  AppContext context = build_app_context_on_large_stack(build_ctx);

  // Step 5: building the application.
  apply_webview_runtime_rule(context,
                             config.executable_path ? config.executable_path() : self_executable());
  if (!config.host)
    panic("failed to build the application: no window host is available in this build");
  // The context is moved into the App, so the runtime folder rule has to read it before this line.
  App app(std::move(builder), std::move(context));
  if (auto built = config.host->build(app); !built) {
    panic("failed to build the application: " + built.error());
  }

  // Step 6: the event loop.
  return config.host->run(app, config.run_event);
}

void run(StartupConfig config) {
  // std::exit runs static destructors, which release the crash guards held in run_editor.
  std::exit(run_editor(std::move(config)));
}

}  // namespace quorvane::shell
