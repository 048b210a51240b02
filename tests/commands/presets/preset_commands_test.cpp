// The preset commands on a real store file in a folder of the test's own.
#include "commands/presets/preset_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/presets/demo_photos.h"
#include "commands/presets/preset_catalog.h"
#include "json/nlohmann.h"
#include "logging/writer.h"
#include "support/temp_dir.h"

namespace qp = quorvane::commands::presets;
namespace qj = quorvane::json;
namespace ql = quorvane::logging;
namespace fs = std::filesystem;

namespace {

// The file is read in binary and copied whole, so comparisons are byte for byte. A file that
// cannot be opened gives an empty string, not an error.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
// The parent folders are made first because an ofstream does not create them. The stream is a
// temporary: it truncates an existing file and is flushed and closed at the end of the statement,
// so the next command reads the full text.
void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Only id, name and items are set here; the rest keeps the defaults of EffectPreset. Passing an
// empty id is how a test asks save_preset to make one up.
qp::EffectPreset preset(std::string id, std::string name = "P") {
  qp::EffectPreset p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.items = qj::Value::array();
  return p;
}

// 36 characters, lower-case hexadecimal in the 8-4-4-4-12 form, version digit 4.
bool is_uuid_v4(const std::string& s) {
  // The length test must stay first: the short-circuit keeps s[14] and s[19] in range for shorter
  // strings. Position 19 holds the variant digit, which is 8, 9, a or b in this kind of UUID.
  if (s.size() != 36 || s[14] != '4' ||
      std::string_view("89ab").find(s[19]) == std::string_view::npos)
    return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // The groups of 8, 4, 4 and 4 digits put the dashes at 8, 8+5=13, 18 and 23.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-'
             : std::string_view("0123456789abcdef").find(s[i]) == std::string_view::npos)
      return false;
  }
  return true;
}

// Order and duplicates are kept, so one vector comparison checks which presets are there, how
// often and in what order.
std::vector<std::string> ids(const std::vector<qp::EffectPreset>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own folder,
// context and log. The commands reach the folder only through the environment lookup in ctx_.
class PresetCommands : public ::testing::Test {
protected:
  PresetCommands() {
    // Starting from the application's context keeps the bundled catalogues; only the environment
    // lookup is replaced below.
    ctx_ = qp::application_preset_context();
    // The lambda holds the fixture's address and reads dir_ when it is called, so contexts copied
    // from ctx_ must not outlive the fixture. Names not handled here count as unset and do not
    // fall through to the real environment of the test run.
    ctx_.env = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return (dir_ / "data").string();
      if (name == "XDG_CACHE_HOME") return (dir_ / "cache").string();
      if (name == "HOME") return dir_.path().string();
      return std::nullopt;
    };
    // log_ already exists at this point, since default member initializers run before the
    // constructor body. Tests count messages exactly, which works because the sink is new for each
    // fixture.
    ql::install_single_sink(log_, *ql::Filter::parse("quorvane=info"));
  }
  // The path is spelled out and not asked of the code under test, so a changed store location
  // makes the tests fail.
  fs::path store_file() const { return dir_ / "data/com.quorvane.editor/effect-presets.json"; }
  fs::path demo_folder() const { return dir_ / "cache/com.quorvane.editor/preset-demos"; }

  // dir_ is declared before ctx_, so it is built earlier and destroyed later than the context
  // whose lookup uses it.
  quorvane::testing::TempDir dir_;
  qp::PresetContext ctx_;
  std::shared_ptr<ql::CaptureSink> log_ = std::make_shared<ql::CaptureSink>();
};

TEST_F(PresetCommands, WithoutAStoreTheBuiltInCataloguesAreListedInOrder) {
  auto all = qp::get_presets(ctx_);
  // ASSERT leaves the test at once, which matters because the lines below dereference the result
  // and that is only allowed when it holds a value.
  ASSERT_TRUE(all.has_value()) << all.error();
  ASSERT_EQ(all->size(), 41u);
  // The first and last entries and the neighbours 24 and 25 are pinned by id, so a shifted or
  // reordered list shows even when the count of 41 still fits.
  EXPECT_EQ((*all)[0].id, "builtin-scarlet-index");
  EXPECT_EQ((*all)[24].id, "builtin-tidal-static");
  EXPECT_EQ((*all)[25].id, "builtin-handheld-bob-zoom");
  EXPECT_EQ((*all)[25].name, "Handheld \u2014 Bob & Zoom");
  EXPECT_EQ((*all)[40].id, "builtin-wind-sway");
  int animated = 0;
  for (const qp::EffectPreset& p : *all) {
    EXPECT_TRUE(p.builtin) << p.id;
    EXPECT_EQ(p.createdAt, 0) << p.id;
    EXPECT_TRUE(p.description && p.category && p.demoImage) << p.id;
    EXPECT_TRUE(p.items.is_array() && !p.items.empty()) << p.id;
    EXPECT_TRUE(qp::demo_image_by_name(p).has_value()) << p.id;  // names a real photograph
    // has_value() adds 0 or 1, so this counts the presets that carry an animation.
    animated += p.animation.has_value();
  }
  EXPECT_EQ(animated, 7);
  EXPECT_FALSE(fs::exists(store_file()));  // listing writes nothing
}

TEST_F(PresetCommands, OneUnreadableCatalogueLeavesTheGalleryWithoutBuiltIns) {
  // Saved while both catalogues are still intact, so there is a user preset that must survive the
  // broken catalogue.
  ASSERT_TRUE(qp::save_preset(ctx_, preset("mine")).has_value());
  // The record has an id but no name, so reading stops at the missing `name`. Only this catalogue
  // is replaced, yet the expected list holds no built-in preset from the other one either.
  ctx_.catalog_2 = R"({"presets":[{"id":"x"}]})";
  auto all = qp::get_presets(ctx_);
  // The call still succeeds: a bad catalogue is reported through the log, not through the result.
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(ids(*all), std::vector<std::string>{"mine"});
  auto warned =
      log_->with_message("failed to parse bundled preset catalogs — gallery will be empty");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "quorvane::presets");
  EXPECT_NE(warned[0].field("error").find("missing field `name`"), std::string::npos);
}

TEST_F(PresetCommands, SavingFillsIdTimeAndListsLast) {
  // The clock is read before and after the save, and createdAt must lie between the two readings,
  // so no fixed clock is needed.
  const int64_t before = qp::now_millis();
  qp::EffectPreset fresh = preset("");
  // Set on purpose: saving must clear the mark, as the check on the returned preset shows.
  fresh.builtin = true;
  auto saved = qp::save_preset(ctx_, fresh);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(is_uuid_v4(saved->id)) << saved->id;
  EXPECT_GE(saved->createdAt, before);
  EXPECT_LE(saved->createdAt, qp::now_millis());
  EXPECT_FALSE(saved->builtin);

  // An id that is already given is kept, even one that a built-in preset uses. The same goes for a
  // creation time other than 0, here a negative one.
  qp::EffectPreset dated = preset("builtin-acid-cut", "mine");
  dated.createdAt = -7;
  ASSERT_TRUE(qp::save_preset(ctx_, dated).has_value());
  // The second save with the same id replaces the first. Four saves therefore leave three user
  // presets, and 41 + 3 gives the 44 expected below.
  ASSERT_TRUE(qp::save_preset(ctx_, preset("twice", "first")).has_value());
  ASSERT_TRUE(qp::save_preset(ctx_, preset("twice", "second")).has_value());

  auto all = qp::get_presets(ctx_);
  ASSERT_TRUE(all.has_value()) << all.error();
  ASSERT_EQ(all->size(), 44u);
  // Skipping the 41 built-ins leaves the user presets in saving order: the generated id at 41,
  // builtin-acid-cut at 42 and twice at 43.
  EXPECT_EQ(ids({all->begin() + 41, all->end()}),
            (std::vector<std::string>{saved->id, "builtin-acid-cut", "twice"}));
  EXPECT_EQ((*all)[42].createdAt, -7);
  EXPECT_FALSE((*all)[42].builtin);
  EXPECT_EQ((*all)[43].name, "second");
  EXPECT_EQ((*all)[2].id, "builtin-acid-cut");  // the built-in one is still listed

  // The store file holds the objects with their members sorted by key.
  const std::string text = read_text(store_file());
  // Each search starts where the previous key was found, so a key is accepted only at or after
  // that place in the text. The order differs from that of an export, which follows the record's
  // declaration.
  size_t at = 0;
  for (const char* key : {"\"builtin\"", "\"category\"", "\"createdAt\"", "\"description\"",
                          "\"id\"", "\"items\"", "\"name\"", "\"tags\""}) {
    const size_t next = text.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " in\n" << text;
    at = next;
  }
  // One message for each of the four saves, including the one that replaced an entry.
  EXPECT_EQ(log_->with_message("saved user preset").size(), 4u);
}

TEST_F(PresetCommands, UpdateChangesOnlyTheGivenMembersOfTheFirstMatch) {
  qp::EffectPreset a = preset("dup", "a");
  // Both tags and demoImage get values so the test can tell a member that was cleared from one
  // that was left alone.
  a.tags = {"x", "y"};
  a.demoImage = "koi";
  // Two presets with one id can only come from the file itself.
  auto store = qp::open_preset_store(ctx_);
  ASSERT_TRUE(store.has_value());
  (*store)->set("effect_presets",
                qj::Value::array({qj::to_value(a), qj::to_value(preset("dup", "b"))}));
  // An empty tag list is a given value and clears the tags, while name and demoImage are not given
  // and so stay "a" and "koi".
  auto updated = qp::update_preset(
      ctx_, {.id = "dup", .description = "d", .tags = std::vector<std::string>{}});
  ASSERT_TRUE(updated.has_value()) << updated.error();
  EXPECT_EQ(updated->name, "a");
  EXPECT_EQ(updated->description, "d");
  EXPECT_TRUE(updated->tags.empty());
  EXPECT_EQ(updated->demoImage, "koi");
  auto list = qp::load_user_presets(ctx_);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  // The second preset with the same id keeps its name and still has no description, which shows
  // that the update stopped at the first match.
  EXPECT_EQ((*list)[1].name, "b");
  EXPECT_EQ((*list)[1].description, std::nullopt);

  // Updates look only at stored user presets, so the id of a built-in one is reported as not
  // found.
  auto builtin = qp::update_preset(ctx_, {.id = "builtin-opal-current", .name = "n"});
  ASSERT_FALSE(builtin.has_value());
  EXPECT_EQ(builtin.error(), "Preset builtin-opal-current not found in user store");
}

TEST_F(PresetCommands, ADamagedStoreFileIsKeptAsideAndTheBuiltInsStayListed) {
  // This text is not JSON at all. Valid JSON of the wrong shape is treated differently: the file
  // stays in place and the commands fail, as the next test checks.
  write_text(store_file(), "{ not json");
  auto all = qp::get_presets(ctx_);
  ASSERT_TRUE(all.has_value()) << all.error();
  // The damaged file counts as an empty store, so only the built-ins are listed and the call
  // succeeds.
  EXPECT_EQ(all->size(), 41u);
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(store_file().parent_path())) {
    kept.push_back(e.path().filename().string());
  }
  // A single entry means that the file was renamed, not copied, and that listing wrote no new
  // store in its place. Only the start of the new name is compared, since a further part follows
  // it.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with("effect-presets.json.unreadable-")) << kept[0];
  EXPECT_EQ(read_text(store_file().parent_path() / kept[0]), "{ not json");
  EXPECT_EQ(log_->with_message("preset store file could not be read; kept aside").size(), 1u);
}

TEST_F(PresetCommands, AMalformedStoredPresetFailsEveryCommandAndIsNeverOverwritten) {
  // All three texts are valid JSON, so the failure comes from turning the value into presets: null
  // and an object are not lists, and the last record lacks `items`.
  for (const char* stored : {R"({"effect_presets":null})", R"({"effect_presets":{"a":1}})",
                             R"({"effect_presets":[{"id":"a","name":"A"}]})"}) {
    // A folder for each case gives each its own store path, so nothing read for one case can
    // answer for another.
    quorvane::testing::TempDir dir;
    qp::PresetContext ctx = ctx_;
    ctx.env = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return dir.path().string();
      return std::nullopt;
    };
    const fs::path file = dir / "com.quorvane.editor/effect-presets.json";
    write_text(file, stored);
    // The commands return different result types, hence a generic lambda. A failing ASSERT inside
    // it returns only from the lambda, and the remaining commands are still tried.
    const auto expect_failure = [&](auto result) {
      ASSERT_FALSE(result.has_value()) << stored;
      EXPECT_TRUE(result.error().starts_with("Failed to deserialize user presets: "))
          << result.error();
    };
    expect_failure(qp::get_presets(ctx));
    expect_failure(qp::save_preset(ctx, preset("n")));
    expect_failure(qp::delete_preset(ctx, "a"));
    expect_failure(qp::update_preset(ctx, {.id = "a"}));
    expect_failure(qp::export_presets_to_file(ctx, (dir / "out.json").string(), {}));
    // Checked after all five commands: the stored text must be unchanged byte for byte, so data
    // that could not be read is not lost through a save.
    EXPECT_EQ(read_text(file), stored);
  }
}

TEST_F(PresetCommands, AFailedSaveLeavesTheListAsTheFileHoldsIt) {
  ASSERT_TRUE(qp::save_preset(ctx_, preset("kept")).has_value());
  // A folder where the store file was: the store's replace cannot rename over it.
  fs::remove(store_file());
  // This makes the store path itself a folder with a folder inside. A rename cannot put a regular
  // file over a directory, so the save fails at its last step.
  fs::create_directories(store_file() / "blocker");
  auto failed = qp::save_preset(ctx_, preset("lost"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Failed to save preset store: ")) << failed.error();
  EXPECT_EQ(log_->with_message("saved user preset").size(), 1u);  // only the first
  // The list must not show a preset whose save was reported as failed. "kept" is still there
  // although its file was removed above.
  auto list = qp::load_user_presets(ctx_);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(ids(*list), std::vector<std::string>{"kept"});
}

// A save adds to the existing list, so two saves that both start from the same list would drop one
// of the presets. The test fails if saves on one context can interleave that way.
TEST_F(PresetCommands, ConcurrentSavesKeepEveryPreset) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs; the rest
    // is shared by reference and outlives the threads through the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Ids such as p3-4 are distinct across threads and rounds, so no save replaces another and
        // 8 * 5 = 40 presets must remain.
        auto r = qp::save_preset(ctx_, preset("p" + std::to_string(t) + "-" + std::to_string(i)));
        EXPECT_TRUE(r.has_value());
      }
    });
  }
  for (auto& t : threads) t.join();
  auto list = qp::load_user_presets(ctx_);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), size_t{kThreads} * 5);
}

TEST_F(PresetCommands, TwoEditorsAtOnceKeepEachOthersPresets) {
  // A second editor process: its own store of the same file (reached through a link to the
  // data folder, so this process opens it as a second store).
  fs::create_directories(dir_ / "data");
  // The link gives the same file a second path.
  fs::create_directory_symlink(dir_ / "data", dir_ / "other-data");
  qp::PresetContext other = ctx_;
  other.env = [this](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return (dir_ / "other-data").string();
    if (name == "HOME") return dir_.path().string();
    return std::nullopt;
  };
  // Both editors have read the (empty) list before either saves.
  ASSERT_TRUE(qp::load_user_presets(ctx_).has_value());
  ASSERT_TRUE(qp::load_user_presets(other).has_value());
  ASSERT_TRUE(qp::save_preset(ctx_, preset("first")).has_value());
  ASSERT_TRUE(qp::save_preset(other, preset("second")).has_value());
  // The preset renamed through ctx_ was saved through the other context, and the delete after it
  // removes one saved through ctx_, so each side must pick up the other's changes.
  const qp::PresetUpdate rename{.id = "second", .name = std::string("Renamed")};
  ASSERT_TRUE(qp::update_preset(ctx_, rename).has_value());
  ASSERT_TRUE(qp::delete_preset(other, "first").has_value());
  ASSERT_TRUE(qp::save_preset(ctx_, preset("third")).has_value());

  // What the file holds, as a third editor started now would read it.
  const auto stored = nlohmann::json::parse(read_text(store_file()));
  std::vector<std::string> stored_ids;
  for (const auto& p : stored.at("effect_presets")) stored_ids.push_back(p.at("id"));
  // The file goes from first to first, second; the rename keeps that order; the delete leaves
  // second; the last save appends third.
  EXPECT_EQ(stored_ids, (std::vector<std::string>{"second", "third"}));
  EXPECT_EQ(stored.at("effect_presets").at(0).at("name"), "Renamed");
}

TEST_F(PresetCommands, DeleteRemovesEveryMatchAndLeavesAnUnknownIdAlone) {
  // An id that is not in the store is no error, and the built-in preset with this id is not
  // touched.
  ASSERT_TRUE(qp::delete_preset(ctx_, "builtin-acid-cut").has_value());
  EXPECT_FALSE(fs::exists(store_file()));  // nothing removed: nothing saved
  auto store = qp::open_preset_store(ctx_);
  ASSERT_TRUE(store.has_value());
  // save_user_presets writes the list as given, so the same id can be stored twice here;
  // save_preset would have replaced the earlier one.
  ASSERT_TRUE(qp::save_user_presets(**store, {preset("a"), preset("b"), preset("a")}).has_value());
  ASSERT_TRUE(qp::delete_preset(ctx_, "a").has_value());
  EXPECT_EQ(ids(*qp::load_user_presets(ctx_)), std::vector<std::string>{"b"});
  auto deleted = log_->with_message("deleted user preset");
  // One message for the call, although it removed two presets.
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].field("id"), "a");
}

TEST_F(PresetCommands, ImportGivesNewIdsAndKeepsTheFileOrder) {
  const fs::path file = dir_ / "in.json";
  // The two records share an id, the first claims to be built in and has no time, and the second
  // brings its own time. The checks below cover what import does with each of these.
  write_text(file, R"({"presets":[{"id":"x","name":"one","items":[],"builtin":true},)"
                   R"({"id":"x","name":"two","items":[1],"createdAt":55}]})");
  const int64_t before = qp::now_millis();
  auto first = qp::import_presets_from_file(ctx_, file.string());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].name, "one");
  EXPECT_FALSE((*first)[0].builtin);
  EXPECT_GE((*first)[0].createdAt, before);
  // A time that the file gives is kept; the first record had none and received the time of the
  // import.
  EXPECT_EQ((*first)[1].createdAt, 55);
  EXPECT_NE((*first)[0].id, (*first)[1].id);
  EXPECT_EQ((*first)[0].id.size(), 36u);
  // The same command also takes a bare array, without the object around it.
  write_text(file, R"([{"id":"y","name":"three","items":[]}])");
  auto second = qp::import_presets_from_file(ctx_, file.string());
  ASSERT_TRUE(second.has_value()) << second.error();
  // The second import is appended after the first one, and the presets of each file stay in file
  // order.
  EXPECT_EQ(ids(*qp::load_user_presets(ctx_)),
            (std::vector<std::string>{(*first)[0].id, (*first)[1].id, (*second)[0].id}));
  auto logged = log_->with_message("imported presets");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].field("count"), "2");
}

TEST_F(PresetCommands, ARefusedImportAddsNothing) {
  struct Case {
    const char* text;
    const char* tail;  // a part of the error after the path
  };
  // The cases are text after a complete array, a record without `items`, and an object without
  // `presets`. In the first, the preset itself is valid and must still not be added.
  const Case cases[] = {
      {R"([{"id":"y","name":"n","items":[]}] trailing)", "trailing characters"},
      {R"([{"id":"y","name":"n"}])", "missing field `items`"},
      {R"({"version":1})", "invalid type: map"},
  };
  const fs::path file = dir_ / "in.json";
  for (const Case& c : cases) {
    write_text(file, c.text);
    auto r = qp::import_presets_from_file(ctx_, file.string());
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().starts_with("Failed to parse " + file.string() +
                                      ": not a preset array or {\"presets\": [...]}: "))
        << r.error();
    // The reason is looked up separately because the fixed opening contains a path that differs
    // from run to run.
    EXPECT_NE(r.error().find(c.tail), std::string::npos) << r.error();
  }
  auto missing = qp::import_presets_from_file(ctx_, (dir_ / "none.json").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(
      missing.error().starts_with("Failed to read " + (dir_ / "none.json").string() + ": "));
  // A folder exists and can be opened, so it has a message of its own instead of a read error from
  // the system.
  auto folder = qp::import_presets_from_file(ctx_, dir_.path().string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Failed to read " + dir_.path().string() + ": not a regular file");
  // None of the refused imports created a store file, not even an empty one.
  EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(PresetCommands, ExportWritesThePrettyArrayInStoredOrder) {
  qp::EffectPreset a = preset("a", "Alpha");
  a.createdAt = 12;
  a.items = qj::Value::parse(R"([{"kind":"effect","parameters":{}}])");
  qp::EffectPreset b = preset("b", "Beta");
  b.description = "d";
  b.tags = {"t"};
  b.demoImage = "koi";
  auto store = qp::open_preset_store(ctx_);
  ASSERT_TRUE(store.has_value());
  // The stored order is a, c, b. The export below asks for b before a, which shows whose order
  // wins.
  ASSERT_TRUE(qp::save_user_presets(**store, {a, preset("c"), b}).has_value());

  const fs::path out = dir_ / "out.json";
  write_text(out, "an older, longer file that the export replaces whole");
  // Mode 0600 is set so that the check below can see whether replacing the content also kept the
  // file's permissions.
  ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
  // The ids act as a filter on the stored list: their order and the repeated b have no effect, and
  // an id that is not in the store is skipped. That leaves a and b, so the count is 2.
  auto n = qp::export_presets_to_file(ctx_, out.string(), {"b", "a", "b", "builtin-koi"});
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, 2u);
  // An unset description or category is written as null, whereas an unset animation or demoImage
  // is left out. The text ends at the bracket, without a final newline.
  EXPECT_EQ(read_text(out),
            "[\n"
            "  {\n"
            "    \"id\": \"a\",\n"
            "    \"name\": \"Alpha\",\n"
            "    \"description\": null,\n"
            "    \"builtin\": false,\n"
            "    \"category\": null,\n"
            "    \"tags\": [],\n"
            "    \"items\": [\n"
            "      {\n"
            "        \"kind\": \"effect\",\n"
            "        \"parameters\": {}\n"
            "      }\n"
            "    ],\n"
            "    \"createdAt\": 12\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"b\",\n"
            "    \"name\": \"Beta\",\n"
            "    \"description\": \"d\",\n"
            "    \"builtin\": false,\n"
            "    \"category\": null,\n"
            "    \"tags\": [\n"
            "      \"t\"\n"
            "    ],\n"
            "    \"items\": [],\n"
            "    \"demoImage\": \"koi\",\n"
            "    \"createdAt\": 0\n"
            "  }\n"
            "]");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Ids that match nothing still write a valid file with an empty array. An empty id list means
  // something else, every stored preset, which is why the last export counts 3.
  auto none = qp::export_presets_to_file(ctx_, out.string(), {"nothing"});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(read_text(out), "[]");
  EXPECT_EQ(*qp::export_presets_to_file(ctx_, out.string(), {}), 3u);

  // A target that cannot be written keeps what it held.
  const fs::path locked = dir_ / "locked";
  fs::create_directories(locked);
  write_text(locked / "keep.json", "keep");
  // Without write permission on the folder, no file can be created in it or renamed over another,
  // while the content can still be read back for the check.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(locked.c_str(), W_OK) != 0) {  // root writes anywhere
    auto failed = qp::export_presets_to_file(ctx_, (locked / "keep.json").string(), {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Failed to write " + (locked / "keep.json").string()));
    EXPECT_EQ(read_text(locked / "keep.json"), "keep");
  }

  // A write-protected file is refused, not replaced, also when named through a link to it.
  const fs::path protected_file = dir_ / "protected.qpres";
  write_text(protected_file, "keep");
  // The folder around this file is writable, so renaming a new file over it would work. The
  // refusal must therefore come from the file's own mode, and there is no exception for root here.
  ASSERT_EQ(::chmod(protected_file.c_str(), 0444), 0);
  fs::create_symlink(protected_file, dir_ / "link.qpres");
  for (const fs::path& named : {protected_file, dir_ / "link.qpres"}) {
    auto refused = qp::export_presets_to_file(ctx_, named.string(), {});
    ASSERT_FALSE(refused.has_value()) << named;
    EXPECT_EQ(refused.error(), "Failed to write " + named.string() + ": Permission denied");
    EXPECT_EQ(read_text(protected_file), "keep");
    // Exporting through the link must not replace the link itself with a regular file.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.qpres"));
  }

  // A name with a NUL byte names no file, not the file (or the link's target) named by the
  // part before it.
  write_text(dir_ / "other.txt", "keep");
  fs::create_symlink(dir_ / "other.txt", dir_ / "other");
  for (const fs::path& named : {dir_ / "other.txt", dir_ / "other"}) {
    // The length 7 is passed because the constructor for C strings would stop at the NUL byte: one
    // NUL plus the six characters of ".qpres".
    const std::string cut = named.string() + std::string("\0.qpres", 7);
    // A system call would read this name only up to the NUL and reach other.txt, which exists and
    // is writable, so the name has to be refused before that.
    auto refused = qp::export_presets_to_file(ctx_, cut, {});
    ASSERT_FALSE(refused.has_value()) << named;
    EXPECT_EQ(refused.error(), "Failed to write " + cut + ": Invalid argument");
    EXPECT_EQ(read_text(dir_ / "other.txt"), "keep");
  }
}

TEST_F(PresetCommands, ExportTakesEveryNameTheFolderTakes) {
  auto store = qp::open_preset_store(ctx_);
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(qp::save_user_presets(**store, {preset("a", "Alpha")}).has_value());
  // Names at the file-name limit of 255 bytes, in ASCII and in multi-byte UTF-8.
  const std::string ascii = std::string(250, 'p') + ".json";
  std::string wide;
  while (wide.size() + 4 <= 250) wide += "\xE6\x97\xA5";  // 日
  // The loop stops at 83 characters of 3 bytes, 249 bytes. One x fills up to 250, and ".json"
  // makes 255.
  wide += std::string(250 - wide.size(), 'x') + ".json";
  // With names at the limit, a temporary file named after the target plus a suffix would be too
  // long to create. The third name tries a leading dash, a space and a non-ASCII letter.
  for (const std::string& name : {ascii, wide, std::string("-leading dash \xC3\xA9.json")}) {
    const fs::path out = dir_ / name;
    auto n = qp::export_presets_to_file(ctx_, out.string(), {});
    ASSERT_TRUE(n.has_value()) << name.size() << " bytes: " << n.error();
    EXPECT_EQ(*n, 1u);
    EXPECT_TRUE(read_text(out).starts_with("[\n  {\n    \"id\": \"a\""));
  }
  // Temporary export files start with a dot, as the next test shows, so this finds leftovers in
  // the target folder.
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

// An export cut off by the end of the editor (killed, crashed) leaves its half-written
// temporary file beside the person's file, held by no one; the next export into the folder
// removes it, whatever the target. One still held by a running export stays.
TEST_F(PresetCommands, ExportRemovesTheTemporaryFileOfAnExportCutOff) {
  auto store = qp::open_preset_store(ctx_);
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(qp::save_user_presets(**store, {preset("a", "Alpha")}).has_value());
  const fs::path folder = dir_ / "exports";
  const fs::path left = folder / ".quorvane-presets-Ab12Cd.tmp";
  const fs::path held = folder / ".quorvane-presets-Zz99Yy.tmp";
  write_text(left, "[\n  {");
  write_text(held, "[\n  {");
  // A read-only descriptor is enough for flock. The lock belongs to this open file description, so
  // it also conflicts with an export in the same process that opens the file itself.
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // LOCK_NB makes a lock that cannot be had fail the test at once instead of blocking it.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const fs::path out = folder / "other.json";
  // The lock has to be held during this call. The descriptor is closed before the assertions
  // because a failing one leaves the test early.
  auto n = qp::export_presets_to_file(ctx_, out.string(), {});
  ::close(holder);
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, 1u);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(read_text(out).starts_with("[\n  {\n    \"id\": \"a\""));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  // The two files are the held temporary one and other.json, so the export left no temporary file
  // of its own.
  EXPECT_EQ(files, 2u);
}

TEST_F(PresetCommands, DemoPathWritesTheCompiledInPhotograph) {
  auto path = qp::get_preset_demo_path(ctx_, "builtin-opal-current");
  ASSERT_TRUE(path.has_value()) << path.error();
  // The file is named after the photograph in the preset's demoImage, not after the preset's id.
  EXPECT_EQ(fs::path(*path), demo_folder() / "koi.jpg");
  const qp::DemoPhoto* koi = nullptr;
  for (const auto& p : qp::demo_photos()) {
    if (p.name == "koi") koi = &p;
  }
  ASSERT_NE(koi, nullptr);
  // The length is passed with the data because a JPEG contains zero bytes, at which a C string
  // would end.
  EXPECT_EQ(read_text(*path),
            std::string(reinterpret_cast<const char*>(koi->jpeg.data()), koi->jpeg.size()));

  fs::remove_all(demo_folder());  // made again on the next call
  qp::EffectPreset plain = preset("plain");
  qp::EffectPreset cased = preset("cased");
  // A preset with this photograph name can be saved; only asking for its picture fails, since
  // names are matched with their case.
  cased.demoImage = "Koi";
  ASSERT_TRUE(qp::save_preset(ctx_, plain).has_value());
  ASSERT_TRUE(qp::save_preset(ctx_, cased).has_value());
  // A preset that names no photograph gets the base picture.
  auto base = qp::get_preset_demo_path(ctx_, "plain");
  ASSERT_TRUE(base.has_value()) << base.error();
  EXPECT_EQ(fs::path(*base), demo_folder() / "preview-base.png");
  EXPECT_EQ(fs::file_size(*base), qp::preview_base_png().size());

  // The two messages tell a known preset with an unknown photograph from an id that neither the
  // store nor the catalogues have.
  EXPECT_EQ(qp::get_preset_demo_path(ctx_, "cased").error(), "Unknown preset photograph");
  EXPECT_EQ(qp::get_preset_demo_path(ctx_, "builtin-nothing").error(), "Unknown preset");
  // Only the written files are in the folder: no temporary file is left behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(demo_folder())) ++files;
  // koi.jpg went with the folder above and the two failed calls wrote nothing, which leaves
  // preview-base.png.
  EXPECT_EQ(files, 1u);
}

}  // namespace
