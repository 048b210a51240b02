/*
 * Checks the JSON text of events about render progress, live audio, automation requests and
 * animation progress. The render progress part builds nested scopes, where an item or container
 * narrows the range its parent covers and a report maps a local fraction into the whole. The other
 * parts fill plain records and write them out. Absent values stay in the text as null, and so do
 * the non-finite numbers tried here.
 */
#include "records/event_payloads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace quorvane::records;
namespace qj = quorvane::json;

TEST(EventPayloads, RenderProgress) {
  EXPECT_EQ(
      write_render_progress_event(render_finished_event(7)),
      R"({"generation":7,"value":1.0,"effectIndex":null,"effectTotal":null,"effectValue":null,)"
      R"("effectName":null,"ancestors":[]})");

  // root covers the whole range from 0 to 1; the scopes made from it below cover parts of it.
  RenderProgressScope root;
  // The third of four top-level items, half done.
  auto third = root.item(2, 4, "Blur");
  // Index 2 of 4 starts at 2/4 and is 1/4 wide, so half done gives 0.5 + 0.5 / 4 = 0.625. The
  // written effectIndex counts from one, and effectValue keeps the item's own fraction.
  EXPECT_EQ(write_render_progress_event(third.report(3, 0.5f)),
            R"({"generation":3,"value":0.625,"effectIndex":3,"effectTotal":4,"effectValue":0.5,)"
            R"("effectName":"Blur","ancestors":[]})");
  // The first item of a group that is the second of five top-level items.
  auto group = root.item(1, 5, "Group").container("g1");
  // The group is index 1 of 5 and starts at 0.2; its first item at fraction 0 stays there. The
  // ancestor entry holds the group's place among its siblings, counted from one, while effectIndex
  // and effectTotal refer to the inner item.
  auto first = group.item(0, 3, "Glow");
  EXPECT_EQ(
      write_render_progress_event(first.report(1, 0.0f)),
      R"({"generation":1,"value":0.2,"effectIndex":1,"effectTotal":3,"effectValue":0.0,)"
      R"("effectName":"Glow","ancestors":[{"containerId":"g1","indexInContainer":2,"totalInContainer":5}]})");
  // A container opened outside any item reports 1 of 1; fractions are clamped.
  auto outer = root.container("root-group");
  auto e = outer.report(9, 2.0f);
  EXPECT_EQ(e.value, 1.0f);
  EXPECT_EQ(e.effectValue, std::nullopt);
  // Opening scopes has not changed root: it still reports no effect and no ancestors.
  EXPECT_EQ(write_render_progress_event(root.report(4, 0.5f)),
            R"({"generation":4,"value":0.5,"effectIndex":null,"effectTotal":null,"effectValue":null,)"
            R"("effectName":null,"ancestors":[]})");
  // ASSERT stops the test here, since indexing an empty vector below would be undefined.
  ASSERT_EQ(e.ancestors.size(), 1u);
  EXPECT_EQ(e.ancestors[0].indexInContainer, 1u);
  EXPECT_EQ(e.ancestors[0].totalInContainer, 1u);
  // Counting from one would wrap the largest 32-bit index to 0; the result stays at the maximum
  // instead.
  EXPECT_EQ(root.item(4294967295u, 4294967295u, "x").report(0, 0).effectIndex, 4294967295u);
}

TEST(EventPayloads, LiveAudioFrame) {
  EXPECT_EQ(write_live_audio_frame_response({}), R"({"frame":null,"error":null})");
  LiveAudioFrameResponse failed;
  failed.error = "device lost";
  // A frame and an error may both be present. The test looks at the end of the text alone, where
  // the error follows the frame.
  failed.frame = LiveAudioFrame{};
  std::string text = write_live_audio_frame_response(failed);
  EXPECT_TRUE(text.ends_with(R"(,"error":"device lost"})")) << text;

  LiveAudioFrame f;
  f.rms = 0.25f;
  // JSON has no NaN, so this band is expected as null and keeps its place in the array.
  f.bands[1] = std::numeric_limits<float>::quiet_NaN();
  f.detailedBandEdgesHz = {20.0f, 40.5f};
  LiveOnset onset;
  onset.index = 4;
  // A 32-bit 0.1 is expected as 0.1, not with the extra digits it shows once widened to double.
  onset.ageSecs = 0.1f;
  onset.strength = 1.0f;
  f.recentOnsets.push_back(onset);
  f.recentBeats.push_back({12, 0.5f, 0.75f});
  f.peak = 1.0f;
  f.analysisTimeSecs = live_analysis_time_secs(1);
  f.tMs = 1500.0;
  std::string zeros32;
  // Builds the comma-separated zeros for 32 untouched bands, used for the frame and again for the
  // onset.
  for (int i = 0; i < 32; ++i) zeros32 += i ? ",0.0" : "0.0";
  LiveAudioFrameResponse ok;
  ok.frame = f;
  EXPECT_EQ(
      write_live_audio_frame_response(ok),
      R"({"frame":{"rms":0.25,"bands":[0.0,null,0.0,0.0,0.0,0.0,0.0,0.0],"detailedBands":[)" +
          zeros32 +
          R"(],"detailedBandEdgesHz":[20.0,40.5],"recentOnsets":[{"index":4,"ageSecs":0.1,"strength":1.0,)"
          R"("detailedBands":[)" +
          zeros32 +
          R"(],"kickStrength":0.0,"snareStrength":0.0,"hihatStrength":0.0}],)"
          R"("recentBeats":[{"index":12,"ageSecs":0.5,"strength":0.75}],"tempo":null,"peak":1.0,)"
          R"("analysisTimeSecs":0.04643990844488144,"tMs":1500.0},"error":null})");

  f.tempo = LiveTempo{120.0f, 0.5f, 0.5f, 0.0f, true};
  EXPECT_NE(
      qj::to_text(f).find(
          R"("tempo":{"bpm":120.0,"confidence":0.5,"intervalSecs":0.5,"phaseSecs":0.0,"locked":true})"),
      std::string::npos);

  // Arguments 0 and 1 give the same time, so the result has a floor; 2 adds about 0.0116 seconds.
  EXPECT_EQ(qj::to_text(live_analysis_time_secs(0)), "0.04643990844488144");
  EXPECT_EQ(qj::to_text(live_analysis_time_secs(1)), "0.04643990844488144");
  EXPECT_EQ(qj::to_text(live_analysis_time_secs(2)), "0.05804988741874695");
}

TEST(EventPayloads, AutomationAndAnimationProgress) {
  AutomationRequest r{"r1", "c1", "render", qj::Value::object(), 1700000000000ull};
  EXPECT_EQ(
      write_automation_request(r),
      R"({"requestId":"r1","clientId":"c1","method":"render","params":{},"expiresAtUnixMs":1700000000000})");
  // A null params value is still written as a member, not left out.
  r.params = nullptr;
  EXPECT_NE(write_automation_request(r).find(R"("params":null)"), std::string::npos);
  // The parsed value is written again without the input's spaces, and 1 stays an integer beside
  // 2.5.
  r.params = *qj::parse(R"({"a": [1, 2.5, "x"], "b": {"c": true}})");
  EXPECT_NE(write_automation_request(r).find(R"("params":{"a":[1,2.5,"x"],"b":{"c":true}})"),
            std::string::npos);

  AnimationProgressEvent e;
  e.currentFrame = 30;
  e.totalFrames = 60;
  e.percentage = 50.0f;
  e.status = AnimationProgressStatus::temporal_preroll;
  EXPECT_EQ(
      write_animation_progress_event(e),
      R"({"currentFrame":30,"totalFrames":60,"percentage":50.0,"estimatedTimeRemaining":null,)"
      R"("status":"temporal-preroll","message":null})");
  e.estimatedTimeRemaining = 2.5;
  e.status = AnimationProgressStatus::error;
  e.message = "Encoding failed";
  EXPECT_EQ(write_animation_progress_event(e),
            R"({"currentFrame":30,"totalFrames":60,"percentage":50.0,"estimatedTimeRemaining":2.5,)"
            R"("status":"error","message":"Encoding failed"})");
  // Infinity has no JSON form, so the reader of the event sees the same null as for no estimate.
  e.estimatedTimeRemaining = std::numeric_limits<double>::infinity();
  EXPECT_NE(write_animation_progress_event(e).find(R"("estimatedTimeRemaining":null)"),
            std::string::npos);
  const char* statuses[] = {"idle",     "temporal-preroll", "rendering",
                            "encoding", "completed",        "error"};
  // The array follows the enumerators' numeric order, so moving one breaks this loop even if its
  // spelling is kept.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(qj::enum_name(static_cast<AnimationProgressStatus>(i)), statuses[i]);
  }
}

}  // namespace
