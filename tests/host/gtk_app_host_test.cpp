// The editor's window host under a real X server (Xvfb): framework commands from the page are
// checked by the command authority and answered on the GtkWindow, and closing the main window
// runs the exit handshake through the host's ShellFramework until the main loop ends.
#include "host/gtk_app_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/embedded_front_end.h"
#include "host/web_view_script.h"
#include "logging/log.h"
#include "logging/writer.h"
#include "platform/process.h"
#include "shell/app_exit.h"
#include "shell/dispatcher.h"
#include "support/xvfb_display.h"
#include "test_paths.h"

// Runs the GTK window host with real WebKit pages on a test display and checks it from both ends:
// scripts in the page call commands, and the fixture watches window events, exit requests and the
// exit guard. A test first builds the host, then waits for the page to load, and only then runs
// scripts. Tests of the exit path also run the main loop through run_with, which hands control to
// a body inside the loop and gives up after a time limit. The last test loads the embedded editor
// page instead of the small test page declared here.
const quorvane::host::StaticPageAssets& window_test_page();

namespace quorvane::host {
namespace {

using testing::run_script;
using testing::spin_until;

// Before the first load begins a view is not loading either, so the address must be set as well;
// otherwise the wait could end before there is a page.
bool wait_for_page(WebKitWebView* view) {
  return spin_until(
      [view] {
        return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
      },
      20000);
}

// Calls a command from the page and answers "ok: JSON" or "error: TEXT".
std::string page_call(WebKitWebView* view, const std::string& name, const std::string& args) {
  // The name is quoted as a JSON string, but args is pasted in as JavaScript source, which is why
  // callers write {label: 'main'} with unquoted keys. The try turns a rejected promise into text,
  // so a refusal can be compared like a success.
  auto r = run_script(view,
                      "const { invoke } = await import('/bridge.js');"
                      "try { return 'ok: ' + JSON.stringify(await invoke(" +
                          json::Value(name).dump() + ", " + args +
                          ")); } catch (e) { return 'error: ' + e; }");
  if (!r) return "no answer";
  // The script's result is JSON itself, so the string is unwrapped once: "\"ok: false\"" becomes
  // ok: false. A result that is not a JSON string would throw here.
  return json::Value::parse(*r, nullptr, false).get<std::string>();
}

const char* kind_name(shell::WindowEventKind k) {
  switch (k) {
    case shell::WindowEventKind::close_requested:
      return "close_requested";
    case shell::WindowEventKind::destroyed:
      return "destroyed";
    case shell::WindowEventKind::focus_gained:
      return "focus_gained";
    case shell::WindowEventKind::focus_lost:
      return "focus_lost";
    case shell::WindowEventKind::resized:
      return "resized";
    default:
      return "other";
  }
}

class GtkAppHostTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The display and the variable must be in place before the toolkit starts, because GTK reads
    // both at its start. NO_AT_BRIDGE keeps it from connecting to the accessibility bus.
    quorvane::testing::ensure_test_display();
    setenv("NO_AT_BRIDGE", "1", 1);
  }

  // An application whose main window's close request and exit requests run the handshake.
  std::unique_ptr<shell::App> make_app() {
    shell::Builder b;
    b.on_window_event([this](shell::App&, shell::Window& w, const shell::WindowEvent& e) {
      events.push_back(w.label() + ":" + kind_name(e.kind));
      // Only the main window's close request starts the handshake, which may set prevent_close to
      // keep the window open. The event is noted before that, so it is in the list even when the
      // close is prevented.
      if (w.label() == "main" && e.kind == shell::WindowEventKind::close_requested) {
        shell::handle_main_close_requested(exit_services(), e.prevent_close);
      }
    });
    // Stands in for the product: its "not found" text shows that a command was passed on and not
    // answered by the host.
    b.invoke_handler([](shell::App&, shell::Invoke& i) {
      i.resolver.resolve(std::unexpected("Command " + i.name + " not found"));
    });
    shell::AppContext ctx;
    ctx.windows = {{.label = "main", .title = "", .url = "/index.html"}};
    return std::make_unique<shell::App>(std::move(b), ctx);
  }
  shell::AppExitServices exit_services() {
    return shell::AppExitServices{.guard = guard, .framework = host.framework()};
  }
  shell::RunEventHandler run_handler() {
    return [this](shell::App&, shell::RunEvent& e) {
      if (e.kind != shell::RunEventKind::exit_requested) return;
      // Each pass through the exit handshake is counted; the tests compare the total to see how
      // many requests it took.
      ++exit_requests;
      shell::handle_exit_requested(exit_services(), e.exit_code, e.prevent_exit);
    };
  }
  // Runs `body` once the loop runs, with a bound on the whole run; whether the loop ended
  // by itself.
  bool run_with(shell::App& app, std::function<void()> body) {
    // Both sources below keep a pointer to this local, so neither may still be pending when the
    // function returns.
    struct Ctx {
      std::function<void()> body;
      bool timed_out = false;
    } ctx{std::move(body)};
    // An idle source first fires when the loop turns, so the body runs inside host.run and can
    // itself close windows or end the loop.
    g_idle_add(
        [](gpointer p) -> gboolean {
          static_cast<Ctx*>(p)->body();
          return G_SOURCE_REMOVE;
        },
        &ctx);
    const guint timer = g_timeout_add(
        30000,
        [](gpointer p) -> gboolean {
          static_cast<Ctx*>(p)->timed_out = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &ctx);
    host.run(app, run_handler());
    // A timer that fired has already removed itself, and removing it a second time would make GLib
    // complain. One that did not fire has to go, or it would later write to a dead ctx and quit
    // another test's loop.
    if (!ctx.timed_out) g_source_remove(timer);
    return !ctx.timed_out;
  }

  static inline const appconfig::CommandAuthority authority = appconfig::build_command_authority();
  std::shared_ptr<state::AppExitGuard> guard = std::make_shared<state::AppExitGuard>();
  // Keeps the authority's address, which is static and so outlives every fixture.
  GtkAppHost host{window_test_page(), &authority};
  std::vector<std::string> events;
  int exit_requests = 0;
};

TEST_F(GtkAppHostTest, WindowCommandsOfThePageAreCheckedAndAnsweredOnTheWindow) {
  auto app = make_app();
  ASSERT_TRUE(host.build(*app)) << "no X display";
  WebKitWebView* main_view = host.windows()->web_view("main");
  ASSERT_TRUE(wait_for_page(main_view));
  EXPECT_EQ(page_call(main_view, "plugin:window|is_maximized", "{label: 'main'}"), "ok: false");
  EXPECT_EQ(page_call(main_view, "plugin:window|is_fullscreen", "{label: 'main'}"), "ok: false");
  EXPECT_EQ(page_call(main_view, "plugin:window|inner_size", "{}"),
            R"(ok: {"height":1000,"width":1200})");
  // The context gives the window an empty title, and the label is answered in its place.
  EXPECT_EQ(page_call(main_view, "plugin:window|title", "{}"), R"(ok: "main")");
  EXPECT_EQ(page_call(main_view, "plugin:window|set_fullscreen", "{value: true}"), "ok: null");
  EXPECT_EQ(page_call(main_view, "plugin:window|center", "{}"), "ok: null");
  EXPECT_EQ(page_call(main_view, "plugin:window|set_title", "{title: 'x'}"),
            "error: Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(page_call(main_view, "plugin:opener|open_url", "{url: 'http://quorvane.app/'}"),
            "error: Not allowed to open url http://quorvane.app/");
  // Product commands still reach the invoke handler.
  EXPECT_EQ(page_call(main_view, "foo", "{}"), "error: Command foo not found");

  ASSERT_TRUE(host.windows()->open_window("realtime-output", "/index.html"));
  WebKitWebView* output_view = host.windows()->web_view("realtime-output");
  ASSERT_TRUE(wait_for_page(output_view));
  // The page names main as its target, but the grant depends on the window that calls, so the
  // output window is still refused.
  EXPECT_EQ(page_call(output_view, "plugin:window|is_maximized", "{label: 'main'}"),
            "error: Command plugin:window|is_maximized not allowed by ACL");
  // The listener's id follows the prefix and is not fixed, so only the success is compared.
  EXPECT_EQ(page_call(output_view, "plugin:event|listen", "{event: 'quorvane:x'}").substr(0, 4),
            "ok: ");

  // The page's close button is a close request of the window, kept open by the handshake.
  EXPECT_EQ(page_call(main_view, "plugin:window|close", "{label: 'main'}"), "ok: null");
  // The command's "ok: null" only says that the close was asked for. The event shows the request
  // took the window's normal close path, and the view that is still there shows that it was held
  // back.
  EXPECT_NE(std::find(events.begin(), events.end(), "main:close_requested"), events.end());
  EXPECT_NE(host.windows()->web_view("main"), nullptr);
}

// The window host takes the desktop's locale, whether or not the toolkit started earlier in the
// process; a German session writes decimals with a comma, and the editor must still read and
// write "0.5" as one half.
TEST_F(GtkAppHostTest, ADesktopLocaleWithADecimalCommaLeavesNumbersInTheCForm) {
  // The first call only finds out whether the locale is installed. Going back to C makes sure that
  // whatever is seen later was set by the host.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 missing";
  std::setlocale(LC_ALL, "C");
  // LC_ALL outranks the other locale variables, so the host sees a German desktop whatever the
  // test machine uses.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  auto app = make_app();
  // The result is kept and asserted later, so the variable is removed even when the build fails.
  const bool built = static_cast<bool>(host.build(*app));
  unsetenv("LC_ALL");
  ASSERT_TRUE(built) << "no X display";
  // The desktop's language stays; only numbers take the C form.
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "de_DE.UTF-8");
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 1.5);
  EXPECT_STREQ(text, "1.5");
  // Under a decimal comma strtod would stop at the point and return 0, so reading is checked as
  // well as writing.
  EXPECT_EQ(std::strtod("0.5", nullptr), 0.5);
  // The locale belongs to the whole process, and later tests would inherit it.
  std::setlocale(LC_ALL, "C");
}

// The toolkit's own messages reach the editor's log under their log domain and level, so a
// GTK or WebKit warning is in the log file beside the editor's records.
TEST_F(GtkAppHostTest, ToolkitMessagesGoIntoTheLog) {
  // Kept so that the log pipeline can be put back; it is shared by the whole process.
  const auto before = logging::installed_pipeline();
  auto capture = std::make_shared<logging::CaptureSink>();
  // Warnings pass from every domain and info passes only from Gtk, so the same message level can
  // be tried on both sides of the filter.
  logging::install_single_sink(capture, *logging::Filter::parse("warn,Gtk=info"));
  auto app = make_app();
  const bool built = static_cast<bool>(host.build(*app));
  // GLib's critical becomes an error, its warning a warning and its message an info record. The
  // Gdk message is info below the general warn limit, and the Gtk debug line is below info, so
  // both are dropped.
  g_log("Gtk", G_LOG_LEVEL_WARNING, "theme parsing error: %s", "gtk.css:3");
  g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "invalid cast from '%s'", "GtkLabel");
  g_log("Gtk", G_LOG_LEVEL_MESSAGE, "a message");
  g_log("Gdk", G_LOG_LEVEL_MESSAGE, "filtered out");
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "filtered out");
  const auto records = capture->records();
  // Restored before the first assertion, as a failing one would leave the test with the capture
  // still installed.
  logging::install_pipeline(before);
  ASSERT_TRUE(built) << "no X display";
  std::vector<std::string> seen;
  for (const auto& r : records) {
    // Building the window may log from other domains, which are skipped. The "filtered out" text
    // is let in whatever its domain, so a leak through the filter would show up in the comparison.
    if (r.message == "filtered out" || r.target == "Gtk" || r.target == "GLib-GObject") {
      seen.push_back(std::string(logging::level_name(r.level)) + " " + r.target + ": " + r.message);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"WARN Gtk: theme parsing error: gtk.css:3",
                                            "ERROR GLib-GObject: invalid cast from 'GtkLabel'",
                                            "INFO Gtk: a message"}));
}

TEST_F(GtkAppHostTest, ClosingTheMainWindowWithoutAReadyFrontEndEndsTheLoop) {
  auto app = make_app();
  ASSERT_TRUE(host.build(*app)) << "no X display";
  // guard->ready was never set, so there is no front end to ask and the close goes straight on to
  // the clean-up.
  ASSERT_TRUE(run_with(*app, [this] { gtk_window_close(host.windows()->gtk_window("main")); }));
  EXPECT_EQ(guard->phase.load(), state::AppExitPhase::Done);
  EXPECT_EQ(exit_requests, 2);  // the close's request, then the one after the clean-up
  EXPECT_NE(std::find(events.begin(), events.end(), "main:close_requested"), events.end());
}

TEST_F(GtkAppHostTest, AReadyFrontEndIsAskedAndItsApprovalEndsTheLoop) {
  auto app = make_app();
  ASSERT_TRUE(host.build(*app)) << "no X display";
  bool asked = false;
  bool open_while_asking = false;
  // A failed ASSERT inside this body leaves only the body. The loop then runs on until the time
  // limit, and run_with reports false.
  ASSERT_TRUE(run_with(*app, [&] {
    WebKitWebView* view = host.windows()->web_view("main");
    ASSERT_TRUE(wait_for_page(view));
    // The listener is awaited before the guard is marked ready, so the request cannot be sent
    // before the page can hear it.
    ASSERT_EQ(run_script(view,
                         "const { listen } = await import('/bridge.js'); window.asked = 0;"
                         "await listen('quorvane:request-app-exit', () => { window.asked += 1; });"
                         "return 1;"),
              "1");
    guard->ready = true;
    EXPECT_EQ(page_call(view, "plugin:window|close", "{label: 'main'}"), "ok: null");
    // A script that gives no answer counts as "0", which means trying again and not failing.
    asked = spin_until(
        [&] { return run_script(view, "return window.asked;").value_or("0") == "1"; }, 10000);
    // While the page is being asked the exit has not begun: the window is open and the phase is
    // still Idle.
    open_while_asking = host.windows()->web_view("main") != nullptr &&
                        guard->phase.load() == state::AppExitPhase::Idle;
    // Approval is given directly on the guard here, as the page only counts the request and does
    // not reply.
    shell::approve_app_exit(*guard, *host.framework());
  }));
  EXPECT_TRUE(asked);
  EXPECT_TRUE(open_while_asking);
  EXPECT_EQ(guard->phase.load(), state::AppExitPhase::Done);
  EXPECT_EQ(exit_requests, 3);  // the close's, the approval's, the one after the clean-up
}

// The liveness watch reloads the main page after it stopped answering: a page whose script
// never yields is replaced by a fresh one that answers again.
TEST_F(GtkAppHostTest, ReloadingAPageThatStoppedAnsweringBringsUpAFreshPage) {
  auto app = make_app();
  ASSERT_TRUE(host.build(*app)) << "no X display";
  bool answered_before = false;
  bool hung = false;
  bool fresh_page = false;
  ASSERT_TRUE(run_with(*app, [&] {
    WebKitWebView* view = host.windows()->web_view("main");
    ASSERT_TRUE(wait_for_page(view));
    // The marker lives in the page's window object, so it disappears with the old page and tells
    // the two apart.
    answered_before = run_script(view, "window.before = 1; return 1;") == "1";
    (void)run_script(view, "setTimeout(() => { for (;;) {} }, 0); return 1;", 500);
    // The endless loop starts from a timer, after its script has returned. From then on the page's
    // only script thread is busy, so this second script must go without an answer.
    hung = !run_script(view, "return 2;", 1500).has_value();
    EXPECT_TRUE(host.framework()->reload_webview("main"));
    fresh_page = spin_until(
        [&] {
          // Each try has a short limit, so one that is stuck on the old page does not use up the
          // whole wait. Only a newly loaded page can answer true, since the old one still has the
          // marker.
          return run_script(view, "return window.before === undefined;", 500) ==
                 "true";
        },
        10000);
    // The test page is not marked ready, so this close ends the loop without asking it.
    gtk_window_close(host.windows()->gtk_window("main"));
  }));
  EXPECT_TRUE(answered_before);
  EXPECT_TRUE(hung);
  EXPECT_TRUE(fresh_page);
}

// The editor page itself, from the embedded front end, in the real window: its title bar's
// window commands are answered by the window host (never by the product's handler), so the
// page logs no failure of them.
TEST(GtkAppHostEditorPage, TitleBarWindowCommandsAreAnswered) {
  quorvane::testing::ensure_test_display();
  setenv("NO_AT_BRIDGE", "1", 1);
  // Static, because the host is given references to both and they have to outlive it.
  static const app::EmbeddedFrontEnd front_end;
  static const appconfig::CommandAuthority authority = appconfig::build_command_authority();
  GtkAppHost host(front_end, &authority);
  std::mutex mutex;
  std::vector<std::string> product_calls;
  std::vector<std::string> log_messages;
  shell::Builder b;
  b.invoke_handler([&](shell::App&, shell::Invoke& i) {
    {
      // The inner block ends before the resolver runs, so the lock is not held while the answer
      // goes out.
      std::lock_guard lock(mutex);
      product_calls.push_back(i.name);
      if (i.name == "log_from_frontend") {
        const auto* text = std::get_if<std::string>(&i.payload);
        // A payload that is not text is parsed as an empty string. That yields a discarded value
        // instead of an exception, and the is_object test then skips it.
        auto args = json::Value::parse(text ? *text : "", nullptr, false);
        if (args.is_object() && args.contains("record")) {
          log_messages.push_back(args["record"].value("target", "") + " " +
                                 args["record"].value("message", ""));
        }
      }
    }
    // Log records are accepted and every other product command fails, so the title bar has to come
    // up without any product answers.
    i.resolver.resolve(i.name == "log_from_frontend"
                           ? shell::CommandResult(shell::Answer::null())
                           : std::unexpected("Command " + i.name + " not found"));
  });
  shell::AppContext ctx;
  ctx.windows = {{.label = "main", .title = "", .url = "/index.html"}};
  shell::App app(std::move(b), ctx);
  ASSERT_TRUE(host.build(app)) << "no X display";
  WebKitWebView* view = host.windows()->web_view("main");
  ASSERT_TRUE(wait_for_page(view));
  // The page builds its title bar some time after loading, so it is polled up to 300 times, 50 ms
  // apart, which makes about 15 seconds.
  const auto ready =
      run_script(view,
                 "for (let i = 0; i < 300 && !document.querySelector('.qv-title-bar');"
                 "     i++) await new Promise((r) => setTimeout(r, 50));"
                 "return !!document.querySelector('.qv-title-bar');");
  ASSERT_EQ(ready, "true") << "the editor page did not show its title bar";
  // The second button is called Maximize or Restore depending on the window's state, so either
  // label is accepted. The pause gives the clicked commands time to be answered, or to fail and be
  // logged, before the lists are checked.
  EXPECT_EQ(run_script(view,
                       "document.querySelector('button[aria-label=\"Minimize\"]').click();"
                       "document.querySelector('button[aria-label=\"Maximize\"], "
                       "button[aria-label=\"Restore\"]').click();"
                       "await new Promise((r) => setTimeout(r, 500));"
                       "return document.querySelector('.qv-title-bar').getBoundingClientRect()"
                       "  .height;"),
            "32");
  // The condition is never true, so this simply keeps the main loop turning for the full time and
  // lets late log records arrive.
  spin_until([] { return false; }, 300);

  // A screenshot of the window is kept with the build.
  struct S {
    // Separate from the surface, because a failed snapshot also finishes, with a null surface;
    // waiting for the surface would then run into the limit.
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        auto* s = static_cast<S*>(p);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        s->done = true;
      },
      &shot);
  // The callback arrives through the main loop and writes to shot, so the loop has to turn until
  // it has come.
  ASSERT_TRUE(spin_until([&] { return shot.done; }, 20000));
  ASSERT_NE(shot.surface, nullptr);
  const auto png = std::filesystem::path(QV_BINARY_DIR) / "tests" / "host" / "editor_window.png";
  EXPECT_EQ(cairo_surface_write_to_png(shot.surface, png.c_str()), CAIRO_STATUS_SUCCESS);
  // The finish call hands the surface over to the caller, who has to release it.
  cairo_surface_destroy(shot.surface);

  std::lock_guard lock(mutex);
  // This record proves that the page's log reaches the list; without it, finding no title bar
  // records below would mean nothing.
  EXPECT_NE(std::find(log_messages.begin(), log_messages.end(), "quorvane::ui::boot frontend boot"),
            log_messages.end());
  for (const auto& name : product_calls) {
    EXPECT_FALSE(name.starts_with("plugin:")) << name << " reached the product's handler";
  }
  // A window command that failed would be logged by the page under this target, so no such record
  // means the clicks were answered.
  for (const auto& m : log_messages) {
    EXPECT_FALSE(m.starts_with("quorvane::ui::title-bar")) << m;
  }
}

}  // namespace
}  // namespace quorvane::host
