// The automation archive check on real archive files: the reference walk's rules as a table,
// then the archive's own limits and failures.
#include "commands/automation/archive_check.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/automation/automation_fixtures.h"

namespace quorvane::commands::automation {
namespace {

using namespace testing;

// Pins the answer of the archive check for a table of small project manifests, then for archives
// that are too large or cannot be read. Each manifest is written with folder marks, which
// ClientFolders::archive expands before zipping it as manifest.json; the result goes to disk, and
// the check reads it back under one client's read and write roots. Three helpers wrap a fragment
// in the part of a manifest that the rule under test looks at. The table compares whole error
// texts, since the wording tells which rule refused a path. The last test hands the walk its bytes
// directly.
constexpr const char* kAbsolute =
    "FILE_ACCESS_DENIED: External project references must use absolute paths";
// Tells a missing folder from a blocked one. In {A}/sub/deeper/new.png nothing below {A} exists,
// yet the path passes, as the nearest thing that exists is a folder; in {A}/file.txt/sub/x.png it
// is a regular file, which gives this error.
constexpr const char* kNotDir = "FILE_ACCESS_DENIED: Project source parent is not a directory";

// The text is pasted in unparsed, so parameters must be a complete JSON value, braces included.
std::string effect_params(const std::string& parameters) {
  return R"({"items":[{"kind":"effect","parameters":)" + parameters + "}]}";
}
// Puts the record at media.primary, where referenceType decides how path is read: the same text
// a.png passes as relative and gives kAbsolute as filepath.
std::string primary(const std::string& record) {
  return R"({"media":{"primary":)" + record + "}}";
}
// Makes the record the only audio input. An embedded input must match an archive entry, while a
// live one has its path checked as a file on disk.
std::string audio_input(const std::string& record) {
  return R"({"audio":{"inputs":[)" + record + "]}}";
}

struct Case {
  const char* name;
  // Still holds marks such as {A}; they become real temporary paths only when archive() builds the
  // zip.
  std::string manifest;
  // Names of further entries, written with no bytes, so a row can test only whether an entry
  // exists and not what it holds. Marks in these names are not expanded.
  std::vector<std::string> entries;
  // Two similar texts tell the rules apart: kAbsolute comes from the check's own rule for media
  // references, while "Use an absolute file path" comes from the fake reading check, which a path
  // reaches when no media rule claims it.
  std::string expected;  // "" for a pass
};

// Where a manifest breaks two rules, the expected text also fixes their order: with customPath
// rel.mp4 and a videoPath whose entry is missing, kAbsolute is reported and not the missing media.
TEST(AutomationArchiveCheck, WalksTheDocumentByItsRules) {
  // Shared by four rows that differ only in their entries. The entry is found by videoId, with or
  // without an extension, and the whole name must match, so clip77.mp4 and clip.mp4 do not count.
  // The relative videoPath x.mp4 raises no kAbsolute here, because generatedVideoEmbedded takes
  // its place.
  const std::string clip7 =
      effect_params(R"({"videoPath":"x.mp4","generatedVideoEmbedded":true,"videoId":"clip7"})");
  // Near neighbours are paired so that one difference decides. exportSettings.path is a write: {W}
  // and {R} pass, while {A}, a read root only, is refused. One level deeper,
  // exportSettings.audio.path is a read, so {W} is refused, being no read root. The scene3d and
  // additional media rows work by their message: the reading check's text shows that the path was
  // treated as a plain path member and not as effect or embedded media, even with the entry
  // media/sources/x.png present.
  const std::vector<Case> cases = {
      // Files the project would write.
      {"export path in a write root",
       R"({"exportSettings":{"path":"{W}/renders/new.mp4"}})",
       {},
       ""},
      {"export path in the artifacts folder",
       R"({"exportSettings":{"path":"{R}/out.mp4"}})",
       {},
       ""},
      {"export path in the home outside the write roots",
       R"({"exportSettings":{"path":"{H}/out.mp4"}})",
       {},
       kApprove},
      {"export path in a folder of no root",
       R"({"exportSettings":{"path":"{O}/out.mp4"}})",
       {},
       kApprove},
      {"export path in a read root only",
       R"({"exportSettings":{"path":"{A}/out.mp4"}})",
       {},
       kApprove},
      {"relative export path", R"({"exportSettings":{"path":"out.mp4"}})", {}, kAbsolute},
      {"outputPath deep in effect parameters",
       effect_params(R"({"deep":[{"outputPath":"{O}/frame.png"}]})"),
       {},
       kApprove},
      {"outputPath in a write root", R"({"jobs":[{"outputPath":"{W}/frame.png"}]})", {}, ""},
      {"outputPath in export settings",
       R"({"exportSettings":{"outputPath":"{A}/f.png"}})",
       {},
       kApprove},
      {"other export path members are reads",
       R"({"exportSettings":{"lutPath":"{A}/missing.cube","path":"{W}/o.mp4"}})",
       {},
       ""},
      {"an export path member outside the read roots",
       R"({"exportSettings":{"lutPath":"{O}/l.cube"}})",
       {},
       kApprove},
      {"a nested export path is a read",
       R"({"exportSettings":{"audio":{"path":"{W}/a.wav"}}})",
       {},
       kApprove},
      // Members that are no files.
      {"parameterPath",
       R"({"tracks":[{"parameterPath":"/etc/passwd"}],"parameterPath":"x"})",
       {},
       ""},
      // The keyframes of a path member's track name files as the member does.
      {"keyframe of a LUT file outside the roots",
       R"({"animation":{"tracks":[{"parameterPath":"customPath","keyframes":[)"
       R"({"value":"{A}/a.cube"},{"value":"{O}/x.cube"}]}]}})",
       {},
       kApprove},
      {"keyframe of a video file by its full parameter path",
       R"({"animation":{"tracks":[{"parameterPath":"parameters.videoPath",)"
       R"("keyframes":[{"value":"v.mp4"}]}]}})",
       {},
       kAbsolute},
      {"keyframes of a LUT file inside a read root",
       R"({"animation":{"tracks":[{"parameterPath":"customPath","keyframes":[)"
       R"({"value":"{A}/a.cube"},{"value":""},{"value":3}]}]}})",
       {},
       ""},
      {"keyframes of a parameter that names no file",
       R"({"animation":{"tracks":[{"parameterPath":"title","keyframes":[{"value":"{O}/x"}]}]}})",
       {},
       ""},
      {"values that are no paths",
       R"({"path":5,"videoPath":{"a":1},"somePath":"","Path":null})",
       {},
       ""},
      {"thumbnail", R"({"thumbnail":"data:image/jpeg;base64,AAAA"})", {}, ""},
      // Embedded audio.
      {"embedded audio prefix alone",
       audio_input(R"({"referenceType":"embedded","path":"media/audio/"})"),
       {"media/audio/"},
       "Project archive is corrupt: embedded media media/audio/ is missing"},
      {"embedded audio present",
       audio_input(R"({"referenceType":"embedded","path":"media/audio/a.wav"})"),
       {"media/audio/a.wav"},
       ""},
      {"embedded audio absent",
       audio_input(R"({"referenceType":"embedded","path":"media/audio/a.wav"})"),
       {},
       "Project archive is corrupt: embedded media media/audio/a.wav is missing"},
      {"live input reads an existing file",
       audio_input(R"({"kind":"live","path":"{A}/gone.wav"})"),
       {},
       "No such file or directory"},
      {"live input path is not a source",
       audio_input(R"({"kind":"live","path":"{A}/a.png"})"),
       {},
       ""},
      // Generated videos.
      {"clip7 with mp4", clip7, {"media/generated/clip7.mp4"}, ""},
      {"clip7 with another extension", clip7, {"media/generated/clip7.webm"}, ""},
      {"clip7 without extension", clip7, {"media/generated/clip7"}, ""},
      {"clip7 absent",
       clip7,
       {"media/generated/clip77.mp4", "media/generated/clip.mp4"},
       "Project archive is corrupt: embedded video clip7 is missing"},
      {"generated video without identity",
       effect_params(R"({"videoPath":"x.mp4","generatedVideoEmbedded":true})"),
       {},
       "Project archive is corrupt: embedded video has no identity"},
      // Effect media.
      {"embedded effect media present",
       effect_params(R"({"videoPath":"media/sources/v.mp4"})"),
       {"media/sources/v.mp4"},
       ""},
      {"embedded effect media absent",
       effect_params(R"({"videoPath":"media/sources/v.mp4"})"),
       {"media/sources/v.mp4.part"},
       "Project archive is corrupt: embedded media media/sources/v.mp4 is missing"},
      {"customPath reported before videoPath",
       effect_params(R"({"videoPath":"media/sources/gone.mp4","customPath":"rel.mp4"})"),
       {},
       kAbsolute},
      {"relative effect media in a project that is not relative",
       effect_params(R"({"videoPath":"v.mp4"})"),
       {},
       kAbsolute},
      {"effect media in a group",
       R"({"items":[{"kind":"group","children":[{"kind":"effect",)"
       R"("parameters":{"customPath":"{O}/x.png"}}]}]})",
       {},
       kApprove},
      {"children of a 3D scene are no items",
       R"({"items":[{"kind":"scene3d","children":[)"
       R"({"kind":"effect","parameters":{"customPath":"c"}}]}]})",
       {},
       "FILE_ACCESS_DENIED: Use an absolute file path"},
      // Primary media and the folder walk.
      {"embedded primary image without entry",
       primary(R"({"type":"image","referenceType":"embedded","path":"nowhere.png"})"),
       {},
       ""},
      {"embedded primary video outside media/sources",
       primary(R"({"type":"video","referenceType":"embedded","path":"other/v.mp4"})"),
       {"other/v.mp4"},
       "Project archive is corrupt: embedded media other/v.mp4 is missing"},
      {"missing file below an allowed folder",
       primary(R"({"referenceType":"filepath","path":"{A}/sub/deeper/new.png"})"),
       {},
       ""},
      {"missing file below a file",
       primary(R"({"referenceType":"filepath","path":"{A}/file.txt/sub/x.png"})"),
       {},
       kNotDir},
      {"file outside the roots",
       primary(R"({"referenceType":"filepath","path":"{O}/x.png"})"),
       {},
       kApprove},
      {"link out of a root",
       primary(R"({"referenceType":"filepath","path":"{A}/link/x.png"})"),
       {},
       kApprove},
      {"climbing out of a root",
       primary(R"({"referenceType":"filepath","path":"{A}/../outside/x.png"})"),
       {},
       kApprove},
      {"relative primary beside the project",
       primary(R"({"referenceType":"relative","path":"a.png"})"),
       {},
       ""},
      {"relative primary out of the project folder",
       primary(R"({"referenceType":"relative","path":"../outside/x.png"})"),
       {},
       kApprove},
      {"relative text in a filepath reference",
       primary(R"({"referenceType":"filepath","path":"a.png"})"),
       {},
       kAbsolute},
      {"relative effect media in a relative project",
       R"({"media":{"primary":{"referenceType":"relative","path":"a.png"}},)"
       R"("items":[{"kind":"effect","parameters":{"videoPath":"../outside/v.mp4"}}]})",
       {},
       kApprove},
      {"additional media is no source",
       R"({"media":{"additional":[{"referenceType":"embedded","path":"media/sources/x.png"}]}})",
       {"media/sources/x.png"},
       "FILE_ACCESS_DENIED: Use an absolute file path"},
  };
  // One set of folders serves the whole table, so a row must not rely on changing them; the rows
  // differ only in the project file.
  ClientFolders folders;
  for (const auto& c : cases) {
    // The rows share the one EXPECT_EQ below, so a failure can be traced to its row only by this
    // name.
    SCOPED_TRACE(c.name);
    // Overwrites the previous row's archive at the same path. That path lies in allowed/, which
    // settles the relative rows: a.png resolves to the existing allowed/a.png, and
    // ../outside/x.png to a file outside the read root.
    ta::write_bytes(folders.project, folders.archive(c.manifest, c.entries));
    auto checked = check_automation_project_archive(folders.data, folders.client,
                                                    folders.project.string(), folders.access);
    // Folds both outcomes into one string, so a wrong pass prints as empty text against the
    // expected error; error() may be read only when the check failed.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.expected);
  }
}

TEST(AutomationArchiveCheck, ReadsAManifestOfExactlyTheLimit) {
  ClientFolders folders;
  // Two brackets plus limit - 2 spaces give exactly the limit; for a limit of 10 that would be 8
  // spaces. Whitespace keeps the text valid JSON, and an empty array holds no path that could be
  // refused.
  std::string manifest = "[" + std::string(kMcpManifestLimit - 2, ' ') + "]";
  ta::write_bytes(folders.project, folders.archive(manifest));
  EXPECT_TRUE(check_automation_project_archive(folders.data, folders.client,
                                               folders.project.string(), folders.access));
  // Index 1 is just after the opening bracket, so the JSON stays valid and only the size, now
  // limit + 1, can cause the refusal.
  manifest.insert(1, " ");
  // The entry is deflated, and a run of spaces shrinks to far less than its length, so the limit
  // has to count the unpacked manifest and not the stored bytes.
  ta::write_bytes(folders.project, folders.archive(manifest));
  auto over = check_automation_project_archive(folders.data, folders.client,
                                               folders.project.string(), folders.access);
  EXPECT_EQ(over.error(), "Project manifest exceeds the MCP limit");
}

// The paths all lie in allowed/, a read root, so the refusals concern the file itself and not the
// client's access.
TEST(AutomationArchiveCheck, RefusesWhatIsNoReadableProjectArchive) {
  ClientFolders folders;
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // check that opened it like a plain file would hang the test.
  const fs::path fifo = folders.allowed / "pipe.qvane";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ta::write_bytes(folders.allowed / "text.qvane", ta::bytes_of("plain text"));
  // The manifest has to sit at the top level of the archive; an entry of that name inside a folder
  // does not count.
  ta::write_bytes(folders.allowed / "no-manifest.qvane",
                  ta::make_zip({{.name = "folder/manifest.json", .bytes = ta::bytes_of("{}")}}));
  // The error sits on the second line so that line and column are both tested: after two spaces,
  // "a", a colon and a space, the bracket is the eighth character.
  ta::write_bytes(folders.allowed / "bad-json.qvane", folders.archive("{\n  \"a\": ]"));
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {fifo, "not a regular file"},  // refused at once, not read
      {folders.allowed / "absent.qvane", "No such file or directory"},
      {folders.allowed / "no-manifest.qvane", "specified file not found in archive"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path.filename().string());
    auto checked = check_automation_project_archive(folders.data, folders.client, path.string(),
                                                    folders.access);
    EXPECT_EQ(checked.error(), text);
  }
  // Only a failure is required here; the wording for a file that is no zip is left open.
  auto not_zip = check_automation_project_archive(
      folders.data, folders.client, (folders.allowed / "text.qvane").string(), folders.access);
  EXPECT_FALSE(not_zip);
  auto bad_json = check_automation_project_archive(
      folders.data, folders.client, (folders.allowed / "bad-json.qvane").string(), folders.access);
  ASSERT_FALSE(bad_json);
  // Compares just the position at the end, so the parser may word the reason freely.
  EXPECT_TRUE(bad_json.error().ends_with(" at line 2 column 8")) << bad_json.error();
}

TEST(AutomationArchiveCheck, TheInMemoryWalkAnswersAsTheFileCheck) {
  ClientFolders folders;
  // The file check takes the data folder but the in-memory walk takes the artifacts folder itself,
  // so it is fetched first. The call also creates the folder and returns its canonical form, which
  // matters because the fixtures' inside() compares paths by their text.
  const fs::path artifacts = *folders.access.mcp_artifacts_dir(folders.data, folders.client.id);
  const auto good = folders.archive(R"({"exportSettings":{"path":"{W}/o.mp4"}})");
  const auto bad = folders.archive(effect_params(R"({"customPath":"{O}/x.png"})"));
  // This test writes no file at folders.project: the path is passed along, but the answer comes
  // from the bytes.
  EXPECT_TRUE(check_automation_project_bytes(good, folders.project.string(), folders.client,
                                             artifacts, folders.access));
  EXPECT_EQ(check_automation_project_bytes(bad, folders.project.string(), folders.client, artifacts,
                                           folders.access)
                .error(),
            kApprove);
}

}  // namespace
}  // namespace quorvane::commands::automation
