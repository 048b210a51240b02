/*
 * Reads JSON values into the image layer's record and enums by way of the descriptions registered
 * in the header, with a borrowing and a consuming form of each reader. The record description also
 * answers key lookups, so parsing and the key table share one field order.
 */
#include "effects/image_layer/image_parameters.h"

namespace quorvane::effects {

std::expected<std::optional<uint64_t>, std::string> read_lenient_optional_number(
    const qj::Value& v) {
  // Null has to be tested first, since the number test below would turn it into an error.
  if (v.is_null()) return std::optional<uint64_t>{};
  if (!v.is_number()) return std::unexpected(std::string("expected numeric value or null"));
  auto n = qj::read_lenient_int(v);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::optional<uint64_t>(*n);
}
std::expected<std::optional<uint64_t>, std::string> read_lenient_optional_number(qj::Value&& v) {
  // A number holds no text worth moving, so the consuming form shares the borrowing one.
  return read_lenient_optional_number(static_cast<const qj::Value&>(v));
}

std::expected<ImageParameters, std::string> parse_image_parameters(const qj::Value& v) {
  return qj::from_value<ImageParameters>(v);
}
std::expected<ImageParameters, std::string> parse_image_parameters(qj::Value&& v) {
  return qj::from_value<ImageParameters>(std::move(v));
}

std::expected<ImageSourceKind, std::string> parse_image_source_kind(const qj::Value& v) {
  return qj::from_value<ImageSourceKind>(v);
}
std::expected<ImageSourceKind, std::string> parse_image_source_kind(qj::Value&& v) {
  return qj::from_value<ImageSourceKind>(std::move(v));
}
std::expected<VideoTimeMode, std::string> parse_video_time_mode(const qj::Value& v) {
  return qj::from_value<VideoTimeMode>(v);
}
std::expected<VideoTimeMode, std::string> parse_video_time_mode(qj::Value&& v) {
  return qj::from_value<VideoTimeMode>(std::move(v));
}

std::optional<size_t> image_parameters_field_for_key(std::string_view key) {
  int i = describe(qj::tag<ImageParameters>{}).info().lookup(key);
  // A negative index means an unknown key; cast unchecked, it would become a huge position.
  if (i < 0) return std::nullopt;
  return static_cast<size_t>(i);
}

}  // namespace quorvane::effects
