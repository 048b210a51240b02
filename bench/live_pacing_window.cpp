// deps: qv_native_present qv_realtime_output qv_appconfig qv_host qv_commands qv_platform
// The live pump's frame pacing in the product window under Xvfb, its frames drawn by the
// editor canvas's native presenter on the software Vulkan driver, with the presenter's
// diagnostics capture on (the page and live fixture of tests/native_window):
//   Light  a 640 x 360 grey under two CPU effects (image correction, posterize) at targetFps 30
//          for 5 s of cadence (slot 149). Goals: at least 135 rendered frames, the presenter's
//          presented outcomes within 10 % of them, deliveredFps within 10 % of 30.
//   Heavy  a 1920 x 1080 grey under three CPU effects (Gaussian blur sigma 6, posterize,
//          vignette) at targetFps 120 until the page heard 30 frames: how many frames a second
//          of cadence the pump renders and how many deadlines it skips.
// A keyframe track moves a parameter of the first effect a little every frame (Light: the
// brightness, Heavy: the blur width), so each frame renders a stack no frame before it drew;
// a still stack would come from the effect cache after its first frame and time the cache.
// One iteration is one run from arm to its stopped event; its wall time is the iteration's
// time. The counters are the run's (renderedFrames, skippedDeadlines) and the presenter's
// (presented, mailboxDisplacements, deliveredFps; frames with a completion, as the pump's are,
// are not counted as mailbox submissions). QV_BENCH_SMOKE=1 plays half a second (Light) or
// 3 frames (Heavy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "bench_support.h"
#include "native_present/diagnostics_commands.h"
#include "native_window/live_window_fixture.h"

namespace {

using namespace quorvane;
using host::testing::run_script;
using host::testing::spin_until;

const bool kDriverChosen = bench::choose_software_vulkan_driver(__FILE__);

// The product window with the page of the window tests, one per source size.
class PacingWindow : public live::window_test::LiveWindowTest {
public:
  PacingWindow(int width, int height) {
    source_width = width;
    source_height = height;
    native_present::register_native_present_diagnostics_commands(
        dispatcher, native_present::native_presentation(),
        native_present::native_editor_presenter_slot(), native_present::canvas_output_fullscreen());
    open_page("quorvane-pacing-bench-" + std::to_string(width), 100, "livePlayback");
  }
  ~PacingWindow() override {
    (void)run_script(view, "return await livePlayback.setDiagnostics(false);", 20000);
    close_page();
  }
  void TestBody() override {}
  using LiveWindowTest::asset_id;
  using LiveWindowTest::source_width;

  std::uint64_t page_number(const std::string& expression) {
    auto text = run_script(view, "return " + expression + ";", 20000);
    return text ? std::stoull(*text) : 0;
  }

  // One run of `effects` at `fps` until `done`; its stopped record and the diagnostics, or
  // the failure.
  struct Run {
    json::Value stopped;
    json::Value performance;
    double seconds = 0;
    std::string error;
  };
  Run play(const std::string& stack, const std::string& tracks, int fps,
           const std::function<bool()>& done) {
    Run run;
    (void)run_script(view,
                     "livePlayback.frames.length = 0; livePlayback.stops.length = 0;"
                     " return true;");
    const auto started = std::chrono::steady_clock::now();
    const json::Value answer =
        page_json("return await livePlayback.start(" + json::Value(source_path.string()).dump() +
                  ", " + stack + ", {tracks: " + tracks + "}, {targetFps: " + std::to_string(fps) +
                  ", diagnostics: true});");
    if (answer.value("armed", false) != true) {
      run.error = "the run did not arm: " + answer.dump();
      return run;
    }
    if (!spin_until(done, 600000)) run.error = "the run never got there";
    (void)page_json("return await livePlayback.stop();");
    if (!spin_until([&] { return page_number("livePlayback.stops.length") >= 1; }, 60000)) {
      run.error = "the run never stopped";
      return run;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.stopped = page_json("return livePlayback.stops[0];");
    run.performance = page_json("return await livePlayback.diagnostics();")["performance"];
    return run;
  }
};

// One window at a time, as the window tests open theirs (two pages would share the one
// native presentation of the process): each benchmark opens its window and its teardown
// closes it, so the page ends and the source picture is removed.
PacingWindow* open_window = nullptr;

PacingWindow& window(int width, int height) {
  static const bool gtk = host::testing::start_gtk();
  (void)gtk;
  if (open_window == nullptr) open_window = new PacingWindow(width, height);
  return *open_window;
}

void close_window(const benchmark::State&) {
  delete open_window;
  open_window = nullptr;
}

void report(benchmark::State& state, const PacingWindow::Run& run, double fps) {
  const json::Value& counters = run.stopped["status"]["counters"];
  const auto n = [](const json::Value& o, const char* k) {
    return static_cast<double>(o.value(k, std::uint64_t{0}));
  };
  state.counters["renderedFrames"] = n(counters, "renderedFrames");
  state.counters["skippedDeadlines"] = n(counters, "skippedDeadlines");
  state.counters["terminalSlot"] = n(run.stopped["terminalFrame"], "cadenceSlot");
  state.counters["presented"] = n(run.performance, "presented");
  state.counters["mailboxDisplacements"] = n(run.performance, "mailboxDisplacements");
  state.counters["deliveredFps"] = run.performance.value("deliveredFps", 0.0);
  // Rendered frames per second of cadence: the run's cadence reached the terminal slot.
  state.counters["renderedFps"] =
      n(counters, "renderedFrames") * fps / (n(run.stopped["terminalFrame"], "cadenceSlot") + 1);
}

// A track of `effect`'s parameter `path` from `from` at 0 s to `to` at the project's end
// (60 s), linear.
std::string moving(std::string_view effect, std::string_view path, double from, double to) {
  json::Value track = json::Value::object();
  track["id"] = "bench-track";
  track["effectId"] = std::string(effect);
  track["parameterPath"] = std::string(path);
  track["keyframes"] = json::Value::array();
  for (const auto& [id, time, value] : {std::tuple{"a", 0.0, from}, std::tuple{"b", 60.0, to}}) {
    json::Value key = json::Value::object();
    key["id"] = id;
    key["timestamp"] = time;
    key["value"] = value;
    key["interpolation"] = "linear";
    track["keyframes"].push_back(key);
  }
  json::Value tracks = json::Value::array();
  tracks.push_back(track);
  return tracks.dump();
}

void BM_LivePacingLight(benchmark::State& state) {
  PacingWindow& w = window(640, 360);
  const std::uint64_t last_slot = bench::smoke() ? 14 : 149;
  for (auto _ : state) {
    auto run = w.play(
        live::window_test::picture_under(w.asset_id, live::window_test::kTwoCpuEffects),
        moving("ic", "brightnessContrast.brightness", 20, 80), 30, [&] {
          return w.page_number(
                     "livePlayback.frames.length ? livePlayback.frames.at(-1).cadenceSlot : 0") >=
                 last_slot;
        });
    if (!run.error.empty()) return state.SkipWithError(run.error.c_str());
    state.SetIterationTime(run.seconds);
    report(state, run, 30);
  }
}
BENCHMARK(BM_LivePacingLight)
    ->Teardown(close_window)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_LivePacingHeavy(benchmark::State& state) {
  PacingWindow& w = window(1920, 1080);
  const std::uint64_t frames = bench::smoke() ? 3 : 30;
  for (auto _ : state) {
    auto run =
        w.play(live::window_test::picture_under(w.asset_id, live::window_test::kHeavyCpuEffects),
               moving("blur", "sigma", 6, 12), 120,
               [&] { return w.page_number("livePlayback.frames.length") >= frames; });
    if (!run.error.empty()) return state.SkipWithError(run.error.c_str());
    state.SetIterationTime(run.seconds);
    report(state, run, 120);
  }
}
BENCHMARK(BM_LivePacingHeavy)
    ->Teardown(close_window)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
