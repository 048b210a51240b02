/*
 * Exercises the recent files list against real store files in temporary folders. A context
 * supplies two callbacks, one that opens the store and one that tells the time; the tests change
 * the list through it and then read it back either through get_recent_files or straight from the
 * JSON file, which separates what is answered from what is saved. The thumbnail tests write real
 * images and project archives, add them, and decode the resulting data URL to measure it. Two
 * tests change process-wide state, the data folder variable and the working folder, and put it
 * back for those that follow.
 */
#include "commands/recent/recent_files.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "commands/recent/recent_thumbnail.h"
#include "image/image_decode.h"
#include "image/image_export_codec.h"
#include "project/project_archive_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace quorvane::commands::recent;
namespace fx = quorvane::testing::archive;
namespace qu = quorvane::image;
using quorvane::testing::TempDir;
using nlohmann::json;

constexpr uint64_t kNow = 1766160000;

// A context over a store file of its own and a fixed clock.
struct Fixture {
  // Members are initialised in declaration order, so dir must stay above file, whose initializer
  // reads it.
  TempDir dir;
  std::filesystem::path file = dir / "recent-files.json";
  // The callback captures this. A copy of the context still opens this fixture's file, so it must
  // not be used after the fixture is gone.
  RecentFilesContext context{
      .open_store = [this] { return quorvane::platform::KvStore::open_at(file); },
      .now_seconds = [] { return kNow; }};

  // Reads the file itself rather than asking the store, so it shows what was really saved.
  json stored() const { return json::parse(fx::read_text(file)); }
  // Meant for contexts whose store opens and reads; failing reads are tested on get_recent_files
  // directly.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    const auto list = get_recent_files(context);
    for (const auto& e : *list) out.push_back(e.path);
    return out;
  }
};

// Entries made with the default time all carry last_opened 1, so the order the tests see comes
// from the order of adding, not from comparing times.
RecentFile entry(std::string path, uint64_t when = 1) {
  return RecentFile{.path = path, .name = "n", .thumbnail = "", .last_opened = when,
                    .width = 1, .height = 1, .kind = RecentFileKind::image};
}

// The stored form of the same entry, for tests that write the file by hand and damage single
// members.
json entry_json(const std::string& path) {
  return json{{"path", path}, {"name", "n"}, {"thumbnail", ""}, {"last_opened", 1},
              {"width", 1},   {"height", 1}, {"kind", "image"}};
}

// ASSERT_TRUE needs a void function and returns from this helper alone: a failed encode marks the
// test as failed, but the calling test goes on.
void write_image(const std::filesystem::path& path, uint32_t w, uint32_t h,
                 qu::ExportFormat format, std::array<uint8_t, 4> rgba = {200, 40, 10, 255}) {
  // Widening w first makes the product size_t arithmetic. There are four bytes per pixel, so 20 by
  // 10 needs 800 bytes.
  std::vector<uint8_t> pixels(size_t{w} * h * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) std::copy(rgba.begin(), rgba.end(), &pixels[i]);
  auto bytes = qu::encode_export_image(pixels, w, h, format, 90, 0);
  ASSERT_TRUE(bytes) << bytes.error();
  fx::write_bytes(path, *bytes);
}

// The JPEG inside a thumbnail data URL, decoded.
qu::RgbaFrame thumbnail_frame(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  const std::string b64 = url.substr(prefix.size());
  std::vector<uint8_t> bytes(b64.size());
  // EVP_DecodeBlock writes three bytes for every four characters, so a buffer as long as the text
  // is large enough. Its count includes the padding, so up to two zero bytes may follow the JPEG
  // data.
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  EXPECT_GT(n, 0);
  // A failed decode returns -1; max turns that into an empty buffer instead of a huge size.
  bytes.resize(static_cast<size_t>(std::max(n, 0)));
  EXPECT_EQ(qu::image_format_from_signature(bytes), qu::ImageFormat::Jpeg);
  auto frame = qu::decode_image_with_limits(bytes, {qu::ImageFormat::Jpeg}, qu::ColorSpace::Srgb);
  EXPECT_TRUE(frame) << frame.error();
  // The empty frame lets the caller's size comparison fail normally instead of dereferencing an
  // error.
  return frame ? *frame : qu::RgbaFrame{};
}

TEST(RecentFiles, NewestFirstAtMostAHundredOneEntryPerExactPath) {
  Fixture f;
  // Fills the list exactly to its limit, so that the next add has to push one entry out.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(add_recent_entry(f.context, entry("/p/" + std::to_string(i))));
  ASSERT_TRUE(add_recent_entry(f.context, entry("/p/new")));
  auto list = f.paths();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front(), "/p/new");
  EXPECT_EQ(list[1], "/p/99");
  EXPECT_EQ(list.back(), "/p/1");  // the oldest, "/p/0", is gone

  // Re-adding a listed path moves it to the front with its new data and drops nothing else.
  ASSERT_TRUE(add_recent_entry(f.context, entry("/p/50", 7)));
  auto again = *get_recent_files(f.context);
  // The list was full before this add. Cutting to 100 before taking out the old "/p/50" would also
  // lose "/p/1" and leave 99 entries.
  ASSERT_EQ(again.size(), 100u);
  EXPECT_EQ(again[0].path, "/p/50");
  EXPECT_EQ(again[0].last_opened, 7u);
  EXPECT_EQ(std::count_if(again.begin(), again.end(), [](auto& e) { return e.path == "/p/50"; }), 1);
  EXPECT_EQ(again[1].path, "/p/new");

  // Identity is the path's exact bytes.
  ASSERT_TRUE(add_recent_entry(f.context, entry("/P/50")));
  ASSERT_TRUE(add_recent_entry(f.context, entry("\\p\\50")));
  // Both spellings were added as new entries in front, which moves "/p/50" from index 0 to index
  // 2. Had either matched it, the old entry would have been replaced.
  EXPECT_EQ(f.paths()[2], "/p/50");
}

TEST(RecentFiles, ReadsTheStoredListEntryByEntry) {
  Fixture f;
  json bad_kind = entry_json("/b");
  bad_kind["kind"] = "video";
  json no_kind = entry_json("/c");
  no_kind.erase("kind");
  json negative = entry_json("/d");
  negative["width"] = -1;
  json missing_name = entry_json("/e");
  missing_name.erase("name");
  // Of seven elements three survive. An unknown kind, a negative width, a missing name and a bare
  // number each cost just that element, while a missing kind is accepted and reads as image.
  json list = json::array({entry_json("/a"), bad_kind, no_kind, negative, missing_name, 42,
                           entry_json("/f")});
  fx::write_bytes(f.file, fx::bytes_of(json{{"recent_files", list}}.dump()));

  EXPECT_EQ(f.paths(), (std::vector<std::string>{"/a", "/c", "/f"}));
  EXPECT_EQ((*get_recent_files(f.context))[1].kind, RecentFileKind::image);
  // The next change keeps the readable entries.
  ASSERT_TRUE(add_recent_entry(f.context, entry("/new")));
  std::vector<std::string> kept;
  // Named so that the value outlives the loop, since operator[] returns a reference into it. The
  // four unreadable elements are gone from the file after this save.
  const json stored = f.stored();
  for (const auto& e : stored["recent_files"]) kept.push_back(e["path"]);
  EXPECT_EQ(kept, (std::vector<std::string>{"/new", "/a", "/c", "/f"}));
}

TEST(RecentFiles, AValueThatIsNotAnArrayReadsAsEmpty) {
  Fixture f;
  fx::write_bytes(f.file, fx::bytes_of(R"({"recent_files": {"path": "/a"}})"));
  // Reading still succeeds here: a wrongly typed member counts as no entries, not as an error.
  EXPECT_TRUE(f.paths().empty());
}

TEST(RecentFiles, AHandWrittenLongListIsAnsweredCutAndStoredCutAtTheNextAdd) {
  Fixture f;
  json list = json::array();
  for (int i = 0; i < 150; ++i) list.push_back(entry_json("/p/" + std::to_string(i)));
  fx::write_bytes(f.file, fx::bytes_of(json{{"recent_files", list}}.dump()));
  EXPECT_EQ(f.paths().size(), 100u);
  // Reading shortens the answer alone and does not write the file back.
  EXPECT_EQ(f.stored()["recent_files"].size(), 150u);
  ASSERT_TRUE(add_recent_entry(f.context, entry("/q")));
  EXPECT_EQ(f.stored()["recent_files"].size(), 100u);
}

TEST(RecentFiles, ClearAndRemoveRewriteTheList) {
  Fixture f;
  ASSERT_TRUE(add_recent_entry(f.context, entry("/a")));
  ASSERT_TRUE(add_recent_entry(f.context, entry("/b")));
  // Removing a path that is not listed succeeds and leaves the list as it was.
  ASSERT_TRUE(remove_recent_file(f.context, "/missing"));
  EXPECT_EQ(f.paths(), (std::vector<std::string>{"/b", "/a"}));
  ASSERT_TRUE(remove_recent_file(f.context, "/b"));
  EXPECT_EQ(f.paths(), (std::vector<std::string>{"/a"}));
  ASSERT_TRUE(clear_recent_files(f.context));
  // Clearing keeps the member with an empty array; neither the key nor the file is removed.
  EXPECT_EQ(f.stored(), json::parse(R"({"recent_files": []})"));
}

TEST(RecentFiles, StoreFailuresAreReportedWithTheirPrefixes) {
  Fixture f;
  RecentFilesContext no_store{
      .open_store = []() -> std::expected<std::shared_ptr<quorvane::platform::KvStore>, std::string> {
        return std::unexpected(std::string("no app-data folder"));
      },
      .now_seconds = [] { return kNow; }};
  EXPECT_EQ(get_recent_files(no_store).error(), "Failed to get store: no app-data folder");
  EXPECT_EQ(clear_recent_files(no_store).error(), "Failed to get store: no app-data folder");

  // A folder in the place of the store file's folder: saving fails, the file is untouched.
  RecentFilesContext blocked = f.context;
  // "plain" is a regular file, so nothing can be created beneath it. This makes saving fail
  // whatever rights the test runs with, unlike a folder with its write permission taken away.
  fx::write_bytes(f.dir / "plain", fx::bytes_of("x"));
  blocked.open_store = [&] { return quorvane::platform::KvStore::open_at(f.dir / "plain" / "r.json"); };
  auto saved = add_recent_entry(blocked, entry("/a"));
  ASSERT_FALSE(saved);
  // The prefix differs from the one above: the store opened, and the failure came from the save.
  EXPECT_TRUE(saved.error().starts_with("Failed to persist store: ")) << saved.error();
  EXPECT_EQ(fx::read_text(f.dir / "plain"), "x");
}

TEST(RecentFiles, AChangeThatCannotBeSavedIsNeitherListedNorSavedLater) {
  Fixture f;
  // These two saves succeed first, so that there is an earlier list which the failed changes must
  // leave alone.
  ASSERT_TRUE(add_recent_entry(f.context, entry("/a")));
  ASSERT_TRUE(add_recent_entry(f.context, entry("/b")));
  // A folder where the store file was: the store's replace cannot rename over it.
  std::filesystem::remove(f.file);
  std::filesystem::create_directories(f.file / "blocker");
  const std::vector<std::string> before{"/b", "/a"};
  struct Case {
    const char* what;
    std::function<std::expected<void, std::string>()> change;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"add", [&] { return add_recent_entry(f.context, entry("/c")); }},
           {"remove", [&] { return remove_recent_file(f.context, "/a"); }},
           {"clear", [&] { return clear_recent_files(f.context); }}}) {
    auto changed = c.change();
    ASSERT_FALSE(changed) << c.what;
    EXPECT_TRUE(changed.error().starts_with("Failed to persist store: ")) << changed.error();
    // A folder now stands at the file's path, so this list comes from what the process still
    // holds. A failed change must be undone there, or "/c" would show up here after the first
    // case.
    EXPECT_EQ(f.paths(), before) << c.what;
  }
  // Once the file can be written again, the next change carries none of the failed ones.
  std::filesystem::remove_all(f.file);
  // The file is gone at this point, so "/b" and "/a" are written again from memory along with
  // "/d". A leftover of the failed clear or remove would show as a missing entry.
  ASSERT_TRUE(add_recent_entry(f.context, entry("/d")));
  EXPECT_EQ(f.paths(), (std::vector<std::string>{"/d", "/b", "/a"}));
  ASSERT_EQ(f.stored()["recent_files"].size(), 3u);
}

TEST(RecentFiles, TheAnswerListsMembersInDeclarationOrder) {
  RecentFile e{.path = "/x.png", .name = "x.png", .thumbnail = "t", .last_opened = 5,
               .width = 3, .height = 4, .kind = RecentFileKind::project};
  // Compared as text because nlohmann::json keeps object members sorted by key, so parsing the
  // answer would hide its order.
  EXPECT_EQ(recent_files_answer_text({e}),
            R"([{"path":"/x.png","name":"x.png","thumbnail":"t","last_opened":5,"width":3,)"
            R"("height":4,"kind":"project"}])");
  Fixture f;
  ASSERT_TRUE(add_recent_entry(f.context, e));
  // The store holds the members in byte order of their keys.
  const std::string text = fx::read_text(f.file);
  EXPECT_LT(text.find("\"height\""), text.find("\"kind\""));
  EXPECT_LT(text.find("\"path\""), text.find("\"width\""));
}

TEST(RecentFiles, ConcurrentAddsKeepEveryEntry) {
  Fixture f;
  // Two threads make 40 entries with distinct paths, well under the limit of 100, so neither the
  // cut nor the replacing of equal paths can account for a missing one.
  constexpr int kPerThread = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop changes it while the thread runs. Each add has to
    // read, change and save as one step; if two overlapped, one thread's entry would be
    // overwritten and the count would fall below 40.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ASSERT_TRUE(add_recent_entry(f.context, entry("/t" + std::to_string(t) + "/" + std::to_string(i))));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.stored()["recent_files"].size(), 2u * kPerThread);
}

TEST(RecentFiles, TwoEditorsAtOnceKeepEachOthersEntries) {
  Fixture f;
  // The second editor's store of the same file, reached through a link to its folder.
  TempDir other;
  // The link gives the same file a second path, so the two contexts name it differently.
  std::filesystem::create_directory_symlink(f.dir.path(), other / "link");
  const auto second_file = other / "link" / "recent-files.json";
  const RecentFilesContext second{
      .open_store = [&] { return quorvane::platform::KvStore::open_at(second_file); },
      .now_seconds = [] { return kNow; }};
  // Both contexts read the empty list before either one changes it. A store that kept working from
  // this first read would overwrite the other's entries.
  ASSERT_TRUE(get_recent_files(f.context)->empty());
  ASSERT_TRUE(get_recent_files(second)->empty());
  // The list goes from a to b, a, then c, b, a, and finally c, b. Each step builds on a change
  // made through the other context, so each has to start from the file's present content.
  ASSERT_TRUE(add_recent_entry(f.context, entry("/a.png")));
  ASSERT_TRUE(add_recent_entry(second, entry("/b.png")));
  ASSERT_TRUE(add_recent_entry(f.context, entry("/c.png")));
  ASSERT_TRUE(remove_recent_file(second, "/a.png"));
  const json file = f.stored();
  std::vector<std::string> stored;
  for (const auto& e : file["recent_files"]) stored.push_back(e["path"]);
  EXPECT_EQ(stored, (std::vector<std::string>{"/c.png", "/b.png"}));
}

TEST(RecentFiles, AnUnreadableStoreFileIsKeptAside) {
  TempDir data;
  // The variable applies to the whole process, and it has to be set before the application's own
  // context is used so that the store lands in the temporary folder.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", data.path().c_str(), 1), 0);
  const auto folder = data / "com.quorvane.editor";
  std::filesystem::create_directories(folder);
  fx::write_bytes(folder / "recent-files.json", fx::bytes_of("{ garbage"));
  const auto context = app_recent_files_context();
  EXPECT_TRUE(get_recent_files(context)->empty());
  int kept = 0;
  // Counted before anything is added, so it is the read above that set the file aside, once and
  // with its bytes unchanged.
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with("recent-files.json.unreadable-")) {
      ++kept;
      EXPECT_EQ(fx::read_text(e.path()), "{ garbage");
    }
  }
  EXPECT_EQ(kept, 1);
  // The original name is free again, and the next add starts a fresh list there.
  ASSERT_TRUE(add_recent_entry(context, entry("/a")));
  EXPECT_EQ(json::parse(fx::read_text(folder / "recent-files.json"))["recent_files"].size(), 1u);
  ::unsetenv("XDG_DATA_HOME");
}

// Small images are enlarged, so 1 by 1 becomes 200 by 200. For 199 by 3 the scaled short side is 3
// * 200 / 199 = 3.015, kept as 3, and at the original ratio 3 pixels go with a long side of 199.
// For 5000 by 1 the short side would be 0.04, so it counts as 1 and the long side stays 200.
TEST(RecentThumbnail, TheLongerSideBecomesTwoHundred) {
  struct Case {
    uint32_t w, h, tw, th;
  } cases[] = {
      {20, 10, 200, 100}, {4000, 3000, 200, 150}, {3000, 4000, 150, 200}, {1, 1, 200, 200},
      // The short side is kept a whole number of pixels, so the long one may stay short of
      // 200; a short side that would scale below one pixel counts as one.
      {199, 3, 199, 3},   {300, 301, 199, 200},   {5000, 1, 200, 1},      {1, 5000, 1, 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recent_thumbnail_size(c.w, c.h), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
  }
}

TEST(RecentThumbnail, ImageFilesBecomeJpegDataUrls) {
  TempDir dir;
  struct Case {
    uint32_t w, h, tw, th;
  } cases[] = {{20, 10, 200, 100}, {4000, 3000, 200, 150}, {3000, 4000, 150, 200}};
  for (const auto& c : cases) {
    const auto path = dir / ("i" + std::to_string(c.w) + ".jpg");
    write_image(path, c.w, c.h, qu::ExportFormat::jpeg);
    // A new store for each case makes element 0 the entry just added.
    Fixture f;
    ASSERT_TRUE(add_recent_file(f.context, path.string(), c.w, c.h));
    const auto e = (*get_recent_files(f.context))[0];
    EXPECT_EQ(e.name, path.filename().string());
    EXPECT_EQ(e.kind, RecentFileKind::image);
    EXPECT_EQ(e.last_opened, kNow);
    // The entry keeps the size of the original image; the thumbnail's own size is measured from
    // the decoded JPEG below.
    EXPECT_EQ(std::make_pair(e.width, e.height), std::make_pair(c.w, c.h));
    const auto frame = thumbnail_frame(e.thumbnail);
    EXPECT_EQ(std::make_pair(frame.width, frame.height), std::make_pair(c.tw, c.th));
  }
  // Alpha is dropped, not composited: a transparent red stays red.
  const auto clear = dir / "clear.png";
  write_image(clear, 8, 8, qu::ExportFormat::png, {250, 0, 0, 0});
  auto url = make_recent_thumbnail(clear);
  ASSERT_TRUE(url) << url.error();
  const auto frame = thumbnail_frame(*url);
  ASSERT_FALSE(frame.pixels.empty());
  // Composited over black, a pixel with alpha 0 would have red 0. The bound of 200 leaves room for
  // JPEG loss on the written 250.
  EXPECT_GT(frame.pixels[0], 200);

  Fixture f;
  fx::write_bytes(dir / "not-an-image.png", fx::bytes_of("hello"));
  auto failed = add_recent_file(f.context, (dir / "not-an-image.png").string(), 1, 1);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to open image: ")) << failed.error();
  // The thumbnail is made before anything is saved, so a file that cannot be decoded leaves no
  // store file behind.
  EXPECT_FALSE(std::filesystem::exists(f.file));
  // A file that is not there is named once, with the system's text.
  auto absent = add_recent_file(f.context, (dir / "absent.png").string(), 1, 1);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "Failed to open image: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(f.file));
}

TEST(RecentProjects, TheThumbnailComesFromTheArgumentTheDocumentOrThePrimaryFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "projects" / "media");
  // The picture is 40 by 20 while the document claims 640 by 480, which shows where each size in
  // the entry comes from.
  write_image(dir / "projects" / "media" / "pic.png", 40, 20, qu::ExportFormat::png);
  const std::string pic = (dir / "projects" / "media" / "pic.png").string();
  // Builds the JSON by joining strings, so ref and path go in unescaped and must hold no quotes or
  // backslashes. An empty path leaves the member out altogether.
  auto primary = [](std::string ref, std::string path) {
    return R"({"type":"image","referenceType":")" + ref + R"(",)" +
           (path.empty() ? std::string() : R"("path":")" + path + R"(",)") +
           R"("filename":"pic.png","mimeType":"image/png","dimensions":{"width":640,"height":480}})";
  };
  const std::string with_thumbnail = R"(,"thumbnail":"doc-thumb")";
  struct Case {
    std::string label;
    std::string extra;    // document members
    std::string primary;  // primary media
    std::optional<std::string> argument;
    // The first cases supply several sources at once, so the expected text shows which one wins:
    // the argument, then the document, then the primary file. A primary file that is missing or
    // embedded gives an empty thumbnail, and the project is still added.
    std::string expected;  // the thumbnail, or "jpeg" for one made from the file
  } cases[] = {
      {"argument first", with_thumbnail, primary("filepath", pic), "arg-thumb", "arg-thumb"},
      {"empty argument counts as absent", with_thumbnail, primary("filepath", pic), "", "doc-thumb"},
      {"document", with_thumbnail, primary("filepath", pic), std::nullopt, "doc-thumb"},
      {"primary by path", "", primary("filepath", pic), std::nullopt, "jpeg"},
      {"primary relative to the project", "", primary("relative", "media/pic.png"), std::nullopt, "jpeg"},
      {"primary file missing", "", primary("filepath", pic + ".gone"), std::nullopt, ""},
      {"embedded primary", "", primary("embedded", ""), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto archive = dir / "projects" / "work.qvane";
    fx::write_bytes(archive, fx::make_zip({{"manifest.json",
                                             fx::bytes_of(fx::document("[]", c.extra, c.primary)),
                                             true}}));
    Fixture f;
    auto added = add_recent_project(f.context, archive.string(), c.argument);
    ASSERT_TRUE(added) << c.label << ": " << added.error();
    const auto e = (*get_recent_files(f.context))[0];
    EXPECT_EQ(e.name, "work.qvane") << c.label;
    EXPECT_EQ(e.kind, RecentFileKind::project);
    EXPECT_EQ(std::make_pair(e.width, e.height), std::make_pair(640u, 480u)) << c.label;
    if (c.expected == "jpeg") {
      const auto frame = thumbnail_frame(e.thumbnail);
      // 40 by 20 scales to 200 by 100, whereas the document's 640 by 480 would give 200 by 150;
      // the thumbnail therefore follows the file and the entry's size follows the document.
      EXPECT_EQ(std::make_pair(frame.width, frame.height), std::make_pair(200u, 100u)) << c.label;
    } else {
      EXPECT_EQ(e.thumbnail, c.expected) << c.label;
    }
  }

  Fixture f;
  auto missing = add_recent_project(f.context, (dir / "nope.qvane").string(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to read project: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(f.file));
}

// A document named on the command line of a start from a terminal arrives as a relative path;
// its entry names the same file when a later start runs in another folder.
TEST(RecentFiles, ARelativePathIsStoredFullAgainstTheWorkingFolder) {
  TempDir dir;
  write_image(dir / "shot.png", 4, 2, qu::ExportFormat::png);
  fx::write_bytes(
      dir / "work.qvane",
      fx::make_zip({{"manifest.json", fx::bytes_of(fx::document("[]", "", "")), true}}));
  Fixture f;
  const auto started_in = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto image = add_recent_file(f.context, "shot.png", 4, 2);
  auto project = add_recent_project(f.context, "./work.qvane", std::nullopt);
  // Restored before the assertions, since a failed ASSERT returns at once and would leave later
  // tests in the temporary folder. It also means the existence checks below run from another
  // folder, as a later start would.
  std::filesystem::current_path(started_in);
  ASSERT_TRUE(image) << image.error();
  ASSERT_TRUE(project) << project.error();

  const auto listed = f.paths();
  // The given path is joined to the working folder as it stands, so the "./" remains in the stored
  // text.
  ASSERT_EQ(listed, (std::vector<std::string>{(dir / "./work.qvane").string(),
                                              (dir / "shot.png").string()}));
  for (const auto& path : listed) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_EQ((*get_recent_files(f.context))[0].name, "work.qvane");
  // Remove takes the entry's path as listed.
  ASSERT_TRUE(remove_recent_file(f.context, listed[1]));
  EXPECT_EQ(f.paths(), (std::vector<std::string>{listed[0]}));
}

TEST(RecentFiles, EntryNamesAreTheLastComponent) {
  // A trailing separator is ignored, and a bare root or an empty path gives "Unknown". The
  // backslash separates components in the paths that start with a drive letter, but not in the one
  // that starts with "/".
  struct Case {
    std::string path, name;
  } cases[] = {{"/home/u/a.png", "a.png"}, {"C:\\pics\\b.jpg", "b.jpg"}, {"/home/u/dir/", "dir"},
               {"C:\\", "Unknown"},        {"/", "Unknown"},            {"", "Unknown"},
               // On Linux "\" is a character of a name.
               {"/home/u/AC\\DC.qvane", "AC\\DC.qvane"}};
  for (const auto& c : cases) EXPECT_EQ(recent_entry_name(c.path), c.name) << c.path;
}

}  // namespace
