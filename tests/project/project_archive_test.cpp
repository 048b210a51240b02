/*
 * Checks the writing side of project archives: which ids and extensions are picked, how entries
 * are named, ordered and compressed, and how the finished file replaces the target. Results are
 * examined from outside, with zipinfo and unzip, as well as through libzip. A save writes a
 * temporary file next to the target and moves it into place at the end, so the failure tests look
 * for two things: the old target is unchanged and the folder holds no extra file. Each test works
 * in its own temporary folder, which makes counting files meaningful.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <functional>
#include <set>

#include "assets/asset_store.h"
#include "base/atomic_file.h"
#include "base/unicode_text.h"
#include "project/project_archive.h"
#include "project_archive_fixtures.h"
#include "renderer/stack/stack_items.h"
#include "support/read_only_mount.h"

namespace {

namespace qa = quorvane::assets;
namespace pa = quorvane::project;
using namespace quorvane::testing::archive;
using quorvane::testing::TempDir;

// Returns what the command prints on standard output. The exit status is dropped, so a command
// that fails shows up as missing text in the caller's comparison.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// The values of every "label: value" line of zipinfo's output with that label.
std::vector<std::string> fields(const std::string& info, const std::string& label) {
  std::vector<std::string> out;
  // One value is collected per occurrence, in the order of the entries, so comparing with a
  // one-element list also proves that there is a single entry. "compression method:     deflated"
  // gives "deflated": the padding is skipped and the value runs to the end of the line.
  for (size_t at = 0; (at = info.find(label, at)) != std::string::npos; at += label.size()) {
    size_t start = info.find_first_not_of(' ', at + label.size());
    out.push_back(info.substr(start, info.find('\n', start) - start));
  }
  return out;
}

// Counts the direct children. A folder counts as one, whatever it contains.
size_t files_in(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

std::vector<std::string> entry_names(const std::vector<uint8_t>& bytes) {
  zip_error_t error;
  // The 0 leaves the buffer with the caller, so `bytes` has to outlive the archive handle. Once
  // opened, the archive owns the source, and zip_discard releases both without writing anything.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  auto names = pa::archive_entry_names(za).value();
  zip_discard(za);
  return names;
}

qa::AssetStore store_with(
    const std::vector<std::tuple<std::string, std::string, std::string>>& rows) {
  auto store = qa::new_asset_store();
  for (const auto& [id, filename, mime] : rows) {
    // Every row gets the same PNG bytes, whatever its file name and MIME type say. An extension
    // seen in an entry name can therefore come from the row's texts, not from the content.
    EXPECT_TRUE(qa::insert_asset(store, id, tiny_png(), filename, mime, 2, 2, true, std::nullopt));
  }
  return store;
}

TEST(ProjectArchiveFormat, ExtensionTables) {
  // A known MIME type wins over the file name: image/png with "x.gif" gives png. For an unknown
  // type the last part of the name decides, so "dir.v2/Clip.MOV" gives MOV and not something from
  // the folder's dot. A leading dot starts no extension, and "photo." gives an empty one.
  const std::vector<std::tuple<std::string, std::string, std::string>> by_mime = {
      {"image/jpeg", "x", "jpg"},
      {"image/png", "x.gif", "png"},
      {"image/svg+xml", "", "svg"},
      {"image/vnd.radiance", "", "hdr"},
      {"model/gltf-binary", "robot.glb", "glb"},
      {"application/x", "data", "bin"},
      {"application/x", "photo.", ""},
      {"application/x", "..", "bin"},
      {"application/x", ".hidden", "bin"},
      {"application/x", "dir.v2/Clip.MOV", "MOV"},
  };
  for (const auto& [mime, name, ext] : by_mime) {
    EXPECT_EQ(pa::extension_for_mime(mime, name), ext) << mime << " " << name;
  }
  // The stricter rule for embedded files: letters keep their case, 16 characters still pass and 17
  // become bin, as does an extension with a hyphen. Unlike the table above, a trailing dot gives
  // bin here, so the result is not empty for these names.
  const std::vector<std::pair<std::string, std::string>> by_path = {
      {"/v/clip.MOV", "MOV"},
      {"E:\\v\\clip.mp4", "mp4"},
      {"a.abcdefghijklmnop", "abcdefghijklmnop"},
      {"a.abcdefghijklmnopq", "bin"},
      {"a.mp-4", "bin"},
      {"noext", "bin"},
      {".wav", "bin"},
      {"a.", "bin"},
  };
  for (const auto& [path, ext] : by_path) EXPECT_EQ(pa::embedded_file_extension(path), ext) << path;
}

TEST(ProjectArchiveFormat, AssetIdWalks) {
  // The keys decide what is collected: relatedAssetIds, assetId and depthMapAssetId count at
  // whatever depth they stand here, but assetIds does not, so "lower-case-a" is missing from the
  // result. Empty strings and the number 3 are passed over.
  auto value = nlohmann::json::parse(R"({
    "relatedAssetIds": ["r1", "", 3],
    "depthMapAssetId": "m1",
    "assetIds": ["lower-case-a"],
    "a": {"b": {"c": {"assetId": "deep"}}},
    "generationHistory": [{"assetId": "h1"}, {"assetId": ""}]
  })");
  std::set<std::string> ids;
  pa::collect_asset_ids_in_value(value, ids);
  EXPECT_EQ(ids, (std::set<std::string>{"r1", "m1", "deep", "h1"}));

  // Places an id in each kind of spot the walk must visit: a plain effect, a group's child, the
  // group's mask, a scene's environment and a node inside the scene. a1 is used by two effects and
  // appears once, as the result is a set.
  const std::string items =
      "[" + effect("e1", R"({"assetId":"a1"})") + "," + effect("e2", R"({"assetId":"a1"})") + "," +
      R"({"kind":"group","id":"g","name":"G","enabled":true,"order":0,)"
      R"("blendMode":null,"opacity":null,"children":[)" +
      effect("e3", R"({"assetId":"g1"})") + R"(],"mask":{"id":"m","children":[)" +
      effect("e4", R"({"assetId":"m1"})") +
      R"(]}},)"
      R"({"kind":"scene3d","id":"s","name":"S","order":0,"cameraId":"c",)"
      R"("environment":{"environmentAssetId":"env"},"children":[{"id":"n","name":"N","order":0,)"
      R"("kind":"object","nodeType":"model","parameters":{"assetId":"model"}}]}])";
  auto parsed = quorvane::renderer::stack_items_from_text(items);
  ASSERT_TRUE(parsed) << parsed.error();
  std::set<std::string> referenced;
  pa::collect_referenced_asset_ids(*parsed, referenced);
  EXPECT_EQ(referenced, (std::set<std::string>{"a1", "g1", "m1", "env", "model"}));
}

TEST(ProjectArchiveWrite, AProjectWithoutAssetsIsOneDeflatedManifestWithFixedTimes) {
  TempDir dir;
  const auto target = dir / "demo.qvane";
  pa::ArchiveContents contents;
  contents.manifest = document("[]");
  ASSERT_TRUE(pa::save_project_archive(target, contents, qa::new_asset_store()));
  EXPECT_EQ(files_in(dir.path()), 1u);
  const std::string text = read_text(target);
  EXPECT_EQ(entry_names({text.begin(), text.end()}), std::vector<std::string>{"manifest.json"});
  // Zip's DOS times carry no time zone, so zipinfo must show the same date in both zones. An extra
  // field with a UTC time would be shifted by the zone, and the check for 0 bytes of extra field
  // rules that out.
  for (const char* tz : {"UTC", "Pacific/Auckland"}) {
    const std::string info = run("TZ=" + std::string(tz) + " zipinfo -v '" + target.string() + "'");
    using V = std::vector<std::string>;
    EXPECT_EQ(fields(info, "compression method:"), V{"deflated"}) << info;
    EXPECT_EQ(fields(info, "compression sub-type (deflation):"), V{"normal"});  // level 6
    EXPECT_EQ(fields(info, "file last modified on (DOS date/time):"), V{"1980 Jan 1 00:00:00"})
        << tz;
    EXPECT_EQ(fields(info, "length of extra field:"), V{"0 bytes"});
    EXPECT_EQ(fields(info, "file security status:"), V{"not encrypted"});
    EXPECT_NE(info.find("There is no file comment."), std::string::npos);
    EXPECT_NE(info.find("There is no zipfile comment."), std::string::npos);
  }
  EXPECT_NE(run("unzip -t '" + target.string() + "'").find("No errors detected"),
            std::string::npos);
}

TEST(ProjectArchiveWrite, EntriesAreNamedStoredAndReadBack) {
  TempDir dir;
  const auto png = tiny_png();
  const std::string a = content_id(png);
  auto store = store_with(
      {{a, "photo.jpg", "image/jpeg"}, {"asset-robot", "robot.glb", "model/gltf-binary"}});
  write_bytes(dir / "clip.MOV", bytes_of("moving"));
  write_bytes(dir / "gen.mp4", bytes_of("generated"));
  pa::ArchiveContents contents;
  contents.manifest = document("[]");
  contents.asset_ids = {a, "asset-robot"};
  contents.generated_videos = {{"clipA", dir / "gen.mp4"}};
  contents.media_files = {{"media/sources/u1.MOV", dir / "clip.MOV"}};
  contents.audio_files = {{"media/audio/u2.wav", dir / "gen.mp4"}};
  auto bytes = pa::write_project_archive(contents, store);
  ASSERT_TRUE(bytes) << bytes.error();
  // The manifest comes first, then the assets, generated videos, audio and media, although the
  // media list was filled before the audio. The PNG bytes of the first asset are stored as .jpg
  // because its MIME type says image/jpeg, and gen.mp4 becomes u2.wav because the entry name is
  // taken from the contents, not from the disk.
  EXPECT_EQ(entry_names(*bytes),
            (std::vector<std::string>{"manifest.json", "assets/" + a + ".jpg",
                                      "assets/asset-robot.glb", "media/generated/clipA.mp4",
                                      "media/audio/u2.wav", "media/sources/u1.MOV"}));
  write_bytes(dir / "x.qvane", *bytes);
  const std::string info = run("zipinfo -v '" + (dir / "x.qvane").string() + "'");
  // The manifest alone is deflated; the other entries are stored as they are.
  EXPECT_EQ(fields(info, "compression method:"),
            (std::vector<std::string>{"deflated", "none (stored)", "none (stored)", "none (stored)",
                                      "none (stored)", "none (stored)"}));
}

TEST(ProjectArchiveWrite, LimitsAreInclusiveWithTheWritersTexts) {
  TempDir dir;
  pa::ArchiveLimits small;
  small.max_entries = 3;
  small.manifest_bytes = 100;
  small.entry_bytes = 50;
  small.total_bytes = 160;
  int made = 0;
  // The running number makes every file name new, and the expected text for "a5" depends on it:
  // the rows before it make a1, b2, a3 and b4. Adding or moving a row with files ahead of that one
  // changes the number.
  const auto file = [&](const std::string& name, size_t size) {
    const auto path = dir / (name + std::to_string(++made));
    write_bytes(path, std::vector<uint8_t>(size, 'v'));
    return path;
  };
  const auto with = [&](size_t manifest, std::vector<std::pair<std::string, size_t>> files) {
    pa::ArchiveContents c;
    c.manifest = std::string(manifest, ' ');
    for (size_t i = 0; i < files.size(); ++i) {
      c.audio_files.push_back(
          {"media/audio/" + std::to_string(i) + ".wav", file(files[i].first, files[i].second)});
    }
    return c;
  };
  struct Case {
    pa::ArchiveContents contents;
    std::string error;
  };
  const std::string missing = (dir / "missing.wav").string();
  // At the total limit, 60 + 50 + 50 is 160 and passes, while 61 in place of 60 makes 161 and
  // fails. The manifest counts as an entry, so three files make 4 and break the limit of 3.
  std::vector<Case> cases = {
      {with(100, {}), ""},
      {with(101, {}), "zip: manifest exceeds limit of 100 bytes"},
      {with(60, {{"a", 50}, {"b", 50}}), ""},
      {with(61, {{"a", 50}, {"b", 50}}), "zip: project data exceeds total limit of 160 bytes"},
      {with(10, {{"a", 51}}),
       "Cannot embed audio file " + (dir / "a5").string() + ": exceeds 50 bytes"},
      {with(10, {{"a", 1}, {"b", 1}, {"c", 1}}), "zip: project contains 4 entries; max is 3"},
  };
  Case gone = {with(10, {}), "Cannot embed media file " + missing + ": No such file or directory"};
  gone.contents.media_files.push_back({"media/sources/x.wav", missing});
  cases.push_back(std::move(gone));
  // A name with a NUL byte names no file, not the file named by the part before it.
  const std::string cut = file("c", 1).string() + std::string("\0.wav", 5);
  Case cut_name = {with(10, {}), "Cannot embed media file " + cut + ": Invalid argument"};
  cut_name.contents.media_files.push_back({"media/sources/c.wav", cut});
  cases.push_back(std::move(cut_name));
  Case asset = {with(10, {}), "Cannot save project: required asset asset-gone is unavailable"};
  asset.contents.asset_ids = {"asset-gone"};
  cases.push_back(std::move(asset));
  // The store is empty, so this asset is unavailable as well. The expected text is about the name,
  // which shows that the id is checked before the store is asked.
  Case unsafe = {with(10, {}), "Cannot save project: asset id ../x cannot name an archive entry"};
  unsafe.contents.asset_ids = {"../x"};
  cases.push_back(std::move(unsafe));
  Case video = {with(10, {}), "Cannot save project: video id a\\b cannot name an archive entry"};
  video.contents.generated_videos = {{"a\\b", file("v", 1)}};
  cases.push_back(std::move(video));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto target = dir / "out.qvane";
    // The old content is written anew for every case, since a successful case replaces it. After a
    // refusal it must still be there, which shows that the target is not touched before the new
    // archive is complete.
    write_bytes(target, bytes_of("old"));
    auto r = pa::save_project_archive(target, c.contents, qa::new_asset_store(), small);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(read_text(target), "old");
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
    }
  }
}

TEST(ProjectArchiveWrite, PersistUsesTheNamedTemporaryFileAndCleansUp) {
  TempDir dir;
  EXPECT_TRUE(quorvane::base::project_temp_file_name(dir / "Holiday.qvane", "U") ==
              ".Holiday.qvane.U.tmp");
  // A path that ends in a slash has no file name, and "project" takes its place.
  EXPECT_EQ(quorvane::base::project_temp_file_name(std::filesystem::path("/x/"), "U"),
            ".project.U.tmp");
  const auto target = dir / "Holiday.qvane";
  ASSERT_TRUE(pa::persist_project_file(target, bytes_of("new")));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(files_in(dir.path()), 1u);
  // A folder in the target's place: the final move fails, nothing is left behind.
  const auto blocked = dir / "blocked.qvane";
  // The folder is not empty, so no rename can replace it. The two children counted afterwards are
  // Holiday.qvane and blocked.qvane itself.
  std::filesystem::create_directories(blocked / "inside");
  auto r = pa::persist_project_file(blocked, bytes_of("new"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to finalise project file: ")) << r.error();
  EXPECT_EQ(files_in(dir.path()), 2u);
  // A missing parent folder is not created. The error names the writing step, not the final move,
  // because the temporary file belongs in that same folder.
  auto missing_folder = pa::persist_project_file(dir / "none" / "a.qvane", bytes_of("x"));
  EXPECT_EQ(missing_folder.error(), "Failed to write project file: No such file or directory");
}

// Every name the folder takes can be saved: near the limit of 255 bytes the temporary name
// holds a shortened copy of the target's, cut at a character boundary.
TEST(ProjectArchiveWrite, NamesAtTheFileNameLimitAreSaved) {
  TempDir dir;
  std::string wide;
  while (wide.size() + 3 <= 249) wide += "\xE6\x97\xA5";  // 日
  // 83 three-byte characters; with one byte before them the cut falls inside a character.
  const std::string names[] = {std::string(249, 'n') + ".qvane", wide + ".qvane",
                               std::string("x").append(wide, 3).append(".qvane")};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    // Two dots, the 36 characters and ".tmp" take 42 bytes, which leaves at most 213 for the
    // copied name. In the second name that is 71 whole characters; in the third it falls inside
    // one, since characters end at bytes 211 and 214.
    const std::string temp =
        quorvane::base::project_temp_file_name(dir / name, std::string(36, 'u'));
    EXPECT_LE(temp.size(), 255u);
    EXPECT_TRUE(quorvane::base::is_valid_utf8(temp));
    EXPECT_TRUE(temp.ends_with("." + std::string(36, 'u') + ".tmp"));
    ASSERT_TRUE(pa::persist_project_file(dir / name, bytes_of("new")));
    EXPECT_EQ(read_text(dir / name), "new");
  }
  EXPECT_EQ(files_in(dir.path()), 3u);
}

}  // namespace

namespace {

// An existing project file is replaced as a direct write would change it: it keeps its
// permission bits, and one without write permission is refused and stays as it was.
TEST(ProjectArchiveWrite, AnExistingFileKeepsItsPermissionsAndAReadOnlyOneIsRefused) {
  struct Case {
    const char* name;
    std::optional<std::filesystem::perms> existing;
    bool written;
    std::filesystem::perms after;
  };
  using P = std::filesystem::perms;
  const Case cases[] = {
      {"new.qvane", std::nullopt, true,
       P::owner_read | P::owner_write | P::group_read | P::others_read},
      {"private.qvane", P::owner_read | P::owner_write, true, P::owner_read | P::owner_write},
      {"read-only.qvane", P::owner_read | P::group_read, false, P::owner_read | P::group_read},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir / c.name;
    if (c.existing) {
      // The file is first made by a normal save and then given its bits, so a read-only row can
      // have content at all.
      ASSERT_TRUE(pa::persist_project_file(target, bytes_of("old")));
      std::filesystem::permissions(target, *c.existing);
    }
    // Both ways of saving run on the same target and must agree. For new.qvane the second pass
    // already finds the file that the first one made.
    for (int writer = 0; writer < 2; ++writer) {
      auto r = writer == 0 ? pa::persist_project_file(target, bytes_of("new"))
                           : pa::save_project_archive(target, {}, qa::new_asset_store());
      EXPECT_EQ(r.has_value(), c.written);
      if (!c.written) {
        EXPECT_EQ(r.error(), "Failed to finalise project file: Permission denied");
        EXPECT_EQ(read_text(target), "old");
      }
      EXPECT_EQ(std::filesystem::status(target).permissions(), c.after);
    }
  }
  EXPECT_EQ(files_in(dir.path()), 3u);
}

// Saving over a project file on a read-only mount says the file system is read-only, not that
// permission is denied; a file there without any write permission bit is still refused for
// permission. Neither file changes.
TEST(ProjectArchiveWrite, SavingOnAReadOnlyMountNamesTheReadOnlyFileSystem) {
  struct Case {
    const char* name;
    std::filesystem::perms perms;
    const char* error;
  };
  using P = std::filesystem::perms;
  const Case cases[] = {
      {"writable.qvane", P::owner_read | P::owner_write | P::group_read,
       "Failed to finalise project file: Read-only file system"},
      {"read-only.qvane", P::owner_read | P::group_read,
       "Failed to finalise project file: Permission denied"},
  };
  TempDir dir;
  // The expected text has one line for each file and way of saving, four in all, in the same order
  // in which the callback below produces them. The files are made first, because nothing can be
  // created once the mount is read-only.
  std::string expected;
  for (const Case& c : cases) {
    ASSERT_TRUE(pa::persist_project_file(dir / c.name, bytes_of("old")));
    std::filesystem::permissions(dir / c.name, c.perms);
    for (const char* writer : {"persist", "save"}) {
      expected += std::string(c.name) + " " + writer + ": " + c.error + "\n";
    }
  }
  // The callback makes no assertions: it returns its findings as text, and the comparison is made
  // after the run. In this test `run` is that result, not the function above that starts a
  // command.
  const auto run = quorvane::testing::run_with_read_only_mount(dir.path(), [&] {
    std::string out;
    for (const Case& c : cases) {
      const auto target = dir / c.name;
      for (const char* writer : {"persist", "save"}) {
        auto r = std::string(writer) == "persist"
                     ? pa::persist_project_file(target, bytes_of("new"))
                     : pa::save_project_archive(target, {}, qa::new_asset_store());
        out += std::string(c.name) + " " + writer + ": " + (r ? "saved" : r.error()) + "\n";
      }
    }
    return out;
  });
  // Where the environment allows no such mount, nothing was tested, so the test counts as skipped
  // and shows the reason it was given.
  if (!run.mounted) GTEST_SKIP() << "no read-only mount can be made here: " << run.text;
  EXPECT_EQ(run.text, expected);
  for (const Case& c : cases) EXPECT_EQ(read_text(dir / c.name), "old") << c.name;
  EXPECT_EQ(files_in(dir.path()), 2u);
}

TEST(ProjectArchiveWrite, ProgressRunsToTheEndAndAFileThatChangesSizeFailsWithItsName) {
  TempDir dir;
  const auto media = dir / "clip.mp4";
  write_bytes(media, std::vector<uint8_t>(1 << 20, 7));
  pa::ArchiveContents contents;
  contents.manifest = document("[]");
  contents.media_files = {{"media/sources/u.mp4", media}};
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  const auto target = dir / "p.qvane";
  ASSERT_TRUE(pa::save_project_archive(
      target, contents, qa::new_asset_store(), {},
      [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); }));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, seen.back().second);
  // Progress is measured in bytes of the sources, not of the finished archive: the manifest before
  // deflation plus 1048576 for the clip. The last report must reach that total.
  EXPECT_EQ(seen.back().second, contents.manifest.size() + (1u << 20));

  // The file changes after its size was checked, before its bytes are stored: a shorter file
  // would leave the entry short, a longer one would store only its start.
  const std::string old = read_text(target);
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"shorter", [&] { std::filesystem::resize_file(media, 10); }},
      {"longer", [&] { std::ofstream(media, std::ios::binary | std::ios::app) << "more"; }},
  };
  for (const auto& [became, change] : changes) {
    SCOPED_TRACE(became);
    // Restores the full 1 MiB, since the previous round left the file cut or extended.
    write_bytes(media, std::vector<uint8_t>(1 << 20, 7));
    bool changed = false;
    // The progress callback serves as the hook for changing the file in the middle of the save.
    // The flag limits this to the first report; otherwise every report would append "more" again.
    auto r = pa::save_project_archive(target, contents, qa::new_asset_store(), {},
                                      [&](uint64_t, uint64_t) {
                                        if (!changed) change();
                                        changed = true;
                                      });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Cannot read media file " + media.string() + ": the file became " +
                             became + " while it was saved");
    EXPECT_EQ(read_text(target), old);
    // The two files are the clip and the earlier archive, so the failed save has removed its
    // temporary file.
    EXPECT_EQ(files_in(dir.path()), 2u);
  }
}

}  // namespace
