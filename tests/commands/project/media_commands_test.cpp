/*
 * Tests turning image files into media assets, referring to media by path, resolving such
 * references and writing embedded data back to temp files. The fixture provides a small generated
 * PNG, while other tests build assets by hand with media(), which allows combinations that no real
 * file would give. Embedded data travels as Base64 text: embedding encodes it, and extraction
 * decodes it strictly and writes it under one temp root shared by the process. Tests that write
 * extracted files call extraction_root first. The last part sends the commands through a
 * dispatcher to check how their JSON arguments are read and how errors are answered.
 */
#include "commands/project/media_commands.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "commands/assets/asset_commands.h"
#include "image/image_export_codec.h"
#include "project/extracted_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace qp = quorvane::project;
using namespace quorvane::commands::project;
using quorvane::commands::assets::base64_encode;

// One temp root for every extraction of this process, removed at its exit.
const fs::path& extraction_root() {
  // A function-local static is built once, on the first call. dir is constructed before the body
  // of Root() runs, so the path passed on already exists.
  static const struct Root {
    quorvane::testing::TempDir dir;
    Root() { qp::set_extraction_temp_root_for_tests(dir.path()); }
  } root;
  return root.dir.path();
}

// The generator starts from a fixed value, so the same size and format give the same pixels on
// each run. A failed encode is recorded as a test failure and yields an empty vector.
std::vector<uint8_t> image_bytes(uint32_t w, uint32_t h, quorvane::image::ExportFormat format) {
  // Widening w first makes the whole product a size_t, so it cannot wrap at 32 bits.
  std::vector<uint8_t> rgba(size_t{w} * h * 4);
  // Noise, so that the file does not compress much.
  uint32_t x = 2463534242u;
  for (auto& b : rgba) {
    // An xorshift step maps zero to zero, so the starting value must not be zero or all pixels
    // would be equal.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  auto bytes = quorvane::image::encode_export_image(rgba, w, h, format, 90, 0);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : std::vector<uint8_t>{};
}

// Replaces an existing file. The stream is flushed and closed on return, so the code under test
// sees all the bytes.
void write_file(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces are the end-of-stream iterator. A file that cannot be opened gives an empty
  // vector.
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reading error() of a successful result is undefined, so success gets a text of its own, which
// then shows up in the failed comparison.
std::string error_of(const auto& result) {
  return result ? std::string("(success)") : result.error();
}

// Members are initialized in order: png needs dir, and png_bytes is ready before SetUp writes it.
class MediaCommands : public ::testing::Test {
protected:
  quorvane::testing::TempDir dir;
  fs::path png = dir / "photo.png";
  std::vector<uint8_t> png_bytes = image_bytes(17, 13, quorvane::image::ExportFormat::png);
  void SetUp() override { write_file(png, png_bytes); }
};

TEST(MediaMime, ByTheEndOfTheLowerCasedPath) {
  // The dot belongs to the match: ".png" alone is an image name, while "png" is not. TIFF and SVG
  // get the generic type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.png", "image/png"},
      {".png", "image/png"},
      {"png", "application/octet-stream"},
      {"photo.JPG", "image/jpeg"},
      {"x.JPEG", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.Bmp", "image/bmp"},
      {"C:\\a.WEBP", "image/webp"},
      {"a.tiff", "application/octet-stream"},
      {"a.svg", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(media_mime_type_for_path(path), mime) << path;
}

TEST(MediaBase64, StrictDecoding) {
  // A second string that starts with "Invalid" is the expected error; otherwise it is the decoded
  // bytes in hex. In "AB==" the values 0 and 1 give 12 bits, 8 for the byte 00 and 4 left over as
  // 0001. Left-over bits must be zero, so the decoder names the symbol B, code 66, at offset 1.
  // "/w==" passes because its left-over bits are 0000.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"AA==", "00"},
      {"AAA=", "0000"},
      {"/w==", "ff"},
      {"+/+/", "fbffbf"},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"AAB=", "Invalid last symbol 66, offset 2."},
      {"A===", "Invalid padding."},
      {"AA=A", "Invalid padding."},
      {"AAAA====", "Invalid padding."},
      {"AA=", "Invalid input length."},
      {"AAAAA", "Invalid input length."},
      {"A*AA", "Invalid symbol 42, offset 1."},
      {"AA AA===", "Invalid symbol 32, offset 2."},
      {"AA-_", "Invalid symbol 45, offset 2."},
  };
  for (const auto& [text, want] : cases) {
    auto r = decode_base64_strict(text);
    if (!want.empty() && want.starts_with("Invalid")) {
      EXPECT_EQ(error_of(r), want) << text;
      continue;
    }
    ASSERT_TRUE(r) << text << ": " << r.error();
    std::string hex;
    for (uint8_t b : *r) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      hex += two;
    }
    EXPECT_EQ(hex, want) << text;
  }
  std::vector<uint8_t> all(1000);
  // 31 is odd, so 256 consecutive values of i produce all 256 byte values, and the round trip uses
  // the whole Base64 alphabet.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 31 + 7);
  // The sizes cover all three remainders modulo 3, and so no padding, one and two padding signs,
  // for short and long input.
  for (size_t n : {0, 1, 2, 3, 4, 5, 999, 1000}) {
    std::span<const uint8_t> part(all.data(), n);
    EXPECT_EQ(decode_base64_strict(base64_encode(part)),
              std::vector<uint8_t>(part.begin(), part.end()));
  }
}

TEST(MediaMd5, KnownDigests) {
  auto md5 = [](std::string_view s) {
    return md5_hex({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  };
  // Empty input is not an error: it has a digest of its own. Digests are written in lower-case
  // hex.
  EXPECT_EQ(md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST_F(MediaCommands, EmbedThenExtractGivesTheSameBytes) {
  auto asset = embed_media(png.string());
  ASSERT_TRUE(asset) << asset.error();
  // The serialized asset has no path member, and the checksum covers the file's bytes, not their
  // Base64 text.
  EXPECT_EQ(
      qp::serialize_media_asset(*asset),
      R"({"type":"image","referenceType":"embedded","data":")" + base64_encode(png_bytes) +
          R"(","filename":"photo.png","mimeType":"image/png","dimensions":{"width":17,"height":13},"checksum":")" +
          md5_hex(png_bytes) + R"("})");
  extraction_root();
  auto extracted = extract_embedded_media(*asset);
  ASSERT_TRUE(extracted) << extracted.error();
  const fs::path out(*extracted);
  // The file lies directly in the temp root, with the extension taken from the asset's file name.
  EXPECT_EQ(out.parent_path(), *qp::extraction_temp_root());
  EXPECT_TRUE(out.filename().string().starts_with("quorvane-temp-"));
  EXPECT_EQ(out.extension(), ".png");
  EXPECT_EQ(read_file(out), png_bytes);
  EXPECT_EQ(md5_hex(read_file(out)), *asset->checksum);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: the owner may read and write,
  // nobody else may do anything.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Every call writes a new file.
  auto again = extract_embedded_media(*asset);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *extracted);
}

// When a name has an extension, it decides how the bytes are read, in any letter case. The cases
// below show that valid PNG bytes do not help a file with an unknown or a wrong extension.
TEST_F(MediaCommands, EmbedReadsImagesByTheirExtension) {
  const auto jpeg = image_bytes(9, 5, quorvane::image::ExportFormat::jpeg);
  write_file(dir / "photo.JPG", jpeg);
  auto asset = embed_media((dir / "photo.JPG").string());
  ASSERT_TRUE(asset) << asset.error();
  EXPECT_EQ(asset->mimeType, "image/jpeg");
  EXPECT_EQ(asset->dimensions.width, 9u);
  EXPECT_EQ(asset->dimensions.height, 5u);
  // An embedded asset does not remember where its file came from.
  EXPECT_EQ(asset->path, std::nullopt);

  write_file(dir / "photo.dat", png_bytes);
  write_file(dir / "photo.jpg", png_bytes);
  std::ofstream(dir / "logo.svg")
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";
  std::ofstream(dir / "clip.mp4") << "not really a video";
  fs::create_directories(dir / "folder.png");
  // Opening a pipe for reading normally blocks until a writer appears, and none does here. It has
  // to be refused as not being a regular file, or the test would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  // The texts are the starts of the expected errors, since the decoder's own message may follow.
  // The NUL case passes its length, 5, because a plain C string would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo.dat", "Failed to open image: "},
      {"photo.jpg", "Failed to open image: "},
      {"logo.svg", "Failed to open image: "},
      {"clip.mp4", "Failed to open image: "},
      {"gone.png", "Failed to read media file: No such file or directory"},
      {"folder.png", "Failed to read media file: Is a directory"},
      {"pipe.png", "Failed to read media file: not a regular file"},
      // A name with a NUL byte names no file, not the file named by the part before it.
      {"photo.dat" + std::string("\0.png", 5), "Failed to read media file: Invalid argument"},
  };
  // Embedding and referring by path must fail in the same way, so both are run on each file.
  for (const auto& [name, want] : cases) {
    for (const auto& err :
         {error_of(embed_media((dir / name).string())),
          error_of(create_filepath_media_asset((dir / name).string(), std::nullopt, true))}) {
      EXPECT_TRUE(err.starts_with(want)) << name << ": " << err;
    }
  }
}

// A name without an extension, as Linux files often have, is read by the bytes' signature,
// as the image was when it was opened: such a picture can be saved in every storage mode.
TEST_F(MediaCommands, NamesWithoutAnExtensionAreReadByTheirSignature) {
  const auto jpeg = image_bytes(9, 5, quorvane::image::ExportFormat::jpeg);
  // The spans do not own their bytes: they view png_bytes, jpeg and a string literal, which all
  // outlive the loop.
  struct Case {
    std::string name;
    std::span<const uint8_t> bytes;
    std::string want;  // "WxH" or the error's start
  };
  // "photo.png." ends in a dot, so its extension is empty and the JPEG signature decides, giving
  // 9x5 despite the "png" in the name. The leading dot of ".hidden" does not start an extension
  // either.
  const std::vector<Case> cases = {
      {"scan", png_bytes, "17x13"},
      {"photo.png.", jpeg, "9x5"},
      {".hidden", png_bytes, "17x13"},
      {"notes", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("plain text"), 10),
       "Failed to open image: The image format could not be determined"},
  };
  const std::string project = (dir / "show.qvane").string();
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    const std::string path = (dir / c.name).string();
    // The three calls embed the image, refer to it relative to the project and refer to it by
    // absolute path. The project file itself is not created; its path is enough.
    for (const auto& asset : {embed_media(path), create_filepath_media_asset(path, project, true),
                              create_filepath_media_asset(path, std::nullopt, false)}) {
      const std::string got = asset ? std::to_string(asset->dimensions.width) + "x" +
                                          std::to_string(asset->dimensions.height)
                                    : asset.error();
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST_F(MediaCommands, EmbedRefusesFilesWhoseTextWouldNotFitInAManifest) {
  // A PNG padded after its end to exactly the largest size, then one byte more.
  std::vector<uint8_t> bytes = png_bytes;
  // The image still decodes with zeros after its end, so the file can be given an exact size.
  bytes.resize(kMaxEmbeddedFileBytes, 0);
  write_file(dir / "big.png", bytes);
  auto asset = embed_media((dir / "big.png").string());
  ASSERT_TRUE(asset) << asset.error();
  // Base64 turns 3 bytes into 4 characters: 12582912 / 3 * 4 = 16777216, exactly the limit and
  // without padding. One more byte starts another group of four and would make 16777220.
  EXPECT_EQ(asset->data->size(), kEmbeddedTextLimit);
  bytes.push_back(0);
  write_file(dir / "big.png", bytes);
  EXPECT_EQ(error_of(embed_media((dir / "big.png").string())),
            "Failed to read media file: file is larger than 12582912 bytes; its Base64 text would "
            "exceed the project manifest limit of 16777216 bytes");
}

TEST_F(MediaCommands, FilepathAssets) {
  fs::create_directories(dir / "media");
  // Large enough for several 64 KiB blocks.
  const auto big = image_bytes(300, 200, quorvane::image::ExportFormat::png);
  // 3 << 16 is 196608 bytes. The 300 x 200 noise image has 240000 bytes of raw pixels and hardly
  // shrinks, so the checksum below has to be carried correctly across block borders.
  ASSERT_GT(big.size(), size_t{3} << 16);
  write_file(dir / "media" / "a.png", big);
  const std::string media = (dir / "media" / "a.png").string();
  const std::string project = (dir / "show.qvane").string();

  // The path is stored relative to the project's folder and with backslashes, also on Linux.
  auto relative = create_filepath_media_asset(media, project, true);
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(
      qp::serialize_media_asset(*relative),
      R"({"type":"image","referenceType":"relative","path":"media\\a.png","filename":"a.png","mimeType":"image/png","dimensions":{"width":300,"height":200},"checksum":")" +
          md5_hex(big) + R"("})");
  // Without a project there is nothing to be relative to, so the request falls back to an absolute
  // file path instead of failing.
  auto no_project = create_filepath_media_asset(media, std::nullopt, true);
  ASSERT_TRUE(no_project);
  EXPECT_EQ(no_project->referenceType, qp::MediaReferenceType::filepath);
  EXPECT_EQ(no_project->path, media);
  // An empty project path does no harm when no relative path is asked for.
  auto absolute = create_filepath_media_asset(media, "", false);
  ASSERT_TRUE(absolute) << absolute.error();
  EXPECT_EQ(absolute->path, media);
  EXPECT_EQ(absolute->data, std::nullopt);
  // "/" has no file name and so cannot be a project file.
  EXPECT_EQ(error_of(create_filepath_media_asset(media, "/", true)), "Invalid project path");
  // The file is read before the reference is built.
  EXPECT_EQ(error_of(create_filepath_media_asset((dir / "gone.png").string(), "/", true)),
            "Failed to read media file: No such file or directory");
}

TEST(MediaPathReferences, NeedNoFile) {
  // The result comes from the path texts alone: neither the file nor its folder exists, and a
  // video name is accepted.
  auto ref = create_media_path_reference("/nowhere/x/clip.mov", "/nowhere/show.qvane", true);
  ASSERT_TRUE(ref) << ref.error();
  EXPECT_EQ(qp::serialize_media_path_reference(*ref),
            R"({"referenceType":"relative","path":"x\\clip.mov","filename":"clip.mov"})");
  // A media path that is itself relative has no known place, so it cannot be related to the
  // absolute project path.
  EXPECT_EQ(error_of(create_media_path_reference("clip.mov", "/p/show.qvane", true)),
            "Failed to calculate relative path");
}

// Path and data are set independently of the type, so a test can build contradictory assets, such
// as an embedded one with a path. The dimensions keep their default.
qp::MediaAsset media(qp::MediaReferenceType type, std::optional<std::string> path,
                     std::optional<std::string> data = std::nullopt,
                     std::string filename = "a.png") {
  qp::MediaAsset a;
  a.referenceType = type;
  a.path = std::move(path);
  a.data = std::move(data);
  a.filename = std::move(filename);
  a.mimeType = "image/png";
  return a;
}

TEST(MediaResolve, ByReferenceType) {
  using T = qp::MediaReferenceType;
  // want holds either the resolved path or the error text; the loop compares whichever the call
  // returned.
  struct Case {
    qp::MediaAsset asset;
    std::string project, want;
  };
  // A relative asset that holds an absolute path, POSIX or with a drive letter, is returned
  // unchanged even without a project. For "..\m\x.png" the project folder is /p/q, ".." leads to
  // /p, and the result is /p/m/x.png with forward slashes. A project path with a drive letter
  // keeps backslashes. No file has to exist.
  const std::vector<Case> cases = {
      {media(T::embedded, "/x.png"), "/p/s.qvane", "Cannot resolve path for embedded media"},
      {media(T::filepath, std::nullopt), "/p/s.qvane", "No path found for filepath reference"},
      {media(T::filepath, "/gone/x.png"), "", "/gone/x.png"},
      {media(T::relative, std::nullopt), "/p/s.qvane", "No path found for relative reference"},
      {media(T::relative, "/abs/x.png"), "", "/abs/x.png"},
      {media(T::relative, R"(E:\abs\x.png)"), "", R"(E:\abs\x.png)"},
      {media(T::relative, R"(..\m\x.png)"), "/p/q/s.qvane", "/p/m/x.png"},
      {media(T::relative, R"(media\a.png)"), R"(E:\Projects\show\show.qvane)",
       R"(E:\Projects\show\media\a.png)"},
      {media(T::relative, "x.png"), R"(E:\)", "Invalid project path"},
  };
  for (const auto& c : cases) {
    auto r = resolve_media_path(c.asset, c.project);
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.asset.path.value_or("(none)");
  }
}

TEST(MediaExtract, Refusals) {
  using T = qp::MediaReferenceType;
  // The type is checked first: "AAAA" is valid Base64 and is still refused in an asset that is not
  // embedded. Missing data and undecodable data are reported separately.
  const std::vector<std::pair<qp::MediaAsset, std::string>> cases = {
      {media(T::filepath, "/x.png", "AAAA"), "Media is not embedded"},
      {media(T::relative, "x.png", "AAAA"), "Media is not embedded"},
      {media(T::embedded, std::nullopt), "No embedded data found"},
      {media(T::embedded, std::nullopt, "AAA"), "Failed to decode base64: Invalid input length."},
      {media(T::embedded, std::nullopt, "AB=="),
       "Failed to decode base64: Invalid last symbol 66, offset 1."},
  };
  for (const auto& [asset, want] : cases) EXPECT_EQ(error_of(extract_embedded_media(asset)), want);
}

TEST(MediaExtract, ExtensionFromTheFileName) {
  extraction_root();
  using T = qp::MediaReferenceType;
  // Only the last extension counts, and one that is missing or contains a hyphen, as in "x.mp-4",
  // becomes ".bin". The directories in "../../etc/passwd" must not influence where the file is
  // written, which the parent_path check confirms.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"clip", ".bin"}, {R"(E:\media\a.png)", ".png"}, {"a.tar.gz", ".gz"}, {"x.mp-4", ".bin"},
      {"", ".bin"},     {"../../etc/passwd", ".bin"},
  };
  for (const auto& [filename, ext] : cases) {
    // "AQID" holds the values 0, 16, 8 and 3, which are the 24 bits of the bytes 1, 2 and 3.
    auto path = extract_embedded_media(media(T::embedded, std::nullopt, "AQID", filename));
    ASSERT_TRUE(path) << filename << ": " << path.error();
    EXPECT_EQ(fs::path(*path).extension(), ext) << filename;
    EXPECT_EQ(fs::path(*path).parent_path(), *qp::extraction_temp_root()) << filename;
    EXPECT_EQ(read_file(*path), (std::vector<uint8_t>{1, 2, 3}));
  }
}

// Leftover names of the form the extraction uses.
std::vector<fs::path> temp_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(root)) {
    if (e.path().filename().string().starts_with("quorvane-temp-")) out.push_back(e.path());
  }
  // A directory is listed in no particular order, so the names are sorted to make two listings
  // comparable with ==.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MediaExtract, AFailedWriteLeavesNoFile) {
  extraction_root();
  const fs::path root = *qp::extraction_temp_root();
  // Make sure the manifest exists first, so only the file itself meets the size limit.
  ASSERT_TRUE(
      extract_embedded_media(media(qp::MediaReferenceType::embedded, std::nullopt, "AQID")));
  // The root is shared with other tests and already holds the file made above, so the listing is
  // compared with this one instead of being expected to be empty.
  const auto before = temp_files(root);
  const std::vector<uint8_t> bytes(1 << 16, 7);
  // 65536 bytes are well over the 4096 allowed below, so the write must fail after the file has
  // been created.
  const auto asset = media(qp::MediaReferenceType::embedded, std::nullopt, base64_encode(bytes));
  // Files of this process may not grow past 4 KiB while the extraction writes.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with EFBIG instead, the "File too large" in the expected error.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = extract_embedded_media(asset);
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit is lifted before the signal gets its old handler back, and both happen before the
  // checks, so that a failed check cannot leave the process restricted.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(error_of(r), "Failed to write temp file: File too large");
  // The partly written file must have been removed again.
  EXPECT_EQ(temp_files(root), before);
}

}  // namespace

namespace through_dispatcher {

using quorvane::shell::CommandResult;

// Goes straight to the dispatcher, without a router. A command that is not dispatched is reported
// apart from one that does not answer within 10 seconds. The resolver shares ownership of the
// promise, so a late answer does not write to a dead object.
CommandResult call(quorvane::shell::Dispatcher& d, std::string name, std::string args) {
  auto answered = std::make_shared<std::promise<CommandResult>>();
  auto future = answered->get_future();
  quorvane::shell::Invoke invoke{std::move(name), "main", std::move(args),
                                 quorvane::shell::Resolver([answered](CommandResult r) {
                                   answered->set_value(std::move(r));
                                 })};
  if (!d.dispatch_command(invoke)) return std::unexpected("not dispatched");
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return std::unexpected("no answer");
  }
  return future.get();
}

// Puts answers and errors into one string, so both can be compared in the same way. The prefix
// keeps an error from passing as JSON.
std::string text_of(const CommandResult& r) {
  return r ? r->json : "error: " + r.error();
}

TEST(MediaCommandArguments, ReadAndAnswered) {
  quorvane::shell::Dispatcher d{quorvane::shell::DispatcherOptions{1}};
  register_media_commands(d);
  const std::string asset =
      R"({"type":"image","referenceType":"relative","path":"media/a.png","filename":"a.png","mimeType":"image/png","dimensions":{"width":1,"height":1}})";
  EXPECT_EQ(text_of(call(d, "resolve_media_path",
                         R"({"media":)" + asset + R"(,"projectPath":"/p/show.qvane"})")),
            R"("/p/media/a.png")");
  // The project path may be null or, in the next call, left out. With useRelative true and no
  // project the result is again an absolute reference.
  EXPECT_EQ(text_of(call(d, "create_media_path_reference",
                         R"({"path":"/p/x/clip.mov","projectPath":null,"useRelative":false})")),
            R"({"referenceType":"filepath","path":"/p/x/clip.mov","filename":"clip.mov"})");
  EXPECT_EQ(text_of(call(d, "create_media_path_reference",
                         R"({"path":"/p/x/clip.mov","useRelative":true})")),
            R"({"referenceType":"filepath","path":"/p/x/clip.mov","filename":"clip.mov"})");
  // These arguments are well formed, so the error comes from the command itself and lacks the
  // "invalid args" start expected below.
  EXPECT_EQ(text_of(call(d, "extract_embedded_media", R"({"media":)" + asset + "}")),
            "error: Media is not embedded");
  // The cases cover missing members, wrong JSON types and an unknown reference type.
  // resolve_media_path insists on projectPath, while create_media_path_reference accepted its
  // absence above.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"embed_media", "{}"},
      {"embed_media", R"({"path":3})"},
      {"create_filepath_media_asset", R"({"path":"/a.png","projectPath":null})"},
      {"create_filepath_media_asset", R"({"path":"/a.png","projectPath":5,"useRelative":true})"},
      {"create_media_path_reference", R"({"path":"/a.png","useRelative":"yes"})"},
      {"resolve_media_path", R"({"media":{"type":"image"},"projectPath":"/p.qvane"})"},
      {"resolve_media_path", R"({"media":)" + asset + "}"},
      {"extract_embedded_media", R"({"media":{"referenceType":"sideways"}})"},
  };
  for (const auto& [name, args] : refusals) {
    const std::string got = text_of(call(d, name, args));
    // The message has to name the command as well, so a caller can tell which call was wrong.
    // Which argument is named is not checked here.
    EXPECT_TRUE(got.starts_with("error: invalid args `")) << name << " " << args << ": " << got;
    EXPECT_NE(got.find("for command `" + name + "`"), std::string::npos) << got;
  }
  d.shutdown();
}

}  // namespace through_dispatcher
