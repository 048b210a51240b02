// Key maps of the project records: the single place where a member key is turned into the
// member it names. A record key map gives the member's index in declaration order (also its
// array position and written place), or the key count for any other key, which readers skip.
// A value map (a tag or enumeration set) fails on any other text with the unknown-variant
// error listing every name in order. Keys compare exactly, byte for byte (case matters, no
// trimming, no aliases); lookups go by length first.
//
// Records described for the engine in this area or in the layer stack take their map from
// that description; the others (owned by the project document and by effect parameter
// records) are listed here.
#pragma once

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::project {

class KeyMap {
public:
  KeyMap(std::initializer_list<std::string_view> keys);
  // The key's index, or size() for a key that is not in the map.
  size_t index(std::string_view key) const;
  // As a value map: the index, or "unknown variant `x`, expected one of ...".
  std::expected<size_t, std::string> name_index(std::string_view name) const;
  size_t size() const { return keys_.size(); }
  std::span<const std::string_view> keys() const { return keys_; }

private:
  std::vector<std::string_view> keys_;
  std::vector<std::vector<size_t>> by_length_;  // indexes of the keys of each length
};

// Record key maps of the project document.
size_t match_quorvane_project_field(std::string_view key);          // 15 keys
size_t match_animation_project_field(std::string_view key);         // 11
size_t match_audio_settings_field(std::string_view key);            // 11
size_t match_audio_mixer_input_field(std::string_view key);         // 15
size_t match_media_asset_field(std::string_view key);               // 12
size_t match_keyframe_field(std::string_view key);                  // 8
size_t match_mask_group_field(std::string_view key);                // 7
size_t match_scene3d_node_field(std::string_view key);              // 7
size_t match_preset_instance_field(std::string_view key);           // 35
size_t match_midi_input_configuration_field(std::string_view key);  // 2
size_t match_osc_input_configuration_field(std::string_view key);   // 3
// The animation export request's keyframe (7 keys, no "presetInstanceId").
size_t match_export_keyframe_field(std::string_view key);

// Shared records.
size_t match_channel_opacity_field(std::string_view key);        // 4
size_t match_control_numeric_range_field(std::string_view key);  // 4
// (`Transform` and `ColorStop` keep their maps with their records among the effect
// parameter records: effects::match_transform_field, effects::match_color_stop_field.)
// The document of validate_mcp_creative_document refuses any other key with
// "unknown field `{key}`, expected one of `items`, `animation`, `controlBindings`, `name`".
std::expected<size_t, std::string> match_creative_document_field(std::string_view key);

// Value maps: the "kind" of a stack item (effect 0, group 1, scene3d 2, portal 3), the
// "semantic" of a mask output, and the "mode" of a MIDI source.
std::expected<size_t, std::string> match_stack_item_kind(std::string_view name);
std::expected<size_t, std::string> match_field_semantic(std::string_view name);
std::expected<size_t, std::string> match_midi_source_mode(std::string_view name);

// Record names in the errors of readers of other areas: "struct <name>" in type errors and,
// where the record has a length text, "struct <name> with <count> elements".
struct RecordName {
  std::string_view name;
  size_t count = 0;  // 0: every member has a default, no length text
  std::string expecting() const;
  std::string length_text() const;
};
inline constexpr RecordName k_creative_document{"CreativeDocument", 4};
inline constexpr RecordName k_control_input_config{"ControlInputConfig", 2};
inline constexpr RecordName k_bit_plane_parameters{"BitPlaneParameters", 0};
inline constexpr RecordName k_stock_search_filters{"StockSearchFilters", 7};
inline constexpr RecordName k_frontend_log_record{"FrontendLogRecord", 4};
inline constexpr RecordName k_effects_menu_node{"EffectsMenuNode", 0};
inline constexpr RecordName k_menu_command_availability{"MenuCommandAvailability", 0};
inline constexpr RecordName k_preview_spec{"PreviewSpec", 0};

}  // namespace quorvane::project
