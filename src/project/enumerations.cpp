/*
 * Thin wrappers that take a MediaReferenceType through the JSON layer by the name table in its
 * `describe`, so reading and writing share one spelling.
 */
#include "project/enumerations.h"

namespace quorvane::project {

std::expected<MediaReferenceType, std::string> deserialize_media_reference_type(
    std::string_view text) {
  return qj::from_text<MediaReferenceType>(text);
}
void write_media_reference_type(MediaReferenceType type, std::string& out) {
  qj::append_quoted(out, qj::enum_name(type));
}
qj::Value media_reference_type_to_value(MediaReferenceType type) {
  return qj::to_value(type);
}

}  // namespace quorvane::project
