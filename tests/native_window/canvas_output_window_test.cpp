// The Canvas Output switched on end to end in the product window under a real X server: the
// main page asks for it, the window opens on the front end's own Canvas Output page at the
// activation's address, the page binds its identity and acknowledges readiness through the
// bridge (its presenter starts on the software Vulkan driver), and only then does the main
// page hear that the output is on. A reloaded page claims the activation again. Switching off
// shuts the presenter down and destroys the window, and so does a close request of the main
// window, which tells main that the output is off.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/gtk_window_host.h"
#include "host/web_view_script.h"
#include "realtime_output/activation.h"
#include "realtime_output/realtime_output_state.h"
#include "realtime_output/window_events.h"
#include "shell/dispatcher.h"
#include "shell/framework.h"
#include "shell/invoke_admission.h"
#include "live_window_fixture.h"

const quorvane::host::StaticPageAssets& native_window_test_page();

namespace quorvane::realtime_output {
namespace {

using host::testing::run_script;
using host::testing::spin_until;

constexpr std::string_view kStateEvent = "quorvane:realtime-output-state";
constexpr std::string_view kSessionEvent = "quorvane:realtime-output-presentation-session";

// The pages' events, in the order they were emitted, on their way to the window host.
class RecordingFramework final : public live::window_test::WindowFramework {
public:
  struct Emitted {
    std::string event, payload, label;
  };
  using WindowFramework::WindowFramework;

  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json,
                                        std::string_view label) override {
    {
      std::lock_guard lock(mutex_);
      emitted_.push_back({std::string(event), std::string(payload_json), std::string(label)});
    }
    return WindowFramework::emit(event, payload_json, label);
  }

  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

private:
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

class CanvasOutputWindowTest : public ::testing::Test {
protected:
  // The software Vulkan driver is chosen for the whole program (native_window_test.cpp).
  static void SetUpTestSuite() { ASSERT_TRUE(host::testing::start_gtk()) << "no X display"; }

  void SetUp() override {
    // The test thread owns the main context while it runs, as the product's main loop does,
    // so that the work other threads hand to the main loop runs here and nowhere else.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    windows = std::make_unique<host::GtkWindowHost>(
        [this](shell::Invoke i) { router.submit(std::move(i)); }, assets);
    framework = std::make_shared<RecordingFramework>(*windows, dispatcher.runtime());
    // The Canvas Output as the product wires it, on a record of this test's own.
    lifecycle = live::window_test::wire_canvas_output(dispatcher, windows, framework, state);
    ASSERT_TRUE(windows->open_window("main", "/index.html"));
    main_view = windows->web_view("main");
    ASSERT_TRUE(spin_until(
        [&] { return run_script(main_view, "return typeof canvasOutput;", 1000) == "\"object\""; },
        20000))
        << "the main page never loaded";
  }

  void TearDown() override {
    (void)run_script(main_view, "return await canvasOutput.setEnabled(false);", 20000);
    EXPECT_TRUE(spin_until([&] { return !has_output_window(); }, 20000))
        << "the Canvas Output window was never destroyed";
    router.shutdown();
    dispatcher.shutdown();
    windows.reset();
    g_main_context_release(nullptr);
  }

  bool has_output_window() const { return live::window_test::has_canvas_output_window(*windows); }

  // The index of the first emission of `event` to `label` with `payload`, or none.
  std::optional<std::size_t> emitted_at(std::string_view event, std::string_view label,
                                        std::optional<std::string_view> payload = {}) {
    const auto all = framework->emitted();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].event == event && all[i].label == label &&
          (!payload || all[i].payload == *payload)) {
        return i;
      }
    }
    return std::nullopt;
  }

  live::window_test::MainPageOverFrontEnd assets;
  shell::Dispatcher dispatcher{shell::DispatcherOptions{4}};
  shell::InvokeRouter router{dispatcher};
  std::shared_ptr<RealtimeOutputState> state = std::make_shared<RealtimeOutputState>();
  std::unique_ptr<host::GtkWindowHost> windows;
  std::shared_ptr<RecordingFramework> framework;
  std::shared_ptr<CanvasOutputWindowLifecycle> lifecycle;
  WebKitWebView* main_view = nullptr;
};

TEST_F(CanvasOutputWindowTest, SwitchingOnWaitsForThePagesReadinessThenTellsMain) {
  ASSERT_FALSE(has_output_window());
  const auto answer = run_script(main_view, "return await canvasOutput.setEnabled(true);", 60000);
  ASSERT_EQ(answer, "true") << "the switch-on answered "
                            << answer.value_or("nothing in time");

  // The window shows the front end's Canvas Output page at the activation's address, and the
  // page went through its handshake.
  ASSERT_TRUE(has_output_window());
  const auto url = windows->page_url(kCanvasOutputWindow);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "app://localhost/realtime-output.html?activationGeneration=1");
  WebKitWebView* output_view = windows->web_view(kCanvasOutputWindow);
  EXPECT_EQ(run_script(output_view, "return document.getElementById('root').dataset.state;"),
            "\"ready\"");
  EXPECT_TRUE(realtime_output_enabled(*state));
  EXPECT_NE(native_presenter_for(*state, 1), nullptr);

  // The page's window was told its presentation session before main heard that the output
  // is on, and main heard it once.
  const auto session = emitted_at(kSessionEvent, kCanvasOutputWindow);
  const auto on = emitted_at(kStateEvent, "main", "true");
  ASSERT_TRUE(session);
  ASSERT_TRUE(on);
  EXPECT_LT(*session, *on);
  EXPECT_EQ(framework->emitted()[*session].payload, "1");
  EXPECT_TRUE(spin_until(
      [&] { return run_script(main_view, "return canvasOutput.states.join(',');") == "\"true\""; },
      20000))
      << run_script(main_view, "return canvasOutput.states.join(',');").value_or("no answer");

  // A reload of the page: the new document claims the activation again under the next
  // readiness generation and acknowledges it, and the output stays on.
  const auto claim = [&] {
    auto core = state->lock_main();
    return std::pair{core->readiness_generation, core->document_generation};
  };
  const auto [first_readiness, first_document] = claim();
  EXPECT_EQ(first_readiness, 1u);
  webkit_web_view_reload(output_view);
  EXPECT_TRUE(spin_until(
      [&] { return claim().first == first_readiness + 1 && realtime_output_enabled(*state); },
      20000))
      << "readiness generation " << claim().first;
  EXPECT_NE(claim().second, first_document);
  EXPECT_EQ(*windows->page_url(kCanvasOutputWindow),
            "app://localhost/realtime-output.html?activationGeneration=1");

  // Switching off: main hears false, the presenter shuts down and the window goes.
  EXPECT_EQ(run_script(main_view, "return await canvasOutput.setEnabled(false);", 20000), "false");
  EXPECT_TRUE(spin_until([&] { return !has_output_window(); }, 20000));
  EXPECT_FALSE(realtime_output_enabled(*state));
  EXPECT_EQ(native_presenter_for(*state, 1), nullptr);
  EXPECT_TRUE(spin_until(
      [&] {
        return run_script(main_view, "return canvasOutput.states.join(',');") == "\"true,false\"";
      },
      20000));
}

// A close request of the main window switches the output off and closes its window before
// the exit is decided; when the page then refuses the exit (it asks to save first), main
// stays, and its switch must not show an output that is gone.
TEST_F(CanvasOutputWindowTest, MainCloseRequestTellsMainTheOutputIsOff) {
  ASSERT_EQ(run_script(main_view, "return await canvasOutput.setEnabled(true);", 60000), "true");
  const auto services = lifecycle->window_services();
  bool vetoed = false;
  shell::WindowEvent close;
  close.kind = shell::WindowEventKind::close_requested;
  close.prevent_close = [&vetoed] { vetoed = true; };
  handle_canvas_output_window_event(state, nullptr, services, "main", close);
  EXPECT_FALSE(vetoed) << "the exit decides about main, not the Canvas Output";
  EXPECT_FALSE(realtime_output_enabled(*state));
  EXPECT_TRUE(spin_until([&] { return !has_output_window(); }, 20000));
  shell::WindowEvent destroyed;
  destroyed.kind = shell::WindowEventKind::destroyed;
  handle_canvas_output_window_event(state, nullptr, services, kCanvasOutputWindow, destroyed);
  EXPECT_TRUE(spin_until(
      [&] {
        return run_script(main_view, "return canvasOutput.states.join(',');") == "\"true,false\"";
      },
      20000))
      << run_script(main_view, "return canvasOutput.states.join(',');").value_or("no answer");
}

}  // namespace
}  // namespace quorvane::realtime_output
