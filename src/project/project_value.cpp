/*
 * Builds JSON for a whole project or for one section of it. The section functions do not return a
 * value: each adds one member, under a fixed key, to an object the caller passes in, so several
 * can fill the same object in turn.
 */
#include "project/project_value.h"

namespace quorvane::project {

namespace {
template <class T>
void put(qj::Value& object, const char* key, const T& member) {
  object[key] = qj::to_value(member);
}
}  // namespace

qj::Value project_state_to_json_value(const QuorvaneProject& project) {
  qj::Value v = qj::to_value(project);
  // Only the top-level member is dropped, and only from the JSON copy; the project passed in keeps
  // its masks.
  v.erase("masks");
  return v;
}

void serialize_media_assets(qj::Value& o, const MediaAssets& m) {
  put(o, "media", m);
}
void serialize_canvas_settings(qj::Value& o, const CanvasSettings& c) {
  put(o, "canvas", c);
}
void serialize_animation_settings(qj::Value& o, const AnimationSettings& a) {
  put(o, "animation", a);
}
void serialize_animation_tracks(qj::Value& o, const std::vector<AnimationTrack>& t) {
  put(o, "tracks", t);
}
// The key is part of the stored shape and differs from the function's name, as with "tracks" and
// "parameterRange".
void serialize_export_config(qj::Value& o, const ExportConfig& c) {
  put(o, "exportSettings", c);
}
void serialize_dimensions(qj::Value& o, const Dimensions& d) {
  put(o, "dimensions", d);
}
void serialize_preset_instances(qj::Value& o, const std::vector<PresetInstance>& l) {
  put(o, "presetInstances", l);
}
void serialize_preset_parameter_range(qj::Value& o, const PresetParameterRange& r) {
  put(o, "parameterRange", r);
}
void serialize_audio_settings(qj::Value& o, const AudioSettings& a) {
  put(o, "audio", a);
}
void serialize_control_bindings(qj::Value& o, const std::vector<ControlBinding>& l) {
  put(o, "controlBindings", l);
}
void serialize_project_control_input(qj::Value& o, const ProjectControlInput& c) {
  put(o, "controlInput", c);
}
void serialize_recent_file_kind(qj::Value& o, RecentFileKind k) {
  put(o, "kind", k);
}

}  // namespace quorvane::project
