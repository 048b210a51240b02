/*
 * Runs the editor's startup on a headless host and checks the order of its steps, what the builder
 * holds and how fatal errors end the process. A traced configuration replaces the startup
 * callbacks with ones that append to a trace; a test then swaps the callbacks it cares about and
 * calls run_editor. Death tests make that call in a child process, so they match its stderr and
 * exit code instead of the trace. The remaining tests drive the page-load hook, the webview
 * runtime rule, state lookup and the plugin list directly.
 */
#include "shell/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include "logging/writer.h"
#include "state/app_exit_guard.h"
#include "state/webview_health.h"

namespace quorvane::shell {
namespace {

using ::testing::HasSubstr;

// Gives each slot index its own type. States are keyed by type and a second registration of one
// type is fatal, so a single placeholder type could not fill several slots.
template <int N>
struct OwnedElsewhere {};

// Wraps the state slots through a fold over the comma operator, which visits them in ascending
// order. The index has to be a compile-time constant because it is also a template argument of
// OwnedElsewhere. The callbacks keep a reference to the trace, so it must outlive the
// configuration.
template <std::size_t... I>
void fill_other_states(StartupConfig& c, std::vector<std::string>& trace,
                       std::index_sequence<I...>) {
  (
      [&] {
        if (c.states[I]) {
          // Move the existing registration out before overwriting its slot; the wrapper holds its
          // own copy and still registers the real state after noting the index.
          auto shell_own = std::move(c.states[I]);
          c.states[I] = [&trace, shell_own](Builder& b) {
            trace.push_back("state " + std::to_string(I));
            shell_own(b);
          };
        } else {
          c.states[I] = [&trace](Builder& b) {
            trace.push_back("state " + std::to_string(I));
            b.manage(std::make_shared<OwnedElsewhere<static_cast<int>(I)>>());
          };
        }
      }(),
      ...);
}

// Must outlive the run, because the callbacks in the configuration refer to the trace by
// reference. The sink is shared, so its records can still be read after run_editor has consumed
// the configuration.
struct Recorded {
  std::vector<std::string> trace;
  std::shared_ptr<logging::CaptureSink> log = std::make_shared<logging::CaptureSink>();
};

// A configuration whose every slot notes itself in `r.trace`.
StartupConfig traced_config(Recorded& r, std::shared_ptr<HeadlessHost> host) {
  StartupConfig c = default_startup_config({"document.qvane"});
  auto& t = r.trace;
  // The checks compare this pointer's identity, not the number it points to, to show that the same
  // client travels from crash reporting to the handler and the first plugin.
  auto client = std::make_shared<int>(17);
  c.init_crash_reporting = [&t, client] {
    t.push_back("crash client");
    return std::static_pointer_cast<void>(client);
  };
  c.install_crash_handler = [&t, client](const std::shared_ptr<void>& got) {
    t.push_back(got == client ? "crash handler with client" : "crash handler without client");
    return std::shared_ptr<void>();
  };
  // Traced so that an ordinary run would reveal a call here: the expected order contains no
  // companion entry.
  c.crash_companion = [&t](const std::string&) {
    t.push_back("companion");
    return 0;
  };
  c.init_logging = [&t, log = r.log]() -> std::optional<std::filesystem::path> {
    t.push_back("logging");
    logging::install_single_sink(log, logging::default_filter());
    return std::filesystem::path("/var/log/q");
  };
  for (std::size_t i = 0; i < c.plugins.size(); ++i) {
    c.plugins[i] = [&t, i, client](const std::shared_ptr<void>& crash) -> std::shared_ptr<void> {
      t.push_back("plugin " + std::string(kPluginNames[i]) +
                  (i == 0 && crash == client ? " with client" : ""));
      return nullptr;
    };
  }
  fill_other_states(c, t, std::make_index_sequence<31>{});
  c.window_event = [](App&, Window&, const WindowEvent&) {};
  c.webview_decision = [](App&, Webview&, std::uint8_t) { return std::optional<bool>(); };
  c.setup = [&t](App& app) -> std::expected<void, std::string> {
    t.push_back("setup");
    // Setup succeeds only when the guard is already managed, so a run that gets past it also
    // proves that states are registered before setup.
    if (app.try_state<state::AppExitGuard>() == nullptr)
      return std::unexpected(std::string("no guard"));
    return {};
  };
  c.invoke = [](App&, Invoke&) {};
  c.build_app_context = [&t] {
    // Ask the running thread for its own name and stack size, which shows that the context is
    // built on the dedicated configuration thread. The name quorvane-config has 15 characters, the
    // longest Linux allows besides the terminating null.
    pthread_attr_t attr;
    size_t stack = 0;
    char name[32] = {};
    // This call fills the attributes with the live thread's values and may allocate, hence the
    // destroy once the size is read.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    t.push_back("config on " + std::string(name) +
                (stack >= kConfigThreadStackBytes ? " 8MiB" : " small"));
    return build_app_context();
  };
  c.executable_path = [&t]() -> std::optional<std::filesystem::path> {
    t.push_back("executable");
    return std::filesystem::path("/opt/quorvane/quorvane");
  };
  c.host = host;
  host->script = [&t](App&) { t.push_back("event loop"); };
  c.run_event = [&t](App&, RunEvent& e) {
    // Kinds other than ready share one label, so the single "run other" entry expected below also
    // fixes how many such events arrive.
    t.push_back(e.kind == RunEventKind::ready ? "run ready" : "run other");
  };
  return c;
}

TEST(EditorStartup, HeadlessRunKeepsTheOrder) {
  Recorded r;
  auto host = std::make_shared<HeadlessHost>();
  // A nonzero code shows that run_editor returns the host's exit code rather than a fixed success
  // value.
  host->exit_code = 3;
  EXPECT_EQ(run_editor(traced_config(r, host)), 3);

  std::vector<std::string> expected = {"crash client", "crash handler with client", "logging",
                                       "plugin crash-report with client"};
  // Starts at 1 because plugin 0 is already listed above with its client suffix.
  for (std::size_t i = 1; i < kPluginNames.size(); ++i) {
    expected.push_back("plugin " + std::string(kPluginNames[i]));
  }
  for (int i = 0; i < 31; ++i) expected.push_back("state " + std::to_string(i));
  for (std::string s : {"config on quorvane-config 8MiB", "executable", "setup", "event loop",
                        "run ready", "run other"}) {
    expected.push_back(s);
  }
  EXPECT_EQ(r.trace, expected);
  EXPECT_EQ(host->window_labels, std::vector<std::string>{"main"});

  auto started = r.log->with_message("logging initialised");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].target, "quorvane::startup");
  EXPECT_EQ(started[0].level, logging::Level::info);
  EXPECT_EQ(started[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                   {"log_dir", "/var/log/q"}, {"env_var", "TROSSENIK_LOG"}}));
}

TEST(EditorStartup, BuilderHoldsPluginsStatesAndHooksInOrder) {
  Recorded r;
  auto host = std::make_shared<HeadlessHost>();
  std::vector<std::string> steps;
  std::vector<std::string> states;
  host->script = {};
  StartupConfig c = traced_config(r, host);
  // Installed after traced_config, which sets a script of its own on the same host. The
  // configuration shares the host, so this replacement takes effect. Steps and states are copied
  // out here, while the app is still alive.
  host->script = [&](App& app) {
    steps = app.build_steps();
    states = app.states().registered_types();
    EXPECT_NE(app.try_state<state::WebviewHealth>(), nullptr);
  };
  run_editor(std::move(c));

  std::vector<std::string> expected;
  for (auto name : kPluginNames) expected.push_back("plugin:" + std::string(name));
  // These entries come from the registry itself, so they only prove that both lists agree; the
  // count and the named slots below pin down the actual content.
  for (const auto& s : states) expected.push_back("state:" + s);
  for (std::string h : {"hook:window-event", "hook:page-load", "hook:main-webview-decision",
                        "hook:setup", "hook:invoke-handler"}) {
    expected.push_back(h);
  }
  EXPECT_EQ(steps, expected);
  ASSERT_EQ(states.size(), 31u);
  EXPECT_EQ(states[kAppExitGuardSlot], "quorvane::state::AppExitGuard");
  EXPECT_EQ(states[kWebviewHealthSlot], "quorvane::state::WebviewHealth");
  EXPECT_EQ(states[1], "quorvane::shell::(anonymous namespace)::OwnedElsewhere<1>");
}

TEST(EditorStartupDeathTest, SecondRegistrationOfAStateTypeIsFatal) {
  Recorded r;
  auto host = std::make_shared<HeadlessHost>();
  StartupConfig c = traced_config(r, host);
  // The guard is also registered by its own slot, so whichever of the two runs second hits the
  // duplicate check.
  c.states[5] = [](Builder& b) { b.manage(std::make_shared<state::AppExitGuard>()); };
  EXPECT_EXIT(run_editor(std::move(c)), ::testing::ExitedWithCode(kPanicExitCode),
              HasSubstr("state for type quorvane::state::AppExitGuard is already managed"));
}

TEST(EditorStartupDeathTest, ConfigurationPanicEndsWithCode101) {
  Recorded r;
  auto host = std::make_shared<HeadlessHost>();
  StartupConfig c = traced_config(r, host);
  c.build_app_context = []() -> AppContext { throw std::runtime_error("bad embedded asset"); };
  c.setup = [](App&) -> std::expected<void, std::string> {
    // Goes to stderr because a trace entry made in the child process would not reach the parent.
    // Its absence shows that setup is not reached after the panic.
    std::fputs("WINDOW\n", stderr);
    return {};
  };
  EXPECT_EXIT(run_editor(std::move(c)), ::testing::ExitedWithCode(101),
              ::testing::AllOf(HasSubstr("application context panicked during creation\n"),
                               ::testing::Not(HasSubstr("WINDOW"))));
}

TEST(EditorStartupDeathTest, BuildFailureIsFatal) {
  Recorded r;
  auto host = std::make_shared<HeadlessHost>();
  StartupConfig c = traced_config(r, host);
  c.setup = [](App&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("setup refused"));
  };
  EXPECT_EXIT(run_editor(std::move(c)), ::testing::ExitedWithCode(101),
              HasSubstr("failed to build the application: setup refused"));
}

TEST(EditorStartupDeathTest, CrashCompanionLeavesInStepOne) {
  Recorded r;
  auto host = std::make_shared<HeadlessHost>();
  StartupConfig c = traced_config(r, host);
  c.args = {"--crash-reporter-server", "temp-socket-abc"};
  c.crash_companion = [](const std::string& name) {
    std::fprintf(stderr, "companion on %s\n", name.c_str());
    // The exit code doubles as a check of the argument: any name other than the one after the flag
    // would end with 9 instead of 0.
    return name == "temp-socket-abc" ? 0 : 9;
  };
  c.init_logging = []() -> std::optional<std::filesystem::path> {
    std::fputs("LOGGING\n", stderr);
    return std::nullopt;
  };
  EXPECT_EXIT(run_editor(std::move(c)), ::testing::ExitedWithCode(0),
              ::testing::AllOf(HasSubstr("companion on temp-socket-abc"),
                               ::testing::Not(HasSubstr("LOGGING"))));
}

TEST(EditorStartup, NoLogRecordWhenLoggingWasAlreadySetUp) {
  Recorded r;
  auto host = std::make_shared<HeadlessHost>();
  StartupConfig c = traced_config(r, host);
  c.init_logging = [log = r.log]() -> std::optional<std::filesystem::path> {
    // The sink is installed even though no directory is returned; otherwise the empty result below
    // would prove nothing.
    logging::install_single_sink(log, logging::default_filter());
    return std::nullopt;
  };
  run_editor(std::move(c));
  EXPECT_TRUE(r.log->with_message("logging initialised").empty());
}

TEST(PageLoadHook, MainDocumentStartStopsLiveWorkAndRaisesTheGeneration) {
  std::vector<std::string> calls;
  PageLoadServices s;
  s.stop_live_video = [&](App&) { calls.push_back("live video"); };
  s.stop_control_input = [&](App&) { calls.push_back("control input"); };
  s.reset_timeline_audio = [&](App&) { calls.push_back("timeline audio"); };
  s.realtime_output_page_load = [&](App&, Webview& w, PageLoadEvent e) {
    calls.push_back("canvas output " + w.label() +
                    (e == PageLoadEvent::started ? " started" : " finished"));
  };
  s.stop_playback_pump = [&](App&) { calls.push_back("playback pump"); };
  s.start_process_cleanup = [&](App&) {
    // Records the counter as seen during cleanup, which shows that the generation is raised before
    // cleanup starts.
    calls.push_back("cleanup at " + std::to_string(MAIN_DOCUMENT_GENERATION.load()));
  };
  PageLoadHook hook = make_page_load_hook(std::move(s));
  App app(Builder{}, build_app_context());
  HeadlessHost::HeadlessWindow main("main"), output("realtime-output");

  // The counter is global to the process, so the test compares against its current value instead
  // of assuming zero.
  const std::uint64_t before = MAIN_DOCUMENT_GENERATION.load();
  hook(app, main, PageLoadEvent::started);
  EXPECT_EQ(MAIN_DOCUMENT_GENERATION.load(), before + 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"live video", "control input", "timeline audio",
                                             "canvas output main started", "playback pump",
                                             "cleanup at " + std::to_string(before + 1)}));

  calls.clear();
  // A finished main document, or either event in another window, reaches just the canvas output
  // callback and leaves the generation alone.
  hook(app, main, PageLoadEvent::finished);
  hook(app, output, PageLoadEvent::started);
  hook(app, output, PageLoadEvent::finished);
  EXPECT_EQ(calls, (std::vector<std::string>{"canvas output main finished",
                                             "canvas output realtime-output started",
                                             "canvas output realtime-output finished"}));
  EXPECT_EQ(MAIN_DOCUMENT_GENERATION.load(), before + 1);
}

TEST(WebviewRuntimeRule, FixedRuntimeFolderBesideTheExecutable) {
  ::unsetenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  AppContext ctx = build_app_context();
  apply_webview_runtime_rule(ctx, std::filesystem::path("/opt/q/quorvane"));
  EXPECT_EQ(std::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), nullptr);

  ctx.webview_install_mode = WebviewInstallMode::fixed_runtime;
  ctx.webview_fixed_runtime_path = "runtime/webview";
  // Without a usable parent folder there is nothing to resolve the relative runtime path against,
  // so the variable stays unset.
  apply_webview_runtime_rule(ctx, std::nullopt);
  apply_webview_runtime_rule(ctx, std::filesystem::path("quorvane"));  // no parent folder
  EXPECT_EQ(std::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), nullptr);
  // The executable's parent /opt/q joined with runtime/webview gives /opt/q/runtime/webview.
  apply_webview_runtime_rule(ctx, std::filesystem::path("/opt/q/quorvane"));
  ASSERT_NE(std::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), nullptr);
  EXPECT_STREQ(std::getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), "/opt/q/runtime/webview");
  ::unsetenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
}

TEST(AppState, MissingStateIsFatal) {
  App app(Builder{}, build_app_context());
  // The two lookups differ on a missing type: try_state returns null, while state ends the
  // process.
  EXPECT_EQ(app.try_state<state::AppExitGuard>(), nullptr);
  EXPECT_EXIT(app.state<state::AppExitGuard>(), ::testing::ExitedWithCode(101),
              HasSubstr("state for type quorvane::state::AppExitGuard is not managed"));
}

TEST(Plugins, SameNameReplacesInPlace) {
  Builder b;
  auto first = std::make_shared<int>(1), second = std::make_shared<int>(2);
  // Four calls leave three plugins: the second opener takes over index 1, so dialog stays at index
  // 2 and the order is kept.
  b.plugin({"os", nullptr})
      .plugin({"opener", first})
      .plugin({"dialog", nullptr})
      .plugin({"opener", second});
  ASSERT_EQ(b.plugins().size(), 3u);
  EXPECT_EQ(b.plugins()[1].name, "opener");
  EXPECT_EQ(b.plugins()[1].instance, second);
}

}  // namespace
}  // namespace quorvane::shell
