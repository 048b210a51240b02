// The settings records of a 3D scene item under the layer stack's names. The records live with
// the other plain records (records/scene3d.h), below the effects that render them.
#pragma once

#include "records/scene3d.h"

namespace quorvane::renderer {

using records::Scene3DEnvironment;
using records::Scene3DNode;
using records::Scene3DRenderSettings;

using records::default_scene3d_environment;
using records::default_scene3d_render_settings;
using records::deserialize_scene3d_node;
using records::parse_scene3d_environment;
using records::parse_scene3d_render_settings;
using records::scene3d_environment_field_for_key;
using records::scene3d_render_settings_field_for_key;
using records::serialize_scene3d_node;
using records::write_scene3d_environment_json;
using records::write_scene3d_render_settings_json;

}  // namespace quorvane::renderer
