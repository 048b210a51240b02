/*
 * Generates the bodies of the record readers from the header's list and decides whether a curve
 * leaves the effect eligible for the resident GPU batch.
 */
#include "effects/image_correction/image_correction_parameters.h"

#include <cmath>

namespace quorvane::effects {

// The header undefines its own macro of this name, so the same list can expand to bodies here; a
// record added to the list gets both forms.
#define QV_IMAGE_CORRECTION_READER(Record, name)                \
  std::expected<Record, std::string> name(const qj::Value& v) { \
    return qj::from_value<Record>(v);                           \
  }                                                             \
  std::expected<Record, std::string> name(qj::Value&& v) {      \
    return qj::from_value<Record>(std::move(v));                \
  }

QV_IMAGE_CORRECTION_RECORDS(QV_IMAGE_CORRECTION_READER)
#undef QV_IMAGE_CORRECTION_READER

bool curves_are_identity(const CurvesParameters& curves) {
  constexpr float tolerance = 0.001f;
  // A straight line through three points does not count as the identity, and the channel plays no
  // part.
  if (curves.points.size() != 2) return false;
  const CurvePoint& a = curves.points[0];
  const CurvePoint& b = curves.points[1];
  return std::fabs(a.x) <= tolerance && std::fabs(a.y) <= tolerance &&
         std::fabs(b.x - 255.0f) <= tolerance && std::fabs(b.y - 255.0f) <= tolerance;
}

bool image_correction_can_run_resident(const qj::Value& parameters) {
  // The residency test reads its own copy of the value, as the owned form does.
  auto record = parse_image_correction_parameters(qj::Value(parameters));
  return record && curves_are_identity(record->curves);
}

}  // namespace quorvane::effects
