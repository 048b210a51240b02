// A live run of a stack with a temporal effect in the product window, with the GPU walk the
// product registers: each of the run's frames is committed to the run's own temporal history
// on the GPU, one ring copy of the echo's 640 x 360 frame per rendered frame.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "json/value.h"
#include "live_window_fixture.h"
#include "renderer/render/render_entry.h"
#include "renderer/resident/resident_walk.h"

namespace quorvane::live {
namespace {

using host::testing::run_script;
using host::testing::spin_until;

constexpr std::string_view kEcho =
    R"({"kind":"effect","id":"echo","type":"temporal_frame_echo","enabled":true,"order":1,)"
    R"("parameters":{}})";

class LiveHistoryWindowTest : public window_test::LiveWindowTest {
protected:
  void SetUp() override {
    renderer::register_resident_stack_walker(renderer::make_resident_stack_walker());
    open_page("quorvane-live-history", 100, "livePlayback");
  }
  void TearDown() override {
    close_page();
    renderer::register_resident_stack_walker(std::nullopt);
  }

  std::size_t page_count(std::string_view list) {
    auto text = run_script(view, "return livePlayback." + std::string(list) + ".length;");
    return text ? std::stoul(*text) : 0;
  }

  // A run of the echo until the page heard `frames` reports, stopped on request; the counters
  // of its stopped record.
  json::Value run_echo(std::size_t frames) {
    const std::size_t stops = page_count("stops");
    const std::size_t heard = page_count("frames");
    const json::Value started = start_run(window_test::picture_under(asset_id, kEcho));
    EXPECT_EQ(started["armed"].dump(), "true") << started.dump();
    EXPECT_TRUE(spin_until([&] { return page_count("frames") >= heard + frames; }, 120000));
    (void)page_json("return await livePlayback.stop();");
    EXPECT_TRUE(spin_until([&] { return page_count("stops") > stops; }, 60000));
    const json::Value stopped =
        page_json("return livePlayback.stops[" + std::to_string(stops) + "];");
    return stopped["status"]["counters"];
  }
};

TEST_F(LiveHistoryWindowTest, EveryRenderedFrameIsCommittedToTheRunsHistoryOnTheGpu) {
  constexpr std::uint64_t frame_bytes =
      std::uint64_t{window_test::canvas_width} * window_test::canvas_height * 4;
  for (const std::size_t frames : {3u, 5u}) {
    SCOPED_TRACE(frames);
    const json::Value counters = run_echo(frames);
    const std::uint64_t rendered = counters.value("renderedFrames", std::uint64_t{0});
    EXPECT_GE(rendered, frames);
    // A frame committed as the stop came is not counted as rendered.
    const std::uint64_t copies = counters.value("temporalHistoryRingCopies", std::uint64_t{0});
    EXPECT_GE(copies, rendered) << counters.dump();
    EXPECT_LE(copies, rendered + 1) << counters.dump();
    EXPECT_EQ(counters.value("temporalHistoryRingCopyBytes", std::uint64_t{0}),
              copies * frame_bytes)
        << counters.dump();
  }
}

}  // namespace
}  // namespace quorvane::live
