/*
 * Pins the tables that turn JSON keys and enumeration names into indexes or values, and the small
 * writers that go the other way. Key matchers for most records return the index of a key, or the
 * number of keys for a name they do not know, so a reader can skip it. The creative document and
 * the name tables return an error instead, and its exact wording is part of what is checked. The
 * later tests cover enumerations read from parsed values and from raw text, whose errors also
 * carry a line and column, and then the compact output of the reply writers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "effects/color_stops/color_stops.h"
#include "effects/shared/enumerations.h"
#include "effects/transform/transform.h"
#include "effects/transform/translate_parameters.h"
#include "project/auxiliary.h"
#include "project/enumerations.h"
#include "project/key_maps.h"
#include "project/replies.h"
#include "records/status_records.h"

namespace {

namespace qj = quorvane::json;
using namespace quorvane::project;

// One record's matcher with the keys it must know. The record name only labels failures.
struct RecordMap {
  const char* record;
  // A plain function pointer, so matchers from different namespaces fit in one table.
  size_t (*match)(std::string_view);
  // The order matters: a key's position here is the index the matcher must return. Adding or
  // moving a key in a matcher needs the same change here.
  std::vector<std::string_view> keys;
};

// Every key names its own index; another case, a trailing space and "" are ignored.
TEST(KeyMaps, MatchEachKeyExactlyAndIgnoreEveryOtherKey) {
  // Similar records are listed separately because their indexes differ. For example, disabled is 7
  // in the project keyframe but 6 in the export keyframe, which has no presetInstanceId.
  const std::vector<RecordMap> maps = {
      {"QuorvaneProject",
       match_quorvane_project_field,
       {"version", "id", "name", "createdAt", "updatedAt", "media", "canvas", "items", "animation",
        "exportSettings", "thumbnail", "masks", "audio", "controlBindings", "controlInput"}},
      {"AnimationProject",
       match_animation_project_field,
       {"id", "name", "duration", "frameRate", "frameStep", "dropLastFrame", "tracks",
        "presetInstances", "timelineCollapsedGroups", "createdAt", "updatedAt"}},
      {"AudioSettings",
       match_audio_settings_field,
       {"inputs", "beatSettings", "musicCategory", "source", "path", "filename", "deviceName",
        "offsetSecs", "clipStartSecs", "clipEndSecs", "volume"}},
      {"AudioMixerInput",
       match_audio_mixer_input_field,
       {"id", "kind", "referenceType", "path", "filename", "deviceId", "deviceName", "durationSecs",
        "offsetSec", "clipStartSec", "clipEndSec", "fadeInSec", "fadeOutSec", "gain", "muted"}},
      {"MediaAsset",
       match_media_asset_field,
       {"type", "referenceType", "path", "data", "filename", "mimeType", "dimensions", "duration",
        "frameRate", "checksum", "trimIn", "trimOut"}},
      {"Keyframe",
       match_keyframe_field,
       {"id", "name", "timestamp", "value", "interpolation", "bezier", "presetInstanceId",
        "disabled"}},
      {"MaskGroup",
       match_mask_group_field,
       {"id", "children", "source", "interpretation", "output", "invert", "disabled"}},
      {"Scene3DNode",
       match_scene3d_node_field,
       {"id", "kind", "nodeType", "name", "enabled", "order", "parameters"}},
      {"PresetInstance",
       match_preset_instance_field,
       {"id",
        "name",
        "trackId",
        "presetType",
        "midiInput",
        "oscInput",
        "controlValueOptions",
        "parameters",
        "startTime",
        "endTime",
        "baselineValue",
        "parameterRange",
        "overflow",
        "loop",
        "linkedPresetType",
        "linkedPresetParameters",
        "linkedPresetTimeWarpAmount",
        "linkedPresetDuration",
        "audioDriverMode",
        "motionBaseRate",
        "motionAudioRate",
        "motionHitDelta",
        "motionHitResponse",
        "motionHitAccelSec",
        "motionHitDecelSec",
        "motionDirection",
        "motionShape",
        "source",
        "bundleId",
        "bundleLabel",
        "userModified",
        "disabled",
        "timelineGroupId",
        "timelineGroupLabel",
        "timelineGroupCollapsed"}},
      {"MidiInputConfiguration", match_midi_input_configuration_field, {"source", "range"}},
      {"OscInputConfiguration",
       match_osc_input_configuration_field,
       {"source", "inputRange", "range"}},
      {"export Keyframe",
       match_export_keyframe_field,
       {"id", "name", "timestamp", "value", "interpolation", "bezier", "disabled"}},
      {"LockedSparklePosition",
       quorvane::effects::match_locked_sparkle_position_field,
       {"x", "y", "uSize", "uIntensity"}},
      {"TranslateParameters",
       quorvane::effects::translate_parameters_field_for_key,
       {"transform", "skewX", "skewY", "flipHorizontal", "flipVertical", "lockAspect",
        "perspectiveTlX", "perspectiveTlY", "perspectiveTrX", "perspectiveTrY", "perspectiveBlX",
        "perspectiveBlY", "perspectiveBrX", "perspectiveBrY", "boundary", "interpolation"}},
      {"ChannelOpacity", match_channel_opacity_field, {"red", "green", "blue", "alpha"}},
      {"ControlNumericRange",
       match_control_numeric_range_field,
       {"min", "max", "invert", "discrete"}},
      {"Transform",
       quorvane::effects::match_transform_field,
       {"translate", "rotate", "scale", "anchor"}},
      {"ColorStop",
       quorvane::effects::match_color_stop_field,
       {"position", "color", "alpha", "interp"}},
  };
  for (const auto& m : maps) {
    SCOPED_TRACE(m.record);
    // One past the last index stands for an unknown key; for the four keys of ColorStop that is 4.
    const size_t ignored = m.keys.size();
    for (size_t i = 0; i < m.keys.size(); ++i) {
      std::string key(m.keys[i]);
      EXPECT_EQ(m.match(key), i) << key;
      std::string upper = key;
      // Each listed key starts with a lowercase ASCII letter, so this always gives a different
      // spelling.
      upper[0] = static_cast<char>(std::toupper(upper[0]));
      EXPECT_EQ(m.match(upper), ignored) << upper;
      EXPECT_EQ(m.match(key + " "), ignored);
      // Dropping the last character could leave another valid key, so the matcher is compared with
      // a search of the list and not assumed to refuse. For the key "x" the shortened text is
      // empty, and both sides must call it unknown.
      EXPECT_EQ(
          m.match(key.substr(0, key.size() - 1)) == ignored,
          std::find(m.keys.begin(), m.keys.end(), key.substr(0, key.size() - 1)) == m.keys.end());
    }
    EXPECT_EQ(m.match(""), ignored);
  }
  // Spellings that are valid in one record and unknown in a similar one. Audio settings use
  // offsetSecs and mixer inputs use offsetSec, so each refuses the other's form. The numbers 11,
  // 15, 12 and 7 are the key counts of the records, meaning ignored.
  EXPECT_EQ(match_audio_settings_field("offsetSec"), 11u);
  EXPECT_EQ(match_audio_mixer_input_field("offsetSecs"), 15u);
  EXPECT_EQ(match_audio_mixer_input_field("fadeStartSec"), 15u);
  EXPECT_EQ(match_media_asset_field("durationSecs"), 12u);
  EXPECT_EQ(match_export_keyframe_field("presetInstanceId"), 7u);
}

// This matcher is strict: an unknown key gives an error that names the allowed keys, where the
// matchers above return an index to skip.
TEST(KeyMaps, CreativeDocumentRefusesOtherKeys) {
  // The index follows the order in the error text: items 0, animation 1, controlBindings 2.
  EXPECT_EQ(match_creative_document_field("controlBindings").value(), 2u);
  const char* const rest = ", expected one of `items`, `animation`, `controlBindings`, `name`";
  EXPECT_EQ(match_creative_document_field("title").error(),
            std::string("unknown field `title`") + rest);
  EXPECT_EQ(match_creative_document_field("").error(), std::string("unknown field ``") + rest);
}

TEST(ValueMaps, FailOnEveryOtherName) {
  EXPECT_EQ(match_stack_item_kind("scene3d").value(), 2u);
  EXPECT_EQ(match_stack_item_kind("Effect").error(),
            "unknown variant `Effect`, expected one of `effect`, `group`, `scene3d`, `portal`");
  EXPECT_EQ(match_field_semantic("edge").value(), 4u);
  EXPECT_EQ(match_midi_source_mode("toggle").error(),
            "unknown variant `toggle`, expected one of `absolute`, `relative`, `button`, `switch`");
  // The three matchers share one signature, which lets a braced list hold them.
  for (auto match : {match_stack_item_kind, match_field_semantic, match_midi_source_mode}) {
    auto r = match("");
    ASSERT_FALSE(r.has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The prefix stops before the list of names, which differs between the three.
    EXPECT_EQ(r.error().rfind("unknown variant ``, expected ", 0), 0u) << r.error();
  }
  // A table built on the spot shows that the index and the error text both come from the names it
  // was given, in their order.
  const KeyMap map{"one", "two", "six"};
  EXPECT_EQ(map.name_index("six").value(), 2u);
  EXPECT_EQ(map.name_index("ten").error(),
            "unknown variant `ten`, expected one of `one`, `two`, `six`");
}

// One JSON text with a single expected string, whether the read succeeds or fails.
struct NameCase {
  std::string json;
  std::string outcome;  // the name read, or the error
};

// Reads each text as an E and compares the outcome as text. On success the enumerator is turned
// back into its name, so a wrong mapping shows up as a different name.
template <class E>
void expect_names(const std::vector<NameCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // The parse result is dereferenced unchecked, so each case must be valid JSON, even those
    // meant to fail as an enumeration.
    auto r = read_name<E>(*qj::parse(c.json));
    EXPECT_EQ(r ? std::string(qj::enum_name(*r)) : r.error(), c.outcome);
  }
}

// A name may be a string or an object with exactly one key whose value is null. Case matters, and
// a number is refused, so 0 does not select the first enumerator. An object with no keys or with
// two gives the same error.
TEST(Enumerations, ReadByNameNeverByIndex) {
  const std::string refs = "expected one of `embedded`, `filepath`, `relative`";
  expect_names<MediaReferenceType>({
      {R"("filepath")", "filepath"},
      {R"("filePath")", "unknown variant `filePath`, " + refs},
      {R"("Filepath")", "unknown variant `Filepath`, " + refs},
      {R"({"relative":null})", "relative"},
      {R"({"relative":true})", "invalid type: boolean `true`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"embedded":null,"relative":null})",
       "invalid value: map, expected map with a single key"},
      {"0", "invalid type: integer `0`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  });
  expect_names<PreviewMode>({{R"({"still":null})", "still"},
                             {R"({"still":true})", "invalid type: boolean `true`, expected unit"}});
  // With only two names the error joins them with "or" and leaves out "one of".
  expect_names<TempoMode>(
      {{R"("manual")", "manual"},
       {R"("Manual")", "unknown variant `Manual`, expected `auto` or `manual`"}});
  expect_names<AudioFeature>({{R"("bandRange")", "bandRange"},
                              {R"("bandrange")",
                               "unknown variant `bandrange`, expected one of `rms`, `band`, "
                               "`bandRange`, `onset`, `beat`, `drum`"}});
  expect_names<PresetOverflow>(
      {{R"("mirror")", "mirror"},
       {R"("Clamp")", "unknown variant `Clamp`, expected one of `clamp`, `wrap`, `mirror`"}});
  expect_names<AudioDriverMode>({{R"("motion")", "motion"}});
  expect_names<DrumHitSource>({{R"("hihat")", "hihat"}});
  expect_names<MotionDirection>({{R"("reverse")", "reverse"}});
  expect_names<MotionHitResponse>({{R"("smooth")", "smooth"}});
}

TEST(Enumerations, MediaReferenceTypeTextAndWriters) {
  // This reader takes raw text, and spaces around the object and its colon are accepted.
  EXPECT_EQ(deserialize_media_reference_type(R"( {"embedded" : null} )").value(),
            MediaReferenceType::embedded);
  // The column counts the quotes: `"Relative"` is ten characters long, so the error points at its
  // closing quote.
  EXPECT_EQ(deserialize_media_reference_type(R"("Relative")").error(),
            "unknown variant `Relative`, expected one of `embedded`, `filepath`, `relative` at "
            "line 1 column 10");
  // Reading from text words this failure differently from reading a parsed value, where an integer
  // gives "invalid type".
  EXPECT_EQ(deserialize_media_reference_type("5").error(), "expected value at line 1 column 1");
  // Starting with a character already in the string shows that the writer appends and does not
  // clear it.
  std::string out = "x";
  write_media_reference_type(MediaReferenceType::relative, out);
  EXPECT_EQ(out, R"(x"relative")");
  EXPECT_EQ(media_reference_type_to_value(MediaReferenceType::relative), qj::Value("relative"));
}

// The easing and window-mode readers that the keyframes and set_dev_window_probe_mode use.
TEST(Enumerations, InterpolationAndWindowModeNames) {
  namespace fx = quorvane::effects;
  struct Case {
    std::string json, outcome;
  };
  // The same list of names the export keyframe reader reports, so both readers must keep the same
  // easings in the same order.
  const std::string easings =
      "expected one of `linear`, `ease-in`, `ease-out`, `ease-in-out`, `step`, `custom`";
  // The temporary vector lives until the loop ends, so the reference to each case stays valid. A
  // custom easing given as `{"custom":{}}` fails because the value must be null, even when the
  // object is empty.
  for (const Case& c : std::vector<Case>{
           {R"("ease-in-out")", "ease-in-out"},
           {R"("EASE-IN-OUT")", "unknown variant `EASE-IN-OUT`, " + easings},
           {R"("")", "unknown variant ``, " + easings},
           {R"({"custom":null})", "custom"},
           {R"({"custom":{}})", "invalid type: map, expected unit"},
           {R"({"ease-in":1})", "invalid type: integer `1`, expected unit"},
           {R"({"linear":null,"step":null})", "invalid value: map, expected map with a single key"},
       }) {
    SCOPED_TRACE(c.json);
    auto r = fx::parse_keyframe_interpolation(*qj::parse(c.json));
    EXPECT_EQ(r ? std::string(qj::enum_name(*r)) : r.error(), c.outcome);
  }
  // The window mode goes through the generic value conversion and accepts the same one-key object
  // form.
  auto mode =
      qj::from_value<quorvane::records::WindowProbeMode>(*qj::parse(R"({"fullscreen":null})"));
  EXPECT_EQ(mode.value(), quorvane::records::WindowProbeMode::fullscreen);
  EXPECT_EQ(qj::from_value<quorvane::records::WindowProbeMode>(qj::Value("Windowed")).error(),
            "unknown variant `Windowed`, expected one of `windowed`, `maximized`, `fullscreen`");
}

TEST(AuxiliaryNames, ReadWithTheirOwnRules) {
  EXPECT_EQ(parse_effect_field_source_kind(qj::Value("layerMask")).value(),
            EffectFieldSourceKind::layerMask);
  // The first letter must be lowercase here; the error lists the exact spellings.
  EXPECT_EQ(parse_effect_field_source_kind(qj::Value("LayerMask")).error(),
            "unknown variant `LayerMask`, expected one of `sourceAlpha`, `sourceLuminance`, "
            "`layerMask`, `procedural`, `asset`");
  // For a value that is neither a name nor an object, this reader says "variant identifier", where
  // the enumerations above say "string or map".
  EXPECT_EQ(parse_effect_field_source_kind(qj::Value(2)).error(),
            "invalid type: integer `2`, expected variant identifier");
  EXPECT_EQ(parse_product_event_type(R"({"project_saved":null})").value(),
            ProductEventType::project_saved);
  // Fifteen letters and underscores plus two quotes put the column at 17, again the closing quote.
  EXPECT_EQ(parse_product_event_type(R"("project_deleted")").error(),
            "unknown variant `project_deleted`, expected one of `session_started`, "
            "`project_created`, `project_opened`, `project_saved`, `media_import_completed`, "
            "`workflow_activity`, `export_completed`, `operation_failed` at line 1 column 17");
  EXPECT_EQ(parse_initiated_by(R"("system")").error(),
            "unknown variant `system`, expected `user` or `automatic` at line 1 column 8");
  // The length text adds the element count to the record's name. The next two lines show a table
  // whose length text is empty and the plain form without a count.
  EXPECT_EQ(k_stock_search_filters.length_text(), "struct StockSearchFilters with 7 elements");
  EXPECT_EQ(k_bit_plane_parameters.length_text(), "");
  EXPECT_EQ(k_effects_menu_node.expecting(), "struct EffectsMenuNode");
}

TEST(ReplyWriters, WriteCompactObjects) {
  std::string out;
  // The name holds quotes and a backslash, which the writer must escape for the output to remain
  // valid JSON.
  write_audio_input_device_info({"hw:0", "Mic \"A\" \\ B", true}, out);
  EXPECT_EQ(out, R"({"id":"hw:0","name":"Mic \"A\" \\ B","isDefault":true})");
  // JSON has no form for NaN or infinity, so the writer puts null in their place: once inside a
  // deformed corner and once for the depth key.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The three corners at rest come first, then the same corners deformed, then the depth key.
  PuppetWarpMeshTriangle t{{{{0, 0}, {1, 0.5f}, {0.1f, 1}}},
                           {{{0, 0}, {nan, 0.5f}, {0.1f, 1}}},
                           std::numeric_limits<float>::infinity()};
  // The string still holds the previous object and must be emptied before the next comparison.
  out.clear();
  write_puppet_warp_mesh_triangle(t, out);
  // Whole numbers keep a ".0", and 0.1f appears as 0.1, the short single-precision form, not the
  // longer digits it would show if widened to double.
  EXPECT_EQ(
      out,
      R"({"rest":[[0.0,0.0],[1.0,0.5],[0.1,1.0]],"deformed":[[0.0,0.0],[null,0.5],[0.1,1.0]],"depthKey":null})");
}

}  // namespace
