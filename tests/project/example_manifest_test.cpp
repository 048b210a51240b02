// The examples list's peek into one archive and the writer of one list entry.
#include "project/example_manifest.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorvane::project {
namespace {

using quorvane::assets::ExampleProjectEntry;
using quorvane::assets::serialize_example_project_entry;

// An archive holding one entry `name` with `bytes` (Deflate), made with libzip on disk.
std::vector<uint8_t> archive_with(const std::string& name, const std::string& bytes) {
  testing::TempDir dir;
  const std::string path = (dir / "a.zip").string();
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // The final 0 tells libzip not to free the buffer. It reads the bytes only when the archive is
  // closed, so `bytes` must stay alive until then.
  zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
  zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  // Closing is what writes the archive to disk, so the file can be read back only after this call.
  zip_close(za);
  std::ifstream in(path, std::ios::binary);
  // The empty braces make the end-of-stream iterator, so the whole file is copied.
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr std::string_view kTags[] = {"text", "dither"};

// The catalogue values are fixed here so that the tests differ only in the archive. Each caller
// passes a named vector that outlives the read.
BuiltinExampleProject example(const std::vector<uint8_t>& archive) {
  return {"retro-type-signal", archive, "A still.", kTags, ExampleKind::still};
}

std::string written(const ExampleProjectEntry& entry) {
  std::string text;
  json::TextOutput out(text);
  serialize_example_project_entry(entry, out);
  return text;
}

TEST(ExampleManifestInfo, SummaryOfAReadableManifest) {
  const auto archive = archive_with(
      "manifest.json", R"({"thumbnail":"data:image/jpeg;base64,AAAA","name":"Retro","items":3})");
  const auto summary = read_example_manifest_info(example(archive));
  ASSERT_TRUE(summary);
  // The catalogue gives id, kind, description and tags; the manifest name and thumbnail.
  EXPECT_EQ(written(*summary),
            R"({"id":"retro-type-signal","name":"Retro","kind":"still","description":"A still.",)"
            R"("tags":["text","dither"],"thumbnail":"data:image/jpeg;base64,AAAA"})");
}

// A string name is required, though it may be empty. A thumbnail that is empty or not a string is
// dropped without losing the entry. A second JSON value after the manifest, or the byte 0xff,
// which is not valid UTF-8, loses the whole entry.
TEST(ExampleManifestInfo, NameAndThumbnailRules) {
  struct Case {
    const char* manifest;
    // Whether a summary is expected at all; when false, the two members below are not compared.
    bool listed;
    const char* name;
    bool thumbnail;
  };
  const Case cases[] = {
      {R"({"name":""})", true, "", false},
      {R"({"name":"N","thumbnail":""})", true, "N", false},
      {R"({"name":"N","thumbnail":5})", true, "N", false},
      {R"({"name":"N","thumbnail":"t"})", true, "N", true},
      {R"({"title":"N"})", false, "", false},
      {R"({"name":3})", false, "", false},
      {R"(["name"])", false, "", false},
      {R"({"name":"N"} {})", false, "", false},
      {"{\"name\":\"\xff\"}", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    const auto archive = archive_with("manifest.json", c.manifest);
    const auto summary = read_example_manifest_info(example(archive));
    // The assertion ends the test on a mismatch, so the checks below dereference a summary only
    // when one is expected.
    ASSERT_EQ(summary.has_value(), c.listed);
    if (!summary) continue;
    EXPECT_EQ(summary->name, c.name);
    EXPECT_EQ(summary->thumbnail.has_value(), c.thumbnail);
  }
}

TEST(ExampleManifestInfo, UnreadableArchivesGiveNothing) {
  const std::vector<uint8_t> not_zip = {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
  // The manifest must sit at the root of the archive; the same file inside a folder is not found.
  const auto nested = archive_with("project/manifest.json", R"({"name":"N"})");
  const auto whole = archive_with("manifest.json", R"({"name":"N"})");
  // A zip without a comment ends in a 22-byte record that locates its directory. Cutting 10 bytes
  // leaves that record incomplete.
  const std::vector<uint8_t> truncated(whole.begin(), whole.end() - 10);
  for (const std::vector<uint8_t>* bytes : {&not_zip, &nested, &truncated}) {
    EXPECT_FALSE(read_example_manifest_info(example(*bytes)));
  }
}

TEST(ExampleProjectEntryWriter, AllSixMembersInOrder) {
  // Only the id is set, so the expected text shows the defaults: kind is still, tags is an empty
  // array, and a missing thumbnail is written as null, not left out.
  ExampleProjectEntry bare;
  bare.id = "x";
  EXPECT_EQ(written(bare),
            R"({"id":"x","name":"","kind":"still","description":"","tags":[],"thumbnail":null})");
  const ExampleProjectEntry live{"a", "B", quorvane::assets::ExampleKind::live, "D", {"t"}, "u"};
  EXPECT_EQ(
      written(live),
      R"({"id":"a","name":"B","kind":"live","description":"D","tags":["t"],"thumbnail":"u"})");
  ExampleProjectEntry animation = bare;
  animation.kind = quorvane::assets::ExampleKind::animation;
  // Only the kind is searched for, as the full layout is already compared above.
  EXPECT_NE(written(animation).find(R"("kind":"animation")"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::project
