// The preview catalogue as shipped and as read from broken texts, the render plan of preset
// previews, the preview cache on disk (through a stand-in FFmpeg that numbers its outputs),
// the catalogue commands' answers and the text alignment measurement.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "animation/apply.h"
#include "animation/sampling.h"
#include "animation/snapshot.h"
#include "animation/time_varying.h"
#include "commands/presets/demo_photos.h"
#include "commands/preview/preset_preview.h"
#include "commands/preview/preview_specs.h"
#include "commands/text_bounds/text_bounds.h"
#include "effects/dispatch/parameter_errors.h"
#include "image/image_decode.h"
#include "pixel/blend.h"
#include "support/temp_dir.h"

namespace quorvane::commands::preview {
namespace {

namespace fs = std::filesystem;
using animation::KeyframeInterpolation;

TEST(PreviewSpecs, TheShippedCatalogue) {
  auto records = parse_preview_specs();
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 150u);
  EXPECT_EQ(records->front().previewKey, "anisotropic_kuwahara");
  EXPECT_EQ(records->back().previewKey, "particle__emitters");
  size_t animated = 0, tracks = 0;
  for (const auto& s : *records) {
    if (!s.animation) continue;
    ++animated;
    tracks += s.animation->tracks.size();
    EXPECT_EQ(s.animation->duration, 2.0) << s.previewKey;
  }
  EXPECT_EQ(animated, 142u);
  EXPECT_EQ(tracks, 146u);
  auto find = [&](std::string_view key) {
    return *std::find_if(records->begin(), records->end(),
                         [&](const PreviewSpec& s) { return s.previewKey == key; });
  };
  const PreviewSpec worley = find("generative__worley");
  EXPECT_FALSE(worley.animation);
  EXPECT_EQ(worley.effectType, "generative");
  EXPECT_EQ(worley.parameters["patternType"], "worley");
  const PreviewSpec crop = find("crop");
  ASSERT_EQ(crop.animation->tracks.size(), 2u);
  for (const auto& t : crop.animation->tracks) {
    ASSERT_EQ(t.keyframes.size(), 3u);
    EXPECT_EQ(t.keyframes[0].value, 1);
    EXPECT_EQ(t.keyframes[1].value, 0.55);
    EXPECT_EQ(t.keyframes[2].value, 1);
    EXPECT_EQ(t.keyframes[2].timestamp, 2);
  }
  EXPECT_EQ(find("distortion__swirl").parameters["effectType"], "swirl");
  // Two-space indentation and CR LF line ends, the last included.
  const std::string_view text = preview_specs_text();
  EXPECT_TRUE(text.starts_with("[\r\n  {\r\n    \"previewKey\""));
  EXPECT_TRUE(text.ends_with("]\r\n"));
}

TEST(PreviewSpecs, BrokenTextsNameTheirFault) {
  auto missing = parse_preview_specs("[\r\n  {\"previewKey\": \"a\"}\r\n]");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("preview_specs.json parse error: ")) << missing.error();
  EXPECT_NE(missing.error().find("effectType"), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("line 2 column"), std::string::npos) << missing.error();
  EXPECT_FALSE(parse_preview_specs("[] x"));
  EXPECT_FALSE(parse_preview_specs(R"([{"previewKey":"a","previewKey":"b","effectType":"e"}])"));
  auto fine = parse_preview_specs("[{\"previewKey\":\"a\",\"effectType\":\"e\"}] \r\n");
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_TRUE((*fine)[0].parameters.is_null());
  EXPECT_FALSE((*fine)[0].animation);
  // The array form reads by position.
  auto positional = parse_preview_specs(R"([["k","e",{"x":1}]])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ((*positional)[0].effectType, "e");
}

TEST(PreviewSpecs, StackAndTracksOfOneRecord) {
  auto records = parse_preview_specs(R"([{"previewKey":"k","effectType":"filter",
    "parameters":{"effectType":"invert"},"animation":{"duration":2,"tracks":[
    {"parameterPath":"opacity","keyframes":[{"timestamp":0,"value":0},
      {"timestamp":1,"value":1,"interpolation":"linear"},{"timestamp":1.5,"value":2,"interpolation":"step"},
      {"timestamp":2,"value":0,"interpolation":"bounce"}]}]}}])");
  ASSERT_TRUE(records) << records.error();
  const auto items = build_preview_stack((*records)[0]);
  ASSERT_EQ(items.size(), 1u);
  const auto& e = std::get<renderer::EffectDescriptor>(items[0].value);
  EXPECT_EQ(e.id, "preview-fx");
  EXPECT_EQ(e.type, "filter");
  EXPECT_TRUE(e.enabled);
  EXPECT_EQ(e.parameters["effectType"], "invert");
  auto [tracks, duration] = build_preview_tracks((*records)[0]);
  EXPECT_EQ(duration, 2.0);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].id, "preview-trk-0");
  EXPECT_EQ(tracks[0].effectId, "preview-fx");
  ASSERT_EQ(tracks[0].keyframes.size(), 4u);
  EXPECT_EQ(tracks[0].keyframes[0].interpolation, KeyframeInterpolation::ease_in_out);  // absent
  EXPECT_EQ(tracks[0].keyframes[1].interpolation, KeyframeInterpolation::linear);
  EXPECT_EQ(tracks[0].keyframes[2].interpolation, KeyframeInterpolation::step);
  EXPECT_EQ(tracks[0].keyframes[3].interpolation, KeyframeInterpolation::ease_in_out);  // other
  PreviewSpec still = (*records)[0];
  still.animation.reset();
  EXPECT_EQ(build_preview_tracks(still).first.size(), 0u);
  EXPECT_EQ(build_preview_tracks(still).second, 0.0);
}

// Two tracks of three keyframes: fixed ids by position, "custom" eased in and out, values of
// any JSON kind copied as they are.
TEST(PreviewSpecs, TracksAndKeyframesCarryIdsByPosition) {
  auto records = parse_preview_specs(R"([{"previewKey":"k","effectType":"glow","animation":{
    "duration":3,"tracks":[
    {"parameterPath":"amount","keyframes":[{"timestamp":0,"value":0},{"timestamp":1,"value":1},
      {"timestamp":2,"value":2}]},
    {"parameterPath":"mode","keyframes":[{"timestamp":0,"value":"soft","interpolation":"custom"},
      {"timestamp":1,"value":{"a":[1,2]},"interpolation":"ease-in"},
      {"timestamp":2,"value":null,"interpolation":"ease-out"}]}]}}])");
  ASSERT_TRUE(records) << records.error();
  const auto [tracks, duration] = build_preview_tracks((*records)[0]);
  EXPECT_EQ(duration, 3.0);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].id, "preview-trk-0");
  EXPECT_EQ(tracks[1].id, "preview-trk-1");
  EXPECT_EQ(tracks[1].effectId, "preview-fx");
  EXPECT_EQ(tracks[1].parameterPath, "mode");
  ASSERT_EQ(tracks[1].keyframes.size(), 3u);
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(tracks[0].keyframes[j].id, "preview-kf-0-" + std::to_string(j));
    EXPECT_EQ(tracks[1].keyframes[j].id, "preview-kf-1-" + std::to_string(j));
    EXPECT_FALSE(tracks[1].keyframes[j].name);
    EXPECT_FALSE(tracks[1].keyframes[j].bezier);
    EXPECT_FALSE(tracks[1].keyframes[j].disabled);
  }
  const auto& mode = tracks[1].keyframes;
  EXPECT_EQ(mode[0].interpolation, KeyframeInterpolation::ease_in_out);  // "custom"
  EXPECT_EQ(mode[1].interpolation, KeyframeInterpolation::ease_in);
  EXPECT_EQ(mode[2].interpolation, KeyframeInterpolation::ease_out);
  EXPECT_EQ(mode[0].value, json::Value("soft"));
  EXPECT_EQ(mode[1].value, json::Value::parse(R"({"a":[1,2]})"));
  EXPECT_TRUE(mode[2].value.is_null());
  EXPECT_EQ(mode[1].timestamp, 1.0);
}

// A record rendered as the effect preview renders it, at the middle of its loop, on a square
// canvas of `side` pixels; tracks that do not sample are a failure of the calling test.
std::expected<renderer::WalkFrame, std::string> render_at_middle(
    const PreviewSpec& entry, const std::shared_ptr<const std::vector<uint8_t>>& canvas,
    uint32_t side) {
  auto items = animation::prune_disabled_stack_items(build_preview_stack(entry));
  const auto [tracks, duration] = build_preview_tracks(entry);
  std::unordered_set<std::string> ids;
  animation::collect_stack_source_ids(items, ids);
  auto values = animation::sample_animation_tracks(tracks, duration / 2, ids);
  if (!values) {
    ADD_FAILURE() << entry.previewKey << ": " << values.error().message;
    return std::unexpected(values.error().message);
  }
  animation::apply_track_values(items, *values);
  animation::FrameRenderRequest request;
  request.canvas = canvas;
  request.canvas_width = request.output_width = side;
  request.canvas_height = request.output_height = side;
  request.pass = 1;
  request.time = duration / 2;
  return animation::render_frame_items(items, request, {});
}

// Every shipped record, rendered small at the middle of its loop as the effect preview does,
// is read by its effect: a record its effect's parameter reader refuses would answer the
// reader's error in place of its preview. Effects that need a GPU program this test lacks may
// fail for want of it. The records whose effects do nothing at their defaults carry the
// settings that make them show: their frame is not the input picture.
TEST(PreviewSpecs, EveryShippedRecordIsReadByItsEffect) {
  auto records = parse_preview_specs();
  ASSERT_TRUE(records) << records.error();
  constexpr uint32_t kSide = 48;
  auto canvas = std::make_shared<std::vector<uint8_t>>(size_t{kSide} * kSide * 4, 255);
  for (size_t i = 0; i < canvas->size(); i += 4) {
    (*canvas)[i] = static_cast<uint8_t>(i * 7);
    (*canvas)[i + 1] = static_cast<uint8_t>(i / 13);
  }
  const auto refused_parameters = [](const std::string& error) {
    for (const auto& line : effects::parameter_error_lines()) {
      if (error.starts_with(line.prefix)) return true;
    }
    return false;
  };
  const std::set<std::string_view> must_show = {"crop",
                                                "sonification",
                                                "fft_eq",
                                                "filter__posterize",
                                                "filter__threshold",
                                                "translate",
                                                "data_corruption__rgb_shift",
                                                "image_correction"};
  size_t shown = 0;
  for (const PreviewSpec& entry : *records) {
    auto frame = render_at_middle(entry, canvas, kSide);
    if (!must_show.contains(entry.previewKey)) {
      if (!frame) {
        EXPECT_FALSE(refused_parameters(frame.error()))
            << entry.previewKey << ": " << frame.error();
      }
      continue;
    }
    ++shown;
    if (!frame || !frame->bytes) {
      ADD_FAILURE() << entry.previewKey << ": " << (frame ? "no frame" : frame.error());
      continue;
    }
    EXPECT_NE(*frame->bytes, *canvas) << entry.previewKey << " leaves the picture as it is";
  }
  EXPECT_EQ(shown, must_show.size());
}

// Each generator record draws a pattern: its still preview, rendered small over a white
// canvas, is not one flat colour. A procedural record whose formulas the effect does not read
// would draw its default formulas, a uniform grey.
TEST(PreviewSpecs, GeneratorRecordsDrawAPattern) {
  auto records = parse_preview_specs();
  ASSERT_TRUE(records) << records.error();
  constexpr uint32_t kSide = 32;
  auto canvas = std::make_shared<const std::vector<uint8_t>>(size_t{kSide} * kSide * 4, 255);
  size_t generators = 0;
  for (const PreviewSpec& entry : *records) {
    if (!entry.previewKey.starts_with("generative__")) continue;
    ++generators;
    auto frame = render_at_middle(entry, canvas, kSide);
    if (!frame || !frame->bytes) {
      ADD_FAILURE() << entry.previewKey << ": " << (frame ? "no frame" : frame.error());
      continue;
    }
    const std::vector<uint8_t>& px = *frame->bytes;
    bool varies = false;
    for (size_t i = 4; i + 3 < px.size() && !varies; i += 4) {
      varies = !std::equal(px.begin() + i, px.begin() + i + 3, px.begin());
    }
    EXPECT_TRUE(varies) << entry.previewKey << " draws one flat colour";
  }
  EXPECT_EQ(generators, 8u);
}

// The effect previews' base picture, scaled to a square of `side` pixels.
std::expected<std::shared_ptr<const std::vector<uint8_t>>, std::string> base_picture(
    uint32_t side) {
  const std::span<const uint8_t> png = presets::preview_base_png();
  image::FormatHint hint;
  if (auto format =
          image::image_format_from_signature(png.first(std::min<size_t>(16, png.size())))) {
    hint.value = *format;
  }
  auto decoded = image::decode_image_with_limits(png, hint, image::ColorSpace::Srgb);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::make_shared<const std::vector<uint8_t>>(
      pixel::resize_lanczos3(decoded->pixels, decoded->width, decoded->height, side, side));
}

// The records of tools that act on what the user picks or draws (a colour pick, a selection,
// liquify strokes, puppet pins) carry a pick on the preview's base picture, and the pixel
// sort and the reaction-diffusion, whose own defaults show nothing there, carry settings
// that do: rendered small on that picture at the middle of their loop (the layer fully
// shown), each changes it, where before the preview showed the bare picture.
TEST(PreviewSpecs, RecordsThatNeedSettingsShowOnTheBasePicture) {
  auto records = parse_preview_specs();
  ASSERT_TRUE(records) << records.error();
  constexpr uint32_t kPickTestSide = 64;
  auto picture = base_picture(kPickTestSide);
  ASSERT_TRUE(picture) << picture.error();
  const auto& canvas = *picture;
  const std::set<std::string_view> must_show = {
      "pixel_sort",         "filter__color_replace", "matte__color_key",
      "select__magic_wand", "select__lasso",         "select__polygonal",
      "select__magnetic",   "distortion__liquify",   "distortion__puppet_warp",
      "reaction_diffusion"};
  size_t shown = 0;
  for (const PreviewSpec& entry : *records) {
    if (!must_show.contains(entry.previewKey)) continue;
    ++shown;
    auto frame = render_at_middle(entry, canvas, kPickTestSide);
    if (!frame || !frame->bytes) {
      ADD_FAILURE() << entry.previewKey << ": " << (frame ? "no frame" : frame.error());
      continue;
    }
    EXPECT_NE(*frame->bytes, *canvas) << entry.previewKey << " leaves the picture as it is";
  }
  EXPECT_EQ(shown, must_show.size());
}

// The records of effects whose defaults change only a sliver of the preview picture (a luma
// key that keys its darkest swatches, an ink bleed of a pixel below its darkest shapes,
// stipple dots in the colour they lie on) carry settings under which a visible part of the
// picture changes at the middle of the loop: more than kVisibleShare of its pixels move by
// more than kVisibleStep in some channel, alpha included.
TEST(PreviewSpecs, RecordsOfSubtleEffectsChangeAVisiblePartOfTheBasePicture) {
  constexpr int kVisibleStep = 24;        // of 255: a change the eye sees on a small preview
  constexpr double kVisibleShare = 0.02;  // of the picture's pixels
  auto records = parse_preview_specs();
  ASSERT_TRUE(records) << records.error();
  constexpr uint32_t kSide = 128;
  auto picture = base_picture(kSide);
  ASSERT_TRUE(picture) << picture.error();
  const auto& canvas = *picture;
  for (const std::string_view key :
       {"matte__luma_key", "texture__ink_bleed", "particle__stipple_fields"}) {
    auto entry = std::find_if(records->begin(), records->end(),
                              [&](const PreviewSpec& s) { return s.previewKey == key; });
    ASSERT_NE(entry, records->end()) << key;
    auto frame = render_at_middle(*entry, canvas, kSide);
    if (!frame || !frame->bytes) {
      ADD_FAILURE() << key << ": " << (frame ? "no frame" : frame.error());
      continue;
    }
    const std::vector<uint8_t>& out = *frame->bytes;
    ASSERT_EQ(out.size(), canvas->size()) << key;
    size_t changed = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
      for (size_t c = 0; c < 4; ++c) {
        if (std::abs(int{out[i + c]} - int{(*canvas)[i + c]}) > kVisibleStep) {
          ++changed;
          break;
        }
      }
    }
    const double share = static_cast<double>(changed) / (kSide * kSide);
    EXPECT_GT(share, kVisibleShare) << key << " changes " << share << " of the picture";
  }
}

animation::AnimationTrack track_to(double last) {
  animation::AnimationTrack t{"t", "fx", "opacity", {}};
  t.keyframes.push_back({"a", std::nullopt, 0.0, json::Value(0.0)});
  t.keyframes.push_back({"b", std::nullopt, last, json::Value(1.0)});
  return t;
}

TEST(PresetPreviewPlan, SizesFramesAndQuality) {
  struct Case {
    std::optional<double> duration;
    double last;
    bool thumbnail;
    uint32_t size, frames;
    uint8_t quality;
  };
  const auto t = [](double last) { return track_to(last); };
  for (const Case c : {Case{2.0, 1.0, false, 768, 48, 90}, Case{std::nullopt, 3.5, false, 768, 84, 90},
                       Case{std::nullopt, 1.01, false, 768, 25, 90}, Case{20.0, 1, false, 768, 240, 90},
                       Case{0.01, 1, false, 768, 2, 90}, Case{2.0, 1, true, 256, 1, 80}}) {
    const auto tr = t(c.last);
    const auto plan = preset_preview_plan(std::span(&tr, 1), c.duration, c.thumbnail);
    EXPECT_EQ(plan.size, c.size);
    EXPECT_EQ(plan.frames, c.frames) << c.last;
    EXPECT_EQ(plan.quality, c.quality);
  }
  const auto still = preset_preview_plan({}, 2.0, false);
  EXPECT_EQ(std::tie(still.size, still.frames, still.quality),
            std::make_tuple(1024u, 1u, uint8_t{92}));
}

class PresetPreviews : public ::testing::Test {
protected:
  PresetPreviews() {
    ctx.presets.env = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return (dir / "data").string();
      if (name == "XDG_CACHE_HOME") return (dir / "cache").string();
      if (name == "HOME") return dir.path().string();
      return std::nullopt;
    };
    ctx.presets.catalog_1 = kCatalogue;
    ctx.presets.catalog_2 = R"({"presets":[]})";
    // Numbers its outputs, and notes the size argument of each run.
    const fs::path script = dir / "ffmpeg";
    std::ofstream(script) << "#!/bin/sh\nn=$(cat '" << (dir / "count").string()
                          << "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '"
                          << (dir / "count").string() << "'\n"
                          << "prev=; for a; do [ \"$prev\" = -s ] && echo $a >> '"
                          << (dir / "sizes").string() << "'; prev=$a; last=$a; done\n"
                          << "printf 'RIFF%04dWEBP' $n > \"${last#file:}\"\n";
    fs::permissions(script, fs::perms::owner_all);
    ctx.encoder.find_ffmpeg = [script] { return std::optional<fs::path>(script); };
    fs::create_directories(dir / "tmp");
    ctx.encoder.temp_folder = dir / "tmp";
  }
  fs::path cached(std::string_view folder, std::string_view id) {
    return dir / "cache/com.quorvane.editor/previews" / folder / (std::string(id) + ".webp");
  }
  static std::string url_of(int n) {
    char body[13];
    std::snprintf(body, sizeof body, "RIFF%04dWEBP", n);
    std::vector<uint8_t> bytes(body, body + 12);
    return webp_data_url(bytes);
  }
  std::string last_size() {
    std::ifstream in(dir / "sizes");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
  }

  static constexpr std::string_view kCatalogue = R"({"presets":[
    {"id":"still","name":"Still","builtin":true,"tags":[],"createdAt":0,
     "items":[{"kind":"effect","id":"fx","type":"filter","enabled":true,"order":0,
               "parameters":{"effectType":"invert"}}]},
    {"id":"texty","name":"Texty","builtin":true,"tags":[],"createdAt":0,"animation":"loop",
     "items":[{"kind":"effect","id":"fx","type":"filter","enabled":true,"order":0,
               "parameters":{"effectType":"invert"}}]},
    {"id":"back\\slash","name":"B","builtin":true,"tags":[],"createdAt":0,"items":[]},
    {"id":"broken","name":"Broken","builtin":true,"tags":[],"createdAt":0,"items":{"x":1}},
    {"id":"lost","name":"Lost","builtin":true,"tags":[],"createdAt":0,"items":[],
     "demoImage":"no-such-photo"}]})";

  quorvane::testing::TempDir dir;
  PreviewContext ctx;
};

TEST_F(PresetPreviews, CachedUntilForcedThumbnailsApart) {
  auto first = render_preset_preview(ctx, "still", false, false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, url_of(1));
  EXPECT_EQ(last_size(), "1024x1024");
  EXPECT_TRUE(fs::exists(cached("v4", "still")));
  EXPECT_EQ(*render_preset_preview(ctx, "still", false, false), url_of(1));  // from the file
  EXPECT_EQ(*render_preset_preview(ctx, "still", true, false), url_of(2));   // forced
  EXPECT_EQ(*render_preset_preview(ctx, "still", false, false), url_of(2));
  EXPECT_EQ(*render_preset_preview(ctx, "still", false, true), url_of(3));
  EXPECT_EQ(last_size(), "256x256");
  EXPECT_TRUE(fs::exists(cached("thumbnails-v1", "still")));
  // An unreadable animation member gives the still.
  EXPECT_EQ(*render_preset_preview(ctx, "texty", false, false), url_of(4));
  EXPECT_EQ(last_size(), "1024x1024");
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(PresetPreviews, LookupsAndFailures) {
  EXPECT_EQ(render_preset_preview(ctx, "nobody", false, false).error(), "preset nobody not found");
  // A cached file answers even without a preset of that id.
  fs::create_directories(cached("v4", "gone").parent_path());
  std::ofstream(cached("v4", "gone"), std::ios::binary) << "RIFF0099WEBP";
  EXPECT_EQ(*render_preset_preview(ctx, "gone", false, false), url_of(99));
  // Ids that cannot be file names are rendered every time and never cached.
  EXPECT_EQ(*render_preset_preview(ctx, "back\\slash", false, false), url_of(1));
  EXPECT_EQ(*render_preset_preview(ctx, "back\\slash", false, false), url_of(2));
  EXPECT_FALSE(fs::exists(cached("v4", "back\\slash")));
  EXPECT_TRUE(render_preset_preview(ctx, "broken", false, false)
                  .error()
                  .starts_with("preset items deserialize failed: "));
  EXPECT_EQ(render_preset_preview(ctx, "lost", false, false).error(), "Unknown preset photograph");
  // A cache entry that cannot be read (here a folder) is passed over: the preview is rendered.
  fs::create_directories(cached("v4", "still"));
  auto unreadable = render_preset_preview(ctx, "still", false, false);
  ASSERT_TRUE(unreadable) << unreadable.error();
  EXPECT_EQ(*unreadable, url_of(3));
}

TEST_F(PresetPreviews, CatalogueAnswers) {
  auto catalogue = preview_catalog(ctx);
  ASSERT_TRUE(catalogue) << catalogue.error();
  EXPECT_EQ((*catalogue)["effects"].size(), 150u);
  EXPECT_EQ((*catalogue)["effects"][0], "anisotropic_kuwahara");
  ASSERT_EQ((*catalogue)["presets"].size(), 5u);
  EXPECT_EQ((*catalogue)["presets"][0], (json::Value{{"id", "still"}, {"name", "Still"}}));

  EXPECT_EQ(catalog_preview(ctx, "Effect", "x").error(), "Unknown preview kind");
  EXPECT_EQ(catalog_preview(ctx, "effect", "swirl").error(), "Unknown effect preview");
  auto preset = catalog_preview(ctx, "preset", "still");
  ASSERT_TRUE(preset) << preset.error();
  EXPECT_EQ((*preset)["mimeType"], "image/webp");
  EXPECT_EQ("data:image/webp;base64," + (*preset)["data"].get<std::string>(), url_of(1));
  EXPECT_TRUE(fs::exists(cached("v4", "still")));  // always rendered anew and stored
  auto effect = catalog_preview(ctx, "effect", "filter__invert");
  ASSERT_TRUE(effect) << effect.error();
  EXPECT_EQ(last_size(), "512x512");
  EXPECT_EQ((*effect)["data"], url_of(2).substr(23));
}

TEST(TextAlignmentBounds, CanvasLimitsAndNothingToMeasure) {
  effects::TextParameters p;
  p.text = "Hello";
  p.fontFamily = "DejaVu Sans";
  for (const auto [w, h] : {std::pair<uint32_t, uint32_t>{0, 10}, {10, 0}, {16385, 10}, {10, 16385}}) {
    EXPECT_EQ(text_bounds::measure_text_alignment_bounds(w, h, p).error(),
              "Invalid canvas dimensions for text alignment");
  }
  for (const auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {16384, 16384}, {640, 480}}) {
    auto m = text_bounds::measure_text_alignment_bounds(w, h, p);
    ASSERT_TRUE(m) << m.error();
    ASSERT_FALSE(m->is_null()) << w << "x" << h;  // fonts-dejavu-core is installed
    EXPECT_GT((*m)["width"].get<double>(), 0.0);
    EXPECT_GT((*m)["height"].get<double>(), 0.0);
  }
  for (const auto& [text, family] : {std::pair<std::string, std::string>{"", "DejaVu Sans"},
                                     {"Hi", ""}, {"Hi", "No Such Family 1234"}}) {
    effects::TextParameters q = p;
    q.text = text;
    q.fontFamily = family;
    auto m = text_bounds::measure_text_alignment_bounds(640, 480, q);
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(m->is_null()) << text << "/" << family;
  }
}

}  // namespace
}  // namespace quorvane::commands::preview
