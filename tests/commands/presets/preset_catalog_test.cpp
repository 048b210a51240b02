// The built-in catalogues hold the presets of the gallery's table: ids, categories, demo
// photographs, the effect types of the top-level layers (a macro group as one group with
// macro controls around its children) and the shape of the animated ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "animation/apply.h"
#include "animation/sampling.h"
#include "commands/presets/preset_catalog.h"
#include "effects/dispatch/resident_eligibility.h"
#include "effects/scene3d/scene3d_scene.h"
#include "project/export_request.h"
#include "renderer/stack/stack_items.h"
#include "test_paths.h"

namespace qp = quorvane::commands::presets;
namespace qj = quorvane::json;

namespace {

struct Row {
  const char* id;
  const char* category;
  const char* demo;
  const char* layers;
  const char* animation;  // duration, tracks, preset instances; "" when still
};

// clang-format off
const Row kRows[] = {
    {"builtin-scarlet-index", "Print", "facade", "image_correction, surface, texture", ""},
    {"builtin-indigo-herbarium", "Print", "fern", "image_correction, texture, gradient_map", ""},
    {"builtin-acid-cut", "Print", "macaw", "image_correction, filter, filter, texture, gradient_map, surface", ""},
    {"builtin-newsflower", "Print", "bloom", "image_correction, gradient_map, texture, surface", ""},
    {"builtin-violet-transfer", "Print", "statue", "image_correction, texture, gradient_map, texture, surface", ""},
    {"builtin-cobalt-relay", "Signal", "taxi", "image_correction, gradient_map, screens, surface, surface", ""},
    {"builtin-amber-scope", "Signal", "dish", "filter, filter, screens, surface", ""},
    {"builtin-pocket-garden", "Signal", "succulent", "texture, screens, gradient_map", ""},
    {"builtin-thermal-harvest", "Signal", "wheat", "image_correction, texture, gradient_map, screens", ""},
    {"builtin-night-channel", "Signal", "television", "macro(image_correction, gradient_map, screens, surface)", "4 1"},
    {"builtin-opal-current", "Optics", "koi", "image_correction, gradient_map, distortion, surface, surface", ""},
    {"builtin-silver-reverie", "Optics", "swan", "image_correction, gradient_map, surface, surface, surface", ""},
    {"builtin-solar-dust", "Optics", "dunes", "image_correction, gradient_map, surface, surface, surface", ""},
    {"builtin-ultraviolet-pool", "Optics", "jellyfish", "macro(image_correction, gradient_map, surface, filter)", "4 2"},
    {"builtin-polar-light", "Optics", "aurora", "image_correction, gradient_map, surface, surface, surface", ""},
    {"builtin-glasshouse", "Distortion", "forest", "image_correction, distortion, gradient_map, surface", ""},
    {"builtin-silk-current", "Distortion", "tide", "macro(distortion, distortion, surface)", "8 2"},
    {"builtin-radial-archive", "Distortion", "butterfly", "macro(image_correction, modulation, distortion, distortion)", "8 1"},
    {"builtin-chromatic-orbit", "Distortion", "disc", "image_correction, gradient_map, distortion, distortion, surface", ""},
    {"builtin-folded-city", "Distortion", "apartments", "image_correction, distortion, distortion, gradient_map, surface", ""},
    {"builtin-split-horizon", "Glitch", "palms", "image_correction, gradient_map, distortion, screens", ""},
    {"builtin-redline", "Glitch", "rider", "image_correction, modulation, data_corruption, surface", ""},
    {"builtin-cinder-buffer", "Glitch", "volcano", "image_correction, pixel_sort, gradient_map, data_corruption", ""},
    {"builtin-broken-porcelain", "Glitch", "horse", "image_correction, data_corruption, data_corruption, gradient_map, screens", ""},
    {"builtin-tidal-static", "Glitch", "surf", "image_correction, filter, distortion, fft_eq, gradient_map", ""},
    {"builtin-handheld-bob-zoom", "Transform", "handheld-lake", "macro(translate)", "2 3 3"},
    {"builtin-handheld-perspective", "Transform", "handheld-building", "macro(translate)", "2 4 4"},
    {"builtin-spectral-smear-study", "Distortion", "smear-flamingo", "distortion, data_corruption, screens", ""},
    {"builtin-stipple-poster-heavy", "Texture & Pattern", "print-lily", "texture, texture, surface", ""},
    {"builtin-airbrush-soft-retouch", "Filter", "film-portrait", "filter, surface, surface, surface", ""},
    {"builtin-airbrush-glossy-poster", "Filter", "gloss-headphones", "filter, gradient_map, surface, data_corruption", ""},
    {"builtin-airbrush-sprayed-illustration", "Material", "chrome-car", "filter, gradient_map, distortion", ""},
    {"builtin-turpentine", "Texture & Pattern", "paint-poppies", "pixel_sort, anisotropic_kuwahara, texture", ""},
    {"builtin-algorithm", "Glitch", "algorithm-building", "image_correction, gradient_map, distortion, texture, filter, image_correction, fft_eq, surface", ""},
    {"builtin-aurora", "Optics", "aurora-jellies", "surface, distortion, filter, surface, surface, fft_eq, surface", ""},
    {"builtin-retro-text", "Texture & Pattern", "retro-marquee", "generative, text, distortion, texture, texture, image_correction, fft_eq, surface", ""},
    {"builtin-vhs-bloom-panic", "Glitch", "vhs-street", "data_corruption, data_corruption, screens, surface, surface", ""},
    {"builtin-teletext-mall-screen", "Glitch", "teletext-mall", "data_corruption, screens, surface, surface", ""},
    {"builtin-led-screen", "Glitch", "display-city", "screens, scene3d, translate, surface, surface, surface, filter, filter, image_correction", ""},
    {"builtin-prism-glass-portrait", "Material", "prism-portrait", "distortion, surface, gradient_map, surface", ""},
    {"builtin-wind-sway", "Transform", "wind-reeds", "macro(translate)", "5 3 3"},
};
// clang-format on

std::string layer_list(const qj::Value& items) {
  std::string out;
  for (const qj::Value& item : items) {
    if (!out.empty()) out += ", ";
    out +=
        item.contains("type") ? item["type"].get<std::string>() : item["kind"].get<std::string>();
  }
  return out;
}

TEST(PresetCatalog, TheTwoCataloguesHoldTheGalleryTable) {
  const std::vector<qp::EffectPreset> presets =
      qp::read_builtin_presets(qp::application_preset_context());
  ASSERT_EQ(presets.size(), std::size(kRows));
  // The em dash of two names is written as a JSON escape.
  EXPECT_NE(qp::builtin_catalog_text(2).find("Handheld \\u2014 Bob & Zoom"),
            std::string_view::npos);
  for (size_t i = 0; i < presets.size(); ++i) {
    const qp::EffectPreset& p = presets[i];
    const Row& row = kRows[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(p.id, row.id);
    EXPECT_EQ(p.category, row.category);
    EXPECT_EQ(p.demoImage, row.demo);
    const bool macro = p.items.size() == 1 && p.items[0].value("kind", "") == "group";
    const std::string layers =
        macro ? "macro(" + layer_list(p.items[0]["children"]) + ")" : layer_list(p.items);
    EXPECT_EQ(layers, row.layers);
    if (macro) EXPECT_EQ(p.items[0]["macro"]["isMacro"], true);
    std::string shape;
    if (p.animation) {
      const qj::Value& a = *p.animation;
      shape = std::to_string(a["duration"].get<int>()) + " " + std::to_string(a["tracks"].size());
      if (a.contains("presetInstances")) shape += " " + std::to_string(a["presetInstances"].size());
    }
    EXPECT_EQ(shape, row.animation);
  }
}

// What the preset previews read of a preset: its items as stack items, and its animation's
// tracks as keyframe tracks whose effects are items of the preset.
TEST(PresetCatalog, ItemsAndTracksReadAsTheRendererReadsThem) {
  for (const qp::EffectPreset& p : qp::read_builtin_presets(qp::application_preset_context())) {
    SCOPED_TRACE(p.id);
    auto items = qj::from_value<std::vector<quorvane::renderer::StackItem>>(p.items);
    ASSERT_TRUE(items.has_value()) << items.error();
    if (!p.animation) continue;
    using Tracks = std::vector<quorvane::project::export_request::AnimationTrack>;
    auto tracks = qj::from_value<Tracks>((*p.animation)["tracks"]);
    ASSERT_TRUE(tracks.has_value()) << tracks.error();
    const std::string text = p.items.dump();
    for (const auto& track : *tracks) {
      EXPECT_NE(text.find("\"id\":\"" + track.effectId + "\""), std::string::npos)
          << track.effectId;
    }
  }
}

// Every item of a stack, nested ones included.
void each_item(const qj::Value& items, const std::function<void(const qj::Value&)>& visit) {
  for (const qj::Value& item : items) {
    visit(item);
    if (item.contains("children") && item.value("kind", "") == "group") {
      each_item(item["children"], visit);
    }
  }
}

// A pattern generator draws only a pattern it knows; one without `patternType` fails to render.
TEST(PresetCatalog, EveryGeneratorNamesAPatternItDraws) {
  for (const qp::EffectPreset& p : qp::read_builtin_presets(qp::application_preset_context())) {
    each_item(p.items, [&](const qj::Value& item) {
      if (item.value("type", "") != "generative") return;
      EXPECT_TRUE(quorvane::effects::resident_kind_eligible("generative", item["parameters"]))
          << p.id << ": " << item["parameters"].dump();
    });
  }
}

// A 3D scene of a preset has a camera and something to draw: the scene builder keeps it.
TEST(PresetCatalog, ScenesHaveACameraAndSomethingToDraw) {
  size_t scenes = 0;
  for (const qp::EffectPreset& p : qp::read_builtin_presets(qp::application_preset_context())) {
    auto items = qj::from_value<std::vector<quorvane::renderer::StackItem>>(p.items);
    ASSERT_TRUE(items.has_value()) << items.error();
    for (const auto& item : *items) {
      const auto* scene = std::get_if<quorvane::renderer::Scene3DDescriptor>(&item.value);
      if (!scene) continue;
      ++scenes;
      const auto built = quorvane::effects::build_scene3d_scene(*scene, {.width = 64, .height = 64});
      EXPECT_FALSE(built.renderTransparent) << p.id;
      EXPECT_FALSE(built.objects.empty()) << p.id;
      ASSERT_TRUE(built.camera.has_value()) << p.id;
      EXPECT_EQ(built.camera->id, scene->cameraId) << p.id;
    }
  }
  EXPECT_GT(scenes, 0u);
}

// A track names a member of its item's parameters (or the item's own opacity), in the form the
// sampled values are written with: at its keyframes the item holds different values there, and
// nothing new appears beside the parameters it had.
TEST(PresetCatalog, TracksMoveParametersTheirItemsHold) {
  namespace qa = quorvane::animation;
  for (const qp::EffectPreset& p : qp::read_builtin_presets(qp::application_preset_context())) {
    if (!p.animation) continue;
    auto items = qj::from_value<std::vector<quorvane::renderer::StackItem>>(p.items);
    ASSERT_TRUE(items.has_value()) << items.error();
    using Tracks = std::vector<quorvane::project::export_request::AnimationTrack>;
    auto tracks = qj::from_value<Tracks>((*p.animation)["tracks"]);
    ASSERT_TRUE(tracks.has_value()) << tracks.error();
    for (const auto& track : *tracks) {
      SCOPED_TRACE(p.id + " " + track.id + " " + track.parameterPath);
      ASSERT_GE(track.keyframes.size(), 2u);
      const qj::Value before = qj::to_value(*items);
      std::vector<qj::Value> states;
      for (const auto& keyframe : track.keyframes) {
        const double t = keyframe.timestamp;
        auto value = qa::sample_keyframe_track(track, t);
        ASSERT_TRUE(value.has_value() && value->has_value());
        qa::SampledTrackValues values;
        values[track.effectId][track.parameterPath] = **value;
        std::vector<quorvane::renderer::StackItem> copy = *items;
        qa::apply_track_values(copy, values);
        states.push_back(qj::to_value(copy));
      }
      EXPECT_TRUE(std::any_of(states.begin() + 1, states.end(),
                              [&](const qj::Value& s) { return s != states[0]; }))
          << "the track changes nothing";
      // The same members as before, so the value went into one the item holds.
      for (const qj::Value& state : states) {
        std::function<void(const qj::Value&, const qj::Value&, const std::string&)> same_keys =
            [&](const qj::Value& a, const qj::Value& b, const std::string& at) {
              if (a.is_object() && b.is_object()) {
                for (auto it = b.begin(); it != b.end(); ++it) {
                  EXPECT_TRUE(a.contains(it.key())) << "new member " << at << "." << it.key();
                  if (a.contains(it.key())) same_keys(a[it.key()], it.value(), at + "." + it.key());
                }
              } else if (a.is_array() && b.is_array() && a.size() == b.size()) {
                for (size_t i = 0; i < a.size(); ++i) same_keys(a[i], b[i], at + "." + std::to_string(i));
              }
            };
        same_keys(before, state, "");
      }
    }
  }
}

// Every parameter of every item is a member its effect's record declares: a member no record
// declares is dropped when the layer is read, and the layer renders with the effect's default
// there instead of the look the preset names. The records are read from the native parameter
// records' dump (kept in step with the native readers by its own check): effect type, then
// sub-effect key, then the record's members with their defaults.
qj::Value parameter_records() {
  const auto path =
      std::filesystem::path(QV_SOURCE_DIR) / "frontend/src/config/nativeParameterDefaults.json";
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return qj::Value::parse(text.str(), nullptr, false);
}

// The sub-effect key whose record reads an item's parameters: `effectType`, or for a generator
// "procedural" in `mode` else its `patternType`; "" for an effect without sub-effects.
std::string record_key(const std::string& type, const qj::Value& params) {
  if (type == "generative") {
    return params.value("mode", "") == "procedural" ? "procedural" : params.value("patternType", "");
  }
  return params.value("effectType", "");
}

// The members of the record that reads an effect item's parameters, or why there is none. The
// distortion arm's rgb shift runs the data-corruption kernel with its record.
std::expected<qj::Value, std::string> declared_members(const qj::Value& records,
                                                       const qj::Value& item) {
  std::string type = item.value("type", "");
  const qj::Value& params = item["parameters"];
  if (!records.contains(type)) return std::unexpected("no parameter record for type " + type);
  std::string sub = records[type].contains("") ? "" : record_key(type, params);
  if (type == "distortion" && sub == "rgb_shift") type = "data_corruption";
  if (!records[type].contains(sub)) {
    return std::unexpected(type + " has no sub-effect \"" + sub + "\"");
  }
  return records[type][sub]["defaults"];
}

TEST(PresetCatalog, EveryParameterIsOneItsEffectReads) {
  const qj::Value records = parameter_records();
  ASSERT_TRUE(records.is_object() && records.contains("surface")) << "no parameter records";
  // Members read beside the record, by the arm that picks it.
  const auto read_by_the_arm = [](const std::string& type, const std::string& key) {
    return key == "effectType" || (type == "generative" && (key == "mode" || key == "patternType"));
  };
  size_t checked = 0;
  for (const qp::EffectPreset& p : qp::read_builtin_presets(qp::application_preset_context())) {
    each_item(p.items, [&](const qj::Value& item) {
      if (item.value("kind", "") != "effect") return;
      const std::string where = p.id + " " + item.value("id", "");
      const auto declared = declared_members(records, item);
      if (!declared) {
        ADD_FAILURE() << where << ": " << declared.error();
        return;
      }
      const std::string type = item.value("type", "");
      const qj::Value& params = item["parameters"];
      for (auto it = params.begin(); it != params.end(); ++it) {
        ++checked;
        EXPECT_TRUE(declared->contains(it.key()) || read_by_the_arm(type, it.key()))
            << where << " (" << type << " " << params.value("effectType", "")
            << "): " << it.key() << " is read by no record";
      }
    });
  }
  EXPECT_GT(checked, 100u);
}

// A macro control moves the opacity of one of its group's items or a member that item's record
// declares.
TEST(PresetCatalog, MacroControlsMoveMembersTheirItemsRead) {
  const qj::Value records = parameter_records();
  size_t controls = 0;
  for (const qp::EffectPreset& p : qp::read_builtin_presets(qp::application_preset_context())) {
    each_item(p.items, [&](const qj::Value& group) {
      if (!group.contains("macro")) return;
      for (const qj::Value& control : group["macro"]["surfaced"]) {
        ++controls;
        const std::string path = control["parameterPath"];
        const std::string where = p.id + " " + control.value("id", "") + " " + path;
        const auto item = std::ranges::find_if(group["children"], [&](const qj::Value& c) {
          return c.value("id", "") == control.value("itemId", "");
        });
        ASSERT_NE(item, group["children"].end()) << where << ": no such item";
        if (path == "opacity") continue;
        const auto declared = declared_members(records, *item);
        ASSERT_TRUE(declared.has_value()) << where << ": " << declared.error();
        EXPECT_TRUE(declared->contains(path.substr(0, path.find('.')))) << where;
        EXPECT_LE(control["min"].get<double>(), control["default"].get<double>()) << where;
        EXPECT_LE(control["default"].get<double>(), control["max"].get<double>()) << where;
      }
    });
  }
  EXPECT_GT(controls, 0u);
}

}  // namespace
