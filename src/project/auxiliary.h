// Names read for records of other areas with the project readers' rules: the kind of an
// effect field source, the type and initiation of a queued analytics event.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::project {

namespace qj = quorvane::json;

enum class EffectFieldSourceKind : uint8_t {
  sourceAlpha,
  sourceLuminance,
  layerMask,
  procedural,
  asset
};
enum class ProductEventType : uint8_t {
  session_started,
  project_created,
  project_opened,
  project_saved,
  media_import_completed,
  workflow_activity,
  export_completed,
  operation_failed
};
enum class InitiatedBy : uint8_t { user, automatic };

inline const auto& describe(qj::tag<EffectFieldSourceKind>) {
  static const auto desc = qj::enumeration<EffectFieldSourceKind>(
      {"sourceAlpha", "sourceLuminance", "layerMask", "procedural", "asset"});
  return desc;
}
inline const auto& describe(qj::tag<ProductEventType>) {
  static const auto desc = qj::enumeration<ProductEventType>(
      {"session_started", "project_created", "project_opened", "project_saved",
       "media_import_completed", "workflow_activity", "export_completed", "operation_failed"});
  return desc;
}
inline const auto& describe(qj::tag<InitiatedBy>) {
  static const auto desc = qj::enumeration<InitiatedBy>({"user", "automatic"});
  return desc;
}

// The value of a field source's "kind": a string naming the kind; any other JSON type fails
// expecting "variant identifier".
std::expected<EffectFieldSourceKind, std::string> parse_effect_field_source_kind(
    const qj::Value& v);
// The queue's "event_type" and "initiated_by", read from JSON text.
std::expected<ProductEventType, std::string> parse_product_event_type(std::string_view text);
std::expected<InitiatedBy, std::string> parse_initiated_by(std::string_view text);

}  // namespace quorvane::project
