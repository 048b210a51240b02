/*
 * Drives JSON values through the enumeration readers and pins both the value read and the exact
 * refusal text. Most checks pass through `read_text`, which parses a literal, hands it to one
 * reader and folds success or failure into a single string, so one comparison covers both
 * outcomes. Casts to int pin the positions of some enumerators, which a comparison by name would
 * not notice changing. Separate calls cover buffered content, reading straight from text and
 * writing back. The last test covers a lookup from key to field index.
 */
#include "effects/shared/enumerations.h"

#include <gtest/gtest.h>

namespace {

using namespace quorvane::effects;
namespace qj = quorvane::json;

// `json` has to be well-formed, since the parse result is dereferenced without a check. Naming E
// at the call fixes the reader's pointer type, so an overloaded reader name resolves to the form
// that takes a `const qj::Value&`. The "ok " prefix keeps a variant name apart from an error text.
template <class E>
std::string read_text(std::expected<E, std::string> (*reader)(const qj::Value&), const char* json) {
  auto r = reader(*qj::parse(json));
  return r ? "ok " + std::string(qj::enum_name(*r)) : r.error();
}

struct EnumCase {
  const char* json;
  std::string expected;  // "ok <name>" or the error text
};

TEST(SharedEnumerations, KeyframeExportAndSmartMaskTable) {
  // A variant is either a bare string or an object whose one key is the name and whose value is
  // null. Names match exactly: `Ease-In` and `easeInOut` are refused, not folded to `ease-in` and
  // `ease-in-out`. Two keys are refused even when both are valid names.
  const std::vector<EnumCase> interpolation = {
      {R"("ease-in-out")", "ok ease-in-out"},
      {R"({"step": null})", "ok step"},
      {R"("easeInOut")",
       "unknown variant `easeInOut`, expected one of `linear`, `ease-in`, `ease-out`, "
       "`ease-in-out`, `step`, "
       "`custom`"},
      {R"("Ease-In")",
       "unknown variant `Ease-In`, expected one of `linear`, `ease-in`, `ease-out`, `ease-in-out`, "
       "`step`, "
       "`custom`"},
      {R"({"step": {}})", "invalid type: map, expected unit"},
      {R"({"step": {"a": 1}})", "invalid type: map, expected unit"},
      {R"({"step": null, "linear": null})", "invalid value: map, expected map with a single key"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const auto& c : interpolation) {
    EXPECT_EQ(read_text<KeyframeInterpolation>(parse_keyframe_interpolation, c.json), c.expected)
        << c.json;
  }
  // Counting from 0 in the order of the error text: linear 0, ease-in 1, ease-out 2, ease-in-out
  // 3. Reordering the enumerators would break this while the name checks above could still pass.
  EXPECT_EQ(static_cast<int>(*parse_keyframe_interpolation(*qj::parse(R"("ease-in-out")"))), 3);

  // The buffered form (a generated keyframe's "easing") also takes an empty object.
  auto easing = [](const char* json) {
    // `read_text` goes through `qj::parse`, so this lambda repeats its formatting over
    // `parse_content`.
    auto r = parse_keyframe_interpolation(*qj::parse_content(json));
    return r ? "ok " + std::string(qj::enum_name(*r)) : r.error();
  };
  EXPECT_EQ(easing(R"({"step": {}})"), "ok step");
  EXPECT_EQ(easing(R"({"step": null})"), "ok step");
  // The allowance ends at the empty object: one entry inside it brings back the error of the plain
  // form.
  EXPECT_EQ(easing(R"({"step": {"a": 1}})"), "invalid type: map, expected unit");
  // An empty object is an accepted payload here, so the misspelt key alone causes this refusal.
  EXPECT_EQ(easing(R"({"steps": {}})"),
            "unknown variant `steps`, expected one of `linear`, `ease-in`, `ease-out`, "
            "`ease-in-out`, `step`, "
            "`custom`");

  EXPECT_EQ(read_text<AnimationExportFormat>(parse_animation_export_format, R"("MP4")"),
            "unknown variant `MP4`, expected one of `mp4`, `mov`, `webm`, `gif`");
  EXPECT_EQ(read_text<AnimationExportFormat>(parse_animation_export_format, R"("gif")"), "ok gif");
  EXPECT_EQ(read_text<AnimationVideoCodec>(parse_animation_video_codec, R"("h.264")"),
            "unknown variant `h.264`, expected one of `h264`, `h265`, `prores`, `vp9`");
  // Numbers are not taken as positions, even though the enumerators have numeric values, as the
  // check of `sam` shows.
  EXPECT_EQ(read_text<SmartMaskRegionMode>(parse_region_mode, "0"),
            "invalid type: integer `0`, expected string or map");
  EXPECT_EQ(static_cast<int>(*parse_region_mode(*qj::parse(R"("sam")"))), 2);
  EXPECT_EQ(read_text<SmartMaskRegionMode>(parse_region_mode, "null"),
            "invalid type: null, expected string or map");
  // With exactly two variants the message joins them with "or"; with three or more it lists them
  // after "one of".
  EXPECT_EQ(read_text<SmartMaskPolarity>(parse_region_polarity, R"("Foreground")"),
            "unknown variant `Foreground`, expected `foreground` or `background`");
  EXPECT_EQ(read_text<SmartMaskPromptOp>(parse_prompt_op, R"({"subtract": 1})"),
            "invalid type: integer `1`, expected unit");
  // Both the key and its payload are wrong here. The error names the key, so the name is checked
  // before the payload, whereas the valid key `subtract` above gets as far as the payload error.
  EXPECT_EQ(read_text<SmartMaskPromptOp>(parse_prompt_op, R"({"remove": 1})"),
            "unknown variant `remove`, expected `add` or `subtract`");
}

TEST(SharedEnumerations, MediaAndModulationTable) {
  EXPECT_EQ(read_text<RecentFileKind>(parse_recent_file_kind, R"("image")"), "ok image");
  EXPECT_EQ(read_text<RecentFileKind>(parse_recent_file_kind, R"({"image": null})"), "ok image");
  EXPECT_EQ(read_text<RecentFileKind>(parse_recent_file_kind, R"("Image")"),
            "unknown variant `Image`, expected `image` or `project`");
  EXPECT_EQ(static_cast<int>(*parse_music_category(*qj::parse(R"("hipHop")"))), 2);
  EXPECT_EQ(static_cast<int>(*parse_music_category(*qj::parse(R"("auto")"))), 0);
  // Shared tail of the refusals below, where the kebab-case and the capitalised spelling must both
  // fail with the full list.
  const std::string categories =
      "expected one of `auto`, `electronic`, `hipHop`, `rock`, `pop`, `jazz`, `classical`, "
      "`country`, `blues`, "
      "`metal`, `reggae`, `other`";
  EXPECT_EQ(read_text<MusicCategory>(parse_music_category, R"("hip-hop")"),
            "unknown variant `hip-hop`, " + categories);
  EXPECT_EQ(read_text<MusicCategory>(parse_music_category, R"("HipHop")"),
            "unknown variant `HipHop`, " + categories);
  EXPECT_EQ(read_text<MusicCategory>(parse_music_category, R"({"jazz": 1})"),
            "invalid type: integer `1`, expected unit");
  // Straight from text: the same forms.
  EXPECT_EQ(static_cast<int>(*parse_music_category_text(R"({"reggae": null})")), 10);
  EXPECT_FALSE(parse_music_category_text(R"("Rock")").has_value());
  // Written back as the same name.
  EXPECT_EQ(qj::to_text(MusicCategory::hip_hop), R"("hipHop")");
  EXPECT_EQ(qj::to_text(MusicCategory::auto_detect), R"("auto")");

  EXPECT_EQ(read_text<ModulationCarrierShape>(parse_modulation_carrier_shape, R"("segments")"),
            "ok segments");
  EXPECT_EQ(read_text<ModulationCarrierShape>(parse_modulation_carrier_shape, R"("segment")"),
            "unknown variant `segment`, expected one of `lines`, `pixels`, `segments`");
  EXPECT_EQ(read_text<ModulationColorSource>(parse_modulation_color_source, R"("x")"),
            "unknown variant `x`, expected one of `luma`, `lineMask`, `scan`, `carrier`");
  EXPECT_EQ(read_text<ModulationBroadcastMode>(parse_modulation_broadcast_mode, R"("x")"),
            "unknown variant `x`, expected `linear` or `radial`");
  EXPECT_EQ(read_text<ModulationColorMode>(parse_modulation_color_mode, R"("gradientPalette")"),
            "ok gradientPalette");
}

TEST(SharedEnumerations, SeedPointKeyTable) {
  // The result is an optional index, so a missing key must stay distinct from 0, the index of `x`.
  // Matching is exact: a capital letter, a trailing blank or an empty key finds nothing.
  EXPECT_EQ(match_radial_point_field("x"), 0u);
  EXPECT_EQ(match_radial_point_field("y"), 1u);
  EXPECT_EQ(match_radial_point_field("radius"), 2u);
  EXPECT_EQ(match_radial_point_field("polarity"), 3u);
  EXPECT_EQ(match_radial_point_field("Radius"), std::nullopt);
  EXPECT_EQ(match_radial_point_field("x "), std::nullopt);
  EXPECT_EQ(match_radial_point_field(""), std::nullopt);
}

}  // namespace
