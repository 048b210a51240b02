/*
 * Pins the JSON text of analytics events, the spelling of their enum values and the format of
 * their timestamps. A payload struct converts to AnalyticsEventProperties on the call to
 * event_text, which opens an object, lets write_analytics_event_members fill it and closes it.
 * Whole strings are compared, so member order and spelling count as much as content. The timestamp
 * test checks both the bare formatter and the writer that puts its result under a key.
 */
#include "records/analytics_properties.h"

#include <gtest/gtest.h>

namespace {

using namespace quorvane::records;
namespace qj = quorvane::json;

// The member writer adds no braces of its own, so this helper supplies them. The text collects in
// s, which is declared first because out writes into it.
std::string event_text(const AnalyticsEventProperties& p) {
  std::string s;
  qj::TextOutput out(s);
  out.begin_object();
  write_analytics_event_members(p, out);
  out.end_object();
  return s;
}

TEST(AnalyticsProperties, EventObjects) {
  EXPECT_EQ(event_text(SessionStartedProperties{CollectionStart::enabled_now}),
            R"({"event_type":"session_started","properties":{"collection_start":"enabled_now"}})");
  EXPECT_EQ(
      event_text(ProjectOpenedProperties{ProjectOpenedOrigin::example, InitiatedBy::automatic}),
      R"({"event_type":"project_opened","properties":{"origin":"example","initiated_by":"automatic"}})");
  EXPECT_EQ(
      event_text(ProjectCreatedProperties{ProjectCreatedOrigin::media, InitiatedBy::user}),
      R"({"event_type":"project_created","properties":{"origin":"media","initiated_by":"user"}})");
  EXPECT_EQ(
      event_text(ProjectSavedProperties{true, false}),
      R"({"event_type":"project_saved","properties":{"first_save":true,"edited_since_open":false}})");
  EXPECT_EQ(event_text(MediaImportCompletedProperties{ImportedMediaKind::audio}),
            R"({"event_type":"media_import_completed","properties":{"media_kind":"audio"}})");
  EXPECT_EQ(
      event_text(WorkflowActivityProperties{WorkflowMode::live, ActivityDurationBucket::s31_60,
                                            ActivityKind::live_output}),
      R"({"event_type":"workflow_activity","properties":{"mode":"live","duration_bucket":"31_60s",)"
      R"("activity_kind":"live_output"}})");
  EXPECT_EQ(
      event_text(ExportCompletedProperties{ExportedMediaKind::video, ExportFormat::webm,
                                           ExportDurationBucket::s10_60, true}),
      R"({"event_type":"export_completed","properties":{"media_kind":"video","format":"webm",)"
      R"("duration_bucket":"10_60s","edited_since_open":true}})");
  EXPECT_EQ(
      event_text(
          OperationFailedProperties{FailedOperation::video_export, OperationErrorCode::encode}),
      R"({"event_type":"operation_failed","properties":{"operation":"video_export","error_code":"encode"}})");
}

TEST(AnalyticsProperties, EnumerationNames) {
  // The argument first only supplies the enum type; its value is unused. Casting 0 to count-1 ties
  // each name to its number, so reordering enumerators fails here, but one added past count goes
  // unnoticed.
  auto names = [](auto first, int count) {
    using E = decltype(first);
    std::string s;
    for (int i = 0; i < count; ++i) s += std::string(qj::enum_name(static_cast<E>(i))) + " ";
    return s;
  };
  EXPECT_EQ(names(CollectionStart{}, 3), "enabled_now existing_preference identity_changed ");
  // These names start with a digit, which a C++ identifier can't, so enumerator and text differ:
  // s31_60 is written as 31_60s.
  EXPECT_EQ(names(ActivityDurationBucket{}, 3), "1_15s 16_30s 31_60s ");
  EXPECT_EQ(names(ExportFormat{}, 12), "png jpeg webp bmp gif tiff tga exr mp4 webm mov mkv ");
  EXPECT_EQ(names(ExportDurationBucket{}, 5), "lt1s 1_10s 10_60s 1_5m gte5m ");
  EXPECT_EQ(names(FailedOperation{}, 5),
            "project_open project_save media_import still_export video_export ");
  EXPECT_EQ(names(OperationErrorCode{}, 6), "io unsupported decode encode render unknown ");
}

TEST(AnalyticsProperties, OccurredAt) {
  using namespace std::chrono;
  const auto base = sys_days{year{2024} / 5 / 6} + hours{7} + minutes{8} + seconds{9};
  EXPECT_EQ(format_occurred_at(base), "2024-05-06T07:08:09Z");
  // The fraction takes three, six or nine digits, the shortest group that loses nothing, and a
  // whole second has none.
  EXPECT_EQ(format_occurred_at(base + milliseconds{250}), "2024-05-06T07:08:09.250Z");
  EXPECT_EQ(format_occurred_at(base + microseconds{1}), "2024-05-06T07:08:09.000001Z");
  EXPECT_EQ(format_occurred_at(base + nanoseconds{1}), "2024-05-06T07:08:09.000000001Z");
  // 120 microseconds keep their last zero, because digits are dropped in threes and not one by
  // one.
  EXPECT_EQ(format_occurred_at(base + microseconds{120}), "2024-05-06T07:08:09.000120Z");
  EXPECT_EQ(
      format_occurred_at(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
      "1999-12-31T23:59:59Z");
  std::string s;
  qj::TextOutput out(s);
  out.begin_object();
  write_occurred_at(base, out);
  out.end_object();
  EXPECT_EQ(s, R"({"occurred_at":"2024-05-06T07:08:09Z"})");
}

}  // namespace
