// Live playback end to end in the product window under a real X server: the page loads an
// image, switches native presentation on with its canvas's place, prepares and arms a live
// run of a brightening stack; the run's worker renders each frame, hands it to the editor
// canvas's presenter (drawn on the software Vulkan driver) and reports it to the page, which settles it as presented. A stop on request answers the run's
// terminal frame; clearing the image during a run supersedes the run before the image goes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "assets/asset_import.h"
#include "assets/asset_store.h"
#include "commands/animation/export_frames.h"
#include "commands/image_commands.h"
#include "commands/image_state_commands.h"
#include "commands/live_render_pump_arm_command.h"
#include "commands/live_render_pump_commands.h"
#include "commands/live_render_pump_settle_command.h"
#include "host/gtk_window_host.h"
#include "host/web_view_script.h"
#include "image/image_state.h"
#include "json/value.h"
#include "native_present/frame_commands.h"
#include "native_present/session_commands.h"
#include "shell/control_input_commands.h"
#include "shell/dispatcher.h"
#include "shell/invoke_admission.h"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include "host/window_pixels.h"

const quorvane::host::StaticPageAssets& native_window_test_page();

namespace quorvane::live {
namespace {

using host::testing::run_script;
using host::testing::spin_until;

// The source: a grey as large as the page's canvas.
constexpr int canvas_width = 640, canvas_height = 360;
constexpr std::uint8_t source_grey = 100;
// The canvas's place in the window, as the page's viewport sets it.
constexpr int canvas_x = 100, canvas_y = 80;
// The source picture as an image layer, brightened: a stack render starts from a transparent
// canvas, and the picture enters it through its "image" item.
std::string brightened_picture(const std::string& asset_id) {
  return R"([{"kind":"effect","id":"img","type":"image","enabled":true,"order":0,)"
         R"("parameters":{"assetId":")" + asset_id + R"("}},)"
         R"({"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":1,)"
         R"("parameters":{"brightnessContrast":{"brightness":40,"contrast":0}}}])";
}
// A grey of the window between the source's and white, the same in every channel within 2.
bool brightened_grey(std::uint32_t rgb) {
  const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return r > source_grey + 20 && r < 250 && std::abs(r - g) <= 2 && std::abs(r - b) <= 2;
}

// The events of the process's live runs, to the window host.
class WindowFramework final : public shell::ShellFramework {
public:
  WindowFramework(host::GtkWindowHost& windows, asio::thread_pool& runtime)
      : windows_(windows), runtime_(runtime) {}
  void request_exit(std::int32_t) override {}
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json,
                                        std::string_view label) override {
    windows_.emit(event, payload_json, label);
    return {};
  }
  bool has_webview(std::string_view label) override { return windows_.page_url(label).has_value(); }
  std::expected<void, std::string> reload_webview(std::string_view) override {
    return std::unexpected(std::string("not in this test"));
  }
  void spawn(std::function<void()> task) override { asio::post(runtime_, std::move(task)); }

private:
  host::GtkWindowHost& windows_;
  asio::thread_pool& runtime_;
};

class LivePlaybackWindowTest : public ::testing::Test {
protected:
  // The software Vulkan driver is chosen for the whole program (native_window_test.cpp).
  static void SetUpTestSuite() { ASSERT_TRUE(host::testing::start_gtk()) << "no X display"; }

  void SetUp() override {
    source_path = std::filesystem::temp_directory_path() /
                  ("quorvane-live-playback-" + std::to_string(::getpid()) + ".png");
    std::vector<std::uint8_t> rgba(std::size_t{canvas_width} * canvas_height * 4, source_grey);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    ASSERT_TRUE(commands::animation::write_png_frame(source_path, canvas_width, canvas_height, rgba));
    std::ifstream file(source_path, std::ios::binary);
    std::vector<std::uint8_t> encoded((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
    auto asset = assets::store_asset_bytes(assets::managed_asset_store(), std::move(encoded),
                                           "grey.png");
    ASSERT_TRUE(asset) << asset.error();
    stack = brightened_picture(asset->assetId);

    commands::register_image_commands(dispatcher, images);
    commands::register_image_state_commands(dispatcher, images);
    commands::register_live_render_pump_commands(dispatcher,
                                                 commands::product_live_render_pump_services(images));
    commands::register_product_live_render_pump_arm_command(dispatcher, images);
    commands::register_product_live_render_pump_settle_command(dispatcher);
    native_present::register_native_present_frame_commands(dispatcher,
                                                           native_present::native_presentation());
    native_present::register_native_present_session_commands(
        dispatcher, native_present::native_present_sessions());
    windows = std::make_unique<host::GtkWindowHost>(
        [this](shell::Invoke i) { router.submit(std::move(i)); }, native_window_test_page());
    shell::shell_lifecycle().framework->bind(
        std::make_shared<WindowFramework>(*windows, dispatcher.runtime()));
    native_present::native_present_sessions().set_window_surfaces(
        [this](std::string_view label)
            -> std::expected<output_presenter::PresentSurface*, std::string> {
          return windows->native_present_surface(label);
        });
    ASSERT_TRUE(windows->open_window("main", "/index.html"));
    view = windows->web_view("main");
    ASSERT_TRUE(spin_until(
        [&] { return run_script(view, "return typeof livePlayback;", 1000) == "\"object\""; },
        20000))
        << "the page never loaded";
  }

  void TearDown() override {
    (void)run_script(view, "return await livePlayback.stop();", 60000);
    (void)native_present::native_present_sessions().set_enabled(false, "main");
    native_present::native_present_sessions().set_window_surfaces({});
    shell::shell_lifecycle().framework->bind(nullptr);
    router.shutdown();
    dispatcher.shutdown();
    windows.reset();
    std::filesystem::remove(source_path);
  }

  // The page's answer to `script`, as JSON.
  json::Value page_json(const std::string& script) {
    auto text = run_script(view, script, 60000);
    EXPECT_TRUE(text) << script << " did not finish";
    if (!text) return json::Value{};
    auto value = json::Value::parse(*text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << *text;
    return value.is_discarded() ? json::Value{} : value;
  }

  // Prepares and arms a run of `effects` over the source; its answers.
  json::Value start(std::string_view effects) {
    return page_json("return await livePlayback.start(" + json::Value(source_path.string()).dump() +
                     ", " + std::string(effects) + ");");
  }

  std::size_t page_count(std::string_view list) {
    auto text = run_script(view, "return livePlayback." + std::string(list) + ".length;");
    return text ? std::stoul(*text) : 0;
  }

  std::filesystem::path source_path;
  std::string stack;  // the run's stack
  image::ImageStateManager images;
  shell::Dispatcher dispatcher{shell::DispatcherOptions{4}};
  shell::InvokeRouter router{dispatcher};
  std::unique_ptr<host::GtkWindowHost> windows;
  WebKitWebView* view = nullptr;
};

std::string dump(const json::Value& value) { return value.dump(); }

TEST_F(LivePlaybackWindowTest, AnArmedRunIsPresentedReportedAndStoppedOnRequest) {
  const json::Value started = start(stack);
  ASSERT_TRUE(started.is_object()) << dump(started);
  const json::Value& prepared = started["prepared"];
  EXPECT_EQ(dump(prepared["prepared"]), "true") << dump(started);
  EXPECT_EQ(dump(prepared["transport"]), "\"nativePresent\"") << dump(started);
  ASSERT_EQ(dump(started["armed"]), "true") << dump(started);

  // The editor canvas's presenter draws the run's frames and the canvas is revealed.
  ASSERT_TRUE(spin_until(
      [&] {
        const json::Value lifecycle = page_json("return await nativeCanvas.lifecycle();");
        return lifecycle.value("revealed", false) &&
               lifecycle.value("presentSequence", std::uint64_t{0}) >= 2;
      },
      60000))
      << run_script(view, "return await nativeCanvas.lifecycle();").value_or("no answer");

  // The canvas shows the stack's output: the picture, brightened.
  GtkWindow* window = windows->gtk_window("main");
  std::uint32_t seen = 0;
  EXPECT_TRUE(spin_until(
      [&] {
        return brightened_grey(seen = host::testing::window_pixel(window, canvas_x + 200,
                                                                  canvas_y + 150));
      },
      30000))
      << std::hex << seen;

  // The first report reached the page with sequence 1 and was settled as presented.
  ASSERT_TRUE(spin_until([&] { return page_count("settlements") >= 1; }, 30000));
  const json::Value first = page_json("return livePlayback.frames[0];");
  EXPECT_EQ(dump(first["sequence"]), "1") << dump(first);
  EXPECT_EQ(dump(first["runId"]), dump(prepared["runId"]));

  const json::Value stopped = page_json("return await livePlayback.stop();");
  ASSERT_TRUE(stopped.is_object()) << dump(stopped);
  EXPECT_EQ(dump(stopped["stopReason"]), "\"requested\"") << dump(stopped);
  const json::Value& terminal = stopped["terminalFrame"];
  ASSERT_TRUE(terminal.is_object()) << dump(stopped);
  EXPECT_EQ(dump(terminal["runId"]), dump(prepared["runId"]));
  EXPECT_GE(terminal.value("sequence", std::uint64_t{0}), 1u) << dump(terminal);
}

TEST_F(LivePlaybackWindowTest, ClearingTheImageDuringARunSupersedesItFirst) {
  const json::Value started = start(stack);
  ASSERT_EQ(dump(started["armed"]), "true") << dump(started);
  ASSERT_TRUE(spin_until([&] { return page_count("frames") >= 1; }, 30000));

  // By the time the image is gone, the run ended superseded and said so once.
  EXPECT_EQ(run_script(view, "await livePlayback.clearImage(); return true;", 60000), "true");
  const json::Value status = page_json("return await livePlayback.status();");
  EXPECT_EQ(dump(status["phase"]), "\"stopped\"") << dump(status);
  EXPECT_EQ(dump(status["stopReason"]), "\"superseded\"") << dump(status);
  ASSERT_TRUE(spin_until([&] { return page_count("stops") >= 1; }, 30000));
  EXPECT_EQ(page_count("stops"), 1u);
  const json::Value stopped = page_json("return livePlayback.stops[0];");
  EXPECT_EQ(dump(stopped["runId"]), dump(started["prepared"]["runId"])) << dump(stopped);
  EXPECT_EQ(dump(stopped["status"]["stopReason"]), "\"superseded\"") << dump(stopped);
}

}  // namespace
}  // namespace quorvane::live
