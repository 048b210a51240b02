// The project document as a JSON value, for the project state of a support request: objects
// keep their members in byte order of the keys, 32-bit floats are widened exactly (a 32-bit
// 0.1 becomes 0.10000000149011612), NaN and infinities become null, and every member has the
// presence it has in the document text. The project state has no "masks" member.
//
// Each member writer adds one member under its fixed key to the object under construction;
// the callers call it only for a present value.
#pragma once

#include <vector>

#include "json/value.h"
#include "project/project_document.h"

namespace quorvane::project {

enum class RecentFileKind : uint8_t { image, project };
inline const auto& describe(qj::tag<RecentFileKind>) {
  static const auto desc = qj::enumeration<RecentFileKind>({"image", "project"});
  return desc;
}

// The whole document: the members of the text writer, without "masks".
qj::Value project_state_to_json_value(const QuorvaneProject& project);

void serialize_media_assets(qj::Value& object, const MediaAssets& media);          // "media"
void serialize_canvas_settings(qj::Value& object, const CanvasSettings& canvas);   // "canvas"
void serialize_animation_settings(qj::Value& object, const AnimationSettings& a);  // "animation"
void serialize_animation_tracks(qj::Value& object, const std::vector<AnimationTrack>& tracks);
void serialize_export_config(qj::Value& object, const ExportConfig& config);  // "exportSettings"
void serialize_dimensions(qj::Value& object, const Dimensions& dimensions);   // "dimensions"
void serialize_preset_instances(qj::Value& object, const std::vector<PresetInstance>& list);
void serialize_preset_parameter_range(qj::Value& object, const PresetParameterRange& range);
void serialize_audio_settings(qj::Value& object, const AudioSettings& audio);  // "audio"
void serialize_control_bindings(qj::Value& object, const std::vector<ControlBinding>& list);
void serialize_project_control_input(qj::Value& object, const ProjectControlInput& input);
void serialize_recent_file_kind(qj::Value& object, RecentFileKind kind);  // "kind"

}  // namespace quorvane::project
