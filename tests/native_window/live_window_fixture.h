// The product's live playback in the main window of the test page under a real X server: a
// grey source picture in the managed asset store, the commands of live runs on the native
// canvas (image, prepare, arm, settle, native presentation) and the page open in "main", the
// runs' events reaching it through the window host.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/canvas_output_activation_window.h"
#include "app/embedded_front_end.h"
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
#include "realtime_output/activation.h"
#include "realtime_output/enable_commands.h"
#include "realtime_output/lifecycle_acks.h"
#include "realtime_output/page_load.h"
#include "realtime_output/realtime_output_state.h"
#include "realtime_output/window_events.h"
#include "shell/control_input_commands.h"
#include "shell/dispatcher.h"
#include "shell/invoke_admission.h"

const quorvane::host::StaticPageAssets& native_window_test_page();

namespace quorvane::live::window_test {

// The source: a grey as large as the page's canvas.
inline constexpr int canvas_width = 640, canvas_height = 360;

// The test's main page first, then the front end's own files (the Canvas Output page).
class MainPageOverFrontEnd final : public host::PageAssets {
public:
  std::optional<host::PageFile> find(std::string_view path) const override {
    if (auto file = native_window_test_page().find(path)) return file;
    return front_end_.find(path);
  }

private:
  app::EmbeddedFrontEnd front_end_;
};

// Writes the picture `rgba` as the PNG file `path` and keeps its bytes in the managed asset
// store; the asset's id ("" after a recorded failure).
inline std::string store_picture(const std::filesystem::path& path, int width, int height,
                                 const std::vector<std::uint8_t>& rgba) {
  auto written = commands::animation::write_png_frame(path, width, height, rgba);
  EXPECT_TRUE(written) << written.error();
  if (!written) return "";
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> encoded((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
  auto asset = assets::store_asset_bytes(assets::managed_asset_store(), std::move(encoded),
                                         path.filename().string());
  EXPECT_TRUE(asset) << asset.error();
  return asset ? asset->assetId : "";
}

// The page's answer to `script`, as JSON.
inline json::Value page_json(WebKitWebView* view, const std::string& script) {
  auto text = host::testing::run_script(view, script, 60000);
  EXPECT_TRUE(text) << script << " did not finish";
  if (!text) return json::Value{};
  auto value = json::Value::parse(*text, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << *text;
  return value.is_discarded() ? json::Value{} : value;
}

// The source picture as an image layer, brightened: a stack render starts from a transparent
// canvas, and the picture enters it through its "image" item.
inline std::string brightened_picture(const std::string& asset_id) {
  return R"([{"kind":"effect","id":"img","type":"image","enabled":true,"order":0,)"
         R"("parameters":{"assetId":")" + asset_id + R"("}},)"
         R"({"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":1,)"
         R"("parameters":{"brightnessContrast":{"brightness":40,"contrast":0}}}])";
}

// The source picture as an image layer under the effects `effects` (stack items, each with
// an order from 1).
inline std::string picture_under(const std::string& asset_id, std::string_view effects) {
  return R"([{"kind":"effect","id":"img","type":"image","enabled":true,"order":0,)"
         R"("parameters":{"assetId":")" + asset_id + R"("}},)" + std::string(effects) + "]";
}

// Two CPU effects (image correction, posterize): a light stack.
inline constexpr std::string_view kTwoCpuEffects =
    R"({"kind":"effect","id":"ic","type":"image_correction","enabled":true,"order":1,)"
    R"("parameters":{"brightnessContrast":{"brightness":20,"contrast":10}}},)"
    R"({"kind":"effect","id":"post","type":"filter","enabled":true,"order":2,)"
    R"("parameters":{"effectType":"posterize","posterizeLevels":5}})";

// A wide Gaussian blur, posterize and a vignette: far more than a 1080p frame takes in the
// period of 120 frames a second.
inline constexpr std::string_view kHeavyCpuEffects =
    R"({"kind":"effect","id":"blur","type":"filter","enabled":true,"order":1,)"
    R"("parameters":{"effectType":"gaussian_blur","sigma":6}},)"
    R"({"kind":"effect","id":"post","type":"filter","enabled":true,"order":2,)"
    R"("parameters":{"effectType":"posterize","posterizeLevels":6}},)"
    R"({"kind":"effect","id":"vig","type":"surface","enabled":true,"order":3,)"
    R"("parameters":{"effectType":"vignette","amount":0.5,"radius":60,"softness":0.6}})";

// A grey of the window between the source's `source_grey` and white, the same in every
// channel within 2.
inline bool brightened_grey(std::uint32_t rgb, std::uint8_t source_grey) {
  const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return r > source_grey + 20 && r < 250 && std::abs(r - g) <= 2 && std::abs(r - b) <= 2;
}

// Whether the window host has the Canvas Output window open.
inline bool has_canvas_output_window(const host::GtkWindowHost& windows) {
  const auto labels = windows.labels();
  return std::ranges::find(labels, std::string(realtime_output::kCanvasOutputWindow)) !=
         labels.end();
}

// Wires the Canvas Output on `state` as the product wires it: its life cycle over the windows
// of `windows` (whichever host it holds when asked) with `events`, its readiness
// acknowledgement, its switch, and the page-load hook of its window, which drops the claim of
// the document before. `state` and the answered life cycle must outlive the window host.
inline std::shared_ptr<realtime_output::CanvasOutputWindowLifecycle> wire_canvas_output(
    shell::Dispatcher& dispatcher, std::unique_ptr<host::GtkWindowHost>& windows,
    std::shared_ptr<shell::ShellFramework> events,
    const std::shared_ptr<realtime_output::RealtimeOutputState>& state) {
  namespace rto = realtime_output;
  rto::install_realtime_output_acknowledgements(dispatcher.inline_services(), state);
  auto lifecycle = rto::install_canvas_output_lifecycle(
      state, {.windows = std::make_shared<app::HostCanvasOutputWindows>(
                  [&windows]() -> host::WindowHost* { return windows.get(); }),
              .events = std::move(events),
              .post_blocking = {}});
  rto::register_realtime_output_enable_commands(dispatcher, lifecycle,
                                                rto::gpu_canvas_output_presenter_starter());
  windows->set_page_load_sink(
      [output = state.get(), canvas_output = lifecycle.get()](const std::string& label,
                                                              shell::PageLoadEvent event) {
        if (label != rto::kCanvasOutputWindow || event != shell::PageLoadEvent::started) return;
        rto::on_canvas_output_page_load_started(*output, *canvas_output->windows(),
                                                rto::canvas_output_shared_transport());
      });
  return lifecycle;
}

// The events of the process's live runs, to the window host.
class WindowFramework : public shell::ShellFramework {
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

class LiveWindowTest : public ::testing::Test {
protected:
  // The software Vulkan driver is chosen for the whole program (native_window_test.cpp).
  static void SetUpTestSuite() { ASSERT_TRUE(host::testing::start_gtk()) << "no X display"; }

  // Writes the grey source picture (file `name` in the temporary folder) into the managed
  // asset store, registers the live playback commands and opens the page, which is loaded
  // once `page_object` is an object there.
  void open_page(const std::string& name, std::uint8_t grey, std::string_view page_object) {
    open_page(name, {grey, grey, grey}, page_object);
  }
  // The same with a source picture of the colour `rgb`.
  void open_page(const std::string& name, std::array<std::uint8_t, 3> rgb,
                 std::string_view page_object) {
    source_path = std::filesystem::temp_directory_path() /
                  (name + "-" + std::to_string(::getpid()) + ".png");
    std::vector<std::uint8_t> rgba(std::size_t(source_width) * source_height * 4, 255);
    for (std::size_t i = 0; i < rgba.size(); i += 4) std::copy(rgb.begin(), rgb.end(), &rgba[i]);
    asset_id = store_picture(source_path, source_width, source_height, rgba);
    ASSERT_FALSE(asset_id.empty());

    if (with_canvas_output) {
      // The test thread owns the main context while it runs, as the product's main loop
      // does, so that the work other threads hand to the main loop runs here.
      ASSERT_TRUE(g_main_context_acquire(nullptr));
      owns_main_context = true;
    }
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
        [this](shell::Invoke i) { router.submit(std::move(i)); }, page_assets);
    framework = std::make_shared<WindowFramework>(*windows, dispatcher.runtime());
    shell::shell_lifecycle().framework->bind(framework);
    native_present::native_present_sessions().set_window_surfaces(
        [this](std::string_view label)
            -> std::expected<output_presenter::PresentSurface*, std::string> {
          return windows->native_present_surface(label);
        });
    if (with_canvas_output) {
      canvas_output = wire_canvas_output(dispatcher, windows, framework, output);
    }
    ASSERT_TRUE(windows->open_window("main", "/index.html"));
    view = windows->web_view("main");
    const std::string loaded = "return typeof " + std::string(page_object) + ";";
    ASSERT_TRUE(host::testing::spin_until(
        [&] { return host::testing::run_script(view, loaded, 1000) == "\"object\""; }, 20000))
        << "the page never loaded";
  }

  // Stops the page's run, switches the Canvas Output and native presentation off and closes
  // the page.
  void close_page() {
    (void)host::testing::run_script(view, "return await livePlayback.stop();", 60000);
    if (canvas_output) {
      (void)host::testing::run_script(view, "return await canvasOutput.setEnabled(false);", 20000);
      EXPECT_TRUE(host::testing::spin_until([&] { return !has_output_window(); }, 20000))
          << "the Canvas Output window was never destroyed";
      // The window is gone, as the product's window-destroyed event tells the process's
      // record; the next test's switch-on would otherwise wait for the close forever.
      realtime_output::set_window_closing(*output, false);
    }
    (void)native_present::native_present_sessions().set_enabled(false, "main");
    native_present::native_present_sessions().set_window_surfaces({});
    shell::shell_lifecycle().framework->bind(nullptr);
    router.shutdown();
    dispatcher.shutdown();
    windows.reset();
    if (owns_main_context) g_main_context_release(nullptr);
    std::filesystem::remove(source_path);
  }

  bool has_output_window() const { return has_canvas_output_window(*windows); }

  // The page's answer to `script`, as JSON.
  json::Value page_json(const std::string& script) { return window_test::page_json(view, script); }

  // Prepares and arms a run of `effects` over the source picture; the page's answers.
  json::Value start_run(std::string_view effects) {
    return page_json("return await livePlayback.start(" + json::Value(source_path.string()).dump() +
                     ", " + std::string(effects) + ");");
  }

  std::filesystem::path source_path;
  std::string asset_id;  // the source picture's
  image::ImageStateManager images;
  shell::Dispatcher dispatcher{shell::DispatcherOptions{4}};
  shell::InvokeRouter router{dispatcher};
  MainPageOverFrontEnd page_assets;  // the test page, then the front end's own files
  std::unique_ptr<host::GtkWindowHost> windows;
  std::shared_ptr<WindowFramework> framework;
  WebKitWebView* view = nullptr;
  // Set before open_page: the source picture's size (the page's canvas without).
  int source_width = canvas_width, source_height = canvas_height;
  // Set before open_page: the Canvas Output is wired as the product wires it, on the
  // process's record, which the product's pump publishes to.
  bool with_canvas_output = false;
  std::shared_ptr<realtime_output::RealtimeOutputState> output =
      realtime_output::managed_realtime_output_state();
  std::shared_ptr<realtime_output::CanvasOutputWindowLifecycle> canvas_output;

private:
  bool owns_main_context = false;
};

}  // namespace quorvane::live::window_test
