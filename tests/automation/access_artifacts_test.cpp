// File access of calls (output and input paths, nested path members) and the artifacts folder
// (listing, names, quota, bounded read), on real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "automation/access.h"
#include "automation/artifacts.h"
#include "support/temp_dir.h"

namespace quorvane::automation::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kApprove = "FILE_ACCESS_DENIED: Approve this folder for this client in Settings > Integrations";
constexpr std::string_view kExists = "FILE_EXISTS: MCP does not overwrite existing files; choose a new filename";

void write_file(const fs::path& p, std::string_view text = "x") { std::ofstream(p, std::ios::binary) << text; }

// Gives each test a fresh tree with one client. "write" and "read" are approved for one direction
// each, "outside" for none, and "install" holds the client's artifacts folder, which is open to it
// without approval.
class Access : public ::testing::Test {
protected:
  void SetUp() override {
    // The checks answer with resolved paths. A temporary folder can itself be reached through a
    // symbolic link, so the base is resolved first; otherwise the exact comparisons of targets
    // could fail.
    base = fs::canonical(tmp.path());
    for (auto d : {"write", "write/sub", "read", "outside", "install"}) fs::create_directories(base / d);
    client.id = "c1";
    client.write_roots = {(base / "write").string()};
    client.read_roots = {(base / "read").string()};
    registry.directory = base / "install";
    artifacts = *mcp_artifacts_dir(registry.directory, client.id);
  }
  testing::TempDir tmp;
  fs::path base, artifacts;
  Client client;
  McpClientRegistry registry;
};

TEST_F(Access, OutputAndInputPaths) {
  write_file(artifacts / "taken.png");
  // The link exists although its target does not. A test for existence that followed links would
  // call this name free, and the write would then land wherever the link points.
  fs::create_symlink(base / "nowhere", artifacts / "dangling.png");
  // Two links in opposite directions: one leads from the approved folder out, the other from
  // outside in. What decides is where the resolved folder lies, so the first is refused and the
  // second accepted, with the resolved path as its target.
  fs::create_symlink(base / "outside", base / "write" / "out-link");
  fs::create_symlink(base / "write" / "sub", base / "outside" / "in-link");
  write_file(base / "write" / "only-written.png");
  write_file(base / "read" / "in.png");
  fs::create_directories(base / "writer");
  write_file(base / "writer" / "x.png");

  struct Case {
    fs::path path;
    bool output;
    std::string want;  // the refusal, or "" for the target `target`
    fs::path target;
  };
  // An output must be absolute, must not exist yet and needs an existing parent inside a write
  // root or the artifacts folder. An input must exist inside a read root or the artifacts folder;
  // a write root gives no right to read. The approval comes last: "missing/x.png" reports the
  // missing folder and "write/.." reports an existing file, though neither place is approved.
  const std::vector<Case> cases = {
      {"out.png", true, "FILE_ACCESS_DENIED: Use an absolute file path", {}},
      {"", true, "FILE_ACCESS_DENIED: Use an absolute file path", {}},
      {artifacts / "taken.png", true, std::string(kExists), {}},
      {artifacts / "dangling.png", true, std::string(kExists), {}},
      {base / "missing" / "x.png", true, std::strerror(ENOENT), {}},
      {base / "write" / "out-link" / "x.png", true, std::string(kApprove), {}},
      {base / "outside" / "in-link" / "x.png", true, "", base / "write" / "sub" / "x.png"},
      {artifacts / "new.png", true, "", artifacts / "new.png"},
      {base / "write" / "..", true, std::string(kExists), {}},
      // A trailing separator or "." after an existing file names that same file.
      {(base / "write" / "only-written.png").string() + "/", true, std::string(kExists), {}},
      {(base / "write" / "only-written.png").string() + "/.", true, std::string(kExists), {}},
      {(artifacts / "taken.png").string() + "/", true, std::string(kExists), {}},
      {(base / "write" / "new.png").string() + "/", true, "", base / "write" / "new.png"},
      {base / "write" / "only-written.png", false, std::string(kApprove), {}},
      {base / "read" / "in.png", false, "", base / "read" / "in.png"},
      {artifacts / "taken.png", false, "", artifacts / "taken.png"},
      {base / "writer" / "x.png", false, std::string(kApprove), {}},  // "write" is no prefix of "writer"
      {base / "read" / "gone.png", false, std::strerror(ENOENT), {}},
  };
  for (const auto& c : cases) {
    auto got = check_mcp_output_path(client, c.path.string(), c.output, artifacts);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error();
      // The target is the resolved path, not the text passed in: the trailing separator is gone
      // and links are replaced by the folders they lead to.
      EXPECT_EQ(*got, c.target);
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), c.want) << c.path;
    }
  }
  // Own artifacts pass with no roots at all; another client's do not.
  Client bare;
  bare.id = "c2";
  auto own = *mcp_artifacts_dir(registry.directory, bare.id);
  write_file(own / "mine.png");
  EXPECT_TRUE(check_mcp_output_path(bare, (own / "mine.png").string(), false, own));
  // The artifacts folder of the first client is just another folder to the second one, whose own
  // folder is the only one passed in here.
  EXPECT_EQ(check_mcp_output_path(bare, (artifacts / "taken.png").string(), false, own).error(), kApprove);
}

TEST_F(Access, NestedPathMembers) {
  write_file(base / "outside" / "clip.mp4");
  write_file(base / "read" / "clip.mp4");
  const std::string outside = (base / "outside" / "clip.mp4").string();
  struct Case {
    std::string method;
    json::Value params;
    std::string want;
  };
  // Members are searched at any depth, through objects and arrays, and a name that ends in "path"
  // in either case counts. parameterPath is the exception, since it names a parameter. Empty texts
  // and numbers are passed over. save_project treats its path as an output, so an existing file is
  // refused; the other methods here read theirs.
  const std::vector<Case> cases = {
      {"add_layer", {{"layers", {{{"source", {{"videoPath", outside}}}}}}}, std::string(kApprove)},
      {"add_layer", {{"videoPath", ""}}, ""},
      {"add_layer", {{"parameterPath", "/no/such/thing"}}, ""},
      {"add_layer", {{"nested", {{"path", outside}}}}, std::string(kApprove)},
      {"add_layer", {{"Path", outside}}, std::string(kApprove)},
      {"add_layer", {{"customPath", (base / "read" / "clip.mp4").string()}}, ""},
      {"load_image", {{"path", outside}}, std::string(kApprove)},
      {"save_project", {{"path", (base / "write" / "p.qv").string()}}, ""},
      {"save_project", {{"path", (base / "read" / "clip.mp4").string()}}, std::string(kExists)},
      {"load_image", {{"path", 7}}, ""},
  };
  for (const auto& c : cases) {
    auto got = check_call_paths(registry, client, c.method, c.params);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.params.dump() << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.params.dump();
      EXPECT_EQ(got.error(), c.want) << c.params.dump();
    }
  }
}

// The values a keyframe or an animation track gives a path-like parameter name files as the
// parameter's own value does.
TEST_F(Access, ValuesOfPathLikeParameters) {
  write_file(base / "outside" / "look.cube");
  write_file(base / "read" / "look.cube");
  const std::string outside = (base / "outside" / "look.cube").string();
  const std::string inside = (base / "read" / "look.cube").string();
  // The file is in "value", while "parameterPath" only says which parameter it is for. A search by
  // member names alone would find nothing to check here.
  auto keyframe = [](const std::string& path, json::Value value) {
    return json::Value{{"effectId", "e1"}, {"parameterPath", path}, {"value", std::move(value)}, {"time", 0}};
  };
  // The same pairing one level deeper: the parameter is named once on the track, and its files are
  // spread over the values of the keyframes, inside the updates of a document.
  auto track = [](const std::string& path, std::vector<json::Value> values) {
    json::Value keyframes = json::Value::array();
    for (auto& v : values) keyframes.push_back(json::Value{{"id", "k"}, {"value", std::move(v)}});
    json::Value tracks = json::Value::array();
    tracks.push_back(json::Value{{"effectId", "e1"}, {"parameterPath", path}, {"keyframes", std::move(keyframes)}});
    return json::Value{{"updates", {{"animation", {{"tracks", std::move(tracks)}}}}}};
  };
  struct Case {
    std::string method;
    json::Value params;
    std::string want;
  };
  // The last part of a dotted parameter name decides: "parameters.customPath" and "clip.videoPath"
  // are path-like, "parameters.title" and "opacity" are not, and neither is "parameterPath"
  // itself. Each keyframe of a track counts, so {inside, outside} is refused although its first
  // value passes. Empty texts and numbers name no file, but a relative text does and is refused.
  const std::vector<Case> cases = {
      {"set_keyframe", keyframe("customPath", outside), std::string(kApprove)},
      {"set_keyframe", keyframe("parameters.customPath", outside), std::string(kApprove)},
      {"set_keyframe", keyframe("clip.videoPath", outside), std::string(kApprove)},
      {"set_keyframe", keyframe("parameters.customPath", inside), ""},
      {"set_keyframe", keyframe("customPath", "relative.cube"), "FILE_ACCESS_DENIED: Use an absolute file path"},
      {"set_keyframe", keyframe("customPath", ""), ""},
      {"set_keyframe", keyframe("customPath", 7), ""},
      {"set_keyframe", keyframe("parameters.title", outside), ""},
      {"set_keyframe", keyframe("parameterPath", outside), ""},
      {"update_creative_document", track("customPath", {inside, outside}), std::string(kApprove)},
      {"update_creative_document", track("parameters.videoPath", {outside}), std::string(kApprove)},
      {"update_creative_document", track("customPath", {inside, ""}), ""},
      {"update_creative_document", track("opacity", {outside}), ""},
  };
  for (const auto& c : cases) {
    auto got = check_call_paths(registry, client, c.method, c.params);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.params.dump() << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.params.dump();
      EXPECT_EQ(got.error(), c.want) << c.params.dump();
    }
  }
}

TEST_F(Access, ArtifactListingNamesAndMimeTypes) {
  write_file(artifacts / "a.png", "12345");
  write_file(artifacts / "Capture.PNG");
  // A space is not allowed in an artifact name, so this file is left out of the listing and cannot
  // be read by its name either. The folder and the link below are left out because they are no
  // regular files.
  write_file(artifacts / "with space.png");
  fs::create_directories(artifacts / "sub");
  fs::create_symlink(artifacts / "a.png", artifacts / "link.png");
  auto listing = list_artifact_folder(artifacts);
  ASSERT_TRUE(listing) << listing.error();
  const auto& entries = (*listing)["artifacts"];
  ASSERT_EQ(entries.size(), 2u) << listing->dump();
  EXPECT_EQ(entries[0]["name"], "Capture.PNG");
  // The type comes from the extension with its case as it stands: ".PNG" is not known and gets the
  // general type, while ".png" is image/png.
  EXPECT_EQ(entries[0]["mimeType"], "application/octet-stream");
  EXPECT_EQ(entries[1]["name"], "a.png");
  EXPECT_EQ(entries[1]["bytes"], 5);
  EXPECT_EQ(entries[1]["mimeType"], "image/png");
  EXPECT_EQ(entries[1]["path"], (artifacts / "a.png").string());
  EXPECT_EQ(entries[1]["uri"], "quorvane://artifacts/a.png");

  // Two different refusals: a well-formed name that leads to something other than a regular file
  // gets this one, while a name with characters that are not allowed, or "..", fails before the
  // folder matters.
  EXPECT_EQ(read_artifact_file(artifacts, "link.png").error(), kNotGeneratedFile);
  EXPECT_EQ(read_artifact_file(artifacts, "sub").error(), kNotGeneratedFile);
  EXPECT_EQ(read_artifact_file(artifacts, "with space.png").error(), "INVALID_ARTIFACT: Use a name from list_artifacts");
  EXPECT_EQ(read_artifact_file(artifacts, "..").error(), "INVALID_ARTIFACT: Use a name from list_artifacts");
  auto read = read_artifact_file(artifacts, "a.png");
  ASSERT_TRUE(read);
  // The content is returned in base64; these are the five bytes 12345.
  EXPECT_EQ((*read)["blob"], "MTIzNDU=");
  EXPECT_EQ((*read)["uri"], "quorvane://artifacts/a.png");

  // A FIFO is refused without waiting for a writer.
  ASSERT_EQ(::mkfifo((artifacts / "pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(read_artifact_file(artifacts, "pipe.png").error(), kNotGeneratedFile);

  // The name is trimmed, and the space and the "#" each become "-", hence the two in a row in
  // "My-Shot--1". The extension loses its dot and is lower-cased.
  auto name = new_artifact_path(artifacts, std::string("  My Shot #1 "), ".PNG");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->parent_path(), artifacts);
  const std::string file = name->filename().string();
  // 11 characters of name with its dash, 36 of UUID and 4 of extension. The UUID makes two exports
  // with the same title end up in different files.
  EXPECT_TRUE(file.starts_with("My-Shot--1-") && file.ends_with(".png") && file.size() == 11 + 36 + 4) << file;
  // The version digit follows two groups and two dashes: 8 + 1 + 4 + 1 = 14 characters into the
  // UUID.
  EXPECT_EQ(file[11 + 14], '4') << file;  // a version-4 UUID
  EXPECT_TRUE(new_artifact_path(artifacts, std::nullopt, "mp4")->filename().string().starts_with("quorvane-"));
  // A name in which nothing usable remains falls back to "export", while no name at all gives the
  // plain prefix. An extension with nothing left has no such fallback and is an error.
  EXPECT_TRUE(new_artifact_path(artifacts, std::string(" #! "), "mp4")->filename().string().starts_with("quorvane-export-"));
  EXPECT_EQ(new_artifact_path(artifacts, std::nullopt, " ..!").error(), "automation export extension must be non-empty");
}

TEST_F(Access, ArtifactLimits) {
  // The limit is inclusive: a file of exactly that size is read, and one byte more is refused.
  write_file(artifacts / "exact.bin", std::string(kArtifactReadLimit, 'a'));
  write_file(artifacts / "over.bin", std::string(kArtifactReadLimit + 1, 'a'));
  EXPECT_TRUE(read_artifact_file(artifacts, "exact.bin"));
  EXPECT_EQ(read_artifact_file(artifacts, "over.bin").error(),
            "ARTIFACT_TOO_LARGE: Use the local path from list_artifacts for files larger than 8 MiB");
  // Both files have to go before the next part, since they would count towards the number of files
  // tested there.
  fs::remove(artifacts / "over.bin");
  fs::remove(artifacts / "exact.bin");

  const std::string full = "ARTIFACT_LIMIT: Remove unneeded generated files or choose an approved export folder";
  // The quota asks whether one more file may be made: with 99 there is room for the hundredth,
  // with 100 there is none. The listing gives up at 101 files, with a text of its own.
  for (int i = 0; i < 99; ++i) write_file(artifacts / ("f" + std::to_string(i) + ".png"));
  EXPECT_TRUE(check_artifact_quota(artifacts));
  write_file(artifacts / "f99.png");
  EXPECT_EQ(check_artifact_quota(artifacts).error(), full);
  write_file(artifacts / "f100.png");
  EXPECT_EQ(list_artifact_folder(artifacts).error(),
            "ARTIFACT_LIMIT: Remove unneeded generated files from this client's artifact directory");
  for (int i = 0; i <= 100; ++i) fs::remove(artifacts / ("f" + std::to_string(i) + ".png"));

  // Two sparse files of 1.5 GiB each exceed the byte quota.
  for (auto n : {"big1.mp4", "big2.mp4"}) {
    int fd = ::open((artifacts / n).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // 3 << 29 is 1,610,612,736 bytes. Extending the file this way writes no data, and with only
    // two files in the folder it must be their sizes, 3 GiB together, that trip the quota.
    ASSERT_EQ(::ftruncate(fd, (off_t{3} << 29)), 0);
    ::close(fd);
  }
  EXPECT_EQ(check_artifact_quota(artifacts).error(), full);
}

// Paths the file checks must never take for something else: a text with a NUL byte in it,
// and approved folders that name no real folder.
TEST_F(Access, APathWithANulByteIsRefused) {
  write_file(base / "outside" / "secret.png");
  // Up to the NUL byte the text names an approved folder; the whole text leads outside it.
  const std::string nul(1, '\0');
  const std::string escaping = (base / "read").string() + nul + "/../outside/secret.png";
  // Cut off at the NUL byte this would be a new file in the write folder and would be accepted, so
  // the expected refusal shows that the whole text is looked at.
  const std::string output = (base / "write" / "new.png").string() + nul + "x";
  const std::string invalid = std::strerror(EINVAL);

  auto input = check_mcp_output_path(client, escaping, false, artifacts);
  ASSERT_FALSE(input) << *input;
  EXPECT_EQ(input.error(), invalid);
  auto created = check_mcp_output_path(client, output, true, artifacts);
  ASSERT_FALSE(created) << *created;
  EXPECT_EQ(created.error(), invalid);

  // The same text must also be stopped when it is found deep inside the parameters of a call, with
  // the same error.
  const json::Value nested = {{"clip", {{"videoPath", escaping}}}};
  auto walked = check_call_paths(registry, client, "add_layer", nested);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), invalid);
}

TEST_F(Access, AnEmptyOrRelativeStoredRootGrantsNothing) {
  write_file(base / "outside" / "secret.png");
  // An empty root compared as a plain prefix would match every path, and "outside" or "." would
  // depend on the folder the process was started in. Such a root must match nothing, in either
  // direction.
  for (const std::string root : {"", "outside", "."}) {
    Client stored = client;
    stored.read_roots = {root};
    stored.write_roots = {root};
    auto read =
        check_mcp_output_path(stored, (base / "outside" / "secret.png").string(), false, artifacts);
    ASSERT_FALSE(read) << "root '" << root << "': " << *read;
    EXPECT_EQ(read.error(), kApprove);
    auto write =
        check_mcp_output_path(stored, (base / "outside" / "new.png").string(), true, artifacts);
    ASSERT_FALSE(write) << "root '" << root << "': " << *write;
    EXPECT_EQ(write.error(), kApprove);
  }
  // The client's own artifacts folder still serves.
  Client stored = client;
  // A root that grants nothing must not spoil the rest of the check either: the artifacts folder
  // needs no root, so an output there is still accepted.
  stored.read_roots = {""};
  EXPECT_TRUE(check_mcp_output_path(stored, (artifacts / "new.png").string(), true, artifacts));
}

}  // namespace
}  // namespace quorvane::automation::test
