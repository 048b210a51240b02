// Properties of the product analytics events and their time stamp. Each event type has a
// small closed set of properties (enumerated values and booleans, never free text, file
// names or user content); the queued event writer writes "occurred_at" and, under "event",
// the event type's name followed by "properties" with the object of that type.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.h"

namespace quorvane::records {

namespace qj = quorvane::json;

// The enumerators of this and the following enums count up from 0, and the describe() functions
// below list the written names by position. Insert, remove or reorder a value in both places
// together.
enum class CollectionStart : uint8_t { enabled_now, existing_preference, identity_changed };
enum class ProjectCreatedOrigin : uint8_t { blank, media, example };
// Kept apart from ProjectCreatedOrigin although both have "example": a value of one cannot be
// stored in the other by mistake.
enum class ProjectOpenedOrigin : uint8_t { saved, example };
enum class InitiatedBy : uint8_t { user, automatic };
// Audio can be imported but has no counterpart in ExportedMediaKind, so the two enums are not
// interchangeable.
enum class ImportedMediaKind : uint8_t { image, video, audio };
enum class WorkflowMode : uint8_t { still, video, live };
// Ranges without shared ends: 15 falls in the first and 16 in the second. There is no value for 0
// or for more than 60, so the code that picks a bucket must deal with those itself.
enum class ActivityDurationBucket : uint8_t { s1_15, s16_30, s31_60 };
enum class ActivityKind : uint8_t { editing, playback, live_output };
enum class ExportedMediaKind : uint8_t { image, video };
// Still and moving formats share this one list. Nothing here ties a format to an
// ExportedMediaKind, so whoever fills in both must keep them consistent.
enum class ExportFormat : uint8_t {
  png,
  jpeg,
  webp,
  bmp,
  gif,
  tiff,
  tga,
  exr,
  mp4,
  webm,
  mov,
  mkv
};
// Neighbouring names share their ends, such as 10 in s1_10 and s10_60; which bucket takes exactly
// 10 seconds is decided where the value is chosen, not here.
enum class ExportDurationBucket : uint8_t { lt1s, s1_10, s10_60, m1_5, gte5m };
enum class FailedOperation : uint8_t {
  project_open,
  project_save,
  media_import,
  still_export,
  video_export
};
enum class OperationErrorCode : uint8_t { io, unsupported, decode, encode, render, unknown };

// The event's name is a static constant, so it takes no space in an instance, is not compared and
// is not among the described fields; the writer adds it beside the properties.
struct SessionStartedProperties {
  static constexpr std::string_view event_type = "session_started";
  CollectionStart collection_start = CollectionStart::enabled_now;
  // Each alternative has its own equality, which std::variant needs for comparing two events: they
  // are equal when they hold the same type with equal members.
  bool operator==(const SessionStartedProperties&) const = default;
};
struct ProjectCreatedProperties {
  static constexpr std::string_view event_type = "project_created";
  ProjectCreatedOrigin origin = ProjectCreatedOrigin::blank;
  // Defaults to user, so code that creates a project by itself must set automatic explicitly.
  InitiatedBy initiated_by = InitiatedBy::user;
  bool operator==(const ProjectCreatedProperties&) const = default;
};
// Has the same member names as ProjectCreatedProperties but is a separate type, because the
// variant tells events apart by type.
struct ProjectOpenedProperties {
  static constexpr std::string_view event_type = "project_opened";
  ProjectOpenedOrigin origin = ProjectOpenedOrigin::saved;
  InitiatedBy initiated_by = InitiatedBy::user;
  bool operator==(const ProjectOpenedProperties&) const = default;
};
// The two flags are independent; no combination is ruled out here.
struct ProjectSavedProperties {
  static constexpr std::string_view event_type = "project_saved";
  bool first_save = false;
  bool edited_since_open = false;
  bool operator==(const ProjectSavedProperties&) const = default;
};
struct MediaImportCompletedProperties {
  static constexpr std::string_view event_type = "media_import_completed";
  ImportedMediaKind media_kind = ImportedMediaKind::image;
  bool operator==(const MediaImportCompletedProperties&) const = default;
};
struct WorkflowActivityProperties {
  static constexpr std::string_view event_type = "workflow_activity";
  WorkflowMode mode = WorkflowMode::still;
  ActivityDurationBucket duration_bucket = ActivityDurationBucket::s1_15;
  ActivityKind activity_kind = ActivityKind::editing;
  bool operator==(const WorkflowActivityProperties&) const = default;
};
// The only event with four properties. An instance left at its defaults reads as a PNG image
// exported in under a second, so a forgotten member looks like real data.
struct ExportCompletedProperties {
  static constexpr std::string_view event_type = "export_completed";
  ExportedMediaKind media_kind = ExportedMediaKind::image;
  ExportFormat format = ExportFormat::png;
  ExportDurationBucket duration_bucket = ExportDurationBucket::lt1s;
  bool edited_since_open = false;
  bool operator==(const ExportCompletedProperties&) const = default;
};
struct OperationFailedProperties {
  static constexpr std::string_view event_type = "operation_failed";
  FailedOperation operation = FailedOperation::project_open;
  // Defaults to unknown, although that is the last enumerator, so an unclassified failure is not
  // reported as io.
  OperationErrorCode error_code = OperationErrorCode::unknown;
  bool operator==(const OperationFailedProperties&) const = default;
};

using AnalyticsEventProperties =
    std::variant<SessionStartedProperties, ProjectCreatedProperties, ProjectOpenedProperties,
                 ProjectSavedProperties, MediaImportCompletedProperties, WorkflowActivityProperties,
                 ExportCompletedProperties, OperationFailedProperties>;

// ---------------------------------------------------------------------------------------
// Descriptions.

inline const auto& describe(qj::tag<CollectionStart>) {
  static const auto desc =
      qj::enumeration<CollectionStart>({"enabled_now", "existing_preference", "identity_changed"});
  return desc;
}
inline const auto& describe(qj::tag<ProjectCreatedOrigin>) {
  static const auto desc = qj::enumeration<ProjectCreatedOrigin>({"blank", "media", "example"});
  return desc;
}
inline const auto& describe(qj::tag<ProjectOpenedOrigin>) {
  static const auto desc = qj::enumeration<ProjectOpenedOrigin>({"saved", "example"});
  return desc;
}
inline const auto& describe(qj::tag<InitiatedBy>) {
  static const auto desc = qj::enumeration<InitiatedBy>({"user", "automatic"});
  return desc;
}
inline const auto& describe(qj::tag<ImportedMediaKind>) {
  static const auto desc = qj::enumeration<ImportedMediaKind>({"image", "video", "audio"});
  return desc;
}
inline const auto& describe(qj::tag<WorkflowMode>) {
  static const auto desc = qj::enumeration<WorkflowMode>({"still", "video", "live"});
  return desc;
}
// The written names differ from the enumerators, which cannot begin with a digit: s16_30 is
// written "16_30s".
inline const auto& describe(qj::tag<ActivityDurationBucket>) {
  static const auto desc = qj::enumeration<ActivityDurationBucket>({"1_15s", "16_30s", "31_60s"});
  return desc;
}
inline const auto& describe(qj::tag<ActivityKind>) {
  static const auto desc = qj::enumeration<ActivityKind>({"editing", "playback", "live_output"});
  return desc;
}
inline const auto& describe(qj::tag<ExportedMediaKind>) {
  static const auto desc = qj::enumeration<ExportedMediaKind>({"image", "video"});
  return desc;
}
// Names go by position: webm is the tenth enumerator, value 9, and takes the tenth string.
inline const auto& describe(qj::tag<ExportFormat>) {
  static const auto desc = qj::enumeration<ExportFormat>(
      {"png", "jpeg", "webp", "bmp", "gif", "tiff", "tga", "exr", "mp4", "webm", "mov", "mkv"});
  return desc;
}
// The unit moves to the end in the middle three names, so m1_5 is written "1_5m", while lt1s and
// gte5m stay as they are.
inline const auto& describe(qj::tag<ExportDurationBucket>) {
  static const auto desc =
      qj::enumeration<ExportDurationBucket>({"lt1s", "1_10s", "10_60s", "1_5m", "gte5m"});
  return desc;
}
inline const auto& describe(qj::tag<FailedOperation>) {
  static const auto desc = qj::enumeration<FailedOperation>(
      {"project_open", "project_save", "media_import", "still_export", "video_export"});
  return desc;
}
// "unknown" must stay last in this list, matching its enumerator, or failures left at the default
// would be written under another name.
inline const auto& describe(qj::tag<OperationErrorCode>) {
  static const auto desc = qj::enumeration<OperationErrorCode>(
      {"io", "unsupported", "decode", "encode", "render", "unknown"});
  return desc;
}

// The string is the name written to JSON and the pointer selects the member, so renaming the C++
// member alone leaves the output unchanged.
inline const auto& describe(qj::tag<SessionStartedProperties>) {
  using R = SessionStartedProperties;
  static const auto desc =
      qj::record<R>("SessionStartedProperties").field("collection_start", &R::collection_start);
  return desc;
}
inline const auto& describe(qj::tag<ProjectCreatedProperties>) {
  using R = ProjectCreatedProperties;
  static const auto desc = qj::record<R>("ProjectCreatedProperties")
                               .field("origin", &R::origin)
                               .field("initiated_by", &R::initiated_by);
  return desc;
}
// Writes the same keys as the created event, but "origin" goes through the other enum's names and
// can be only "saved" or "example".
inline const auto& describe(qj::tag<ProjectOpenedProperties>) {
  using R = ProjectOpenedProperties;
  static const auto desc = qj::record<R>("ProjectOpenedProperties")
                               .field("origin", &R::origin)
                               .field("initiated_by", &R::initiated_by);
  return desc;
}
inline const auto& describe(qj::tag<ProjectSavedProperties>) {
  using R = ProjectSavedProperties;
  static const auto desc = qj::record<R>("ProjectSavedProperties")
                               .field("first_save", &R::first_save)
                               .field("edited_since_open", &R::edited_since_open);
  return desc;
}
inline const auto& describe(qj::tag<MediaImportCompletedProperties>) {
  using R = MediaImportCompletedProperties;
  static const auto desc =
      qj::record<R>("MediaImportCompletedProperties").field("media_kind", &R::media_kind);
  return desc;
}
// A live playback in the second bucket is written with "mode" as "live", "duration_bucket" as
// "16_30s" and "activity_kind" as "playback".
inline const auto& describe(qj::tag<WorkflowActivityProperties>) {
  using R = WorkflowActivityProperties;
  static const auto desc = qj::record<R>("WorkflowActivityProperties")
                               .field("mode", &R::mode)
                               .field("duration_bucket", &R::duration_bucket)
                               .field("activity_kind", &R::activity_kind);
  return desc;
}
// "duration_bucket" is also a key of the workflow event, but with other names: "1_10s" occurs only
// here and "1_15s" only there. Readers must look at the event type first.
inline const auto& describe(qj::tag<ExportCompletedProperties>) {
  using R = ExportCompletedProperties;
  static const auto desc = qj::record<R>("ExportCompletedProperties")
                               .field("media_kind", &R::media_kind)
                               .field("format", &R::format)
                               .field("duration_bucket", &R::duration_bucket)
                               .field("edited_since_open", &R::edited_since_open);
  return desc;
}
// A failed save with an input or output error is written with "operation" as "project_save" and
// "error_code" as "io".
inline const auto& describe(qj::tag<OperationFailedProperties>) {
  using R = OperationFailedProperties;
  static const auto desc = qj::record<R>("OperationFailedProperties")
                               .field("operation", &R::operation)
                               .field("error_code", &R::error_code);
  return desc;
}

// ---------------------------------------------------------------------------------------
// Writers.

// The "event_type" name of the properties' event.
std::string_view analytics_event_type(const AnalyticsEventProperties& p);
// Appends the member "properties" with its object to the event object being written.
void write_analytics_properties(const AnalyticsEventProperties& p, qj::Output& out);
// Appends "event_type" and "properties" (the members of the "event" object).
void write_analytics_event_members(const AnalyticsEventProperties& p, qj::Output& out);

using AnalyticsTime = std::chrono::sys_time<std::chrono::nanoseconds>;
// RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or 9 digits only when the time
// has one (as few as hold it exactly), then "Z".
std::string format_occurred_at(AnalyticsTime t);
// Appends the member "occurred_at".
void write_occurred_at(AnalyticsTime t, qj::Output& out);

}  // namespace quorvane::records
