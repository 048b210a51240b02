// deps: qv_commands qv_platform qv_shell
// Automation's native window work, side by side in one run:
// - one window capture step call on a 1920x1080 window (RGBA frame in the caller's hands)
//   against a bare xcb_get_image of the same window on the same X server (an Xvfb of the
//   benchmark's own) whose bytes are copied into a buffer of the caller's;
// - wait_for_automation_gpu_precompile once the registry is built against a dispatcher round
//   trip of cancel_render.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "commands/automation_window/automation_window_commands.h"
#include "commands/render_commands.h"
#include "gpu/once_cell.h"
#include "image/image_state.h"
#include "platform/process.h"
#include "platform/x11_capture.h"
#include "shell/dispatcher.h"

namespace {

using namespace quorvane;

struct XServer {
  std::optional<platform::Child> xvfb;
  xcb_connection_t* conn = nullptr;
  xcb_window_t window = 0;
  XServer() {
    auto child = platform::spawn_process(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
        {platform::StreamMode::Null, platform::StreamMode::Pipe, platform::StreamMode::Null});
    if (!child) return;
    std::string number;
    char c;
    while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') number += c;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    xvfb = std::move(*child);
    conn = xcb_connect(nullptr, nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    window = xcb_generate_id(conn);
    const uint32_t values[] = {0xff2040, 1};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, s->root, 0, 0, 1920, 1080, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn, window);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  }
  ~XServer() {
    if (conn) xcb_disconnect(conn);
    if (xvfb) xvfb->kill(15);
  }
};

XServer& server() {
  static XServer s;
  return s;
}

void BM_WindowCaptureStep(benchmark::State& state) {
  auto& s = server();
  auto x = platform::X11Capture::connect();
  if (!x) return state.SkipWithError(x.error().c_str());
  for (auto _ : state) {
    auto frame = (*x)->grab_window(s.window);
    if (!frame) return state.SkipWithError(frame.error().c_str());
    benchmark::DoNotOptimize(frame->rgba.data());
  }
}
BENCHMARK(BM_WindowCaptureStep)->Unit(benchmark::kMillisecond);

void BM_BareXcbGetImage(benchmark::State& state) {
  auto& s = server();
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  for (auto _ : state) {
    auto* r = xcb_get_image_reply(
        conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, s.window, 0, 0, 1920, 1080, ~0u),
        nullptr);
    if (r == nullptr) return state.SkipWithError("xcb_get_image failed");
    // The pixels reach the caller as the step's do: copied out of the reply into a buffer
    // of the caller's (no conversion, no zero-fill).
    const uint8_t* data = xcb_get_image_data(r);
    std::vector<uint8_t> pixels(data, data + xcb_get_image_data_length(r));
    std::free(r);
    benchmark::DoNotOptimize(pixels.data());
  }
  xcb_disconnect(conn);
}
BENCHMARK(BM_BareXcbGetImage)->Unit(benchmark::kMillisecond);

std::string call(shell::Dispatcher& dispatcher, const char* name) {
  std::promise<shell::CommandResult> answer;
  auto result = answer.get_future();
  shell::Invoke invoke{name, "main", std::string("{}"),
                       shell::Resolver([&answer](shell::CommandResult r) {
                         answer.set_value(std::move(r));
                       })};
  dispatcher.dispatch_command(invoke);
  auto r = result.get();
  return r ? r->json : r.error();
}

void BM_GpuPrecompileWaitAfterBuild(benchmark::State& state) {
  shell::Dispatcher dispatcher;
  // A registry cell as the process holds it, its one-time build ended before the loop.
  gpu::OnceCell<gpu::GpuPipelinesOutcome> cell;
  const auto build = [&cell] {
    return cell.get_or_build([] {
      return gpu::GpuPipelinesOutcome(std::make_shared<const gpu::GpuPipelineRegistry>());
    });
  };
  (void)build();
  commands::automation_window::register_automation_window_commands(
      dispatcher, nullptr, "",
      commands::automation_window::GpuPipelinesSource{build, [&cell] { return cell.settled(); }});
  for (auto _ : state) {
    benchmark::DoNotOptimize(call(dispatcher, "wait_for_automation_gpu_precompile"));
  }
  dispatcher.shutdown();
}
BENCHMARK(BM_GpuPrecompileWaitAfterBuild)->Unit(benchmark::kMicrosecond);

void BM_CancelRenderRoundTrip(benchmark::State& state) {
  shell::Dispatcher dispatcher;
  image::ImageStateManager images;
  commands::register_canvas_area_commands(dispatcher, images);
  for (auto _ : state) benchmark::DoNotOptimize(call(dispatcher, "cancel_render"));
  dispatcher.shutdown();
}
BENCHMARK(BM_CancelRenderRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
