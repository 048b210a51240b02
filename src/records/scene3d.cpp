/*
 * Ties the 3D scene records to JSON through one static description per type, which pairs each key
 * with a pointer to its field. Parsing, writing and key lookup all go through these descriptions,
 * so adding or moving a field there changes the accepted keys, the written text and the field
 * positions together. Parsing takes either a Value or a Content and gives a record or an error
 * text.
 */
#include "records/scene3d.h"

namespace quorvane::records {

const qj::RecordDesc<Scene3DRenderSettings>& describe(qj::tag<Scene3DRenderSettings>) {
  using R = Scene3DRenderSettings;
  // Built on the first call and shared by later ones; the language makes this first construction
  // safe across threads. The order of the field calls sets the positions, from performanceTier at
  // 0 to outputPass at 5.
  static const auto desc = qj::record<R>("Scene3DRenderSettings")
                               .field("performanceTier", &R::performanceTier)
                               .field("pipelineVersion", &R::pipelineVersion)
                               .field("tonemap", &R::tonemap)
                               .field("exposure", &R::exposure)
                               .field("msaaSamples", &R::msaaSamples)
                               .field("outputPass", &R::outputPass);
  return desc;
}

const qj::RecordDesc<Scene3DEnvironment>& describe(qj::tag<Scene3DEnvironment>) {
  using E = Scene3DEnvironment;
  // Each omit_none applies to the field named just before it. The two asset fields keep positions
  // 10 and 11 even when they are left out of the text, so environmentIntensity is 12 in either
  // case.
  static const auto desc = qj::record<E>("Scene3DEnvironment")
                               .field("background", &E::background)
                               .field("backgroundColor", &E::backgroundColor)
                               .field("gradientColorA", &E::gradientColorA)
                               .field("gradientColorB", &E::gradientColorB)
                               .field("gradientAngle", &E::gradientAngle)
                               .field("gradientOffset", &E::gradientOffset)
                               .field("ambientIntensity", &E::ambientIntensity)
                               .field("ambientColor", &E::ambientColor)
                               .field("lightingSource", &E::lightingSource)
                               .field("environmentPreset", &E::environmentPreset)
                               .field("environmentAssetId", &E::environmentAssetId)
                               .omit_none()
                               .field("environmentAssetFilename", &E::environmentAssetFilename)
                               .omit_none()
                               .field("environmentIntensity", &E::environmentIntensity)
                               .field("environmentRotation", &E::environmentRotation)
                               .field("groundShadowEnabled", &E::groundShadowEnabled)
                               .field("groundHeightMode", &E::groundHeightMode)
                               .field("groundHeight", &E::groundHeight)
                               .field("groundShadowOpacity", &E::groundShadowOpacity)
                               .field("groundShadowColor", &E::groundShadowColor);
  return desc;
}

const qj::RecordDesc<Scene3DNode>& describe(qj::tag<Scene3DNode>) {
  using N = Scene3DNode;
  // A missing id, kind, nodeType, name or order is an error, though the struct has initial values
  // for them. The fields enabled and parameters are not marked required.
  static const auto desc = qj::record<N>("Scene3DNode")
                               .field("id", &N::id)
                               .required()
                               .field("kind", &N::kind)
                               .required()
                               .field("nodeType", &N::nodeType)
                               .required()
                               .field("name", &N::name)
                               .required()
                               .field("enabled", &N::enabled)
                               .field("order", &N::order)
                               .required()
                               .field("parameters", &N::parameters);
  return desc;
}

// The empty braces take each value from the member initialisers in the header, so a default is
// changed there and not here.
Scene3DRenderSettings default_scene3d_render_settings() {
  return {};
}
Scene3DEnvironment default_scene3d_environment() {
  return {};
}

std::expected<Scene3DRenderSettings, std::string> parse_scene3d_render_settings(
    const qj::Value& v) {
  return qj::from_value<Scene3DRenderSettings>(v);
}
std::expected<Scene3DRenderSettings, std::string> parse_scene3d_render_settings(
    const qj::Content& c) {
  return qj::from_content<Scene3DRenderSettings>(c);
}
std::expected<Scene3DEnvironment, std::string> parse_scene3d_environment(const qj::Value& v) {
  return qj::from_value<Scene3DEnvironment>(v);
}
std::expected<Scene3DEnvironment, std::string> parse_scene3d_environment(const qj::Content& c) {
  return qj::from_content<Scene3DEnvironment>(c);
}
// Reads a whole list, although the name speaks of one node. The result holds either the full list
// or an error text, so a caller does not get part of a list.
std::expected<std::vector<Scene3DNode>, std::string> deserialize_scene3d_node(const qj::Value& v) {
  return qj::from_value<std::vector<Scene3DNode>>(v);
}
std::expected<std::vector<Scene3DNode>, std::string> deserialize_scene3d_node(
    const qj::Content& c) {
  return qj::from_content<std::vector<Scene3DNode>>(c);
}

namespace {
// The lookup answers a negative number for an unknown key, which becomes the field count, one past
// the last position. For the render settings "exposure" gives 3 and an unknown key gives 6, so
// callers compare with the count and not with a sign.
template <class T>
size_t field_for_key(std::string_view key) {
  const auto& info = describe(qj::tag<T>{}).info();
  int f = info.lookup(key);
  return f < 0 ? info.fields.size() : static_cast<size_t>(f);
}
}  // namespace

size_t scene3d_render_settings_field_for_key(std::string_view key) {
  return field_for_key<Scene3DRenderSettings>(key);
}
size_t scene3d_environment_field_for_key(std::string_view key) {
  return field_for_key<Scene3DEnvironment>(key);
}

void write_scene3d_render_settings_json(const Scene3DRenderSettings& r, std::string& out) {
  qj::TextOutput o(out);
  qj::write_to(r, o);
}
void write_scene3d_environment_json(const Scene3DEnvironment& e, std::string& out) {
  qj::TextOutput o(out);
  qj::write_to(e, o);
}
// Writes to an output the caller already holds, so a node can sit inside a larger document and
// take its layout. The two settings writers above create their own output over a string.
void serialize_scene3d_node(const Scene3DNode& n, qj::Output& out) {
  qj::write_to(n, out);
}

}  // namespace quorvane::records
