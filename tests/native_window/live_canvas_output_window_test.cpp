// A live run with the Canvas Output on, end to end in the product window under a real X
// server: the main page switches the Canvas Output on (its window runs the front end's own
// Canvas Output page, its presenter on the software Vulkan driver), then prepares and arms a
// native run of a brightening stack. Each frame of the run goes to the editor canvas and,
// through the run's own accept, to the Canvas Output's presenter, whose window then shows the
// brightened picture; the run's reports say the Canvas Output took the frame, and a stop on
// request drains the run cleanly.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "live_window_fixture.h"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include "host/window_pixels.h"

namespace quorvane::live {
namespace {

namespace rto = quorvane::realtime_output;
using host::testing::run_script;
using host::testing::spin_until;

constexpr std::uint8_t kGrey = 100;

class LiveCanvasOutputWindowTest : public window_test::LiveWindowTest {
protected:
  void SetUp() override {
    with_canvas_output = true;
    open_page("quorvane-live-canvas-output", kGrey, "livePlayback");
  }
  void TearDown() override { close_page(); }
};

TEST_F(LiveCanvasOutputWindowTest, TheRunsFramesAppearInTheCanvasOutputWindowThroughItsOwnAccept) {
  ASSERT_EQ(run_script(view, "return await canvasOutput.setEnabled(true);", 60000), "true");
  ASSERT_TRUE(has_output_window());
  const std::uint64_t accepted_before = output->lock_main()->native_presentation_sequence;

  const json::Value started = start_run(window_test::brightened_picture(asset_id));
  ASSERT_EQ(started["prepared"]["transport"].dump(), "\"nativePresent\"") << started.dump();
  ASSERT_EQ(started["armed"].dump(), "true") << started.dump();

  // The run's frames reach the Canvas Output's presenter: its reports say the presenter took
  // them, and the Canvas Output accepted a job for each.
  ASSERT_TRUE(spin_until(
      [&] {
        const json::Value taken = page_json(
            "return livePlayback.frames.filter(f => f.realtimeOutputResolved).length;");
        return taken.is_number() && taken.get<int>() >= 2;
      },
      60000))
      << page_json("return livePlayback.frames;").dump();
  EXPECT_GE(output->lock_main()->native_presentation_sequence, accepted_before + 2);
  const json::Value first = page_json("return livePlayback.frames[0];");
  EXPECT_FALSE(first.contains("realtimeOutputCandidate")) << first.dump();

  // The Canvas Output window shows the stack's output: the picture, brightened.
  GtkWindow* window = windows->gtk_window(rto::kCanvasOutputWindow);
  ASSERT_NE(window, nullptr);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  std::uint32_t seen = 0;
  EXPECT_TRUE(spin_until(
      [&] {
        seen = host::testing::window_pixel(window, width / 2, height / 2);
        return window_test::brightened_grey(seen, kGrey);
      },
      30000))
      << std::hex << seen << " at the centre of " << std::dec << width << " x " << height;

  // A stop on request drains the run's last Canvas Output frame without a failure.
  const json::Value stopped = page_json("return await livePlayback.stop();");
  EXPECT_EQ(stopped["stopReason"].dump(), "\"requested\"") << stopped.dump();
}

}  // namespace
}  // namespace quorvane::live
