/*
 * Turns a JSON key into a field index by asking the record's own description, so key names are
 * kept in one place.
 */
#include "effects/image_correction/photo_filter_keys.h"

#include "effects/image_correction/image_correction_parameters.h"

namespace quorvane::effects {

namespace {

template <class R>
std::optional<std::size_t> field_for_key(std::string_view key) {
  int i = describe(qj::tag<R>{}).info().lookup(key);
  // Tested before the cast, because a negative result would turn into a huge index.
  if (i < 0) return std::nullopt;
  return static_cast<std::size_t>(i);
}

}  // namespace

std::optional<std::size_t> match_photo_filter_parameters_field(std::string_view key) {
  return field_for_key<PhotoFilterParameters>(key);
}

std::optional<std::size_t> match_vibrance_parameters_field(std::string_view key) {
  return field_for_key<VibranceParameters>(key);
}

}  // namespace quorvane::effects
