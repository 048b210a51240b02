/*
 * Saves projects as real zip archives in a temporary folder, reads them back with libzip and loads
 * them again, checking manifest, media entries and project state against one another. Small
 * builders make the documents, and zip_entries and manifest_of open what a save produced.
 * Overlapping commands are staged through hooks instead of threads started here: a hook at the
 * save's writing step or the load's switch-over runs a second command inside the first. A nested
 * command can reach the same hook, so the hooks disarm themselves or keep a flag against running
 * twice.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "assets/asset_fixtures.h"
#include "commands/project/load_project.h"
#include "commands/project/project_fixtures.h"
#include "commands/project/save_project.h"
#include "project/extracted_files.h"
#include "project/media_reference.h"
#include "support/temp_dir.h"

namespace quorvane::commands::project {
namespace {

using testing::kPoisoned;
using testing::poison;
using testing::ProjectFixture;
namespace fs = std::filesystem;

// Reads an archive into a map from entry name to bytes, so tests can count entries and look them
// up by name. An archive that cannot be opened gives an empty map, which makes the at() in
// manifest_of throw.
std::map<std::string, std::string> zip_entries(const fs::path& file) {
  std::map<std::string, std::string> out;
  int error = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &error);
  if (za == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    // st.size is the uncompressed length, which matches what zip_fread delivers, so the buffer is
    // sized for the unpacked bytes and not for the space taken in the archive.
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    out[st.name] = bytes;
  }
  zip_close(za);
  return out;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison with the expected bytes.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// The stream is a temporary and closes at the end of the statement, so the bytes are in the file
// before a command opens it. An existing file is truncated and written anew.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The type is the same whether the parameters hold a video, a LUT, an asset or a generated clip,
// so the save has to recognise media by the parameter names and not by the effect type.
renderer::StackItem effect(std::string id, json::Value parameters) {
  renderer::EffectDescriptor e;
  e.id = std::move(id);
  e.type = "lut";
  e.enabled = true;
  e.parameters = std::move(parameters);
  return {e};
}
// An empty mask list leaves the group's mask unset; it does not create a mask group without
// children.
renderer::StackItem group(std::string id, std::vector<renderer::StackItem> children,
                          std::vector<renderer::StackItem> mask = {}) {
  renderer::GroupDescriptor g;
  g.id = std::move(id);
  g.children = std::move(children);
  if (!mask.empty()) g.mask = renderer::MaskGroup{.id = "mask", .children = std::move(mask)};
  return {g};
}

// A document whose primary is a video at `video` (so not a blank canvas) in `mode`.
qp::QuorvaneProject video_project(qp::MediaReferenceType mode, std::string video) {
  // The fixed name "show" is what later checks use to tell this document from ones renamed
  // "other", "changed" or "later".
  qp::QuorvaneProject doc = new_project_document("show", std::chrono::system_clock::now());
  doc.media.primary.type = qp::MediaKind::video;
  doc.media.primary.referenceType = mode;
  // The path is stored as text and nothing is opened here. Linked saves below name files that do
  // not exist, while an embedded save needs the file on disk.
  doc.media.primary.path = std::move(video);
  doc.media.primary.filename = "a.mp4";
  doc.media.primary.mimeType = "video/mp4";
  return doc;
}

// "<prefix><uuid>.<ext>" with a version-4 UUID.
bool is_uuid_entry(std::string_view name, std::string_view prefix, std::string_view ext) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  // After the prefix is gone, 36 characters of UUID and one dot precede the extension, so an "mp4"
  // name must be 37 + 3 = 40 long. The length is compared before name[36] is read, which keeps
  // short names from being indexed past their end.
  return name.size() == 37 + ext.size() && name[36] == '.' && name.substr(37) == ext &&
         testing::is_uuid_v4(name.substr(0, 36));
}

// Opens the archive anew on each call, so a check after a second save sees that save's manifest
// and not an earlier one.
json::Value manifest_of(const fs::path& archive) {
  return json::Value::parse(zip_entries(archive).at("manifest.json"));
}

// An extension that already matches keeps its letter case, and otherwise just the last one is
// replaced: take.final.mov becomes take.final.qvane. A file called ".qvane" is a name without an
// extension, so it gains one. "..", "/" and the empty path have no file name to extend and come
// back unchanged.
TEST(ProjectTargetPath, CarriesTheProjectExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/demo", "/home/u/demo.qvane"},
      {"/home/u/demo.zip", "/home/u/demo.qvane"},
      {"/home/u/demo.QVANE", "/home/u/demo.QVANE"},
      {"/home/u/.qvane", "/home/u/.qvane.qvane"},
      {"/home/u/take.final.mov", "/home/u/take.final.qvane"},
      {"/home/u/demo.", "/home/u/demo.qvane"},
      {"demo", "demo.qvane"},
      {"/home/u/..", "/home/u/.."},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(project_target_path(in), out) << in;
}

// The mask of a group is visited before its children, and in an effect videoPath comes before
// customPath, although the literal for "inner" lists them the other way round. Empty strings and
// values that are not strings, here "" and 7, are passed over.
TEST(VisitEffectMediaPaths, WalksMasksGroupsAndBothMembersInOrder) {
  std::vector<renderer::StackItem> items = {
      group("g", {effect("inner", {{"customPath", "c1"}, {"videoPath", "v1"}})},
            {effect("in-mask", {{"videoPath", "m1"}})}),
      effect("e", {{"videoPath", ""}, {"customPath", 7}}),
      effect("f", {{"customPath", "c2"}}),
  };
  std::vector<std::string> seen;
  auto done =
      visit_effect_media_paths(items, [&](std::string& v) -> std::expected<void, std::string> {
        // The visitor receives the stored string by reference. It records the value as found and
        // then rewrites it, so the walk serves both to collect paths and to replace them.
        seen.push_back(v);
        v = "X" + v;
        if (v == "Xc2") return std::unexpected("stop at " + v);
        return {};
      });
  // The error from the visitor ends the walk and is handed back as it is. The value it stopped on
  // had already been rewritten, hence Xc2 in the text and c2 in the list.
  EXPECT_EQ(done.error(), "stop at Xc2");
  EXPECT_EQ(seen, (std::vector<std::string>{"m1", "v1", "c1", "c2"}));
  const auto& inner = std::get<renderer::EffectDescriptor>(
      std::get<renderer::GroupDescriptor>(items[0].value).children[0].value);
  // The rewrite reached the item inside the group, which shows that the walk works on the caller's
  // tree and not on a copy. A caller that must keep its paths has to pass a copy of the items.
  EXPECT_EQ(inner.parameters["videoPath"], "Xv1");
}

// Every test has its own states and folder, so entry counts, leftover checks and the current
// project are not affected by other tests.
class SaveProject : public ::testing::Test {
protected:
  ProjectFixture f;
  quorvane::testing::TempDir dir;
  // Writes the file and answers its path in one step, so it can stand inside a document literal.
  // Using a name again rewrites the same file, which lets loops build equal documents.
  fs::path media(const std::string& name, std::string_view bytes = "media bytes") {
    write_file(dir / name, bytes);
    return dir / name;
  }
};

TEST_F(SaveProject, BlankCanvasNeedsItsWorkingColourSpace) {
  // A fresh document has an image primary without a path, which the save treats as a blank canvas.
  qp::QuorvaneProject doc = new_project_document("blank", std::chrono::system_clock::now());
  const fs::path target = dir / "blank.qvane";
  EXPECT_EQ(save_project(f.states, target.string(), doc).error(),
            "Cannot save blank canvas without its working color space");
  // The refusal comes before anything is written or made current, so the caller may set up the
  // canvas and call again with the same document.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(state::current_project(f.projects).value(), std::nullopt);

  ASSERT_TRUE(f.images.set_blank_canvas(4, 4, image::ColorSpace::DisplayP3, std::nullopt));
  // The given path has no extension. The save adds it and answers the path really written, which
  // is also the one kept as the current project's path.
  ASSERT_EQ(save_project(f.states, (dir / "blank").string(), doc).value(), target.string());
  EXPECT_EQ(manifest_of(target)["canvas"]["blankColorSpace"], "display-p3");
  auto current = state::current_project(f.projects).value();
  // The colour space came from the image state and not from the caller's document, and it must
  // reach the stored project as well as the manifest, or the two would disagree.
  EXPECT_EQ(current->canvas.blankColorSpace, image::ColorSpace::DisplayP3);
  EXPECT_EQ(state::current_project_path(f.projects).value(), target.string());
  // A video project loses a colour space the page sent.
  auto video = video_project(qp::MediaReferenceType::filepath, media("a.mp4"));
  video.canvas.blankColorSpace = image::ColorSpace::Srgb;
  ASSERT_TRUE(save_project(f.states, target.string(), video));
  EXPECT_FALSE(manifest_of(target)["canvas"].contains("blankColorSpace"));
}

// Media that several places name is stored under one random entry name, and the manifest refers to
// that name. The project kept in memory holds the disk paths, because the page goes on playing
// those files.
TEST_F(SaveProject, EmbeddedModeStoresEachFileOnceAndKeepsThePagePaths) {
  const std::string a = media("a.mp4", "video a");
  // The extension is the part after the last dot with its case kept, so take.final.CUBE ends up as
  // an entry with .CUBE. A file without an extension gets .bin.
  const std::string lut = media("take.final.CUBE", "LUT_3D_SIZE 2");
  auto doc = video_project(qp::MediaReferenceType::embedded, a);
  doc.items = {effect("v", {{"videoPath", a}}), group("g", {effect("l", {{"customPath", lut}})}),
               effect("n", {{"customPath", media("noext")}})};
  // No item refers to this asset. The count of four entries below shows that an unreferenced asset
  // does not travel with the project.
  f.add_asset("asset-0123456789abcdef0123456789abcdef");
  const fs::path target = dir / "show.qvane";
  ASSERT_TRUE(save_project(f.states, target.string(), doc));

  const auto entries = zip_entries(target);
  std::map<std::string, std::string> sources;
  for (const auto& [name, bytes] : entries) {
    if (name == "manifest.json") continue;
    const std::string ext = name.substr(name.rfind('.') + 1);
    EXPECT_TRUE(is_uuid_entry(name, "media/sources/", ext)) << name;
    sources[ext] = bytes;
  }
  EXPECT_EQ(entries.size(), 4u);  // manifest, a.mp4 once, the LUT, the file without extension
  EXPECT_EQ(sources["mp4"], "video a");
  EXPECT_EQ(sources["CUBE"], "LUT_3D_SIZE 2");
  EXPECT_TRUE(sources.contains("bin"));
  const json::Value m = manifest_of(target);
  const std::string primary = m["media"]["primary"]["path"];
  // Sharing the entry is seen from both ends: the effect and the primary carry the same name, and
  // that name exists in the archive.
  EXPECT_EQ(m["items"][0]["parameters"]["videoPath"], primary);
  EXPECT_TRUE(entries.contains(primary));
  // The current project holds what the page sent.
  EXPECT_EQ(*state::current_project(f.projects).value(), doc);
  EXPECT_FALSE(state::project_dirty_flag(f.projects).value());
}

// Paths are written relative to the folder of the project file, here Projects/show, with
// backslashes. The clip in Projects/media is one step up and gives ..\media\a.mp4, while y.cube in
// the root needs two steps. The media files are not created, so the rewriting must work on the
// text of the paths alone.
TEST_F(SaveProject, RelativeModeRewritesEffectPathsAgainstTheProjectFolder) {
  const std::string root = dir.path().string();
  auto doc = video_project(qp::MediaReferenceType::relative, root + "/Projects/media/a.mp4");
  doc.items = {effect("v", {{"videoPath", root + "/Projects/media/a.mp4"}}),
               group("g", {effect("c", {{"customPath", root + "/Projects/show/luts/x.cube"}})},
                     {effect("m", {{"customPath", root + "/y.cube"}})}),
               effect("keep", {{"videoPath", ""}, {"customPath", 3}})};
  // The archive itself is written for real, so the folder it goes into has to exist.
  fs::create_directories(dir / "Projects/show");
  const fs::path target = dir / "Projects/show/show.qvane";
  ASSERT_TRUE(save_project(f.states, target.string(), doc));
  const json::Value m = manifest_of(target);
  EXPECT_EQ(m["items"][0]["parameters"]["videoPath"], "..\\media\\a.mp4");
  EXPECT_EQ(m["items"][1]["children"][0]["parameters"]["customPath"], "luts\\x.cube");
  EXPECT_EQ(m["items"][1]["mask"]["children"][0]["parameters"]["customPath"], "..\\..\\y.cube");
  // An empty path and a number are not media references and must pass through unchanged instead of
  // being made relative or refused.
  EXPECT_EQ(m["items"][2]["parameters"]["videoPath"], "");
  EXPECT_EQ(m["items"][2]["parameters"]["customPath"], 3);
  EXPECT_EQ(m["media"]["primary"]["path"], root + "/Projects/media/a.mp4");  // primary untouched
}

// The reference type belongs to the input and not to the document, so one project can mix
// embedded, linked and live inputs. A live input passes std::nullopt, which leaves the path unset
// instead of empty.
qp::AudioMixerInput input(std::string id, std::string kind, qp::MediaReferenceType type,
                          std::optional<std::string> path) {
  qp::AudioMixerInput in;
  in.id = std::move(id);
  in.kind = std::move(kind);
  in.referenceType = type;
  in.path = std::move(path);
  return in;
}

// Audio entries are shared among audio inputs, as effect media are among effects, but the two
// kinds live under different prefixes. beat.wav is therefore stored twice, once for inputs "one"
// and "two" together and once for the effect.
TEST_F(SaveProject, AudioInputsFollowTheirOwnReferenceType) {
  const std::string wav = media("beat.wav");
  auto doc = video_project(qp::MediaReferenceType::embedded, media("a.mp4"));
  doc.audio = qp::AudioSettings{};
  doc.audio->inputs = {input("one", "file", qp::MediaReferenceType::embedded, wav),
                       input("two", "file", qp::MediaReferenceType::embedded, wav),
                       input("mic", "live", qp::MediaReferenceType::embedded, std::nullopt)};
  doc.items = {effect("v", {{"videoPath", wav}})};
  const fs::path target = dir / "audio.qvane";
  ASSERT_TRUE(save_project(f.states, target.string(), doc));
  const json::Value m = manifest_of(target);
  const std::string entry = m["audio"]["inputs"][0]["path"];
  EXPECT_TRUE(is_uuid_entry(entry, "media/audio/", "wav")) << entry;
  EXPECT_EQ(m["audio"]["inputs"][1]["path"], entry);
  // A live input has no file, so embedding skips it and its path member stays out of the manifest.
  EXPECT_FALSE(m["audio"]["inputs"][2].contains("path"));
  // The effect naming the same file gets an entry of its own under media/sources/.
  EXPECT_TRUE(is_uuid_entry(m["items"][0]["parameters"]["videoPath"].get<std::string>(),
                            "media/sources/", "wav"));
  EXPECT_EQ(zip_entries(target).size(), 4u);  // manifest, primary video, effect file, audio

  for (auto [type, text] :
       {std::pair{qp::MediaReferenceType::relative, "Cannot link audio input one: no source file"},
        std::pair{qp::MediaReferenceType::embedded,
                  "Cannot embed audio input one: no source file"}}) {
    // An empty path on a file input counts as no source. The save fails in both the linking and
    // the embedding mode, with an error that names the input by its id.
    doc.audio->inputs = {input("one", "file", type, "")};
    EXPECT_EQ(save_project(f.states, target.string(), doc).error(), text);
  }
}

TEST_F(SaveProject, AFailedSaveLeavesFileProjectAndFlagAsTheyWere) {
  auto doc = video_project(qp::MediaReferenceType::filepath, media("a.mp4"));
  const fs::path target = dir / "show.qvane";
  ASSERT_TRUE(save_project(f.states, target.string(), doc));
  // The archive of the good save is kept as bytes, so even a rewrite with an equivalent manifest
  // would be noticed after a failure.
  const std::string before = read_file(target);
  // A successful save cleared the flag. It is set again so that a failed save which clears it too
  // early is caught.
  ASSERT_TRUE(state::set_project_dirty_flag(f.projects));

  struct Case {
    const char* what;
    std::vector<renderer::StackItem> items;
    std::string text;
  };
  // Each case breaks one condition of a save. An empty text means that the message is not
  // compared, since the unreadable file's error is not spelled out by this test.
  const Case cases[] = {
      {"missing asset",
       {effect("i", {{"assetId", "asset-missing"}})},
       "Cannot save project: required asset asset-missing is unavailable"},
      {"generated video without a file",
       {effect("gen", {{"generatedVideoEmbedded", true}, {"videoId", "v1"}, {"videoPath", ""}})},
       "Cannot save project: embedded video for layer gen has no source file"},
      {"generated video without an id",
       {effect("gen", {{"generatedVideoEmbedded", true}, {"videoPath", media("g.mp4")}})},
       "Cannot save project: embedded video for layer gen has no identity"},
      {"one id, two files",
       {effect(
            "g1",
            {{"generatedVideoEmbedded", true}, {"videoId", "v1"}, {"videoPath", media("g1.mp4")}}),
        effect(
            "g2",
            {{"generatedVideoEmbedded", true}, {"videoId", "v1"}, {"videoPath", media("g2.mp4")}})},
       "Cannot save project: generated video v1 names two different files"},
      {"unreadable media file", {effect("v", {{"videoPath", (dir / "absent.mp4").string()}})}, ""},
  };
  for (const auto& c : cases) {
    auto changed = doc;
    // The new name would show up in the current project if a failing save stored its document
    // before it had finished.
    changed.name = "changed";
    changed.items = c.items;
    if (std::string(c.what) == "unreadable media file") {
      // Embedding makes the save open absent.mp4. The primary a.mp4 does exist, so the failure has
      // to come from the effect's file.
      changed.media.primary.referenceType = qp::MediaReferenceType::embedded;
    }
    auto saved = save_project(f.states, target.string(), changed);
    ASSERT_FALSE(saved) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(saved.error(), c.text) << c.what;
    }
    EXPECT_EQ(read_file(target), before) << c.what;
    EXPECT_EQ(state::current_project(f.projects).value()->name, "show") << c.what;
    EXPECT_TRUE(state::project_dirty_flag(f.projects).value()) << c.what;
  }
  // An archive half written under a temporary name must be removed on failure too. The saves of
  // this test go to the top of the folder, so a listing without subfolders is enough.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

// A generated video goes into the archive even when other media are linked. Its entry is named
// after the id and the file's extension, so vid-7 and gen.mp4 give media/generated/vid-7.mp4,
// while the manifest keeps the disk path.
TEST_F(SaveProject, FilepathModeEmbedsGeneratedVideos) {
  const std::string gen = media("gen.mp4", "generated");
  auto doc = video_project(qp::MediaReferenceType::filepath, media("a.mp4"));
  doc.items = {
      effect("g", {{"generatedVideoEmbedded", true}, {"videoId", "vid-7"}, {"videoPath", gen}})};
  const fs::path target = dir / "gen.qvane";
  ASSERT_TRUE(save_project(f.states, target.string(), doc));
  EXPECT_EQ(zip_entries(target).at("media/generated/vid-7.mp4"), "generated");
  EXPECT_EQ(manifest_of(target)["items"][0]["parameters"]["videoPath"], gen);
}

// A later load deletes the extracted copies, so a project that linked to one would lose its media.
// The refusal therefore covers linked references in the primary, the effects and the audio inputs,
// but not references whose bytes go into the archive.
TEST_F(SaveProject, LinkedSavesRefuseTheTemporaryCopiesOfEmbeddedMedia) {
  const fs::path embedded = dir / "embedded.qvane";
  ASSERT_TRUE(
      save_project(f.states, embedded.string(),
                   video_project(qp::MediaReferenceType::embedded, media("a.mp4", "video bytes"))));
  ASSERT_TRUE(load_project(f.states, embedded.string()));
  // The load replaced the entry name with the path of its extracted copy. The check on the next
  // line makes sure the cases really use such a copy.
  const std::string copy = *state::current_project(f.projects).value()->media.primary.path;
  ASSERT_TRUE(qp::is_extracted_file(copy));
  const fs::path target = dir / "linked.qvane";
  const std::string refusal = "Cannot link " + copy +
                              ": it is a temporary copy of media embedded in the project archive "
                              "it came from. Save with Embedded media storage.";
  const std::string own = media("own.mp4");

  struct Case {
    const char* what;
    qp::MediaReferenceType mode;
    std::string primary;
    std::vector<renderer::StackItem> items;
    std::optional<std::string> audio;  // a file input linked in the save's mode
    bool refused;
  };
  // The relative case passes the copy's path in its relative form, yet the expected refusal names
  // the absolute path. The save must resolve a relative primary against the target's folder before
  // testing it.
  const Case cases[] = {
      {"primary by path", qp::MediaReferenceType::filepath, copy, {}, {}, true},
      {"primary relative to the project",
       qp::MediaReferenceType::relative,
       qp::build_media_path_reference(copy, target.string(), true).value().path,
       {},
       {},
       true},
      {"an effect's clip",
       qp::MediaReferenceType::relative,
       own,
       {effect("v", {{"videoPath", copy}})},
       {},
       true},
      {"an audio input", qp::MediaReferenceType::filepath, own, {}, copy, true},
      {"a generated video travels in the archive",
       qp::MediaReferenceType::filepath,
       own,
       {effect("g", {{"generatedVideoEmbedded", true}, {"videoId", "v1"}, {"videoPath", copy}})},
       {},
       false},
      {"embedded",
       qp::MediaReferenceType::embedded,
       copy,
       {effect("v", {{"videoPath", copy}})},
       {},
       false},
  };
  for (const auto& c : cases) {
    // The file of an earlier case is removed, so the later check on its existence speaks for this
    // case alone.
    fs::remove(target);
    auto doc = video_project(c.mode, c.primary);
    doc.items = c.items;
    if (c.audio) {
      doc.audio = qp::AudioSettings{};
      doc.audio->inputs = {input("in", "file", c.mode, c.audio)};
    }
    auto saved = save_project(f.states, target.string(), doc);
    if (c.refused) {
      ASSERT_FALSE(saved) << c.what;
      EXPECT_EQ(saved.error(), refusal) << c.what;
      EXPECT_FALSE(fs::exists(target)) << c.what;
    } else {
      EXPECT_TRUE(saved) << c.what << ": " << saved.error();
    }
  }
}

// Unlike a failure while the archive is being built, a failure to update the state comes after the
// file is in place. A caller that gets this error cannot conclude that nothing was written.
TEST_F(SaveProject, PoisonedProjectLockFailsAfterTheFileIsWritten) {
  auto doc = video_project(qp::MediaReferenceType::filepath, media("a.mp4"));
  poison([&] { return f.projects.lock_path(); });
  const fs::path target = dir / "p.qvane";
  EXPECT_EQ(save_project(f.states, target.string(), doc).error(),
            std::string("Failed to lock project path: ") + kPoisoned);
  EXPECT_TRUE(fs::exists(target));
}

// The file is written while the user opens, creates or closes another project: the late end
// of the save leaves that project current (with its path and flag), while two saves of one
// document end with the one that finished last (a change marked after the later one began
// keeping the flag set).
TEST_F(SaveProject, AProjectOpenedWhileTheFileIsWrittenStaysCurrent) {
  // This project is saved to a file of its own up front, so that the first case has something to
  // open while show.qvane is being written.
  const fs::path other_file = dir / "other.qvane";
  auto other = video_project(qp::MediaReferenceType::filepath, media("b.mp4"));
  other.name = "other";
  ASSERT_TRUE(save_project(f.states, other_file.string(), other));
  const fs::path target = dir / "show.qvane";
  const fs::path again = dir / "again.qvane";
  // Holds the command to run during the write and the project expected afterwards. No name means
  // that no project is open, and no path means that the open project has not been saved.
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    std::optional<std::string> name;  // of the current project afterwards
    std::optional<std::string> path;
  };
  // The ASSERT macros need a function returning void, as these lambdas do. A failed one leaves
  // just the lambda, and the outer test goes on.
  const std::vector<Case> cases = {
      {"another project opened", [&] { ASSERT_TRUE(load_project(f.states, other_file.string())); },
       "other", other_file.string()},
      {"a new project created", [&] { ASSERT_TRUE(create_new_project(f.states, "new")); }, "new",
       std::nullopt},
      {"the project closed", [&] { ASSERT_TRUE(close_current_project(f.states, std::nullopt)); },
       std::nullopt, std::nullopt},
      {"the same project saved again",
       [&] {
         auto doc = video_project(qp::MediaReferenceType::filepath, media("a.mp4"));
         ASSERT_TRUE(save_project(f.states, again.string(), doc));
       },
       "show", target.string()},
  };
  for (const Case& c : cases) {
    // Each case starts with "other" as the current project and without a path. Opening other.qvane
    // is thus still visible through the path, although the name does not change.
    ASSERT_TRUE(state::set_current_project(f.projects, other, std::nullopt));
    set_save_writing_hook_for_tests([&] {
      // Disarming comes before the nested command, because the case that saves again would
      // otherwise reach the hook itself and start over without end.
      set_save_writing_hook_for_tests({});
      c.meanwhile();
      // The flag is set after the nested command, since creating, opening, closing or saving a
      // project clears it and would wipe an earlier mark.
      ASSERT_TRUE(state::set_project_dirty_flag(f.projects));
    });
    auto doc = video_project(qp::MediaReferenceType::filepath, media("a.mp4"));
    auto saved = save_project(f.states, target.string(), doc);
    // Disarmed once more for a save that failed before its writing step. The hook refers to locals
    // of this loop and must not outlive them.
    set_save_writing_hook_for_tests({});
    ASSERT_TRUE(saved) << c.what << ": " << saved.error();
    EXPECT_TRUE(fs::exists(target)) << c.what;
    const auto current = state::current_project(f.projects).value();
    // When the project was closed meanwhile, finishing the save must not open it again, so both
    // sides are std::nullopt.
    EXPECT_EQ(current ? std::optional(current->name) : std::nullopt, c.name) << c.what;
    EXPECT_EQ(state::current_project_path(f.projects).value(), c.path) << c.what;
    // The flag is the open project's, and the change marked meanwhile is in no file: it stays.
    EXPECT_TRUE(state::project_dirty_flag(f.projects).value()) << c.what;
  }
}

// Two saves of one file at once, the later one written first (a save's media references take a
// while): the earlier one, reaching its write after, leaves the later document in the file and
// as the current project.
TEST_F(SaveProject, AnEarlierSaveOfTheSameFileWrittenLastLeavesTheLaterOne) {
  const fs::path target = dir / "show.qvane";
  // The mark precedes both saves, so the later save contains the change and may clear the flag.
  // The earlier one must not set it again when it gives up.
  ASSERT_TRUE(state::set_project_dirty_flag(f.projects));
  auto later = video_project(qp::MediaReferenceType::filepath, media("b.mp4"));
  later.name = "later";
  // The nested save begins after the outer one but writes first. Which document wins is thus
  // decided by the order in which the saves began, not by the order in which they reach the file.
  set_save_writing_hook_for_tests([&] {
    set_save_writing_hook_for_tests({});
    ASSERT_TRUE(save_project(f.states, target.string(), later));
  });
  auto earlier = video_project(qp::MediaReferenceType::filepath, media("a.mp4"));
  earlier.name = "earlier";
  auto saved = save_project(f.states, target.string(), earlier);
  set_save_writing_hook_for_tests({});
  // The overtaken save answers an error instead of claiming success, because its document is in no
  // file.
  EXPECT_FALSE(saved);
  EXPECT_EQ(manifest_of(target)["name"], "later");
  EXPECT_EQ(state::current_project(f.projects).value()->name, "later");
  EXPECT_EQ(state::current_project_path(f.projects).value(), target.string());
  EXPECT_FALSE(state::project_dirty_flag(f.projects).value());
  // The next save of the file writes again.
  ASSERT_TRUE(save_project(f.states, target.string(), earlier));
  // Being overtaken does not block the path: a save that begins now is the latest one and may
  // replace the file, even with the document that lost before.
  EXPECT_EQ(manifest_of(target)["name"], "earlier");
}

// The document handed to the save is the one written; a change marked while the file is written
// (a large embedded video takes a while) is not in it, so the saved project stays changed, while
// the changes made before the save began are in the file and the flag is cleared.
TEST_F(SaveProject, AChangeMarkedWhileTheFileIsWrittenKeepsTheFlag) {
  const fs::path target = dir / "show.qvane";
  // The round without a mark proves that a save does clear the flag. Without it, the other round
  // would also pass if the flag were never cleared at all.
  for (const bool marked_meanwhile : {false, true}) {
    ASSERT_TRUE(state::set_project_dirty_flag(f.projects));
    if (marked_meanwhile) {
      set_save_writing_hook_for_tests([&] {
        set_save_writing_hook_for_tests({});
        // At this point the document has already been handed over, so the mark stands for an edit
        // that the file cannot contain.
        ASSERT_TRUE(state::set_project_dirty_flag(f.projects));
      });
    }
    auto doc = video_project(qp::MediaReferenceType::embedded, media("a.mp4", "video bytes"));
    auto saved = save_project(f.states, target.string(), doc);
    set_save_writing_hook_for_tests({});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(state::current_project(f.projects).value()->name, "show");
    EXPECT_EQ(state::current_project_path(f.projects).value(), target.string());
    EXPECT_EQ(state::project_dirty_flag(f.projects).value(), marked_meanwhile) << marked_meanwhile;
  }
}

// The project came from an archive, so its media are the load's extracted copies; while the
// save copies them into the new archive another project is opened, which makes them unneeded.
// The save still gets every file, and the copies are deleted once it is done with them.
TEST_F(SaveProject, MediaOfTheLoadedArchiveOutliveAnOpenWhileTheyAreCopied) {
  // The four media have different contents and cover the primary, a layer's video, a LUT and an
  // audio input, so a file lost from any of these places can be told from the result.
  auto doc = video_project(qp::MediaReferenceType::embedded, media("a.mp4", "primary bytes"));
  doc.items = {effect("v", {{"videoPath", media("b.mp4", "layer bytes").string()}}),
               effect("l", {{"customPath", media("c.cube", "lut bytes").string()}})};
  qp::AudioSettings audio;
  audio.inputs = std::vector<qp::AudioMixerInput>(1);
  audio.inputs->front().id = "a1";
  audio.inputs->front().kind = "file";
  audio.inputs->front().referenceType = qp::MediaReferenceType::embedded;
  audio.inputs->front().path = media("d.wav", "audio bytes").string();
  doc.audio = audio;
  const fs::path first = dir / "first.qvane";
  ASSERT_TRUE(save_project(f.states, first.string(), doc));
  const fs::path other = dir / "other.qvane";
  ASSERT_TRUE(save_project(f.states, other.string(),
                           video_project(qp::MediaReferenceType::embedded, media("e.mp4"))));

  auto loaded = load_project(f.states, first.string());
  ASSERT_TRUE(loaded) << loaded.error();
  // The answer is parsed to get the document as the page would hold it, with paths to the
  // extracted copies, and that document is saved again below.
  auto copy = qp::parse_project_document(*loaded).value();
  std::vector<std::string> copies = {*copy.media.primary.path, *copy.audio->inputs->front().path};
  (void)visit_effect_media_paths(copy.items,
                                 [&](std::string& v) -> std::expected<void, std::string> {
                                   copies.push_back(v);
                                   return {};
                                 });
  ASSERT_EQ(copies.size(), 4u);
  // Needed for the final deletion check to mean anything: a path to one of the test's own media
  // files would stay on disk whatever the load did.
  for (const auto& c : copies) ASSERT_TRUE(qp::is_extracted_file(c)) << c;

  set_save_writing_hook_for_tests([&] {
    set_save_writing_hook_for_tests({});
    // Opening another project makes the copies of the first unneeded while the outer save still
    // has to read them. Deleting them here at once would make that save fail or lose media.
    ASSERT_TRUE(load_project(f.states, other.string()));
  });
  const fs::path again = dir / "again.qvane";
  auto saved = save_project(f.states, again.string(), copy);
  set_save_writing_hook_for_tests({});
  ASSERT_TRUE(saved) << saved.error();
  // Entry names are random, so the contents are compared instead. A multiset also notices a file
  // stored twice, which a plain set would hide.
  std::multiset<std::string> media_bytes;
  for (const auto& [name, bytes] : zip_entries(again)) {
    if (name != "manifest.json") media_bytes.insert(bytes);
  }
  EXPECT_EQ(media_bytes, (std::multiset<std::string>{"primary bytes", "layer bytes", "lut bytes",
                                                     "audio bytes"}));
  // The deletion was put off and not dropped: once the save has returned, none of the four copies
  // may remain.
  for (const auto& c : copies) EXPECT_FALSE(fs::exists(c)) << c;
}

// Reuses the states, folder and media helper of the save tests, since most of these tests make
// their archive by saving one.
class LoadProject : public SaveProject {};

TEST_F(LoadProject, SwitchesTheEditorOverToTheArchive) {
  auto doc = video_project(qp::MediaReferenceType::embedded, media("a.mp4", "video bytes"));
  const std::string id = f.add_png_asset();
  doc.items = {effect("i", {{"assetId", id}})};
  const fs::path target = dir / "show.qvane";
  ASSERT_TRUE(save_project(f.states, target.string(), doc));

  // A second set of states stands for another editor. It has never seen the document, so the
  // project, asset and video found in it afterwards must come from the archive.
  ProjectFixture other;
  other.add_asset("asset-held-before");
  // The stale asset, the stale video source and the dirty flag are leftovers of earlier work that
  // the load must clear away. The asset count of one shows that the store is replaced and not
  // added to.
  other.videos.insert("video-1", {30.0, 10});
  ASSERT_TRUE(state::set_project_dirty_flag(other.projects));
  auto answer = load_project(other.states, target.string());
  ASSERT_TRUE(answer) << answer.error();
  // The answer is the text of the project as stored after the load, with its paths already
  // changed, and not the manifest from the archive.
  EXPECT_EQ(*answer, project_answer_text(*state::current_project(other.projects).value()).value());
  EXPECT_EQ(other.asset_count(), 1u);
  EXPECT_TRUE(quorvane::assets::asset_store_peek(other.states.assets, id));
  EXPECT_EQ(other.videos.size(), 0u);
  EXPECT_FALSE(state::project_dirty_flag(other.projects).value());
  EXPECT_EQ(state::current_project_path(other.projects).value(), target.string());
  EXPECT_EQ(*other.sessions_ended, 1);
  // The primary video now comes from its extracted copy.
  const std::string extracted = *state::current_project(other.projects).value()->media.primary.path;
  EXPECT_EQ(read_file(extracted), "video bytes");

  // A later load deletes what the earlier one extracted.
  ASSERT_TRUE(load_project(other.states, target.string()));
  // The second load extracts to a new path, so the older copy can go even though both loads read
  // the same archive.
  EXPECT_FALSE(fs::exists(extracted));
  const std::string second = *state::current_project(other.projects).value()->media.primary.path;
  EXPECT_EQ(read_file(second), "video bytes");
}

// Two loads at once: B runs whole while A has switched over but not yet deleted the files of
// earlier loads. B is the last to switch over, so the editor keeps B's document, assets and
// extracted media; A deletes only its own, and B's project can be saved with its media.
TEST_F(LoadProject, OfTwoLoadsAtOnceTheLastToSwitchOverKeepsItsMedia) {
  struct Archive {
    fs::path file;
    std::string asset;
  };
  // Builds one archive with a pixel and a clip of its own. Different bytes give the two archives
  // different asset ids and media, so a mix of both projects would be visible.
  auto archive = [&](const std::string& name, uint8_t red) {
    auto png = assets::encode_rgba_png(std::vector<uint8_t>{red, 20, 30, 255}, 1, 1).value();
    const std::string id = quorvane::assets::asset_id_for_digest(png);
    f.add_asset(id, std::move(png));
    auto doc = video_project(qp::MediaReferenceType::embedded, media(name + ".mp4", name));
    doc.items = {effect("i", {{"assetId", id}})};
    const fs::path target = dir / (name + ".qvane");
    // ASSERT cannot be used in a lambda that returns a value, so this check records a failure and
    // goes on.
    EXPECT_TRUE(save_project(f.states, target.string(), doc));
    return Archive{target, id};
  };
  const Archive a = archive("a", 10);
  const Archive b = archive("b", 200);

  ProjectFixture other;
  // Starts as an error so that a hook which is never called fails the check on B's answer instead
  // of passing unnoticed.
  std::expected<std::string, std::string> b_answer = std::unexpected("not run");
  set_load_switched_hook_for_tests([&, nested = false]() mutable {
    // B's own load runs through the same hook. The flag is set on the first entry, so the nested
    // call returns at once and B can finish.
    if (std::exchange(nested, true)) return;
    b_answer = load_project(other.states, b.file.string());
  });
  auto a_answer = load_project(other.states, a.file.string());
  set_load_switched_hook_for_tests({});
  ASSERT_TRUE(a_answer) << a_answer.error();
  ASSERT_TRUE(b_answer) << b_answer.error();

  const auto current = state::current_project(other.projects).value();
  ASSERT_TRUE(current);
  EXPECT_EQ(state::current_project_path(other.projects).value(), b.file.string());
  EXPECT_EQ(read_file(*current->media.primary.path), "b");
  // One asset means that A, resuming after B, neither put its own asset back nor emptied the store
  // B had filled.
  EXPECT_EQ(other.asset_count(), 1u);
  EXPECT_TRUE(quorvane::assets::asset_store_peek(other.states.assets, b.asset));
  // The state now describes B, so A's extracted path can be learned only from the answer A
  // returned. Its copy belongs to no open project and must be gone.
  const std::string a_media = *qp::parse_project_document(*a_answer).value().media.primary.path;
  EXPECT_FALSE(fs::exists(a_media));

  // Saving with embedded media has to read B's extracted copy, which proves that A's late clean-up
  // left it in place.
  const fs::path again = dir / "again.qvane";
  auto saved = save_project(other.states, again.string(), *current);
  ASSERT_TRUE(saved) << saved.error();
  const auto entries = zip_entries(again);
  const auto video = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
    return e.first.starts_with("media/sources/");
  });
  ASSERT_NE(video, entries.end());
  EXPECT_EQ(video->second, "b");
}

TEST_F(LoadProject, RepairsDimensionsResolvesRelativePathsAndWarnsOfMissingMedia) {
  auto log = quorvane::assets::testing::LogCapture::install();
  fs::create_directories(dir / "Projects/show");
  const std::string root = dir.path().string();
  qp::QuorvaneProject doc = new_project_document("big", std::chrono::system_clock::now());
  doc.media.primary.referenceType = qp::MediaReferenceType::relative;
  // The path makes this image primary an ordinary picture and not a blank canvas, so the save asks
  // for no working colour space. The file does not exist, which the load must report without
  // failing.
  doc.media.primary.path = root + "/Projects/media/gone.png";
  // Each side is limited by itself: 20000 x 10000 becomes 8192 x 8192, so the proportions are not
  // kept.
  doc.media.primary.dimensions = {20000, 10000};
  doc.items = {effect("v", {{"videoPath", root + "/Projects/media/a.mp4"}})};
  doc.audio = qp::AudioSettings{};
  doc.audio->inputs = {
      input("rel", "file", qp::MediaReferenceType::relative, root + "/Projects/a.wav"),
      input("abs", "file", qp::MediaReferenceType::filepath, "b.wav")};
  const fs::path target = dir / "Projects/show/show.qvane";
  ASSERT_TRUE(save_project(f.states, target.string(), doc));
  // The input's file lies one folder above Projects/show, hence ..\a.wav in the manifest. The load
  // has to turn the backslash and the step up into a usable path again.
  EXPECT_EQ(manifest_of(target)["audio"]["inputs"][0]["path"], "..\\a.wav");

  auto answer = load_project(f.states, target.string());
  ASSERT_TRUE(answer) << answer.error();
  auto loaded = state::current_project(f.projects).value();
  EXPECT_EQ(loaded->media.primary.dimensions, (qp::Dimensions{8192, 8192}));
  EXPECT_EQ(loaded->media.primary.path, root + "/Projects/media/gone.png");  // never rewritten
  const std::string video =
      std::get<renderer::EffectDescriptor>(loaded->items[0].value).parameters["videoPath"];
  // The paths are compared in normal form because the resolved text may still contain the step up
  // through "..".
  EXPECT_EQ(fs::path(video).lexically_normal(), fs::path(root + "/Projects/media/a.mp4"));
  EXPECT_EQ(fs::path(*loaded->audio->inputs->at(0).path).lexically_normal(),
            fs::path(root + "/Projects/a.wav"));
  // The reference type decides and not the look of the path: "b.wav" is relative in form, but a
  // filepath input is left as written.
  EXPECT_EQ(loaded->audio->inputs->at(1).path, "b.wav");
  EXPECT_EQ(log->events("load_project: clamped oversized media dimensions").size(), 1u);
  auto missing = log->events("load_project: media file(s) missing; loading project anyway");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_NE(missing[0].fields.find("gone.png"), std::string::npos) << missing[0].fields;
}

// Reading comes before the switch-over, so an absent file, a folder, an oversized file or one that
// is no zip leaves the open project, its assets and its session alone.
TEST_F(LoadProject, RefusesWhatItCannotReadAndChangesNothing) {
  f.add_asset("asset-kept");
  ASSERT_TRUE(create_new_project(f.states, "open"));
  write_file(dir / "not-a-zip.qvane", "plain text");
  fs::create_directories(dir / "folder.qvane");
  // Larger than the limit, without taking the disk space.
  const fs::path huge = dir / "huge.qvane";
  write_file(huge, "");
  fs::resize_file(huge, 1140850689);
  const struct {
    fs::path path;
    std::string prefix;
  } cases[] = {
      {dir / "absent.qvane", "Failed to read project file: "},
      {dir / "folder.qvane", "Failed to read project file: "},
      {huge, "Failed to read project file: "},
      {dir / "not-a-zip.qvane", "Not a valid quorvane project (zip): "},
  };
  // The prefix is compared and not the rest of the message, which may differ with the system or
  // the zip library.
  for (const auto& c : cases) {
    auto loaded = load_project(f.states, c.path.string());
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_TRUE(loaded.error().starts_with(c.prefix)) << loaded.error();
  }
  EXPECT_EQ(*f.sessions_ended, 1);  // only the create
  EXPECT_EQ(state::current_project(f.projects).value()->name, "open");
  EXPECT_EQ(f.asset_count(), 1u);
}

TEST_F(LoadProject, AFailureAfterTheReadDeletesWhatItExtracted) {
  // A document the archive reader accepts but the project reader refuses, with an embedded
  // media entry that the read extracts first.
  auto doc = video_project(qp::MediaReferenceType::embedded, media("a.mp4", "bytes"));
  const fs::path target = dir / "bad.qvane";
  ASSERT_TRUE(save_project(f.states, target.string(), doc));
  auto entries = zip_entries(target);
  std::string manifest = entries.at("manifest.json");
  const std::string from = "\"referenceType\": \"embedded\"";
  // This relies on the manifest being written with one space after the colon. If the text were not
  // found, replace would throw at npos instead of leaving the manifest intact. No item or audio
  // input carries a reference type here, so the primary's is the one changed.
  manifest.replace(manifest.find(from), from.size(), "\"referenceType\": \"bogus\"");
  int error = 0;
  zip_t* za = zip_open(target.c_str(), 0, &error);
  ASSERT_NE(za, nullptr);
  // libzip does not copy this buffer and reads it when zip_close writes the archive, so the string
  // must stay alive and unchanged until then.
  zip_source_t* src = zip_source_buffer(za, manifest.data(), manifest.size(), 0);
  ASSERT_GE(zip_file_add(za, "manifest.json", src, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(za), 0);

  auto root = qp::extraction_temp_root().value();
  auto temp_files = [&] {
    std::set<fs::path> found;
    for (const auto& e : fs::directory_iterator(root)) {
      if (e.path().filename().string().starts_with("quorvane-temp-")) found.insert(e.path());
    }
    return found;
  };
  // The temporary root can hold files that are not from this load, so the set is compared before
  // and after instead of being expected empty.
  const auto before = temp_files();
  auto loaded = load_project(f.states, target.string());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Failed to parse project manifest: ")) << loaded.error();
  EXPECT_EQ(temp_files(), before);
}

// A stored manifest may hold numbers past the 32-bit float range in members of 32-bit floats
// (1e300, -1e300). The loaded project holds the largest float of each sign there, so the page
// can hand the answer back to save_project, and saving and reopening keeps every value, an
// optional opacity included (an infinity would be written as null and read back as none).
TEST_F(LoadProject, NumbersPastTheFloatRangeLoadAsTheLargestFloatsAndSaveAgain) {
  // The fraction .5625 is 9/16, which a float holds exactly, so the manifest shows the text in
  // full and it can be searched for.
  constexpr float kTag = 1234.5625f;  // written 1234.5625, a text nothing else here holds
  renderer::EffectDescriptor inner;
  inner.id = "inner";
  inner.type = "blur";
  inner.channelOpacity = pixel::ChannelOpacity{1, -kTag, 1, 1};
  renderer::EffectDescriptor fx;
  fx.id = "fx";
  fx.type = "blur";
  fx.opacity = kTag;
  fx.channelOpacity = pixel::ChannelOpacity{kTag, 1, 1, 1};
  fx.mask = renderer::MaskGroup{.id = "m", .children = {{inner}}};
  renderer::Scene3DDescriptor scene;
  scene.id = "scene";
  scene.opacity = kTag;
  scene.channelOpacity = pixel::ChannelOpacity{1, 1, kTag, 1};
  scene.render.exposure = kTag;
  auto& env = scene.environment;
  // The sign alternates over the seven members, so four become the positive and three the negative
  // extreme.
  float sign = 1;
  for (float* v :
       {&env.gradientAngle, &env.gradientOffset, &env.ambientIntensity, &env.environmentIntensity,
        &env.environmentRotation, &env.groundHeight, &env.groundShadowOpacity}) {
    *v = sign * kTag;
    sign = -sign;
  }
  renderer::PortalDescriptor portal;
  portal.id = "portal";
  portal.opacity = -kTag;
  renderer::StackItem outer = group("g", {{fx}, {scene}});
  auto& g = std::get<renderer::GroupDescriptor>(outer.value);
  g.opacity = -kTag;
  g.channelOpacity = pixel::ChannelOpacity{1, 1, 1, -kTag};
  auto doc = video_project(qp::MediaReferenceType::filepath, media("a.mp4"));
  doc.createdAt = doc.updatedAt = "2026-01-01T00:00:00Z";
  doc.items = {outer, {portal}};
  renderer::BeatSettings beat;
  beat.bpm = kTag;
  beat.phaseSecs = -kTag;
  beat.holdSecs = kTag;
  beat.changeConfirmSecs = -kTag;
  doc.audio = qp::AudioSettings{.beatSettings = beat, .source = "none"};
  const fs::path target = dir / "huge.qvane";
  ASSERT_TRUE(save_project(f.states, target.string(), doc));
  std::string manifest = zip_entries(target).at("manifest.json");
  size_t tags = 0;
  const std::string tag = "1234.5625";
  // Only the digits are replaced, so a minus sign in front stays and -1234.5625 becomes -1e300.
  // The search resumes at the replacement, which does not contain the tag, so the loop ends.
  for (size_t at = manifest.find(tag); at != std::string::npos; at = manifest.find(tag, at)) {
    manifest.replace(at, tag.size(), "1e300");
    ++tags;
  }
  // One from the inner effect, two from fx, three from the scene, seven from its environment, one
  // from the portal, two from the group and four from the beat settings make 20. A member that is
  // not written would show up here.
  ASSERT_EQ(tags, 20u);  // every 32-bit member above
  int error = 0;
  zip_t* za = zip_open(target.c_str(), 0, &error);
  ASSERT_NE(za, nullptr);
  zip_source_t* src = zip_source_buffer(za, manifest.data(), manifest.size(), 0);
  ASSERT_GE(zip_file_add(za, "manifest.json", src, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(za), 0);

  auto loaded = load_project(f.states, target.string());
  ASSERT_TRUE(loaded) << loaded.error();
  const auto current = *state::current_project(f.projects).value();
  // Checks the whole document, including the members inside masks and groups that are not compared
  // one by one below.
  EXPECT_FALSE(qp::holds_non_finite_number(current));
  constexpr float kMax = std::numeric_limits<float>::max();
  EXPECT_EQ(current.audio->beatSettings->bpm, kMax);
  EXPECT_EQ(current.audio->beatSettings->phaseSecs, -kMax);
  EXPECT_EQ(std::get<renderer::GroupDescriptor>(current.items[0].value).opacity, -kMax);
  EXPECT_EQ(std::get<renderer::PortalDescriptor>(current.items[1].value).opacity, -kMax);

  // What the page holds is the answer; save_project reads it back as its argument.
  auto page = qp::parse_project_document(json::Value::parse(*loaded));
  ASSERT_TRUE(page) << page.error();
  // The text of the answer must give back exactly the stored project. A float written with too few
  // digits would already differ here, before anything is saved.
  EXPECT_EQ(*page, current);
  const fs::path again = dir / "again.qvane";
  auto saved = save_project(f.states, again.string(), *page);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(load_project(f.states, again.string()));
  // Closes the circle: the values limited by the first load come through a save and a second load
  // unchanged.
  EXPECT_EQ(*state::current_project(f.projects).value(), current);
}

// The manifest is judged as the archive stores it: a member given twice is refused as the
// project reader refuses it (also when both values are equal), and every error names the line
// of the stored manifest where it stands.
TEST_F(LoadProject, ReadsTheManifestAsStored) {
  auto doc = video_project(qp::MediaReferenceType::filepath, media("a.mp4"));
  doc.items = {effect("e", {{"size", 33}})};
  const fs::path saved = dir / "saved.qvane";
  // This one save supplies the manifest for all cases and sets the current path that the last
  // check expects to find untouched.
  ASSERT_TRUE(save_project(f.states, saved.string(), doc));
  const std::string manifest = zip_entries(saved).at("manifest.json");
  const struct {
    std::string from, to;  // the first `from` of the manifest becomes `to`
    std::string error;     // the reader's words before " at line L column C"
    std::string stop;      // reading stops on the line of the first `stop` after `to`
  } cases[] = {
      // A stack item is held aside whole and read at its end.
      {"\"order\": 0", "\"order\": 0,\n\"order\": 0", "duplicate field `order`", "\n    }"},
      {"\"name\": \"show\"", "\"name\": \"show\",\n\"name\": \"other\"", "duplicate field `name`",
       "\n"},
      {"\"mimeType\": \"video/mp4\"", "\"mimeType\": 4",
       "invalid type: integer `4`, expected a string", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string edited = manifest;
    const size_t at = edited.find(c.from);
    ASSERT_NE(at, std::string::npos);
    edited.replace(at, c.from.size(), c.to);
    const fs::path target = dir / "edited.qvane";
    // Each case starts from a fresh copy of the good archive, so the edits do not add up.
    fs::copy_file(saved, target, fs::copy_options::overwrite_existing);
    int error = 0;
    zip_t* za = zip_open(target.c_str(), 0, &error);
    ASSERT_NE(za, nullptr);
    zip_source_t* src = zip_source_buffer(za, edited.data(), edited.size(), 0);
    ASSERT_GE(zip_file_add(za, "manifest.json", src, ZIP_FL_OVERWRITE), 0);
    ASSERT_EQ(zip_close(za), 0);
    // The search starts behind the inserted text, so the newline inside a replacement such as the
    // doubled name is not taken for the place where reading stops.
    const size_t stop = edited.find(c.stop, at + c.to.size());
    ASSERT_NE(stop, std::string::npos);
    // Newlines are counted up to the last character of the stop text. A stop of "\n" is itself
    // left out, which gives the line it ends. For "\n    }" the newline is counted and the result
    // is the line of the brace, where the item held aside ends.
    const size_t line =
        1 + std::count(edited.begin(), edited.begin() + stop + c.stop.size() - 1, '\n');
    auto loaded = load_project(f.states, target.string());
    ASSERT_FALSE(loaded) << "loaded " << loaded->substr(0, 200);
    // The line number is part of the expected text, but the column is left open.
    const std::string want = "Failed to parse project manifest: " + c.error + " at line " +
                             std::to_string(line) + " column ";
    EXPECT_TRUE(loaded.error().starts_with(want)) << loaded.error() << "\n  expected: " << want;
  }
  // None of the refused archives became the current project, so the path is still the one from the
  // save at the start.
  EXPECT_EQ(state::current_project_path(f.projects).value(), saved.string());
}

}  // namespace
}  // namespace quorvane::commands::project
