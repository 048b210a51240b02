/*
 * Writes support bundles into a throwaway folder and reads them back with the zipinfo and unzip
 * programs, so both must be on the PATH. The fixture lays out log, output and project folders
 * before each test. A test then builds a project from JSON text, points a request at it, writes
 * the bundle and compares entry names, bytes and rewritten paths. Refusal tests expect an exact
 * message and nothing left over in the output folder. Two tests go through the command router
 * instead, sending JSON arguments and waiting on a future for the answer.
 */
#include "commands/support/support_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "json/nlohmann.h"
#include "platform/process.h"
#include "shell/invoke_admission.h"
#include "support/temp_dir.h"

namespace quorvane::commands::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stream is a temporary, so it is flushed and closed when the statement ends and the next call
// can already read the bytes. An existing file is truncated first.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Names come back in the order of the archive's directory, one per output line, so callers can
// compare order as well as content. If the program cannot be started, the failure is recorded and
// the list is empty.
std::vector<std::string> zip_names(const fs::path& zip) {
  auto r = platform::run_process({"zipinfo", "-1", zip.string()}, {}, std::chrono::seconds(60));
  EXPECT_TRUE(r && r->exit_code == 0);
  std::vector<std::string> names;
  std::istringstream lines(r ? r->stdout_text : "");
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

// Takes the entry's bytes from the standard output of unzip, without unpacking to disk. An entry
// that is not in the archive makes unzip exit with a nonzero code, which fails the expectation.
std::string zip_entry(const fs::path& zip, const std::string& name) {
  auto r = platform::run_process({"unzip", "-p", zip.string(), name}, {}, std::chrono::seconds(60));
  EXPECT_TRUE(r && r->exit_code == 0) << name;
  return r ? r->stdout_text : "";
}

// Pastes `parameters` in unquoted, so it must be a complete JSON object; `id` is not escaped
// either.
std::string item(const std::string& id, const std::string& parameters, bool enabled = true) {
  return R"({"kind":"effect","id":")" + id + R"(","type":"image","enabled":)" + (enabled ? "true" : "false") +
         R"(,"parameters":)" + parameters + R"(,"order":0,"blendMode":null,"opacity":null})";
}

// Joins the items with commas, none before the first, into a minimal project document. Its
// thumbnail is there so that a test can see it dropped from the manifest. A document that does not
// parse is recorded as a failure and an empty project is returned, so the caller runs on.
project::QuorvaneProject project_of(const std::vector<std::string>& items) {
  std::string list;
  for (const auto& i : items) list += (list.empty() ? "" : ",") + i;
  auto p = project::parse_project_document(
      R"({"version":"1","id":"p","name":"demo","createdAt":"","updatedAt":"","thumbnail":"data:x",)"
      R"("media":{"primary":{"type":"image","referenceType":"embedded","filename":"a.png",)"
      R"("mimeType":"image/png","dimensions":{"width":2,"height":2}}},"canvas":{},"items":[)" +
      list + R"(],"animation":{"enabled":false}})");
  EXPECT_TRUE(p) << p.error();
  return p.value_or(project::QuorvaneProject{});
}

// GoogleTest builds a new object for each test, so folders and asset store are never shared
// between tests.
class SupportBundle : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "proj");
    // Of these four files just the 12-17 one may be picked. Its date and its later writing both
    // make it the newest, while `other.log` has the wrong prefix and `quorvane.txt` the wrong
    // extension.
    write_file(dir_ / "logs" / "quorvane.2026-12-16.log", "older\n");
    write_file(dir_ / "logs" / "quorvane.2026-12-17.log", "newest\n");
    write_file(dir_ / "logs" / "other.log", "not this\n");
    write_file(dir_ / "logs" / "quorvane.txt", "nor this\n");
    write_file(dir_ / "proj" / "clip.mp4", "video bytes");
    write_file(dir_ / "proj" / "look.cube", "LUT_3D_SIZE 2\n");
  }

  // The request holds plain pointers to the project and to `store_`, so the project must outlive
  // it. `project_path` stays unset, which means relative media cannot be resolved until a test
  // sets it.
  SupportRequest request(SupportAttachments selection, const project::QuorvaneProject* project = nullptr) {
    SupportRequest r;
    r.project = project;
    r.selection = selection;
    r.assets = &store_;
    r.log_folder = dir_ / "logs";
    return r;
  }

  // No bundle and no temporary file were left in the output folder.
  void expect_output_folder_empty() {
    // The streamed iterator is evaluated just when the check fails, that is, when there is an
    // entry to name; on an empty folder it could not be dereferenced.
    EXPECT_TRUE(fs::is_empty(dir_ / "out")) << fs::directory_iterator(dir_ / "out")->path();
  }

  quorvane::testing::TempDir dir_;
  assets::AssetStore store_ = assets::new_asset_store();
};

TEST_F(SupportBundle, LogsOnlyReplacesTheExtensionAndTheOldFile) {
  write_file(dir_ / "out" / "issue.zip", "old");
  // The target says `.txt`, but the bundle must land on `issue.zip`, where an older file already
  // lies.
  auto written = support_bundle_write_worker(dir_ / "out" / "issue.txt", request({.logs = true}));
  ASSERT_TRUE(written) << written.error();
  const fs::path zip = dir_ / "out" / "issue.zip";
  EXPECT_EQ(written->path, zip.string());
  const std::vector<std::string> names = {"report.txt", "logs/latest.log", "README.txt"};
  EXPECT_EQ(written->files, names);
  EXPECT_EQ(zip_names(zip), names);
  EXPECT_EQ(written->bytes, fs::file_size(zip));
  // The request carries no report text, yet the entry is still written, with no bytes.
  EXPECT_EQ(zip_entry(zip, "report.txt"), "");
  EXPECT_EQ(zip_entry(zip, "logs/latest.log"), "newest\n");
  EXPECT_EQ(zip_entry(zip, "README.txt"), kSupportReadme);
  const std::string first = read_file(zip);
  // A target without an extension ends up at the same `issue.zip`. Equal bytes after this second
  // write mean that no clock time or random value gets into the archive.
  ASSERT_TRUE(support_bundle_write_worker(dir_ / "out" / "issue", request({.logs = true})));
  EXPECT_EQ(read_file(zip), first);  // the same diagnostics give the same bytes
  // One entry in the folder: neither `issue.txt`, nor `issue`, nor a temporary file stays beside
  // the bundle.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
  EXPECT_EQ(support_bundle_answer_text(*written),
            R"({"path":")" + zip.string() + R"(","bytes":)" + std::to_string(written->bytes) +
                R"(,"files":["report.txt","logs/latest.log","README.txt"]})");
}

// The bundle carries the app log, which only its owner may read, and the project's paths:
// it is written for its owner alone, also over an older bundle that others could read.
TEST_F(SupportBundle, OnlyItsOwnerReadsTheBundle) {
  const fs::path zip = dir_ / "out" / "issue.zip";
  write_file(zip, "old");
  // The old file becomes 0644, so a writer that kept the mode of the file it replaces would fail
  // the check below.
  fs::permissions(zip, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
  auto written = support_bundle_write_worker(zip, request({.logs = true}));
  ASSERT_TRUE(written) << written.error();
  struct stat st {};
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  // `st_mode` also holds the file type, so the mask leaves just the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SupportBundle, ProjectStateIsASortedIndentedManifest) {
  // The path need not exist: with media not selected, nothing tries to open it.
  const auto project = project_of({item("a", R"({"videoPath":"/nowhere/x.mp4"})")});
  auto r = request({.project = true}, &project);
  r.report = "Steps: open, crash";
  auto written = support_bundle_write_worker(dir_ / "out" / "b.zip", r);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->files, (std::vector<std::string>{"report.txt", "project.qvane", "README.txt"}));
  const fs::path zip = dir_ / "out" / "b.zip";
  EXPECT_EQ(zip_entry(zip, "report.txt"), "Steps: open, crash");
  // The project entry is itself a zip. It is saved outside `out` so that zipinfo can open it as a
  // file.
  write_file(dir_ / "project.qvane", zip_entry(zip, "project.qvane"));
  EXPECT_EQ(zip_names(dir_ / "project.qvane"), std::vector<std::string>{"manifest.json"});
  const std::string manifest = zip_entry(dir_ / "project.qvane", "manifest.json");
  // "animation" comes first because the keys are sorted; in the input document it was the last
  // member.
  EXPECT_TRUE(manifest.starts_with("{\n  \"animation\": {\n    \"enabled\": false")) << manifest.substr(0, 80);
  // An ordered value keeps the members as they stand in the text. Plain `nlohmann::json` sorts its
  // keys while parsing, and the loop below would then pass for an unsorted manifest too.
  const auto state = nlohmann::ordered_json::parse(manifest);
  EXPECT_FALSE(state.contains("thumbnail"));
  std::string previous;
  for (const auto& [key, value] : state.items()) {
    // Covers the top-level keys; the order inside nested objects is not checked here.
    EXPECT_LT(previous, key);
    previous = key;
  }
  // Without media the linked path stays as the user wrote it.
  EXPECT_EQ(state["items"][0]["parameters"]["videoPath"], "/nowhere/x.mp4");
}

TEST_F(SupportBundle, MediaIsCopiedOnceAndReferencesRewritten) {
  // Item a names the clip by its full path and item b as `./clip.mp4`. Both resolve to one file,
  // so it is stored once, as number 0, and the cube file takes number 1. Item c is disabled, so
  // its nonexistent file is neither copied nor reported.
  const std::string clip = (dir_ / "proj" / "clip.mp4").string();
  const auto project = project_of({item("a", R"({"videoPath":")" + clip + R"("})"),
                                   item("b", R"({"videoPath":"./clip.mp4","customPath":"look.cube"})"),
                                   item("c", R"({"videoPath":"/elsewhere/off.mp4"})", false)});
  auto r = request({.project = true, .media = true}, &project);
  // `p.qvane` is never created: its folder alone serves as the base for relative paths.
  r.project_path = dir_ / "proj" / "p.qvane";
  auto written = support_bundle_write_worker(dir_ / "out" / "m.zip", r);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->files, (std::vector<std::string>{"report.txt", "media/0-clip.mp4", "media/1-look.cube",
                                                      "project.qvane", "README.txt"}));
  const fs::path zip = dir_ / "out" / "m.zip";
  EXPECT_EQ(zip_entry(zip, "media/0-clip.mp4"), "video bytes");
  write_file(dir_ / "project.qvane", zip_entry(zip, "project.qvane"));
  const auto state = nlohmann::json::parse(zip_entry(dir_ / "project.qvane", "manifest.json"));
  EXPECT_EQ(state["items"][0]["parameters"]["videoPath"], "media/0-clip.mp4");
  EXPECT_EQ(state["items"][1]["parameters"]["videoPath"], "media/0-clip.mp4");
  EXPECT_EQ(state["items"][1]["parameters"]["customPath"], "media/1-look.cube");
  // A disabled item stays in the project with its path untouched, so the manifest still holds
  // three items.
  EXPECT_EQ(state["items"][2]["parameters"]["videoPath"], "/elsewhere/off.mp4");
  EXPECT_EQ(state["items"].size(), 3u);
}

// A file name longer than the 120 characters a support name may have is cut in its stem, so a
// linked or embedded PNG keeps ".png": a ticket still takes it as an image and the bundle's
// copy still opens as one.
TEST_F(SupportBundle, LongMediaNamesKeepTheirExtension) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  // With ".png" the name has 204 characters, still within the 255 bytes that common Linux file
  // systems allow, but well over the support limit.
  const std::string stem(200, 'n');
  write_file(dir_ / "proj" / (stem + ".png"), png);
  auto project = project::parse_project_document(
      R"({"version":"1","id":"p","name":"demo","createdAt":"","updatedAt":"","media":{"primary":)"
      R"({"type":"image","referenceType":"filepath","path":")" + (dir_ / "proj" / (stem + ".png")).string() +
      R"(","filename":"a.png","mimeType":"image/png","dimensions":{"width":2,"height":2}},"additional":[)"
      R"({"type":"image","referenceType":"embedded","data":"iVBORw0KGgo=","filename":")" + stem +
      R"(.png","mimeType":"image/png","dimensions":{"width":2,"height":2}}]},"canvas":{},"items":[],)"
      R"("animation":{"enabled":false}})");
  ASSERT_TRUE(project) << project.error();
  // A ticket uses flat names such as `media-0-...`, a bundle uses folders such as `media/0-...`,
  // so the cut has to be checked in both forms.
  for (const SupportMode mode : {SupportMode::ticket, SupportMode::bundle}) {
    auto r = request({.media = true}, &*project);
    r.mode = mode;
    auto files = prepare_support_attachments(r);
    ASSERT_TRUE(files) << files.error();
    std::vector<std::string> media;
    for (const auto& f : *files) {
      // Picks the media by content, because the names are what is being tested. Both the linked
      // and the embedded picture hold these same eight bytes.
      if (f.bytes == png) media.push_back(f.archive_name);
    }
    ASSERT_EQ(media.size(), 2u);
    for (const auto& name : media) {
      EXPECT_TRUE(name.ends_with(".png")) << name;
      if (mode == SupportMode::ticket) {
        EXPECT_EQ(name.size(), kSupportNameLimit) << name;
        EXPECT_EQ(sniff_attachment_type(name, png), "image/png") << name;
      }
    }
    // The embedded one first (the media record "additional" sorts before "primary"), numbered
    // after the files before it (a bundle's report).
    const std::string prefix = mode == SupportMode::ticket ? "media-embedded-0-n" : "media/embedded-1-n";
    EXPECT_TRUE(media[0].starts_with(prefix)) << media[0];
    // The file's own name is cut to 120 (116 + 4) before the number goes in front. A bundle then
    // has "media/0-" plus 120, 128 characters in all, while a ticket name is cut once more, to 120
    // including its prefix.
    EXPECT_EQ(media[1], support_archive_name(mode, "media", "0-" + std::string(116, 'n') + ".png"));
  }
}

TEST_F(SupportBundle, RefusalsLeaveNothingAtTheTarget) {
  // The pipe's extension is an accepted one, so its file type must be what refuses it. An ordinary
  // blocking open would wait here for a writer that never comes.
  ASSERT_EQ(::mkfifo((dir_ / "proj" / "cam.mp4").c_str(), 0600), 0);
  write_file(dir_ / "proj" / "notes.txt", "private");
  { std::ofstream(dir_ / "proj" / "big.mp4"); }
  // Sets the length without writing 100 MiB of data. The file alone equals the limit, so the
  // one-byte report of each case is already enough to leave too little room.
  fs::resize_file(dir_ / "proj" / "big.mp4", kBundleSizeLimit);
  // The asset is really in the store, which shows that the ID is refused for its form.
  // "asset-missing" is the opposite case: well formed, but absent.
  ASSERT_TRUE(assets::insert_asset(store_, "bad id", {1, 2, 3}, "a.png", "image/png", 1, 1, false, std::nullopt));
  const std::string notes = (dir_ / "proj" / "notes.txt").string();
  const std::string gone = (dir_ / "proj" / "gone.mp4").string();
  const struct {
    std::string parameters;
    // When false, `project_path` stays unset and relative names have no base folder.
    bool saved;
    std::string error;
  } cases[] = {
      {R"({"customPath":"look.cube"})", false, "Cannot resolve relative media without a saved project location"},
      {R"({"videoPath":"cam.mp4"})", true, std::string(kNotRegularFileMessage)},
      {R"({"videoPath":")" + notes + R"("})", true, "Missing project media " + notes + ": not a media file the editor opens"},
      {R"({"videoPath":")" + gone + R"("})", true, "Missing project media " + gone + ": No such file or directory"},
      {R"({"assetId":"bad id"})", true, "Invalid project media asset ID"},
      {R"({"assetId":"asset-missing"})", true, "Project media asset asset-missing is unavailable"},
      {R"({"videoPath":"big.mp4"})", true, std::string(kRemainingSizeMessage)},
  };
  for (const auto& c : cases) {
    const auto project = project_of({item("a", c.parameters)});
    // Everything is selected, yet one bad medium refuses the whole bundle; it is not skipped to
    // save the rest.
    auto r = request({.project = true, .logs = true, .media = true}, &project);
    if (c.saved) r.project_path = dir_ / "proj" / "p.qvane";
    r.report = "x";
    auto written = support_bundle_write_worker(dir_ / "out" / "r.zip", r);
    ASSERT_FALSE(written) << c.parameters;
    EXPECT_EQ(written.error(), c.error);
  }
  // A video that just fits leaves no room for the read-me.
  fs::resize_file(dir_ / "proj" / "big.mp4", kBundleSizeLimit - 1);
  const auto fits = project_of({item("a", R"({"videoPath":"big.mp4"})")});
  auto full = request({.media = true}, &fits);
  full.project_path = dir_ / "proj" / "p.qvane";
  full.report = "x";
  // The report's 1 byte and the video's limit - 1 fill the budget exactly. The read-me then goes
  // over it, with the general size message and not the one for a file larger than the remaining
  // room.
  EXPECT_EQ(support_bundle_write_worker(dir_ / "out" / "r.zip", full).error(),
            "Selected attachments exceed 100 MiB. Deselect project media and arrange a separate transfer with support.");
  EXPECT_EQ(support_bundle_write_worker(dir_ / "out" / "r.zip", request({})).error(), "Select at least one attachment");
  EXPECT_EQ(support_bundle_write_worker(dir_ / "out" / "r.zip", request({.media = true})).error(),
            "Open a project to include its project or media");
  auto no_logs = request({.logs = true});
  // This folder exists but holds no matching log, which is an error and does not give a bundle
  // without logs.
  no_logs.log_folder = dir_ / "proj";
  EXPECT_EQ(support_bundle_write_worker(dir_ / "out" / "r.zip", no_logs).error(), "No app log file is available");
  // All the refusals above aimed at the same folder, so this one check covers every one of them.
  expect_output_folder_empty();
}

TEST_F(SupportBundle, FailedMoveKeepsTheTargetAndRemovesTheTemporaryFile) {
  // A directory that is not empty cannot be replaced by renaming a file over it, so the write gets
  // as far as the final move and fails there.
  fs::create_directories(dir_ / "out" / "taken.zip" / "inside");
  auto written = support_bundle_write_worker(dir_ / "out" / "taken.zip", request({.logs = true}));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("failed to persist temporary file: ")) << written.error();
  // The one entry left is the directory itself, so the temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
  // A bare file name has no parent folder and is refused; it is not taken as relative to the
  // working directory.
  EXPECT_EQ(support_bundle_write_worker("issue.txt", request({.logs = true})).error(),
            "Choose a folder for the support bundle");
}

TEST_F(SupportBundle, SaveCommandAnswersPathBytesAndFiles) {
  shell::Dispatcher dispatcher{shell::DispatcherOptions{2}};
  shell::InvokeRouter router{dispatcher};
  const fs::path logs = dir_ / "logs";
  // The callback holds its own copy of the folder path, but the store is passed by pointer. The
  // fixture owns the store and outlives the local dispatcher.
  register_support_commands(dispatcher, {.assets = &store_, .log_folder = [logs] { return logs; }});
  // The promise is shared with the resolver, so it still exists if the test gives up waiting and
  // returns before the answer comes. Setting it twice would throw, so the command may answer just
  // once.
  auto answered = std::make_shared<std::promise<shell::CommandResult>>();
  auto future = answered->get_future();
  const nlohmann::json args = {{"path", (dir_ / "out" / "logs.bin").string()},
                               {"project", nullptr},
                               {"projectPath", nullptr},
                               {"selection", {{"project", false}, {"logs", true}, {"media", false}}},
                               {"report", "hello"}};
  router.handle(shell::Invoke{"save_support_bundle", "main", args.dump(),
                              shell::Resolver([answered](shell::CommandResult r) { answered->set_value(std::move(r)); })});
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  auto result = future.get();
  ASSERT_TRUE(result) << result.error();
  const auto answer = nlohmann::json::parse(result->json);
  EXPECT_EQ(answer["path"], (dir_ / "out" / "logs.zip").string());
  EXPECT_EQ(answer["bytes"], fs::file_size(dir_ / "out" / "logs.zip"));
  EXPECT_EQ(answer["files"], nlohmann::json({"report.txt", "logs/latest.log", "README.txt"}));
  EXPECT_EQ(zip_entry(dir_ / "out" / "logs.zip", "report.txt"), "hello");
}

// A selection member written twice (which a parsed value keeps once, the later one winning)
// is refused before anything is written; other faults read as the parsed value reads them.
TEST_F(SupportBundle, SelectionMemberWrittenTwiceIsRefusedBeforeWriting) {
  shell::Dispatcher dispatcher{shell::DispatcherOptions{2}};
  shell::InvokeRouter router{dispatcher};
  const fs::path logs = dir_ / "logs";
  register_support_commands(dispatcher, {.assets = &store_, .log_folder = [logs] { return logs; }});
  // The arguments are built as text because a JSON value cannot hold the same key twice. The text
  // stops right before the selection, and each case adds its selection and the closing brace.
  const std::string head = R"({"path":)" + nlohmann::json((dir_ / "out" / "twice.zip").string()).dump() +
                           R"(,"project":null,"projectPath":null,"report":"hello","selection":)";
  const std::string prefix = "invalid args `selection` for command `save_support_bundle`: ";
  // In the first case the later `logs` is true, so a parser that lets it win would write a bundle.
  // The array form is read by position as project, logs, media. The accepted case must stay last:
  // its bundle remains in the folder that each refused case expects to be empty.
  const struct {
    std::string selection;
    std::string error;  // empty: the bundle is written
  } cases[] = {
      {R"({"project":false,"logs":false,"media":false,"logs":true})", prefix + "duplicate field `logs`"},
      {R"({"project":false,"project":false,"logs":true,"media":false})", prefix + "duplicate field `project`"},
      {R"({"project":false,"logs":true})", prefix + "missing field `media`"},
      {R"([false,true,false,true])", prefix + "invalid length 4, expected fewer elements in array"},
      {R"([false,true,false])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    auto answered = std::make_shared<std::promise<shell::CommandResult>>();
    auto future = answered->get_future();
    router.handle(shell::Invoke{"save_support_bundle", "main", head + c.selection + "}",
                                shell::Resolver([answered](shell::CommandResult r) { answered->set_value(std::move(r)); })});
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    auto result = future.get();
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(zip_names(dir_ / "out" / "twice.zip"),
                std::vector<std::string>({"report.txt", "logs/latest.log", "README.txt"}));
    } else {
      ASSERT_FALSE(result) << result->json;
      EXPECT_EQ(result.error(), c.error);
      expect_output_folder_empty();
    }
  }
}

}  // namespace
}  // namespace quorvane::commands::support
