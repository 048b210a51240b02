/*
 * Builds zip archives in memory, reads them through `read`, and checks what comes back: restored
 * assets, a document whose paths point at extracted files, or an error text. Extracted files land
 * in one folder shared by the tests, so a case that extracts files has to delete them afterwards,
 * while a refused read must have removed its own. Many refusals start from a good archive whose
 * bytes are then altered, which isolates the one property under test. The replaced global operator
 * new serves the whole program but records sizes just while a test has raised the flag on its own
 * thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "assets/asset_store.h"
#include "json/record.h"
#include "project/extracted_files.h"
#include "project/project_archive.h"
#include "project_archive_fixtures.h"

// fontconfig keeps allocations of its once-built, process-wide configuration (SVG parsing
// builds it) that the leak checker cannot see as reachable.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

// The largest allocation made through operator new on a thread while it is counting, for the
// tests of what a read reserves. The global forms forward to malloc and free.
namespace {
// Off by default, so allocations of gtest and of the fixtures are not recorded. Being
// thread-local, the flag and the maximum need no lock, and work done on another thread is not
// measured.
thread_local bool counting_allocations = false;
thread_local std::size_t largest_allocation = 0;
}  // namespace

// The standard array and nothrow forms forward here, so a vector's buffer is counted as well.
// Memory that a C library takes with malloc directly does not pass through and stays out of the
// measurement.
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (counting_allocations) largest_allocation = std::max(largest_allocation, size);
  // malloc(0) may return null, which would be taken for exhaustion and thrown as bad_alloc; asking
  // for one byte gives an empty request a real pointer.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
  std::free(p);
}
// The size is not needed, since free finds the block from its pointer. Every form has to end in
// free, because the memory came from malloc.
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

namespace qa = quorvane::assets;
namespace pa = quorvane::project;
using namespace quorvane::testing::archive;

struct ReadCase {
  const char* what;
  std::vector<Entry> entries;
  std::string error;  // empty: the read succeeds
};

// The result of extraction_root() is dropped: the call is made for its effect, ahead of the read.
// Tests that call the project functions without this wrapper have to call it themselves.
std::expected<pa::ArchiveReadResult, std::string> read(const std::vector<uint8_t>& bytes,
                                                       const qa::AssetStore& staged,
                                                       const pa::ArchiveLimits& limits = {}) {
  extraction_root();
  return pa::read_project_archive(bytes, staged, limits);
}

// The store is a temporary that is gone when the call returns. A test that wants to look at
// restored assets passes its own store to the other overload.
std::expected<pa::ArchiveReadResult, std::string> read(const std::vector<Entry>& entries) {
  return read(make_zip(entries), qa::new_asset_store());
}

// The third member asks for a deflated entry; entries that leave it out are stored as they are.
Entry manifest(const std::string& text) {
  return {"manifest.json", bytes_of(text), true};
}

// The id is pasted into the JSON without escaping, so it must not contain quotes or backslashes.
// The single effect makes the asset required: a document built with this fails to load unless the
// archive holds that asset.
std::string effect_with_asset(const std::string& id) {
  return "[" + effect("e1", R"({"assetId":")" + id + R"("})") + "]";
}

TEST(ProjectArchiveRead, RefusalsAndAcceptancesOfTheFormat) {
  const auto png = tiny_png();
  const std::string id = content_id(png);
  // Mixed-case digits are accepted in this short form of id, while the 64-digit form below counts
  // as an asset id in lower case only. The table holds a case for either.
  const std::string legacy = "asset-0123456789abcdef0123456789ABCDEF";
  const std::string upper = "asset-sha256-" + std::string(64, 'A');
  const auto generated = [](const std::string& params) {
    return document("[" + effect("layer-7", params) + "]");
  };
  // Each row is a whole archive and the beginning of the error it must give. Rows come in near
  // pairs that fix a border: a missing asset fails if the document refers to it, whereas an
  // unreferenced one is restored; a broken PNG is refused, whereas an SVG is taken undecoded. In
  // the UTF-8 row '{' is byte 0 and 0xff is byte 1, hence "at byte 1".
  const std::vector<ReadCase> cases = {
      {"only a manifest", {manifest(document("[]"))}, ""},
      {"no manifest", {{"assets/x.png", png}}, "manifest.json missing from project file"},
      {"manifest not UTF-8",
       {{"manifest.json", {'{', 0xff, '}'}}},
       "zip: manifest is not valid UTF-8: invalid utf-8 sequence at byte 1"},
      {"an extra entry is never read",
       {manifest(document("[]")), {"extra/readme.txt", bytes_of("hi")}},
       ""},
      {"a.png with a.jpg",
       {manifest(document("[]")),
        {"assets/" + legacy + ".png", png},
        {"assets/" + legacy + ".jpg", png}},
       "Project archive is corrupt: embedded asset " + legacy + " occurs more than once"},
      {"missing asset",
       {manifest(document(effect_with_asset(id)))},
       "Project archive is corrupt: required embedded asset " + id + " is missing"},
      {"unreferenced asset is restored",
       {manifest(document("[]")), {"assets/" + id + ".png", png}},
       ""},
      {"corrupt PNG",
       {manifest(document("[]")), {"assets/" + legacy + ".png", {0x89, 'P', 'N', 'G', 1, 2, 3}}},
       "Project archive is corrupt: embedded asset " + legacy + " could not be"},
      {"SVG is not decoded",
       {manifest(document("[]")),
        {"assets/" + legacy + ".svg", bytes_of("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")}},
       ""},
      {"generated video missing",
       {manifest(generated(R"({"generatedVideoEmbedded":true,"videoId":"clipA"})"))},
       "Project archive is corrupt: embedded video clipA is missing"},
      {"generated video without identity",
       {manifest(generated(R"({"generatedVideoEmbedded":true})"))},
       "Project archive is corrupt: embedded video for layer layer-7 has no identity"},
      {"generated video left to the media extraction",
       {manifest(generated(R"({"generatedVideoEmbedded":true,"videoPath":"media/sources/v.mp4"})")),
        {"media/sources/v.mp4", bytes_of("video")}},
       ""},
      {"an escaping asset name",
       {manifest(document("[]")), {"assets/../x.png", png}},
       "Project archive is corrupt: unsafe entry assets/../x.png"},
      {"a backslash",
       {manifest(document("[]")), {"media/sources\\a.mp4", png}},
       "Project archive is corrupt: unsafe entry media/sources\\a.mp4"},
      {"an empty segment",
       {manifest(document("[]")), {"media//a.mp4", png}},
       "Project archive is corrupt: unsafe entry media//a.mp4"},
      {"a wrong SHA-256",
       {manifest(document("[]")), {"assets/asset-sha256-" + std::string(64, 'a') + ".png", png}},
       "Project archive is corrupt: embedded asset asset-sha256-" + std::string(64, 'a') +
           " does not match its content"},
      {"a symbolic link",
       {manifest(document("[]")), {"media/sources/a.mp4", png, false, 0120777}},
       "Project archive is corrupt: unsafe entry media/sources/a.mp4"},
      {"an encrypted entry",
       {manifest(document("[]")), {"assets/" + legacy + ".png", png, false, {}, true}},
       "Project archive is corrupt: unsafe entry assets/" + legacy + ".png"},
      {"an upper-case content id is not restored, so a reference to it fails",
       {manifest(document(effect_with_asset(upper))), {"assets/" + upper + ".png", png}},
       "Project archive is corrupt: required embedded asset " + upper + " is missing"},
      {"logo.final is not an asset id: ignored",
       {manifest(document("[]")), {"assets/logo.final.png", png}},
       ""},
      {"directory entries are skipped",
       {manifest(document("[]")), {"assets/", {}}, {"media/generated/", {}}, {"media/", {}}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read(c.entries);
    if (c.error.empty()) {
      // The streamed r.error() is evaluated just when the check fails, so it is not asked of a
      // result that holds a value.
      EXPECT_TRUE(r.has_value()) << r.error();
      // A successful read leaves its files to the caller, so they are deleted here. The refused
      // branch deletes nothing, which makes the check after it prove that the read cleaned up by
      // itself.
      pa::delete_all_extracted_files();
    } else {
      ASSERT_FALSE(r.has_value());
      // Compares a prefix, so a row may stop before text that comes from a decoder, as "could not
      // be" does. An error shorter than the expected text still fails, since substr then returns
      // all of it.
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    }
    EXPECT_TRUE(extracted_now().empty());
  }
  auto not_zip = read(bytes_of("plain text, not an archive"), qa::new_asset_store());
  ASSERT_FALSE(not_zip);
  EXPECT_TRUE(not_zip.error().starts_with("Not a valid quorvane project (zip): "))
      << not_zip.error();

  // Two entries of one name: the second is written under another name of the same length and
  // renamed in the local and central headers afterwards.
  auto twice = make_zip({manifest(document("[]")), {"manifest.jsoX", bytes_of("{}")}});
  const std::string other = "manifest.jsoX";
  // Changing the last letter makes the match at `at` disappear, so searching again from the same
  // position moves on instead of looping. The equal length keeps every offset and name length in
  // the headers valid, and the CRC-32 covers the data, not the name.
  for (auto at = std::search(twice.begin(), twice.end(), other.begin(), other.end());
       at != twice.end(); at = std::search(at, twice.end(), other.begin(), other.end())) {
    *(at + other.size() - 1) = 'n';
  }
  auto duplicate = read(twice, qa::new_asset_store());
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(),
            "Not a valid quorvane project (zip): the archive holds two entries of the same name");
}

TEST(ProjectArchiveRead, RestoresAssetsUnderTheirIdsAndCountsThem) {
  const auto png = tiny_png();
  const std::string id = content_id(png);
  const std::string legacy = "asset-00112233445566778899aabbccddeeff";
  auto staged = qa::new_asset_store();
  // Both entries hold the same PNG under different ids, and the document refers to just one of
  // them. A count of 2 therefore shows that equal content is not merged and that the unreferenced
  // asset is restored too.
  auto r = read(make_zip({manifest(document(effect_with_asset(id))),
                          {"assets/" + id + ".png", png},
                          {"assets/" + legacy + ".png", png}}),
                staged);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->asset_count, 2u);
  auto stored = qa::asset_store_get(staged, legacy);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->filename, legacy + ".png");
  EXPECT_EQ(*stored->bytes, png);
  EXPECT_TRUE(qa::asset_store_get(staged, id));
}

TEST(ProjectArchiveRead, ExtractsVideosAudioAndMediaAndPointsTheDocumentAtThem) {
  // The media path b.mp4 is used twice, once in a group's child and once in the group's mask, so
  // the walk has to reach both places. The "plain" effect names a file outside the archive, and
  // its path must come through unchanged.
  const std::string items =
      "[" + effect("v", R"({"generatedVideoEmbedded":true,"videoId":"clipA"})") + "," +
      R"({"kind":"group","id":"g","name":"G","enabled":true,"order":1,"blendMode":null,)"
      R"("opacity":null,"children":[)" +
      effect("inner", R"({"videoPath":"media/sources/b.mp4"})") +
      R"(],"mask":{"id":"m","children":[)" +
      effect("masked", R"({"customPath":"media/sources/b.mp4"})") + "," +
      effect("plain", R"({"customPath":"E:/clips/a.mp4"})") + "]}}]";
  // a1 and a2 share one entry. a3 says "embedded" but is of kind "live", so its path is not taken
  // for an archive reference, and "elsewhere" survives.
  const std::string audio =
      R"(,"audio":{"inputs":[{"id":"a1","kind":"file","referenceType":"embedded","path":"media/audio/x.wav"},)"
      R"({"id":"a2","kind":"file","referenceType":"embedded","path":"media/audio/x.wav"},)"
      R"({"id":"a3","kind":"live","referenceType":"embedded","path":"elsewhere"}]})";
  const std::string primary =
      R"({"type":"video","referenceType":"embedded","path":"media/sources/p.mov","filename":"p.mov",)"
      R"("mimeType":"video/quicktime","dimensions":{"width":2,"height":2}})";
  auto r = read({manifest(document(items, audio, primary)),
                 {"media/generated/clipA.mp4", bytes_of("generated")},
                 {"media/sources/b.mp4", bytes_of("bbb")},
                 {"media/sources/p.mov", bytes_of("primary")},
                 {"media/audio/x.wav", bytes_of("wave")}});
  ASSERT_TRUE(r) << r.error();
  auto doc = quorvane::json::parse(r->document).value();
  // The document came in without a videoPath for this effect: the read finds the entry from the
  // videoId, clipA, and writes the path of the extracted file into the parameters.
  const std::string video = doc["items"][0]["parameters"]["videoPath"];
  EXPECT_EQ(read_text(video), "generated");
  EXPECT_TRUE(
      video.starts_with((extraction_root() / pa::kGeneratedVideoFolder / "embedded-").string()));
  EXPECT_EQ(doc["items"][0]["parameters"]["videoFilename"],
            std::filesystem::path(video).filename().string());
  const std::string inner = doc["items"][1]["children"][0]["parameters"]["videoPath"];
  EXPECT_EQ(doc["items"][1]["mask"]["children"][0]["parameters"]["customPath"], inner);
  EXPECT_EQ(read_text(inner), "bbb");
  EXPECT_EQ(doc["items"][1]["mask"]["children"][1]["parameters"]["customPath"], "E:/clips/a.mp4");
  EXPECT_EQ(read_text(doc["media"]["primary"]["path"].get<std::string>()), "primary");
  const auto& inputs = doc["audio"]["inputs"];
  EXPECT_EQ(inputs[0]["path"], inputs[1]["path"]);  // one temporary file for both
  EXPECT_TRUE(inputs[0]["path"].get<std::string>().ends_with(".wav"));
  EXPECT_EQ(inputs[2]["path"], "elsewhere");
  // Six references give four files: clipA, b.mp4 for two effects, p.mov, and x.wav for two audio
  // inputs. A second extraction of a shared entry would raise the count.
  EXPECT_EQ(r->extracted_files.size(), 4u);
  for (const auto& f : r->extracted_files) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. 0600 means that no other user of
    // the machine can read the extracted media.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  pa::delete_all_extracted_files();
  EXPECT_TRUE(extracted_now().empty());
}

TEST(ProjectArchiveRead, AFailureAfterExtractionLeavesNoFileBehind) {
  const std::string items = "[" +
                            effect("v", R"({"generatedVideoEmbedded":true,"videoId":"clipA"})") +
                            "," + effect("i", R"({"assetId":"asset-missing"})") + "]";
  // The first two rows pair an entry that can be extracted with a reference that cannot be met, so
  // a file may already be on disk when the read gives up. The last two are refused for the form of
  // the path: an absolute path and a bare name are no archive references.
  const std::vector<std::pair<std::string, std::vector<Entry>>> cases = {
      {"Project archive is corrupt: required embedded asset asset-missing is missing",
       {manifest(document(items)), {"media/generated/clipA.mp4", bytes_of("generated")}}},
      {"Embedded media is missing from the project (media/sources/none.mp4): ",
       {manifest(document("[" + effect("a", R"({"videoPath":"media/sources/b.mp4"})") + "," +
                          effect("b", R"({"videoPath":"media/sources/none.mp4"})") + "]")),
        {"media/sources/b.mp4", bytes_of("bbb")}}},
      {"Embedded audio input has no valid archive reference",
       {manifest(document("[]", R"(,"audio":{"inputs":[{"id":"a","kind":"file",)"
                                R"("referenceType":"embedded","path":"/home/u/a.wav"}]})"))}},
      {"Embedded video has no project archive reference",
       {manifest(document(
           "[]", "",
           R"({"type":"video","referenceType":"embedded","path":"x.mp4",)"
           R"("filename":"x.mp4","mimeType":"video/mp4","dimensions":{"width":1,"height":1}})"))}},
  };
  for (const auto& [error, entries] : cases) {
    SCOPED_TRACE(error);
    auto r = read(entries);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(error)) << r.error();
    // No delete call comes before this, so a file that the failed read had left would show up
    // here.
    EXPECT_TRUE(extracted_now().empty());
  }
}

TEST(ProjectArchiveRead, LimitsAreInclusiveAndStopTheInflation) {
  const std::string doc = document("[]");
  // The allowance of ten bytes over the document lets a manifest be padded to exactly the limit or
  // to one byte more. The total is m + 1000 + 300, so a full manifest and a full entry leave
  // exactly 300 bytes for a third.
  const size_t m = doc.size() + 10;
  pa::ArchiveLimits small;
  small.max_entries = 4;
  small.manifest_bytes = m;
  small.entry_bytes = 1000;
  small.total_bytes = m + 1300;
  const auto pad = [](std::string text, size_t size) {
    text.resize(size, ' ');  // white space after the document is allowed
    return text;
  };
  const std::string a = "asset-00000000000000000000000000000000";
  const std::string b = "asset-11111111111111111111111111111111";
  const auto blob = [](size_t n) { return std::vector<uint8_t>(n, 'x'); };
  const std::string total =
      "zip: extracted data exceeds total limit of " + std::to_string(m + 1300);
  struct LimitCase {
    std::vector<Entry> entries;
    std::string error;
  };
  // Limits are tested in pairs, at the limit and one above it. The 1001 equal bytes deflate to far
  // less than 1000, so that row shows the limit applies to inflated data. The x1 to x4 entries are
  // empty and of no use to a project, yet they count: with the manifest, three make 4 and pass,
  // four make 5 and fail.
  const std::vector<LimitCase> cases = {
      {{manifest(pad(doc, m))}, ""},
      {{manifest(pad(doc, m + 1))},
       "zip: entry manifest.json exceeds decompressed limit of " + std::to_string(m) + " bytes"},
      {{manifest(doc), {"assets/" + a + ".glb", blob(1000), true}}, ""},
      {{manifest(doc), {"assets/" + a + ".glb", blob(1001), true}},
       "zip: entry assets/" + a + ".glb exceeds decompressed limit of 1000 bytes"},
      {{manifest(pad(doc, m)),
        {"assets/" + a + ".glb", blob(1000)},
        {"assets/" + b + ".glb", blob(300)}},
       ""},
      {{manifest(pad(doc, m)),
        {"assets/" + a + ".glb", blob(1000)},
        {"assets/" + b + ".glb", blob(301)}},
       total + " bytes"},
      {{manifest(doc), {"x1", {}}, {"x2", {}}, {"x3", {}}}, ""},
      {{manifest(doc), {"x1", {}}, {"x2", {}}, {"x3", {}}, {"x4", {}}},
       "zip: project contains 5 entries; max is 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = read(make_zip(c.entries), qa::new_asset_store(), small);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    pa::delete_all_extracted_files();
  }
}

TEST(ProjectArchiveRead, AnEntryInflatingTo600MegabytesIsCutOffAtTheLimit) {
  // 600 MB of zeros deflate to well under a megabyte.
  Entry big{"media/generated/big.mp4", {}, true};
  // 600 << 20 is 629145600 bytes, above the default entry limit of 536870912 (512 << 20) that the
  // error names. The next assertion makes sure the archive itself is small, so its own size cannot
  // be the reason for the refusal.
  big.zeros = 600u << 20;
  const auto bytes = make_zip({manifest(document("[]")), big});
  ASSERT_LT(bytes.size(), 4u << 20);
  auto r = read(bytes, qa::new_asset_store());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "zip: entry media/generated/big.mp4 exceeds decompressed limit of 536870912 bytes");
  EXPECT_TRUE(extracted_now().empty());
}

TEST(ProjectArchiveRead, DamagedArchivesFailWithATextAndLeaveNothing) {
  const auto png = tiny_png();
  const auto good = make_zip({manifest(document(effect_with_asset(content_id(png)))),
                              {"assets/" + content_id(png) + ".png", png},
                              {"media/generated/v.mp4", bytes_of("video bytes here")}});
  std::vector<std::vector<uint8_t>> damaged;
  // The cuts run from an empty input to one missing byte. Taking off 22 bytes removes the
  // end-of-central-directory record, which has that length when the archive has no comment, and
  // with it the way to find the entries.
  for (size_t cut : {0ul, 4ul, 30ul, 100ul, good.size() / 2, good.size() - 22, good.size() - 1}) {
    damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  for (size_t at = 0; at < good.size(); at += 7) {
    auto flipped = good;
    // XOR with a nonzero value changes the byte whatever it was. Each copy has a single damaged
    // byte, and the step of 7 spreads the damage over headers, data and directory without a read
    // for every byte.
    flipped[at] ^= 0x5a;
    damaged.push_back(std::move(flipped));
  }
  size_t failures = 0;
  for (const auto& bytes : damaged) {
    auto r = read(bytes, qa::new_asset_store());
    if (!r) {
      ++failures;
      EXPECT_FALSE(r.error().empty());
    } else {
      pa::delete_all_extracted_files();  // a flip in a part nothing checks
    }
    EXPECT_TRUE(extracted_now().empty());
  }
  // Not every flip can be noticed, so the test asks for more than half of the damaged archives to
  // fail, and for a text and an empty folder in every case that does.
  EXPECT_GT(failures, damaged.size() / 2);
}

// `bytes` with the uncompressed size that the local and the central header of `name` declare
// replaced by `size` (the CRC-32 still matches the data).
std::vector<uint8_t> with_declared_size(std::vector<uint8_t> bytes, const std::string& name,
                                        uint32_t size) {
  // Zip headers are little-endian. The shift binds tighter than the OR, so the bytes 0x0d 0x00
  // give 13, the length of "manifest.json".
  const auto u16 = [&](size_t at) { return static_cast<size_t>(bytes[at] | bytes[at + 1] << 8); };
  const auto put32 = [&](size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(size >> (8 * i));
  };
  const auto named = [&](size_t at) {
    return at + name.size() <= bytes.size() &&
           std::equal(name.begin(), name.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  };
  // The guard leaves room for the 46 fixed bytes of a central header, so the fixed fields of
  // either kind can be read without further checks; `named` checks the end of the variable name
  // itself. A local header has the name length at 26, the name at 30 and the size at 22; a central
  // one has them at 28, 46 and 24. Comparing the name keeps other entries untouched.
  for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (bytes[at] != 'P' || bytes[at + 1] != 'K') continue;
    if (bytes[at + 2] == 3 && bytes[at + 3] == 4 && u16(at + 26) == name.size() && named(at + 30)) {
      put32(at + 22);
    } else if (bytes[at + 2] == 1 && bytes[at + 3] == 2 && u16(at + 28) == name.size() &&
               named(at + 46)) {
      put32(at + 24);
    }
  }
  return bytes;
}

TEST(ProjectArchiveRead, AnEntryThatInflatesToOtherThanItsDeclaredSizeIsDamaged) {
  const auto clip = bytes_of(std::string(5000, 'v'));
  const std::string doc =
      document("[" + effect("v", R"({"videoPath":"media/sources/a.mp4"})") + "," +
                   effect("g", R"({"generatedVideoEmbedded":true,"videoId":"g1"})") + "]",
               R"(,"audio":{"inputs":[{"id":"i","kind":"file","referenceType":"embedded",)"
               R"("path":"media/audio/t.wav"}]})");
  const auto good = make_zip({manifest(doc),
                              {"media/sources/a.mp4", clip, true},
                              {"media/generated/g1.mp4", clip, true},
                              {"media/audio/t.wav", clip, true}});
  // Shows that the unaltered archive loads, so the failures below come from the declared size
  // alone.
  ASSERT_TRUE(read(good, qa::new_asset_store()));
  pa::delete_all_extracted_files();
  const uint32_t doc_size = static_cast<uint32_t>(doc.size());
  struct SizeCase {
    std::string entry;
    uint32_t declared;
    std::string error;
  };
  // The clip has 5000 bytes, so 4999 and 5001 are the nearest wrong sizes on either side.
  // 0xfffffff0 is 4294967280, just below the value that zip reserves as the ZIP64 marker. Its
  // expected error speaks of missing data and not of a limit: the declared size is not what the
  // read judges the limit by.
  const std::vector<SizeCase> cases = {
      {"manifest.json", 100,
       "zip: read manifest.json: more data than the declared size of 100 bytes"},
      {"manifest.json", doc_size + 1,
       "zip: read manifest.json: less data than the declared size of " +
           std::to_string(doc_size + 1) + " bytes"},
      {"manifest.json", 0xfffffff0u,
       "zip: read manifest.json: less data than the declared size of 4294967280 bytes"},
      {"media/sources/a.mp4", 4999,
       "zip: read media/sources/a.mp4: more data than the declared size of 4999 bytes"},
      {"media/generated/g1.mp4", 1,
       "zip: read media/generated/g1.mp4: more data than the declared size of 1 bytes"},
      {"media/audio/t.wav", 5001,
       "zip: read media/audio/t.wav: less data than the declared size of 5001 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry + " declared as " + std::to_string(c.declared));
    auto r = read(with_declared_size(good, c.entry, c.declared), qa::new_asset_store());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(extracted_now().empty());
  }
  // No bytes at all are no archive either (libzip alone takes them for one without entries).
  auto empty = read(std::vector<uint8_t>{}, qa::new_asset_store());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Not a valid quorvane project (zip): Not a zip archive");
}

// A small archive whose headers declare a large entry reserves what its stored bytes can
// inflate to, not the declared size: no allocation of the read goes beyond its 1 MiB read
// block, and the read fails as damaged all the same.
TEST(ProjectArchiveRead, ASmallArchiveThatDeclaresALargeEntryReservesLittle) {
  const std::string legacy = "asset-0123456789abcdef0123456789abcdef";
  const auto good =
      make_zip({manifest(document("[]")), {"assets/" + legacy + ".png", tiny_png(), true}});
  ASSERT_LT(good.size(), 4096u);
  ASSERT_TRUE(read(good, qa::new_asset_store()));
  const std::pair<std::string, uint32_t> cases[] = {
      {"manifest.json", 0xfffffff0u},
      {"manifest.json", 16u << 20},
      {"assets/" + legacy + ".png", 300u << 20},
  };
  for (const auto& [entry, declared] : cases) {
    SCOPED_TRACE(entry + " declared as " + std::to_string(declared));
    const auto lying = with_declared_size(good, entry, declared);
    // The store is made before counting starts, and the maximum is reset for each case, so the
    // number belongs to this read alone. No assertion stands between the two flag changes, because
    // its own allocations would be counted too.
    const auto store = qa::new_asset_store();
    largest_allocation = 0;
    counting_allocations = true;
    auto r = read(lying, store);
    counting_allocations = false;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "zip: read " + entry + ": less data than the declared size of " +
                             std::to_string(declared) + " bytes");
    EXPECT_LE(largest_allocation, std::size_t{1} << 20);
  }
}

TEST(ProjectArchiveRead, AnArchiveMadeByDebiansZipLoads) {
  quorvane::testing::TempDir dir;
  const auto png = tiny_png();
  const std::string id = content_id(png);
  std::filesystem::create_directories(dir / "assets");
  write_bytes(dir / "manifest.json", bytes_of(document(effect_with_asset(id))));
  write_bytes(dir.path() / "assets" / (id + ".png"), png);
  // With -r the zip tool also writes an entry for the folder "assets/", which the read has to
  // skip: the count below is 1, for the PNG.
  const std::string cmd =
      "cd '" + dir.path().string() + "' && zip -q -r demo.qvane manifest.json assets";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string text = read_text(dir / "demo.qvane");
  auto staged = qa::new_asset_store();
  auto r = read(std::vector<uint8_t>(text.begin(), text.end()), staged);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->asset_count, 1u);
}

TEST(ProjectArchiveRead, ProjectFilesAreRegularAndBounded) {
  quorvane::testing::TempDir dir;
  write_bytes(dir / "a.qvane", std::vector<uint8_t>(100, 1));
  EXPECT_TRUE(pa::read_project_file(dir / "a.qvane", 100));
  EXPECT_EQ(pa::read_project_file(dir / "a.qvane", 99).error(),
            "Failed to read project file: file is larger than 99 bytes");
  EXPECT_EQ(pa::read_project_file(dir.path()).error(),
            "Failed to read project file: not a regular file");
  // Opening a pipe for reading normally waits until somebody opens it for writing, and nobody does
  // here. The refusal has to come without that wait, or the test would hang.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(pa::read_project_file(dir / "fifo").error(),
            "Failed to read project file: not a regular file");
  EXPECT_TRUE(
      pa::read_project_file(dir / "none").error().starts_with("Failed to read project file: "));
  // A name with a NUL byte names no file, not the file named by the part before it.
  auto cut = pa::read_project_file((dir / "a.qvane").string() + std::string("\0.qvane", 7), 100);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Failed to read project file: Invalid argument");
}

TEST(ProjectArchiveRead, TemporaryNamesAndSafeFileNames) {
  extraction_root();
  EXPECT_EQ(pa::safe_file_name("media/audio/clip.wav", "audio"), "clip.wav");
  EXPECT_EQ(pa::safe_file_name("   ", "audio"), "audio");
  EXPECT_EQ(pa::safe_file_name("..", "audio"), "audio");
  EXPECT_EQ(pa::safe_file_name("a\\b\\c.mp3", "audio"), "c.mp3");
  auto path = pa::embedded_media_temp_path("media/sources/clip.MOV");
  ASSERT_TRUE(path);
  const std::string name = path->filename().string();
  EXPECT_TRUE(name.starts_with("quorvane-temp-")) << name;
  EXPECT_TRUE(name.ends_with(".MOV")) << name;
  // Between prefix and extension stand 36 generated characters. The extension keeps its case, and
  // one with a character such as the hyphen in "mp-4" is replaced by .bin.
  EXPECT_EQ(name.size(), std::string("quorvane-temp-.MOV").size() + 36);
  EXPECT_TRUE(pa::embedded_media_temp_path("media/sources/x.mp-4")->string().ends_with(".bin"));
  EXPECT_TRUE(pa::ensure_path_within("/tmp/a", "/tmp/a/b", "x"));
  // "/tmp/ab" begins with the text "/tmp/a" but is a different folder, so a plain comparison of
  // string prefixes would let it through.
  EXPECT_EQ(pa::ensure_path_within("/tmp/a", "/tmp/ab", "x").error(),
            "x escaped its containing directory");
}

}  // namespace

namespace {

TEST(ProjectArchiveRead, NamesThatAreNotUtf8AreReadAsCodePage437) {
  // 0x82 is "é" in code page 437; libzip stores a name that is not UTF-8 without its flag.
  Entry clip{"media/sources/caf\x82.mp4", bytes_of("clip")};
  clip.raw_name = true;
  const auto bytes = make_zip(
      {manifest(document("[" + effect("v", R"({"videoPath":"media/sources/café.mp4"})") + "]")),
       clip});
  auto r = read(bytes, qa::new_asset_store());
  ASSERT_TRUE(r) << r.error();
  auto parsed = quorvane::json::parse(r->document).value();
  EXPECT_EQ(read_text(parsed["items"][0]["parameters"]["videoPath"].get<std::string>()), "clip");
  pa::delete_all_extracted_files();
}

}  // namespace
