// Live playback end to end in the product window under a real X server: the page loads an
// image, switches native presentation on with its canvas's place, prepares and arms a live
// run of a brightening stack; the run's worker renders each frame, hands it to the editor
// canvas's presenter (drawn on the software Vulkan driver) and reports it to the page, which settles it as presented. A stop on request answers the run's
// terminal frame; clearing the image during a run supersedes the run before the image goes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.h"
#include "live_window_fixture.h"
#include "shell/control_input_commands.h"
#include "shell/live_pump_runtime.h"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include "host/window_pixels.h"

namespace quorvane::live {
namespace {

using host::testing::run_script;
using host::testing::spin_until;
using window_test::canvas_height;
using window_test::canvas_width;

constexpr std::uint8_t source_grey = 100;
// The canvas's place in the window, as the page's viewport sets it.
constexpr int canvas_x = 100, canvas_y = 80;

class LivePlaybackWindowTest : public window_test::LiveWindowTest {
protected:
  void SetUp() override {
    open_page("quorvane-live-playback", source_grey, "livePlayback");
    stack = window_test::brightened_picture(asset_id);
  }

  void TearDown() override { close_page(); }

  std::size_t page_count(std::string_view list) {
    auto text = run_script(view, "return livePlayback." + std::string(list) + ".length;");
    return text ? std::stoul(*text) : 0;
  }

  std::string stack;  // the run's stack
};

std::string dump(const json::Value& value) { return value.dump(); }

TEST_F(LivePlaybackWindowTest, AnArmedRunIsPresentedReportedAndStoppedOnRequest) {
  const json::Value started = start_run(stack);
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
        seen = host::testing::window_pixel(window, canvas_x + 200, canvas_y + 150);
        return window_test::brightened_grey(seen, source_grey);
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
  const json::Value started = start_run(stack);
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

TEST_F(LivePlaybackWindowTest, EachRestartWhilePlayingSupersedesTheLastRunAndEveryEndedRunIsFreed) {
  constexpr int kRuns = 5;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < kRuns; ++i) {
    // The same source picture throughout: a new picture would end the playing run by itself.
    const json::Value started = i == 0 ? start_run(stack)
                                       : page_json("return await livePlayback.start(null, " +
                                                   stack + ", undefined, { keepImage: true });");
    ASSERT_EQ(dump(started["armed"]), "true") << dump(started);
    const std::uint64_t id = started["prepared"].value("runId", std::uint64_t{0});
    ASSERT_GT(id, 0u);
    if (!ids.empty()) EXPECT_EQ(id, ids.back() + 1);
    ids.push_back(id);
    // The new run plays before the next one replaces it.
    const std::string frames_of_run =
        "return livePlayback.frames.filter((f) => f.runId === " + std::to_string(id) + ").length;";
    ASSERT_TRUE(
        spin_until([&] { return run_script(view, frames_of_run).value_or("0") != "0"; }, 30000))
        << "run " << id << " showed no frame";
  }
  const json::Value stopped = page_json("return await livePlayback.stop();");
  EXPECT_EQ(dump(stopped["runId"]), std::to_string(ids.back())) << dump(stopped);
  EXPECT_EQ(dump(stopped["stopReason"]), "\"requested\"") << dump(stopped);

  // Each run told the page of its end once: the earlier ones superseded, the last one stopped
  // on request.
  ASSERT_TRUE(spin_until([&] { return page_count("stops") >= ids.size(); }, 30000));
  EXPECT_EQ(page_count("stops"), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const json::Value end =
        page_json("return livePlayback.stops.find((s) => s.runId === " + std::to_string(ids[i]) +
                  ") ?? null;");
    ASSERT_TRUE(end.is_object()) << "run " << ids[i] << " sent no stopped event";
    EXPECT_EQ(dump(end["status"]["stopReason"]),
              i + 1 < ids.size() ? "\"superseded\"" : "\"requested\"")
        << dump(end);
  }

  // Once finalised, no record of any run is left: its stop event, timer, stack and history
  // went with it, and its worker is gone.
  shell::LiveRenderPumpRuntimeState& state = *shell::shell_lifecycle().live_render_pump;
  std::vector<std::weak_ptr<shell::LivePumpRun>> runs;
  {
    auto registry = state.registry.lock_ignoring_poison();
    for (const auto& [id, run] : registry->runs) runs.push_back(run);
  }
  for (std::uint64_t id : ids) {
    EXPECT_EQ(shell::finalize_live_pump_run(state, id, {}), shell::LivePumpFinalization::finalized)
        << "run " << id;
  }
  EXPECT_TRUE(state.registry.lock_ignoring_poison()->runs.empty());
  EXPECT_TRUE(shell::wait_for_live_pump_threads(std::chrono::seconds(20)));
  EXPECT_TRUE(spin_until(
      [&] { return std::ranges::all_of(runs, [](const auto& run) { return run.expired(); }); },
      10000))
      << "a finalised run is still held";
}

}  // namespace
}  // namespace quorvane::live
