/*
 * Turns JSON text into presentation batches and diagnostics modes, then checks the fields read or
 * the failure. The cases go through json::from_text and share no state, so they can run in any
 * order. Success is asserted before a result is dereferenced, because a failed parse holds an
 * error and no value.
 */
#include <gtest/gtest.h>

#include <string>

#include "realtime_output/telemetry_records.h"

namespace quorvane::realtime_output {
namespace {

TEST(RealtimeOutputTelemetryRecords, BatchesReadSamplesAsObjectsOrArraysWithDefaults) {
  // The first sample is keyed and its unknown key is ignored; the second is positional, in the
  // order sequence, time, transport, presenter.
  auto batch = json::from_text<RealtimeOutputPresentationBatch>(
      R"({"session":3,"appPresented":[{"sequence":4,"presentedAtMs":12.5,"transport":"windowsNative","presenter":"wgpu","extra":1},)"
      R"([5,13,"linuxNative","canvas2d"]],"errors":[{"identity":"sharedConsume"}]})");
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(batch->session, 3u);
  ASSERT_EQ(batch->app_presented.size(), 2u);
  EXPECT_EQ(batch->app_presented[0].sequence, 4u);
  EXPECT_EQ(batch->app_presented[0].presented_at_ms, 12.5);
  EXPECT_EQ(batch->app_presented[0].transport, RealtimeOutputTransport::windows_native);
  EXPECT_EQ(batch->app_presented[0].presenter, RealtimeOutputPresenterKind::wgpu);
  EXPECT_EQ(batch->app_presented[1].transport, RealtimeOutputTransport::linux_native);
  EXPECT_EQ(batch->app_presented[1].presenter, RealtimeOutputPresenterKind::canvas2d);
  ASSERT_EQ(batch->errors.size(), 1u);
  EXPECT_EQ(batch->errors[0].identity, RealtimeOutputStage::shared_consume);
  EXPECT_EQ(batch->dropped_samples, 0u);

  auto bare =
      json::from_text<RealtimeOutputPresentationBatch>(R"({"session":0,"droppedSamples":9})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->app_presented.empty());
  EXPECT_EQ(bare->dropped_samples, 9u);
}

TEST(RealtimeOutputTelemetryRecords, UnknownNamesAndMissingKeysFailTheWholeBatch) {
  // One defect per text: no session, a presenter name given as transport, no presenter, a name in
  // the wrong case, and an array one element short.
  const char* bad[] = {
      R"({"appPresented":[]})",
      R"({"session":1,"appPresented":[{"sequence":1,"presentedAtMs":1,"transport":"webgl","presenter":"wgpu"}]})",
      R"({"session":1,"appPresented":[{"sequence":1,"presentedAtMs":1,"transport":"inline"}]})",
      R"({"session":1,"errors":[{"identity":"nativepresent"}]})",
      R"({"session":1,"appPresented":[[1,2,"inline"]]})",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(json::from_text<RealtimeOutputPresentationBatch>(text)) << text;
  }
}

TEST(RealtimeOutputTelemetryRecords, DiagnosticsModesReadFromTheirNames) {
  auto mode = json::from_text<OutputDiagnosticsMode>(R"("detailed")");
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, OutputDiagnosticsMode::detailed);
  auto unknown = json::from_text<OutputDiagnosticsMode>(R"("loud")");
  ASSERT_FALSE(unknown);
  // A search and not an equality, so the parser may put more text around this message.
  EXPECT_NE(
      unknown.error().find("unknown variant `loud`, expected one of `off`, `fps`, `detailed`"),
      std::string::npos)
      << unknown.error();
  // A valid name used as an object key is still refused; the mode has to be a plain string.
  EXPECT_FALSE(json::from_text<OutputDiagnosticsMode>(R"({"fps":1})"));
}

}  // namespace
}  // namespace quorvane::realtime_output
