/*
 * Typed entry points over `qj::from_value`: the target type picks the `describe` record that
 * decides which members are required, so such rules change in the header.
 */
#include "project/export_request.h"

namespace quorvane::project {

std::expected<export_request::AnimationProject, std::string> read_export_animation_project(
    const qj::Value& v) {
  return qj::from_value<export_request::AnimationProject>(v);
}
std::expected<AnimationExportConfig, std::string> read_animation_export_config(const qj::Value& v) {
  return qj::from_value<AnimationExportConfig>(v);
}
std::expected<std::optional<AudioExportConfig>, std::string> read_audio_export_config(
    const qj::Value& v) {
  return qj::from_value<std::optional<AudioExportConfig>>(v);
}
std::expected<std::vector<export_request::AnimationTrack>, std::string> read_export_tracks(
    qj::Value&& v) {
  // The reader may take over the contents, so the caller must not rely on `v` afterwards.
  return qj::from_value<std::vector<export_request::AnimationTrack>>(std::move(v));
}

}  // namespace quorvane::project
