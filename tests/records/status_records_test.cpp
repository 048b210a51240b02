/*
 * Checks the JSON text of status records for the live render pump, native presentation, the window
 * probe and user assets. Records are filled field by field and compared as text, in full for the
 * main cases and by fragment for variations. User assets are also read back, which covers the
 * strict integer rules and the error messages. Optional fields don't share one rule: a missing
 * stop reason drops its key, while other absent values are written as null.
 */
#include "records/status_records.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace quorvane::records;
namespace qj = quorvane::json;

// Counters at zero are written out too, so this text fixes the full list and its order. The
// closing brace belongs to the counters object; the status needs one more.
const std::string k_zero_counters =
    R"({"renderedFrames":0,"presentedFrames":0,"droppedPresentations":0,"skippedDeadlines":0,"staleOutputs":0,)"
    R"("gpuResidentFrames":0,"cpuMaterializedFrames":0,"tailReadbacks":0,"seedUploads":0,)"
    R"("editorNativeGpuSubmissions":0,"editorNativeByteSubmissions":0,"editorSharedBufferWrites":0,)"
    R"("outputReadbacks":0,"temporalPreviousCaptures":0,"temporalHistoryRingCopies":0,)"
    R"("temporalHistoryRingCopyBytes":0})";

TEST(StatusRecords, LiveRenderPumpStatus) {
  LiveRenderPumpStatus s;
  s.runId = 5;
  s.phase = LiveRenderPumpPhase::running;
  // stopReason is unset while the pump runs, and its key is missing from the text instead of being
  // null.
  EXPECT_EQ(
      write_live_render_pump_status(s),
      R"({"runId":5,"presentationContract":"nativeProducerUiObserver","phase":"running","counters":)" +
          k_zero_counters + "}");
  s.phase = LiveRenderPumpPhase::stopped;
  s.stopReason = LiveRenderPumpStopReason::superseded;
  s.presentationContract = PresentationContract::acknowledged_frame_slots;
  // The largest 64-bit unsigned value would be rounded if it passed through a double, so this
  // shows that the digits are written exactly.
  s.counters.temporalHistoryRingCopyBytes = 18446744073709551615ull;
  std::string text = write_live_render_pump_status(s);
  EXPECT_NE(
      text.find(
          R"("presentationContract":"acknowledgedFrameSlots","phase":"stopped","stopReason":"superseded","counters":{)"),
      std::string::npos)
      << text;
  // The first brace closes the counters and the second the status, so the counters must stay the
  // last member.
  EXPECT_TRUE(text.ends_with(R"("temporalHistoryRingCopyBytes":18446744073709551615}})")) << text;
  // With no status at all the whole text is null, not an empty object.
  EXPECT_EQ(write_live_render_pump_status(std::nullopt), "null");

  const char* reasons[] = {"requested",     "superseded",   "completed",
                           "startupFailed", "renderFailed", "presentFailed"};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(qj::enum_name(static_cast<LiveRenderPumpStopReason>(i)), reasons[i]);

  // The stop answer carries the same members inline and then its own.
  std::string inline_text;
  // The members function leaves the braces to its caller, which is what lets another answer add
  // keys of its own in the same object.
  qj::TextOutput out(inline_text);
  out.begin_object();
  write_live_render_pump_status_members(s, out);
  out.key("terminalFrame");
  out.null();
  out.end_object();
  // Cutting the final brace from the complete status and adding the extra member must give the
  // same text, so both ways of writing share one member list.
  EXPECT_EQ(inline_text, text.substr(0, text.size() - 1) + R"(,"terminalFrame":null})");
}

TEST(StatusRecords, NativePresentPerformance) {
  NativePresentPerformance p;
  std::string text = write_native_present_performance(p);
  // The timing entries share this shape, so the expected text below is put together around it.
  const std::string stats = R"({"samples":0,"meanMs":0.0,"maxMs":0.0})";
  EXPECT_EQ(
      text,
      R"({"runtimeEnabled":false,"captureEnabled":false,"session":0,"epoch":0,"mailboxSubmissions":0,)"
      R"("mailboxDisplacements":0,"outcomes":0,"presented":0,"occluded":0,"rejected":0,"failed":0,)"
      R"("lastOutcome":null,"lastOutcomeAgeMs":null,"lastPresentedAgeMs":null,"presentationIntervals":)" +
          stats + R"(,"deliveredFps":0.0,"upload":)" + stats + R"(,"acquire":)" + stats +
          R"(,"encodeSubmitPresent":)" + stats +
          R"(,"playbackOutcomes":0,"playbackPresented":0,"playbackOccluded":0,"playbackRejected":0,)"
          R"("playbackFailed":0,"playbackPresentationIntervals":)" +
          stats + R"(,"playbackDeliveredFps":0.0,"playbackUpload":)" + stats +
          R"(,"playbackAcquire":)" + stats + R"(,"playbackEncodeSubmitPresent":)" + stats +
          R"(,"viewportUpdates":0,"viewportApplied":0,"viewportPresented":0,"viewportOccluded":0,)"
          R"("viewportGeometryRejected":0,"viewportPresentFailed":0,"viewportPanicked":0,)"
          R"("lastViewportDisposition":null,"lastViewportDispositionAgeMs":null})");
  // Sets the outcome and its age but not the last presented age, which must stay null beside them.
  p.lastOutcome = "presented";
  p.lastOutcomeAgeMs = 16.5;
  // Zero is written as 0.0, but NaN has no JSON form and becomes null; the key stays in its place.
  p.deliveredFps = std::nan("");
  p.upload = {3, 1.25, 2.0};
  text = write_native_present_performance(p);
  EXPECT_NE(
      text.find(R"("lastOutcome":"presented","lastOutcomeAgeMs":16.5,"lastPresentedAgeMs":null)"),
      std::string::npos);
  EXPECT_NE(text.find(R"("deliveredFps":null,"upload":{"samples":3,"meanMs":1.25,"maxMs":2.0})"),
            std::string::npos);
}

TEST(StatusRecords, WindowProbeAndUserAsset) {
  WindowProbeSnapshot w;
  w.mode = WindowProbeMode::maximized;
  w.isMaximized = true;
  w.isVisible = true;
  w.scaleFactor = 1.5;
  w.innerSizePhysical = {1920, 1080};
  w.outerSizePhysical = {1936, 1119};
  // Window positions can be negative, so unlike the sizes they need signed numbers.
  w.outerPositionPhysical = {-8, -31};
  EXPECT_EQ(
      write_window_probe_snapshot(w),
      R"({"mode":"maximized","isFullscreen":false,"isMaximized":true,"isFocused":false,"isVisible":true,)"
      R"("isMinimized":false,"occlusionVisible":null,"scaleFactor":1.5,)"
      R"("innerSizePhysical":{"width":1920,"height":1080},"outerSizePhysical":{"width":1936,"height":1119},)"
      R"("outerPositionPhysical":{"x":-8,"y":-31}})");
  // An unset occlusionVisible was null above; set to false it is written as false, so the two
  // states stay distinct.
  w.occlusionVisible = false;
  EXPECT_NE(write_window_probe_snapshot(w).find(R"("occlusionVisible":false)"), std::string::npos);

  // Starts with no thumbnail and no assets, to show that the first becomes null and the second an
  // empty array.
  UserAsset a{"u1", "Sky", "image", "sky.png", 1700000000123ull, std::nullopt, {}};
  EXPECT_EQ(
      write_user_asset(a),
      R"({"id":"u1","title":"Sky","kind":"image","filename":"sky.png","createdAt":1700000000123,)"
      R"("thumbnailUrl":null,"assets":[]})");
  AssetMeta m;
  m.assetId = "h1";
  m.filename = "sky.png";
  m.mime = "image/png";
  m.width = 640;
  m.height = 480;
  m.byteLen = 1234;
  m.relatedAssetIds = {"h2"};
  a.assets.push_back(m);
  a.thumbnailUrl = "app://thumb/u1";
  EXPECT_EQ(
      write_user_asset(a),
      R"({"id":"u1","title":"Sky","kind":"image","filename":"sky.png","createdAt":1700000000123,)"
      R"("thumbnailUrl":"app://thumb/u1","assets":[{"assetId":"h1","filename":"sky.png","mime":"image/png",)"
      R"("width":640,"height":480,"byteLen":1234,"relatedAssetIds":["h2"]}]})");
  // The stored entry file reads back to the same record.
  auto back = qj::from_text<UserAsset>(write_user_asset(a));
  // Reading error() is valid only when the result holds no value; gtest evaluates the streamed
  // message on failure alone.
  ASSERT_TRUE(back) << back.error();
  // Comparing the written texts covers every member the writer emits without needing an equality
  // operator on the record.
  EXPECT_EQ(write_user_asset(*back), write_user_asset(a));
  // Strict integers: a whole float is a type error, an out-of-range integer a value error.
  EXPECT_EQ(qj::from_value<AssetMeta>(*qj::parse(R"({"width": 640.0})")).error(),
            "invalid type: floating point `640.0`, expected u32");
  // The object lacks the other members, yet the error reported is the one for the value that
  // doesn't fit.
  EXPECT_EQ(qj::from_value<AssetMeta>(*qj::parse(R"({"height": -1})")).error(),
            "invalid value: integer `-1`, expected u32");
  // 4294967296 is 2^32, one more than the largest u32.
  EXPECT_EQ(qj::from_value<AssetMeta>(*qj::parse(R"({"width": 4294967296})")).error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(qj::from_value<UserAsset>(*qj::parse(R"("x")")).error(),
            "invalid type: string \"x\", expected struct UserAsset");
  // An array is accepted as a form of the record, read by position, so a short one fails on its
  // length and not on its type.
  EXPECT_EQ(qj::from_value<UserAsset>(*qj::parse(R"(["u1"])")).error(),
            "invalid length 1, expected struct UserAsset with 7 elements");
}

}  // namespace
