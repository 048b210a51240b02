/*
 * Checks how a project stores the path of a media file and finds the file again, together with the
 * helpers that look for missing media, clamp dimensions and collect asset ids and generated
 * videos. Paths are mostly handled as text, so Windows and Linux forms are both tested on one
 * system; the search for missing media uses real files in a temporary folder. Building and
 * resolving are tested apart and then as a round trip. Tests that expect warnings install a
 * capturing log sink before the call under test and read its lines afterwards.
 */
#include "project/media_reference.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "logging/log.h"
#include "support/temp_dir.h"

namespace {

using namespace quorvane::project;
namespace logging = quorvane::logging;

// Warning events of the project target, as "message|field=value ...".
class Warnings : public logging::Sink {
public:
  // Makes a pipeline whose only sink is the new one and installs it. The caller shares ownership
  // of the sink and can read the lines later, but events logged before this call are not captured.
  static std::shared_ptr<Warnings> install() {
    auto sink = std::make_shared<Warnings>();
    auto pipeline = std::make_shared<logging::Pipeline>();
    // The filter is wider than needed; write() narrows the events to warnings of one target.
    pipeline->sinks.push_back({*logging::Filter::parse("quorvane=debug"), sink});
    logging::install_pipeline(pipeline);
    return sink;
  }
  // The line is built before the lock is taken, so the mutex is held just for the append. Each
  // field is followed by a space, which leaves a trailing space in the line, and an event without
  // fields ends in "|". Expected texts have to match this exactly.
  void write(const logging::Event& e) override {
    if (e.level != logging::Level::warn || e.target != "quorvane::commands::project") return;
    std::string line(e.message);
    line += "|";
    for (const auto& f : e.fields) line += std::string(f.name) + "=" + f.rendered() + " ";
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  // Returns a copy made under the lock, so the caller can inspect it while further events arrive.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  // Guards lines_, for writing as well as for copying.
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct RefCase {
  std::string media;
  // An absent project path and an empty one are different cases: the first falls back to an
  // absolute reference, the second is the error "Invalid project path".
  std::optional<std::string> project;
  bool relative;
  std::string want;  // "relative:path", "filepath:path" or the error text
};

// Folds a reference or an error into one string, so that a single table can expect either. The
// prefix is the stored type and says nothing about the path: an absolute path can carry
// "relative:".
std::string describe(const std::expected<MediaPathReference, std::string>& r) {
  if (!r) return r.error();
  return std::string(r->referenceType == MediaReferenceType::relative ? "relative:" : "filepath:") +
         r->path;
}

TEST(MediaReference, BuildsReferencesOnWindowsAndLinuxPaths) {
  const std::string show = R"(E:\Projects\show\show.qvane)";
  const std::string home = "/home/u/show/show.qvane";
  // Relative paths are stored with "\" for Linux projects too. Without a common root, such as on
  // another drive, the absolute path is kept under the type relative. Drive letters match in
  // either case, folder names do not: from E:\Projects\show to E:\projects\show\a.png only the
  // drive is shared, which gives two ".." and then projects\show\a.png. A relative media path
  // works only with a relative project path, and a project path that is a bare root has no folder
  // to start from.
  const std::vector<RefCase> cases = {
      {R"(E:\Projects\show\clip.png)", show, true, R"(relative:clip.png)"},
      {R"(E:\Projects\show\media\a.png)", show, true, R"(relative:media\a.png)"},
      {R"(E:\Projects\media\a.png)", show, true, R"(relative:..\media\a.png)"},
      {R"(F:\media\a.png)", show, true, R"(relative:F:\media\a.png)"},
      {R"(E:\projects\show\a.png)", show, true, R"(relative:..\..\projects\show\a.png)"},
      {R"(E:\Projects\show\a.png)", R"(e:\Projects\show\show.qvane)", true, "relative:a.png"},
      {"E:/Projects/show/media/a.png", show, true, R"(relative:media\a.png)"},
      {R"(\\srv\share\a.png)", show, true, R"(relative:\\srv\share\a.png)"},
      {R"(\\srv\share\x\a.png)", R"(\\srv\share\p\show.qvane)", true, R"(relative:..\x\a.png)"},
      {R"(\\?\E:\Projects\show\a.png)", show, true, R"(relative:\\?\E:\Projects\show\a.png)"},
      {R"(E:\Projects\show\a.png)", show, false, R"(filepath:E:\Projects\show\a.png)"},
      {R"(E:\Projects\show\a.png)", std::nullopt, true, R"(filepath:E:\Projects\show\a.png)"},
      {R"(media\a.png)", show, true, "Failed to calculate relative path"},
      {R"(media\a.png)", "show.qvane", true, R"(relative:media\a.png)"},
      {R"(E:\Projects\show\a.png)", R"(E:\Projects\..\show\p.qvane)", true,
       "Failed to calculate relative path"},
      {R"(E:\a.png)", R"(E:\)", true, "Invalid project path"},
      {R"(E:\a.png)", "", true, "Invalid project path"},
      // The same with Linux paths: "/" begins an absolute path.
      {"/home/u/show/clip.png", home, true, "relative:clip.png"},
      {"/home/u/show/media/a.png", home, true, R"(relative:media\a.png)"},
      {"/home/u/media/a.mp4", home, true, R"(relative:..\media\a.mp4)"},
      {"/srv/a.png", home, true, R"(relative:..\..\..\srv\a.png)"},
      {"/home/U/show/a.png", home, true, R"(relative:..\..\U\show\a.png)"},
      {"/media/a.png", show, true, "relative:/media/a.png"},
      {R"(E:\media\a.png)", home, true, R"(relative:E:\media\a.png)"},
      {"media/a.png", home, true, "Failed to calculate relative path"},
      {R"(\media\a.png)", home, true, "Failed to calculate relative path"},
      {"/home/u/a.png", "/", true, "Invalid project path"},
      {"/home/u/show/a.png", home, false, "filepath:/home/u/show/a.png"},
      // A ".." in the project's folder past the shared part has no relative form; one in the
      // shared part is no obstacle.
      {"/home/u/show/a.png", "/home/u/link/../show/show.qvane", true,
       "Failed to calculate relative path"},
      {"/home/u/a.png", "/home/u/x/../show.qvane", true, "Failed to calculate relative path"},
      {"/home/u", "/home/u/x/../show.qvane", true, "Failed to calculate relative path"},
      {"/home/u/../v/a.png", "/home/u/../v/show.qvane", true, "relative:a.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(build_media_path_reference(c.media, c.project, c.relative)), c.want)
        << c.media << " against " << c.project.value_or("(none)");
  }
}

TEST(MediaReference, RelativeWithoutProjectPathWarnsAndFallsBack) {
  auto warnings = Warnings::install();
  auto ref = build_media_path_reference("/a/b.png", std::nullopt, true);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->referenceType, MediaReferenceType::filepath);
  // Comparing the whole list also requires that there is exactly one warning. The text ends in "|"
  // because the event has no fields.
  EXPECT_EQ(warnings->lines(),
            std::vector<std::string>{"build_media_path_reference: relative requested without "
                                     "project path; falling back to absolute|"});
  // The stored type is the one that was used after the fallback, not the one requested.
  EXPECT_EQ(serialize_media_path_reference(*ref),
            R"({"referenceType":"filepath","path":"/a/b.png","filename":"b.png"})");
}

TEST(MediaReference, FileNames) {
  // Trailing separators and a trailing "." are skipped, so a\. gives a, while a path ending in
  // ".." has no name. A drive prefix is not part of the name: E:clip.mov gives clip.mov and E:
  // alone gives unknown. An invalid UTF-8 byte such as 0xff becomes U+FFFD, the bytes EF BF BD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(E:\media\)", "media"},
      {R"(E:\)", "unknown"},
      {"", "unknown"},
      {".", "unknown"},
      {R"(a\..)", "unknown"},
      {R"(a\.)", "a"},
      {"E:", "unknown"},
      {"E:clip.mov", "clip.mov"},
      {"/home/u/a.png", "a.png"},
      {"/", "unknown"},
      {"photo.JPG", "photo.JPG"},
      {"a//b///", "b"},
      {"bad\xff.png", "bad\xEF\xBF\xBD.png"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(media_file_name(path), name) << path;
}

TEST(MediaReference, ResolvesStoredReferences) {
  struct Case {
    std::string reference, project, want;
  };
  const std::string show = R"(E:\Projects\show\show.qvane)";
  // An absolute reference is returned without needing a valid project path, while a single leading
  // "\" still counts as relative to the project's folder. ".." stops at a root: ..\..\..\a.png
  // from E:\p gives E:\a.png, and a network share is such a root too. A relative project folder
  // has no root, so from rel the path ..\..\a.png uses one ".." on rel and keeps the other. The
  // result takes "/" for an absolute Linux project.
  const std::vector<Case> cases = {
      {"media/a.png", show, R"(E:\Projects\show\media\a.png)"},
      {R"(media\a.png)", show, R"(E:\Projects\show\media\a.png)"},
      {R"(\media\a.png)", show, R"(E:\Projects\show\media\a.png)"},
      {R"(..\..\..\a.png)", R"(E:\p\x.qvane)", R"(E:\a.png)"},
      {"", show, R"(E:\Projects\show)"},
      {R"(.\a\..\b.png)", show, R"(E:\Projects\show\b.png)"},
      {"a.png", R"(E:\)", "Invalid project path"},
      {"a.png", "", "Invalid project path"},
      {R"(F:\x\a.png)", R"(E:\)", R"(F:\x\a.png)"},
      {R"(\\srv\share\a.png)", "", R"(\\srv\share\a.png)"},
      {R"(..\..\a.png)", "rel/p.qvane", R"(..\a.png)"},
      {R"(..\a.png)", R"(\\srv\share\p.qvane)", R"(\\srv\share\a.png)"},
      // Linux paths.
      {R"(..\media\a.mp4)", "/home/u/show/show.qvane", "/home/u/media/a.mp4"},
      {"media/a.png", "/home/u/show/show.qvane", "/home/u/show/media/a.png"},
      {R"(..\..\..\..\a.png)", "/home/u/p.qvane", "/a.png"},
      {"/srv/a.png", "", "/srv/a.png"},
      {R"(\media\a.png)", "/home/u/p.qvane", "/home/u/media/a.png"},
  };
  for (const auto& c : cases) {
    auto r = resolve_relative_media_path(c.reference, c.project);
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.reference << " against " << c.project;
  }
}

// Whatever form building chooses, resolving it against the same project must give back the
// original text, including the file on another drive, which is stored as an absolute path.
TEST(MediaReference, EveryStoredFormResolvesBackToTheMediaFile) {
  const std::string project = R"(E:\Projects\show\show.qvane)";
  for (const std::string media :
       {R"(E:\Projects\show\clip.png)", R"(E:\Projects\show\media\a.png)",
        R"(E:\Projects\media\a.png)", R"(F:\media\a.png)", R"(E:\projects\show\a.png)"}) {
    auto ref = build_media_path_reference(media, project, true);
    ASSERT_TRUE(ref) << media;
    // Comparing the result directly with a string also fails when it holds an error.
    EXPECT_EQ(resolve_relative_media_path(ref->path, project), media);
  }
  const std::string linux_project = "/home/u/show/show.qvane";
  // The last file lies at the root, three folders above the project's, so its stored form needs
  // three ".." and resolving must climb exactly that far.
  for (const std::string media : {"/home/u/show/a.png", "/home/u/x/y/a.png", "/a.png"}) {
    auto ref = build_media_path_reference(media, linux_project, true);
    ASSERT_TRUE(ref) << media;
    EXPECT_EQ(resolve_relative_media_path(ref->path, linux_project), media);
  }
}

// On Linux "\" is a character of a name: a file or folder so named keeps its name, and the
// reference saved for it finds the same file again.
TEST(MediaReference, LinuxNamesHoldingABackslash) {
  struct Case {
    std::string media, project, stored, filename;
  };
  const std::string show = "/home/u/show/show.qvane";
  // The folder here is the single name AC\DC, so leaving it takes one ".." and not two.
  const std::string acdc = R"(/home/u/AC\DC/show.qvane)";
  // Stored relative paths separate with "\", so a name holding that character cannot be part of
  // one: past the shared folders it forces the absolute path. Inside the shared folders it does no
  // harm, since they drop out of the stored text: /home/u/AC\DC/media/a.png is stored as
  // media\a.png.
  const std::vector<Case> cases = {
      {R"(/home/u/show/back\slash.png)", show, R"(/home/u/show/back\slash.png)",
       R"(back\slash.png)"},
      {R"(/home/u/show/AC\DC/a.png)", show, R"(/home/u/show/AC\DC/a.png)", "a.png"},
      {R"(/home/u/AC\DC/a.png)", acdc, "a.png", "a.png"},
      {R"(/home/u/AC\DC/media/a.png)", acdc, R"(media\a.png)", "a.png"},
      {"/home/u/a.png", acdc, R"(..\a.png)", "a.png"},
      {R"(/home/u/AC\DC/x\y.png)", acdc, R"(/home/u/AC\DC/x\y.png)", R"(x\y.png)"},
      // A folder whose name ends with "\": the file is in it, not beside it.
      {R"(/home/u/x\/a.png)", R"(/home/u/x\/show.qvane)", "a.png", "a.png"},
      {R"(/home/u/\/m/a.png)", R"(/home/u/\/show.qvane)", R"(m\a.png)", "a.png"},
  };
  for (const auto& c : cases) {
    auto ref = build_media_path_reference(c.media, c.project, true);
    EXPECT_EQ(describe(ref), "relative:" + c.stored) << c.media << " against " << c.project;
    // The comparison above has already reported the error, and there is no reference to read.
    if (!ref) continue;
    EXPECT_EQ(ref->filename, c.filename) << c.media;
    // Resolving has to keep the backslash in the project's own folder while it reads those in the
    // stored path as separators.
    auto back = resolve_relative_media_path(ref->path, c.project);
    EXPECT_EQ(back ? *back : back.error(), c.media) << c.media;
  }
}

// The fixed filename is independent of the path and turns up in the clamping warning's expected
// text.
MediaAsset asset(MediaReferenceType type, std::optional<std::string> path) {
  MediaAsset a;
  a.referenceType = type;
  a.path = std::move(path);
  a.filename = "a.png";
  return a;
}

TEST(MediaReference, FindsMissingMedia) {
  quorvane::testing::TempDir dir;
  // The temporary stream closes at the end of the statement, so the file is on disk before
  // anything looks for it.
  std::ofstream(dir / "here.png") << "x";
  // The folder must exist first: a stream does not create it, and b.png would then be reported as
  // missing.
  std::filesystem::create_directories(dir / "media");
  std::ofstream(dir / "media" / "b.png") << "x";
  // No file is created under this name; the project path serves only to locate its folder.
  const std::string project = (dir / "show.qvane").string();
  const std::string here = (dir / "here.png").string();
  const std::string gone = (dir / "gone.png").string();
  using T = MediaReferenceType;
  // Embedded media is not looked up, even with a path to a file that is gone, and an asset without
  // a path has nothing to report. A missing relative file is listed by its resolved path, not by
  // the stored text. A relative asset may also hold an absolute path, as here.png does.
  const std::vector<std::pair<MediaAsset, std::vector<std::string>>> cases = {
      {asset(T::embedded, gone), {}},
      {asset(T::filepath, std::nullopt), {}},
      {asset(T::filepath, here), {}},
      {asset(T::filepath, gone), {gone}},
      {asset(T::relative, R"(media\b.png)"), {}},
      {asset(T::relative, "media/c.png"), {(dir / "media" / "c.png").string()}},
      {asset(T::relative, here), {}},
  };
  for (const auto& [a, want] : cases) {
    EXPECT_EQ(missing_media_paths(a, project), want) << a.path.value_or("(none)");
  }
  // A reference that cannot be resolved is reported as stored.
  EXPECT_EQ(missing_media_paths(asset(T::relative, "a.png"), "/"),
            std::vector<std::string>{"a.png"});
}

TEST(MediaReference, ClampsOversizedDimensions) {
  struct Case {
    uint32_t w, h, want_w, want_h;
  };
  // Two limits apply, 16384 for an edge and 67108864 pixels for the area, and the proportions are
  // not kept. 9000x8000 is 72000000 pixels; 67108864 / 8000 is 8388.6, cut down to 8388.
  // 20000x10000 would still be too large with its width cut to 16384 and ends at 8192x8192, which
  // is exactly the area limit. A zero edge stays zero.
  const std::vector<Case> cases = {
      {20000, 10000, 8192, 8192}, {9000, 8000, 8388, 8000},   {100000, 1, 16384, 1},
      {8192, 8192, 8192, 8192},   {0, 1080, 0, 1080},         {16385, 100, 16384, 100},
      {1, 4000000000u, 1, 16384}, {16384, 16384, 8192, 8192},
  };
  auto warnings = Warnings::install();
  size_t changed = 0;
  for (const auto& c : cases) {
    MediaAsset a = asset(MediaReferenceType::embedded, std::nullopt);
    a.dimensions = {c.w, c.h};
    clamp_media_dimensions(a);
    EXPECT_EQ(a.dimensions.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(a.dimensions.height, c.want_h) << c.w << "x" << c.h;
    // Counts the cases whose size should change, six of the eight, because only those may log a
    // warning.
    changed += (c.w != c.want_w || c.h != c.want_h);
  }
  const auto lines = warnings->lines();
  // One warning per changed asset, even when both limits apply. This must stop the test on a
  // mismatch, since lines[0] is read next.
  ASSERT_EQ(lines.size(), changed);
  EXPECT_EQ(lines[0],
            "load_project: clamped oversized media dimensions|filename=\"a.png\" old_width=20000 "
            "old_height=10000 new_width=8192 new_height=8192 max_edge=16384 "
            "max_pixels=67108864 ");
}

// A text that does not parse is recorded as a failure and yields an empty list, so the calling
// test goes on to its own comparison without reading an absent value.
std::vector<quorvane::renderer::StackItem> items(const std::string& text) {
  auto parsed = quorvane::renderer::stack_items_from_text(text);
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? *parsed : std::vector<quorvane::renderer::StackItem>{};
}

// params goes in as raw JSON, so a caller can pass something other than an object; id is not
// escaped and must need no escaping.
std::string effect(const std::string& id, const std::string& params) {
  return R"({"kind":"effect","id":")" + id + R"(","type":"ai_video","enabled":true,"order":0,)" +
         R"("blendMode":null,"opacity":null,"parameters":)" + params + "}";
}

TEST(MediaReference, CollectsEmbeddedGeneratedVideos) {
  const std::string good =
      R"({"generatedVideoEmbedded":true,"videoId":"v1","videoPath":"/t/v1.mp4"})";
  const std::string masked = effect("m", good);
  // An effect counts when the flag is the boolean true and both the id and the path are non-empty:
  // c has the string "true", d no id and f no path. Paths inside media/sources/ are left out, yet
  // g's media/source is not such a path and counts. h shows that parameters may be an array, and i
  // that a group's children are searched.
  const std::string text =
      "[" + effect("a", good) + "," + effect("b", good) + "," +
      effect("c", R"({"generatedVideoEmbedded":"true","videoId":"v2","videoPath":"/t/v2.mp4"})") +
      "," + effect("d", R"({"generatedVideoEmbedded":true,"videoId":"","videoPath":"/t/x.mp4"})") +
      "," +
      effect(
          "e",
          R"({"generatedVideoEmbedded":true,"videoId":"v3","videoPath":"media/sources/x.mp4"})") +
      "," + effect("f", R"({"generatedVideoEmbedded":true,"videoId":"v4","videoPath":""})") + "," +
      effect("g", R"({"generatedVideoEmbedded":true,"videoId":"v5","videoPath":"media/source"})") +
      "," + effect("h", "[1,2]") + "," +
      R"({"kind":"group","id":"g","name":"g","enabled":true,"order":0,"blendMode":null,"opacity":null,)"
      R"("mask":{"id":"mk","children":[)" +
      masked + R"(]},"children":[)" +
      effect("i", R"({"generatedVideoEmbedded":true,"videoId":"v6","videoPath":"/t/v6.mp4"})") +
      "]}]";
  // A set, so the equal pairs of effects a and b become one entry.
  std::set<GeneratedVideoPair> pairs;
  collect_embedded_generated_videos(items(text), pairs);
  EXPECT_EQ(pairs, (std::set<GeneratedVideoPair>{
                       {"v1", "/t/v1.mp4"}, {"v5", "media/source"}, {"v6", "/t/v6.mp4"}}));
}

TEST(MediaReference, ListsReferencedAssetIdsOnce) {
  // The second id lies two objects deep in the parameters, and asset-1 is used by two effects but
  // must be listed once.
  const std::string text =
      "[" + effect("a", R"({"assetId":"asset-1","deep":{"x":{"assetId":"asset-2"}}})") + "," +
      effect("b", R"({"assetId":"asset-1"})") + "]";
  auto ids = referenced_asset_ids(items(text));
  // Sorted because the order of the ids is not part of what is checked.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"asset-1", "asset-2"}));
}

}  // namespace
