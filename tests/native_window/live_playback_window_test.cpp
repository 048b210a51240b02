// Live playback end to end in the product window under a real X server: the page loads an
// image, switches native presentation on with its canvas's place, prepares and arms a live
// run of a brightening stack; the run's worker renders each frame, hands it to the editor
// canvas's presenter (drawn on the software Vulkan driver) and reports it to the page, which settles it as presented. A stop on request answers the run's
// terminal frame; clearing the image during a run supersedes the run before the image goes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/value.h"
#include "live_window_fixture.h"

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

}  // namespace
}  // namespace quorvane::live
