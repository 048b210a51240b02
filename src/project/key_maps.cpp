/*
 * Turns member keys and value names into indexes by two routes. Hand-listed keys go through a
 * `KeyMap`, while described records and enumerations are looked up in their own descriptions by
 * the two templates below. The functions that return a plain index report an unknown key in-band,
 * and those that return `expected` give an error text instead. Each hand-listed map is a
 * function-local static, built on the first call and only read afterwards, so concurrent callers
 * can share it.
 */
#include "project/key_maps.h"

#include "json/errors.h"
#include "json/record.h"
#include "project/control.h"
#include "project/export_request.h"
#include "project/timeline.h"
#include "renderer/stack/composite.h"
#include "renderer/stack/scene3d.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::project {

namespace {

template <class T>
size_t described_index(std::string_view key) {
  // `describe` is found through the namespace of `T`, so a record from another namespace needs no
  // using-declaration here.
  const auto& info = describe(qj::tag<T>{}).info();
  int f = info.lookup(key);
  // A negative lookup result becomes the field count, so described records signal an unknown key
  // just as `KeyMap::index` does.
  return f < 0 ? info.fields.size() : static_cast<size_t>(f);
}

template <class E>
std::expected<size_t, std::string> described_name(std::string_view name) {
  const auto& info = describe(qj::tag<E>{}).info();
  int i = info.lookup(name);
  if (i < 0) return std::unexpected(info.unknown(name));
  return static_cast<size_t>(i);
}

}  // namespace

// Stores views, not copies: the key texts must outlive the map, as the string literals used in
// this file do.
KeyMap::KeyMap(std::initializer_list<std::string_view> keys) : keys_(keys) {
  for (size_t i = 0; i < keys_.size(); ++i) {
    // A bucket for length n needs n + 1 slots. For "items", "animation", "controlBindings", "name"
    // the table grows to 6, 10, then 16 slots, and "name" goes into slot 4.
    if (by_length_.size() <= keys_[i].size()) by_length_.resize(keys_[i].size() + 1);
    by_length_[keys_[i].size()].push_back(i);
  }
}

size_t KeyMap::index(std::string_view key) const {
  // Keeps the bucket access below in range when the key is longer than every listed one, and when
  // the map is empty.
  if (key.size() >= by_length_.size()) return keys_.size();
  for (size_t i : by_length_[key.size()]) {
    if (keys_[i] == key) return i;
  }
  return keys_.size();
}

std::expected<size_t, std::string> KeyMap::name_index(std::string_view name) const {
  size_t i = index(name);
  if (i == keys_.size()) return std::unexpected(qj::unknown_variant(name, keys_));
  return i;
}

size_t match_quorvane_project_field(std::string_view key) {
  // The order of this list is the result: "version" gives 0 and "controlInput" 14. Inserting a key
  // shifts the index of all later ones, so callers that use these indexes must change with it.
  static const KeyMap map{"version",   "id",     "name",  "createdAt",       "updatedAt",
                          "media",     "canvas", "items", "animation",       "exportSettings",
                          "thumbnail", "masks",  "audio", "controlBindings", "controlInput"};
  return map.index(key);
}
size_t match_animation_project_field(std::string_view key) {
  return described_index<AnimationProject>(key);
}
size_t match_audio_settings_field(std::string_view key) {
  static const KeyMap map{"inputs",        "beatSettings", "musicCategory", "source",
                          "path",          "filename",     "deviceName",    "offsetSecs",
                          "clipStartSecs", "clipEndSecs",  "volume"};
  return map.index(key);
}
size_t match_audio_mixer_input_field(std::string_view key) {
  // These spellings differ from the audio settings above: "offsetSec" is found here, but
  // "offsetSecs" gives 15, the unknown index.
  static const KeyMap map{"id",         "kind",       "referenceType", "path",      "filename",
                          "deviceId",   "deviceName", "durationSecs",  "offsetSec", "clipStartSec",
                          "clipEndSec", "fadeInSec",  "fadeOutSec",    "gain",      "muted"};
  return map.index(key);
}
size_t match_media_asset_field(std::string_view key) {
  static const KeyMap map{"type",      "referenceType", "path",       "data",
                          "filename",  "mimeType",      "dimensions", "duration",
                          "frameRate", "checksum",      "trimIn",     "trimOut"};
  return map.index(key);
}
size_t match_keyframe_field(std::string_view key) {
  return described_index<Keyframe>(key);
}
size_t match_mask_group_field(std::string_view key) {
  return described_index<renderer::MaskGroup>(key);
}
size_t match_scene3d_node_field(std::string_view key) {
  return described_index<renderer::Scene3DNode>(key);
}
size_t match_preset_instance_field(std::string_view key) {
  return described_index<PresetInstance>(key);
}
size_t match_midi_input_configuration_field(std::string_view key) {
  return described_index<MidiInputConfiguration>(key);
}
size_t match_osc_input_configuration_field(std::string_view key) {
  return described_index<OscInputConfiguration>(key);
}
size_t match_export_keyframe_field(std::string_view key) {
  // A different type from the `Keyframe` used above, so indexes of the two maps must not be mixed.
  return described_index<export_request::Keyframe>(key);
}

size_t match_channel_opacity_field(std::string_view key) {
  return described_index<pixel::ChannelOpacity>(key);
}
size_t match_control_numeric_range_field(std::string_view key) {
  return described_index<ControlNumericRange>(key);
}
std::expected<size_t, std::string> match_creative_document_field(std::string_view key) {
  static const KeyMap map{"items", "animation", "controlBindings", "name"};
  size_t i = map.index(key);
  // "title" shares its length with "items" but differs in text, so `index` gives 4, the size, and
  // the key is refused.
  if (i == map.size()) return std::unexpected(qj::unknown_field(key, map.keys()));
  return i;
}

std::expected<size_t, std::string> match_stack_item_kind(std::string_view name) {
  return renderer::parse_stack_item_kind(name);
}
std::expected<size_t, std::string> match_field_semantic(std::string_view name) {
  return described_name<renderer::FieldSemantic>(name);
}
std::expected<size_t, std::string> match_midi_source_mode(std::string_view name) {
  return described_name<MidiSourceMode>(name);
}

std::string RecordName::expecting() const {
  return "struct " + std::string(name);
}
std::string RecordName::length_text() const {
  // An empty text stands for no length text; a count of 7 ends in "with 7 elements", a count of 1
  // in "with 1 element".
  if (count == 0) return {};
  return expecting() + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace quorvane::project
