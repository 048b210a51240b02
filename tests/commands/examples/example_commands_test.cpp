// The built-in examples: the list of eleven, a damaged archive left out, each example loaded
// into the asset store with exactly its assets, and what a load changes and leaves alone.
#include "commands/examples/example_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "commands/examples/example_catalog.h"
#include "commands/project/load_project.h"
#include "commands/project/project_fixtures.h"
#include "commands/project/save_project.h"
#include "effects/dispatch/effect_dispatch.h"
#include "json/record.h"
#include "project/manifest_peek.h"
#include "project/project_document.h"
#include "support/temp_dir.h"
#include "test_paths.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::commands::examples {
namespace {

namespace qp = quorvane::project;

struct Row {
  const char* id;
  const char* kind;
  const char* name;
  size_t assets;
  const char* id_prefix;  // the form of the asset ids: content or older
  bool video;
};
const Row kRows[] = {
    {"audio-reactive-cymatic-sand", "live", "Audio Reactive Cymatic Sand — Live", 0, "", false},
    {"dither-viz", "live", "Dither Visualizer — Live", 1, "asset-sha256-", false},
    {"visualizer", "live", "Basic Band Visualizer — Live", 1, "asset-sha256-", false},
    {"energy", "live", "Energy — Live", 1, "asset-sha256-", false},
    {"space-example", "animation", "Procedural Liquid Bloom — Animation", 0, "", false},
    {"3d-impasto-drift", "animation", "3D Pixel Sorted Impasto — Animation", 1, "asset-", false},
    {"3d-display-feedback", "animation", "3D Display Feedback — Animation", 1, "asset-", true},
    {"car-fire-at-night", "animation", "Car Fire at Night — Animation", 5, "asset-", true},
    {"retro-type-signal", "still", "Retro Type Signal — Still", 0, "", false},
    {"pixel-sort-bloom", "animation", "Pixel Sort ASCII Flower — Animation", 1, "asset-", false},
    {"chemical-feed", "animation", "Chemical Feed — Animation", 1, "asset-", false},
};

struct Fixture {
  effects::VideoSourceStore videos;
  ExampleStates states{quorvane::assets::new_asset_store(), videos};

  std::set<std::string> asset_ids() {
    std::set<std::string> ids;
    auto map = states.assets.lock_map("poisoned");
    if (map) {
      for (const auto& [id, entry] : **map) ids.insert(id);
    }
    return ids;
  }
};

// A stand-in open video source under `id`, and the number of open sources, in either form
// of the editor's video store (the frame-rate table or the store of decoding sources).
template <class Store>
void open_video(Store& store, const std::string& id) {
  if constexpr (requires { store.insert(id, {24.0, uint64_t{48}}); }) {
    store.insert(id, {24.0, uint64_t{48}});
  } else {
    auto source =
        quorvane::video::video_source::make_video_source({}, "/missing/clip.mp4", {}, false);
    ASSERT_TRUE(quorvane::video::video_source::register_video_source(store, id, std::move(source)));
  }
}
template <class Store>
size_t open_videos(Store& store) {
  if constexpr (requires { store.size(); }) {
    return store.size();
  } else {
    return store.sources.lock_ignoring_poison()->size();
  }
}

// The ids of an archive's "assets/<id>.<ext>" entries.
std::set<std::string> archived_asset_ids(std::span<const uint8_t> archive) {
  std::set<std::string> ids;
  auto peek = qp::ArchivePeek::open_memory(archive);
  if (!peek) return ids;
  for (const auto& name : peek->entry_names()) {
    if (!name.starts_with("assets/") || name.ends_with('/')) continue;
    const std::string file = name.substr(7);
    ids.insert(file.substr(0, file.rfind('.')));
  }
  return ids;
}

// Every videoPath of the document's effect parameters.
void collect_video_paths(const json::Value& value, std::vector<std::string>& paths) {
  if (value.is_object()) {
    const auto path = value.find("videoPath");
    if (path != value.end() && path->is_string() && !path->get<std::string>().empty()) {
      paths.push_back(path->get<std::string>());
    }
  }
  if (value.is_structured()) {
    for (const auto& member : value) collect_video_paths(member, paths);
  }
}

// Every layer of a stack list: the items, the children of their groups and the layers of
// their masks, depth first.
void collect_layers(const json::Value& items, std::vector<const json::Value*>& layers) {
  for (const auto& item : items) {
    layers.push_back(&item);
    if (item.contains("children")) collect_layers(item["children"], layers);
    if (item.contains("mask") && item["mask"].contains("children")) {
      collect_layers(item["mask"]["children"], layers);
    }
  }
}
std::vector<const json::Value*> layers_of(const json::Value& doc) {
  std::vector<const json::Value*> layers;
  collect_layers(doc["items"], layers);
  return layers;
}

TEST(ExampleProjects, ElevenSummariesInTableOrder) {
  const auto list = json::parse(get_example_projects(builtin_example_projects()));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), std::size(kRows));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(kRows[i].id);
    const auto& entry = (*list)[i];
    EXPECT_EQ(entry["id"], kRows[i].id);
    EXPECT_EQ(entry["kind"], kRows[i].kind);
    EXPECT_EQ(entry["name"], kRows[i].name);
    EXPECT_TRUE(entry["thumbnail"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
    EXPECT_FALSE(entry["tags"].empty());
  }
}

// Every parameter an example sets is one its effect's record reads (the records as the
// native side fills them in for `{}`), so no example carries a misspelt, ignored setting.
TEST(ExampleProjects, EffectParametersUseTheKeysOfTheirRecords) {
  std::ifstream in(QV_SOURCE_DIR "/frontend/src/config/nativeParameterDefaults.json");
  const auto records = json::Value::parse(in);
  for (const auto& example : builtin_example_projects()) {
    SCOPED_TRACE(std::string(example.id));
    const auto doc = json::parse(qp::peek_manifest_text(example.archive).value()).value();
    for (const json::Value* layer : layers_of(doc)) {
      const auto& item = *layer;
      if (item["kind"] != "effect") continue;
      const std::string type = item["type"];
      ASSERT_TRUE(records.contains(type)) << type;
      const auto& params = item["parameters"];
      const auto& kinds = records[type];
      const std::string kind = kinds.contains("") ? "" : params.value("effectType", "");
      ASSERT_TRUE(kinds.contains(kind)) << type << " " << kind;
      const auto& known = kinds[kind]["defaults"];
      for (const auto& [key, value] : params.items()) {
        // The sub-kind selector, and the project reader's mark of an embedded generated video.
        if (key == "effectType" || key == "generatedVideoEmbedded") continue;
        EXPECT_TRUE(known.contains(key)) << item["id"] << ": " << type << " " << kind << " " << key;
      }
    }
  }
}

// Every pixel sort layer of an example moves pixels of a picture with a spread of colours and
// brightness (an absent `quantity` or `maxLength` reads as 0, and either sorts nothing).
TEST(ExampleProjects, EveryPixelSortLayerSortsSomething) {
  constexpr uint32_t kW = 48, kH = 32;
  std::vector<uint8_t> picture(size_t{kW} * kH * 4);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* px = &picture[(size_t{y} * kW + x) * 4];
      px[0] = static_cast<uint8_t>((x * 37 + y * 11) % 256);
      px[1] = static_cast<uint8_t>((x * 13 + y * 53) % 256);
      px[2] = static_cast<uint8_t>((x * 71 + y * 29) % 256);
      px[3] = 255;
    }
  }
  size_t layers = 0;
  for (const auto& example : builtin_example_projects()) {
    const auto doc = json::parse(qp::peek_manifest_text(example.archive).value()).value();
    for (const json::Value* layer : layers_of(doc)) {
      const auto& item = *layer;
      if (item["kind"] != "effect" || item["type"] != "pixel_sort") continue;
      SCOPED_TRACE(std::string(example.id) + " " + item["id"].get<std::string>());
      ++layers;
      const json::Value& params = item["parameters"];
      effects::DispatchRequest req;
      req.effect_type = "pixel_sort";
      req.pixels = picture;
      req.width = kW;
      req.height = kH;
      req.parameters = &params;
      auto out = effects::dispatch_effect(req);
      ASSERT_TRUE(out) << out.error();
      EXPECT_NE(out->pixels, picture);
    }
  }
  EXPECT_EQ(layers, 4u);
}

// Every particle layer of an example draws grains that show over the black blank canvas the
// examples start from, whether or not an audio input drives it.
TEST(ExampleProjects, EveryParticleLayerShowsOverTheBlankCanvas) {
  constexpr uint32_t kW = 160, kH = 90;
  std::vector<uint8_t> black(size_t{kW} * kH * 4, 0);
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  size_t layers = 0;
  for (const auto& example : builtin_example_projects()) {
    const auto doc = json::parse(qp::peek_manifest_text(example.archive).value()).value();
    for (const json::Value* layer : layers_of(doc)) {
      const auto& item = *layer;
      if (item["kind"] != "effect" || item["type"] != "particle") continue;
      SCOPED_TRACE(std::string(example.id) + " " + item["id"].get<std::string>());
      ++layers;
      const json::Value& params = item["parameters"];
      effects::DispatchRequest req;
      req.effect_type = "particle";
      req.pixels = black;
      req.width = kW;
      req.height = kH;
      req.parameters = &params;
      auto out = effects::dispatch_effect(req);
      ASSERT_TRUE(out) << out.error();
      uint32_t brightest = 0;
      for (size_t i = 0; i < out->pixels.size(); i += 4) {
        brightest =
            std::max<uint32_t>(brightest, out->pixels[i] + out->pixels[i + 1] + out->pixels[i + 2]);
      }
      EXPECT_GT(brightest, 3u * 32u);
    }
  }
  EXPECT_GT(layers, 0u);
}

// The examples the guided tours open hold what their steps point at: the masking tour's a
// layer with a mask made of a layer, the layers tour's a self-contained group (its resolution
// source shows only for such a group), the keyframes tour's a first keyframe with a custom
// curve (the tour selects the first keyframe; the curve editor shows only for such a one).
TEST(ExampleProjects, TourExamplesHoldWhatTheirStepsShow) {
  const auto doc_of = [](std::string_view id) {
    for (const auto& example : builtin_example_projects()) {
      if (example.id == id) {
        return json::parse(qp::peek_manifest_text(example.archive).value()).value();
      }
    }
    return json::Value();
  };
  const auto masked = doc_of("pixel-sort-bloom");
  EXPECT_TRUE(std::ranges::any_of(layers_of(masked), [](const json::Value* item) {
    return item->contains("mask") && !(*item)["mask"]["children"].empty();
  }));
  const auto grouped = doc_of("3d-impasto-drift");
  EXPECT_TRUE(std::ranges::any_of(layers_of(grouped), [](const json::Value* item) {
    return (*item)["kind"] == "group" && item->value("selfContained", false) &&
           !(*item)["children"].empty();
  }));
  const auto keyed = doc_of("chemical-feed");
  const auto& first = keyed["animation"]["project"]["tracks"][0]["keyframes"][0];
  EXPECT_EQ(first["interpolation"], "custom");
  ASSERT_TRUE(first.contains("bezier"));
  EXPECT_EQ(first["bezier"].size(), 4u);
}

TEST(ExampleProjects, DamagedArchiveIsLeftOut) {
  const auto built = builtin_example_projects();
  std::vector<qp::BuiltinExampleProject> catalog(built.begin(), built.end());
  // The fifth archive without its end-of-central-directory record.
  std::vector<uint8_t> damaged(catalog[4].archive.begin(), catalog[4].archive.end() - 22);
  catalog[4].archive = damaged;
  const auto list = json::parse(get_example_projects(catalog));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 10u);
  for (size_t i = 0, row = 0; i < list->size(); ++i, ++row) {
    if (row == 4) ++row;
    EXPECT_EQ((*list)[i]["id"], kRows[row].id);
  }
}

TEST(ExampleProjects, EachExampleLoadsWithExactlyItsAssets) {
  const auto catalog = builtin_example_projects();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.id);
    Fixture f;
    auto answer = load_example_project(f.states, row.id, catalog);
    ASSERT_TRUE(answer) << answer.error();
    const auto doc = qp::parse_project_document(*answer);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->name, row.name);

    const auto example =
        std::find_if(catalog.begin(), catalog.end(), [&](const auto& e) { return e.id == row.id; });
    const auto expected = archived_asset_ids(example->archive);
    EXPECT_EQ(f.asset_ids(), expected);
    EXPECT_EQ(expected.size(), row.assets);
    const auto names = qp::ArchivePeek::open_memory(example->archive)->entry_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "assets/"),
              std::string_view(row.id) == "3d-impasto-drift" ? 1 : 0);
    for (const auto& id : expected) {
      EXPECT_TRUE(id.starts_with(row.id_prefix)) << id;
      EXPECT_EQ(id.size(), std::string_view(row.id_prefix) == "asset-" ? 38u : 77u) << id;
    }

    std::vector<std::string> videos;
    collect_video_paths(json::parse(*answer).value(), videos);
    EXPECT_EQ(videos.size(), row.video ? 1u : 0u);
    for (const auto& path : videos) {
      EXPECT_GT(std::filesystem::file_size(path), 1000u) << path;
    }
  }
}

TEST(ExampleProjects, UnknownIdsChangeNothingAndReloadingAnswersTheSame) {
  Fixture f;
  const auto first = load_example_project(f.states, "energy", builtin_example_projects());
  ASSERT_TRUE(first);
  const auto before = f.asset_ids();
  open_video(f.videos, "open-clip");
  for (const char* id : {"", "Energy", "energy "}) {
    auto answer = load_example_project(f.states, id, builtin_example_projects());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string("Unknown example project: ") + id);
  }
  EXPECT_EQ(f.asset_ids(), before);
  EXPECT_EQ(open_videos(f.videos), 1u);
  EXPECT_EQ(load_example_project(f.states, "energy", builtin_example_projects()), first);
  EXPECT_EQ(f.asset_ids(), before);
}

TEST(ExampleProjects, LoadDropsVideosAndDeletesEarlierExtractionsOnly) {
  Fixture f;
  open_video(f.videos, "other-clip");
  auto first = load_example_project(f.states, "car-fire-at-night", builtin_example_projects());
  ASSERT_TRUE(first);
  EXPECT_EQ(open_videos(f.videos), 0u);
  std::vector<std::string> first_videos;
  collect_video_paths(json::parse(*first).value(), first_videos);
  ASSERT_EQ(first_videos.size(), 1u);
  ASSERT_TRUE(std::filesystem::exists(first_videos[0]));

  // Loading again replaces the store's content with the same assets and answers the same
  // document but for the new extraction; the first load's video is deleted.
  auto again = load_example_project(f.states, "car-fire-at-night", builtin_example_projects());
  ASSERT_TRUE(again);
  EXPECT_EQ(f.asset_ids().size(), 5u);
  EXPECT_FALSE(std::filesystem::exists(first_videos[0]));
  std::vector<std::string> again_videos;
  collect_video_paths(json::parse(*again).value(), again_videos);
  ASSERT_EQ(again_videos.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(again_videos[0]));
}

// An example leaves the current project alone, and with it the media that project's load
// extracted: they stay while it is current, so it can still be saved with them. The next
// project load, which replaces the current project, deletes them.
TEST(ExampleProjects, LoadKeepsTheMediaOfTheCurrentProject) {
  quorvane::testing::TempDir dir;
  const std::filesystem::path clip = dir / "a.mp4";
  std::ofstream(clip, std::ios::binary) << "video bytes";
  auto doc = project::new_project_document("show", std::chrono::system_clock::now());
  doc.media.primary.type = qp::MediaKind::video;
  doc.media.primary.referenceType = qp::MediaReferenceType::embedded;
  doc.media.primary.path = clip.string();
  const std::string show = (dir / "show.qvane").string();
  project::testing::ProjectFixture f;
  ASSERT_TRUE(project::save_project(f.states, show, doc));
  ASSERT_TRUE(project::load_project(f.states, show));
  const auto current = state::current_project(f.projects).value().value();
  const std::string media = *current.media.primary.path;
  ASSERT_NE(media, clip.string());

  ExampleStates examples{f.states.assets, f.videos};
  for (const char* id : {"car-fire-at-night", "energy"}) {
    ASSERT_TRUE(load_example_project(examples, id, builtin_example_projects())) << id;
    EXPECT_TRUE(std::filesystem::exists(media)) << id;
  }
  EXPECT_EQ(project::project_answer_text(state::current_project(f.projects).value().value()),
            project::project_answer_text(current));
  auto saved = project::save_project(f.states, (dir / "again.qvane").string(), current);
  EXPECT_TRUE(saved) << saved.error();

  ASSERT_TRUE(project::load_project(f.states, show));
  EXPECT_FALSE(std::filesystem::exists(media));
}

}  // namespace
}  // namespace quorvane::commands::examples
