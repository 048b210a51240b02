// The live pump's frame pacing in the product window under a real X server, with the native
// presenter's diagnostics capture on: every cadence slot up to the run's terminal frame is
// either rendered or counted as a skipped deadline, the frames the page hears come in strictly
// rising slots and no slot is rendered twice, a stack too heavy for its frame rate skips
// deadlines instead of falling behind, and the presenter's outcomes are reported beside the
// pump's counters. The rates (frames per second delivered, presented outcomes against rendered
// frames) depend on the machine's load; bench/live_pacing_window.cpp measures them.
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.h"
#include "live_window_fixture.h"
#include "native_present/diagnostics_commands.h"

namespace quorvane::live {
namespace {

using host::testing::run_script;
using host::testing::spin_until;

constexpr std::uint8_t source_grey = 100;

std::string dump(const json::Value& value) {
  return value.dump();
}

std::uint64_t u64(const json::Value& object, const char* key) {
  return object.value(key, std::uint64_t{0});
}

class LivePacingWindowTest : public window_test::LiveWindowTest {
protected:
  void open(const char* name) {
    native_present::register_native_present_diagnostics_commands(
        dispatcher, native_present::native_presentation(),
        native_present::native_editor_presenter_slot(), native_present::canvas_output_fullscreen());
    open_page(name, source_grey, "livePlayback");
  }

  void TearDown() override {
    if (view != nullptr) {
      (void)run_script(view, "return await livePlayback.setDiagnostics(false);", 20000);
    }
    close_page();
  }

  // Prepares and arms a run of `stack` at `fps` with diagnostics capture on; the page's answer.
  json::Value start(const std::string& stack, int fps) {
    return page_json("return await livePlayback.start(" + json::Value(source_path.string()).dump() +
                     ", " + stack + ", undefined, {targetFps: " + std::to_string(fps) +
                     ", diagnostics: true});");
  }

  // The cadence slot of the newest frame report the page heard (0 without one).
  std::uint64_t newest_slot() {
    auto text = run_script(
        view, "const f = livePlayback.frames; return f.length ? f[f.length - 1].cadenceSlot : 0;");
    return text ? std::stoull(*text) : 0;
  }
  std::size_t page_count(std::string_view list) {
    auto text = run_script(view, "return livePlayback." + std::string(list) + ".length;");
    return text ? std::stoul(*text) : 0;
  }

  // Stops the run on request; its "live-render-pump-stopped" record, sent by the worker as
  // it left, so that its counters and terminal frame are final.
  json::Value stop() {
    const json::Value stopped = page_json("return await livePlayback.stop();");
    EXPECT_EQ(dump(stopped["stopReason"]), "\"requested\"") << dump(stopped);
    EXPECT_TRUE(spin_until([&] { return page_count("stops") >= 1; }, 60000));
    EXPECT_EQ(page_count("stops"), 1u);
    return page_json("return livePlayback.stops[0];");
  }

  // The cadence slots of the reports the page heard, in the order it heard them.
  std::vector<std::uint64_t> heard_slots() {
    const json::Value slots = page_json("return livePlayback.frames.map((f) => f.cadenceSlot);");
    std::vector<std::uint64_t> out;
    for (const auto& slot : slots) out.push_back(slot.get<std::uint64_t>());
    return out;
  }
};

// The heavy stack with a blur width that no earlier run in this process drew. The effect cache
// keeps the frame of every stack prefix for later renders of the same content, whichever run
// asks; the same stack again would come from it in a fraction of a millisecond and miss no
// deadline.
std::string heavy_effects_not_drawn_before() {
  static int runs = 0;
  ++runs;
  std::string effects(window_test::kHeavyCpuEffects);
  const std::string_view sigma = R"("sigma":6})";
  const std::size_t at = effects.find(sigma);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no blur width in " << effects;
    return effects;
  }
  return effects.replace(at, sigma.size(),
                         R"("sigma":)" + json::Value(6.0 + 0.001 * runs).dump() + "}");
}

// Every slot from 0 to the terminal frame's is either rendered or skipped, and the slots the
// page heard rise strictly.
void expect_paced(const json::Value& stopped, const std::vector<std::uint64_t>& slots) {
  const json::Value& counters = stopped["status"]["counters"];
  const json::Value& terminal = stopped["terminalFrame"];
  ASSERT_TRUE(terminal.is_object()) << dump(stopped);
  EXPECT_EQ(u64(counters, "renderedFrames") + u64(counters, "skippedDeadlines"),
            u64(terminal, "cadenceSlot") + 1)
      << dump(stopped);
  ASSERT_FALSE(slots.empty());
  for (std::size_t i = 1; i < slots.size(); ++i) {
    EXPECT_LT(slots[i - 1], slots[i]) << "report " << i;
  }
  EXPECT_LE(slots.back(), u64(terminal, "cadenceSlot"));
  EXPECT_LE(slots.size(), u64(counters, "renderedFrames"));
}

// Every frame the run handed over ends once at the presenter: presented, displaced by a newer
// one, or another outcome. At the stop one more may have been handed over uncounted, and up to
// two (one in the mailbox, one being drawn) may not have ended yet.
void expect_accounted(const json::Value& performance, const json::Value& counters) {
  const std::uint64_t rendered = u64(counters, "renderedFrames");
  const std::uint64_t ended = u64(performance, "presented") + u64(performance, "occluded") +
                              u64(performance, "rejected") + u64(performance, "failed") +
                              u64(performance, "mailboxDisplacements");
  EXPECT_LE(ended, rendered + 1) << dump(performance);
  EXPECT_GE(ended + 2, rendered) << dump(performance);
}

TEST_F(LivePacingWindowTest, FiveSecondsAtThirtyFramesRenderOrSkipEverySlot) {
  open("quorvane-live-pacing");
  const json::Value started =
      start(window_test::picture_under(asset_id, window_test::kTwoCpuEffects), 30);
  ASSERT_EQ(dump(started["armed"]), "true") << dump(started);
  // Five seconds of cadence: slot 149 is due 4.967 s after the run's start.
  ASSERT_TRUE(spin_until([&] { return newest_slot() >= 149; }, 180000)) << newest_slot();
  const json::Value stopped = stop();
  expect_paced(stopped, heard_slots());

  const json::Value& counters = stopped["status"]["counters"];
  const json::Value diagnostics = page_json("return await livePlayback.diagnostics();");
  const json::Value& performance = diagnostics["performance"];
  ASSERT_TRUE(performance.is_object()) << dump(diagnostics);
  EXPECT_EQ(dump(performance["captureEnabled"]), "true") << dump(performance);
  expect_accounted(performance, counters);
  EXPECT_GT(u64(performance, "presented"), 0u) << dump(performance);
  std::cout << "pacing 640x360 at 30 fps: renderedFrames " << u64(counters, "renderedFrames")
            << ", skippedDeadlines " << u64(counters, "skippedDeadlines") << ", presented "
            << u64(performance, "presented") << ", mailboxDisplacements "
            << u64(performance, "mailboxDisplacements") << ", deliveredFps "
            << performance.value("deliveredFps", 0.0) << "\n";
}

TEST_F(LivePacingWindowTest, AStackTooHeavyForItsRateSkipsDeadlinesAndNeverRepeatsASlot) {
  source_width = 1920;
  source_height = 1080;
  open("quorvane-live-pacing-heavy");
  const json::Value started =
      start(window_test::picture_under(asset_id, heavy_effects_not_drawn_before()), 120);
  ASSERT_EQ(dump(started["armed"]), "true") << dump(started);
  ASSERT_TRUE(spin_until([&] { return page_count("frames") >= 4; }, 300000));
  const json::Value stopped = stop();
  const std::vector<std::uint64_t> slots = heard_slots();
  expect_paced(stopped, slots);
  EXPECT_GT(u64(stopped["status"]["counters"], "skippedDeadlines"), 0u) << dump(stopped);
  EXPECT_EQ(u64(stopped["terminalFrame"], "width"), 1920u) << dump(stopped);
  const json::Value diagnostics = page_json("return await livePlayback.diagnostics();");
  expect_accounted(diagnostics["performance"], stopped["status"]["counters"]);
}

}  // namespace
}  // namespace quorvane::live
