/*
 * Checks the asset commands by calling them directly and, in the last test, through a dispatcher.
 * A test fills a fresh store through the import functions, runs a command on an id and compares
 * the JSON text that comes back. Picture answers are JSON strings holding a base64 PNG, so
 * png_of_answer parses, decodes and opens them before sizes and pixels are compared. The answer
 * "null" is a success that means nothing can be shown, and is kept apart from an error, which
 * carries a message.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "assets/asset_decode.h"
#include "assets/asset_fixtures.h"
#include "assets/asset_import.h"
#include "commands/assets/asset_commands.h"
#include "image/image_decode.h"
#include "support/dispatch_call.h"
#include "support/temp_dir.h"

namespace quorvane::commands::assets {
namespace {

namespace qj = quorvane::json;
using quorvane::assets::testing::png_bytes;
using quorvane::assets::testing::text_bytes;

// Written apart from base64_encode, so a mistake there can't cancel itself out here. Decoding
// stops at the first character outside the alphabet; the "=" padding ends it that way and the
// leftover bits are dropped. For "Zg==", Z is 25 and g is 32, so acc is 25 * 64 + 32 = 1632 with
// 12 bits, and 1632 >> 4 gives 102, the letter f.
std::vector<uint8_t> base64_decode(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      break;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // acc is not masked after a byte is taken out. The cast keeps the low eight bits, so bits
      // already written do no harm, and they later shift out at the top.
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

// The PNG in a JSON string answer, decoded.
image::RgbaFrame png_of_answer(const std::string& json_text) {
  auto v = qj::parse(json_text);
  // The checks here are EXPECT and not ASSERT because ASSERT returns without a value, which a
  // function with a result can't do.
  EXPECT_TRUE(v && v->is_string()) << json_text;
  std::vector<uint8_t> png = base64_decode(v->get<std::string>());
  EXPECT_GE(png.size(), 8u);
  EXPECT_EQ(png[0], 0x89);
  EXPECT_EQ(png[1], 'P');
  auto frame = image::decode_image_with_limits(png, image::FormatHint{image::ImageFormat::Png},
                                               image::ColorSpace::Srgb);
  EXPECT_TRUE(frame) << frame.error();
  // On a decoding failure the caller gets an empty frame, so its own size checks fail as well
  // instead of reading a missing result.
  return frame ? *frame : image::RgbaFrame{};
}

// Covers lengths that leave 0, 1 and 2 bytes over after groups of three. The bytes fb ff split
// into the six-bit values 62, 63 and 60, which are "+", "/" and "8" in the standard alphabet; the
// URL-safe one would give "-" and "_".
TEST(AssetCommands, Base64IsStandardAndPadded) {
  EXPECT_EQ(base64_encode(quorvane::assets::testing::text_bytes("")), "");
  EXPECT_EQ(base64_encode(quorvane::assets::testing::text_bytes("f")), "Zg==");
  EXPECT_EQ(base64_encode(quorvane::assets::testing::text_bytes("fo")), "Zm8=");
  EXPECT_EQ(base64_encode(quorvane::assets::testing::text_bytes("foo")), "Zm9v");
  EXPECT_EQ(base64_encode(std::vector<uint8_t>{0xfb, 0xff}), "+/8=");
}

TEST(AssetCommands, ThumbnailSizeNeverEnlargesAndFitsTheBox) {
  struct Case {
    uint32_t w, h, max_dim, tw, th;
  };
  // For 1000 x 21 in 256 the height is 21 * 256 / 1000 = 5.4, cut to 5, and the expected width is
  // 1000 * 5 / 21 = 238, not 256: it matches the ratio of the rounded height. A limit of 0 still
  // gives 1 x 1, and so does 500 x 1000 in 1, where the width would otherwise round down to
  // nothing.
  const Case cases[] = {
      {100, 50, 256, 100, 50}, {1000, 21, 256, 238, 5}, {21, 1000, 256, 5, 238},
      {1000, 500, 0, 1, 1},    {500, 1000, 1, 1, 1},    {512, 512, 256, 256, 256},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thumbnail_size(c.w, c.h, c.max_dim), std::make_pair(c.tw, c.th))
        << c.w << "x" << c.h << " " << c.max_dim;
  }
}

TEST(AssetCommands, ThumbnailIsABlockAverage) {
  // The namespace is spelled in full because `assets::` alone would name
  // quorvane::commands::assets here.
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  // 4 x 2 image: red 0,10,20,30 in row 0 and 40,50,60,70 in row 1; reduced to 2 x 1.
  std::vector<uint8_t> px(4 * 2 * 4, 255);
  // Sets red and leaves green, blue and alpha at 255, so the averages below can be read from one
  // channel.
  for (int i = 0; i < 8; ++i) px[i * 4] = static_cast<uint8_t>(i * 10);
  auto id = quorvane::assets::store_asset_bytes(store, *encode_rgba_png(px, 4, 2), "t.png")->assetId;
  auto answer = get_asset_thumbnail(store, id, 2);
  ASSERT_TRUE(answer) << answer.error();
  image::RgbaFrame thumb = png_of_answer(*answer);
  // The size checks must stop the test, since the pixel indexes below need two pixels of four
  // bytes.
  ASSERT_EQ(thumb.width, 2u);
  ASSERT_EQ(thumb.height, 1u);
  // The sum is 102 with its rounding term, and 102 / 4 is cut to 25. The block takes two pixels
  // from each row, so averaging along one row alone would give 5 or 45.
  EXPECT_EQ(thumb.pixels[0], 25);  // (0 + 10 + 40 + 50 + 2) / 4
  EXPECT_EQ(thumb.pixels[4], 45);  // (20 + 30 + 60 + 70 + 2) / 4
  EXPECT_EQ(thumb.pixels[3], 255);

  // A small image comes back at its own size and pixels.
  auto same = png_of_answer(*get_asset_thumbnail(store, id, 256));
  EXPECT_EQ(same.width, 4u);
  // PNG loses nothing, so the whole pixel array can be compared, not just samples.
  EXPECT_EQ(same.pixels, px);
}

TEST(AssetCommands, ThumbnailAndPreviewAnswerNullForWhatTheyCannotShow) {
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  auto svg = quorvane::assets::import_svg_asset(
      store, quorvane::assets::testing::text_bytes(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"/>)"),
      "a.svg");
  ASSERT_TRUE(svg);
  auto png = quorvane::assets::store_asset_bytes(store, quorvane::assets::testing::png_bytes(3, 3), "p.png");
  // insert_asset takes the id, type and size as given, which lets the store hold an asset that
  // claims to be a 1 x 1 PNG but has four bytes and can't be decoded.
  ASSERT_TRUE(
      quorvane::assets::insert_asset(store, "broken", {0x89, 'P', 'N', 'G'}, "b.png", "image/png", 1, 1, false, {}));
  EXPECT_EQ(*get_asset_thumbnail(store, svg->assetId, 64), "null");
  EXPECT_EQ(*get_asset_thumbnail(store, "missing", 64), "null");
  EXPECT_EQ(*get_asset_thumbnail(store, "broken", 64), "null");
  // The two picture commands don't stand in for each other: the thumbnail answers null for an SVG,
  // and the preview answers null for a PNG.
  EXPECT_EQ(*get_svg_asset_preview(store, png->assetId, 64), "null");
  EXPECT_EQ(*get_svg_asset_preview(store, "missing", 64), "null");
  EXPECT_EQ(get_asset_meta(store, "missing"), "null");
}

TEST(AssetCommands, SvgPreviewLongEdgeIsMaxDim) {
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  auto svg = quorvane::assets::import_svg_asset(
      store,
      quorvane::assets::testing::text_bytes(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">)"
                 R"(<rect width="100" height="50" fill="#00ff00"/></svg>)"),
      "a.svg");
  ASSERT_TRUE(svg);
  // Unlike a thumbnail, a preview is enlarged to the limit: 100 x 50 at 256 becomes 256 x 128.
  auto big = png_of_answer(*get_svg_asset_preview(store, svg->assetId, 256));
  EXPECT_EQ(big.width, 256u);
  EXPECT_EQ(big.height, 128u);
  EXPECT_EQ(big.pixels[1], 255);
  EXPECT_EQ(big.pixels[3], 255);
  auto one = png_of_answer(*get_svg_asset_preview(store, svg->assetId, 0));
  EXPECT_EQ(one.width, 1u);
  EXPECT_EQ(one.height, 1u);
  // A 2:1 ratio would give 32 x 16. The square expected below shows that a size under one pixel
  // does not keep its ratio.
  auto tiny = import_svg_asset(
      store, quorvane::assets::testing::text_bytes(R"(<svg xmlns="http://www.w3.org/2000/svg" width="0.5" height="0.25"/>)"),
      "t.svg");
  ASSERT_TRUE(tiny);
  auto square = png_of_answer(*get_svg_asset_preview(store, tiny->assetId, 32));
  EXPECT_EQ(square.width, 32u);
  EXPECT_EQ(square.height, 32u);
  // An oversized target is an error and not null, since the asset exists and the request is what
  // can't be met. The height follows the ratio: 100000 * 50 / 100 = 50000.
  auto huge = get_svg_asset_preview(store, svg->assetId, 100000);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "SVG preview target too large: 100000x50000");
}

TEST(AssetCommands, PathImportsReadTheFileAndNameIt) {
  quorvane::testing::TempDir dir;
  const std::string path = (dir.path() / "photo.png").string();
  {
    // The stream lives in its own block so that it is closed, and the bytes written out, before
    // the import reads the file.
    std::ofstream out(path, std::ios::binary);
    auto b = quorvane::assets::testing::png_bytes(5, 4);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  auto first = import_asset_path(store, path);
  ASSERT_TRUE(first) << first.error();
  auto meta = qj::from_text<quorvane::assets::AssetMeta>(*first);
  ASSERT_TRUE(meta);
  // Comparing the whole text also fixes the order of the members and shows that a plain image
  // carries no model or related-asset members.
  EXPECT_EQ(*first, R"({"assetId":")" + meta->assetId +
                        R"(","filename":"photo.png","mime":"image/png","width":5,"height":4,)"
                        R"("byteLen":)" +
                        std::to_string(quorvane::assets::testing::png_bytes(5, 4).size()) + "}");
  EXPECT_EQ(*import_asset_path(store, path), *first);
  EXPECT_EQ(get_asset_meta(store, meta->assetId), *first);

  // A last component that is not UTF-8 takes the command's default name.
  const std::string odd = (dir.path() / "caf\xe9.png").string();
  // The copy has the same bytes as photo.png, so the name expected below comes from this import
  // and not from the earlier one. The byte e9 followed by "." is not valid UTF-8.
  std::filesystem::copy_file(path, odd);
  auto named = qj::from_text<quorvane::assets::AssetMeta>(*import_asset_path(store, odd));
  EXPECT_EQ(named->filename, "imported");

  EXPECT_EQ(import_asset_path(store, (dir.path() / "none.png").string()).error(),
            "Failed to read asset file: No such file or directory");
  EXPECT_EQ(import_svg_asset_path(store, (dir.path() / "none.svg").string()).error(),
            "Failed to read SVG file: No such file or directory");
  EXPECT_EQ(import_environment_asset_path(store, dir.path().string()).error(),
            "Failed to read environment file: Is a directory");

  // A name with a NUL byte names no file, not the file named by the part before the NUL.
  const std::string cut = path + std::string("\0.png", 5);
  // `cut` is built with an explicit length because a plain literal would end at its NUL. The part
  // before the NUL is the existing photo.png, so a call that cut the name there would import a
  // file instead of failing.
  const std::pair<JsonText, std::string_view> refusals[] = {
      {import_asset_path(store, cut), "Failed to read asset file: Invalid argument"},
      {import_svg_asset_path(store, cut), "Failed to read SVG file: Invalid argument"},
      {import_environment_asset_path(store, cut),
       "Failed to read environment file: Invalid argument"},
  };
  for (const auto& [answer, error] : refusals) {
    ASSERT_FALSE(answer) << error;
    EXPECT_EQ(answer.error(), error);
  }
}

TEST(AssetCommands, PathFileNameIsTheLastNormalComponent) {
  EXPECT_EQ(path_file_name("/a/b/c.png"), "c.png");
  // Here a backslash separates components, in a path that starts with a drive; in the paths below
  // that start with "/" it belongs to the name.
  EXPECT_EQ(path_file_name("C:\\Users\\me\\pic.jpg"), "pic.jpg");
  EXPECT_EQ(path_file_name("dir/"), "dir");
  EXPECT_EQ(path_file_name("a/.."), std::nullopt);
  EXPECT_EQ(path_file_name("/"), std::nullopt);
  EXPECT_EQ(path_file_name("C:"), std::nullopt);
  // On Linux "\" is a character of a name.
  EXPECT_EQ(path_file_name("/home/u/AC\\DC.png"), "AC\\DC.png");
  // The trailing "/" is dropped as a separator, while the backslash before it stays in the name.
  EXPECT_EQ(path_file_name("/home/u/x\\/"), "x\\");
}

using quorvane::testing::invoke;

TEST(AssetCommands, CommandsReadTheirArgumentsThroughTheDispatcher) {
  shell::Dispatcher dispatcher;
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  register_asset_commands(dispatcher, store);
  std::string bytes = "[";
  for (uint8_t b : quorvane::assets::testing::png_bytes(2, 2)) bytes += std::to_string(b) + ",";
  // Turns the last comma into the closing bracket, which makes the list valid JSON; it relies on
  // at least one byte having been added.
  bytes.back() = ']';
  auto imported = invoke(dispatcher, "import_asset_bytes",
                         R"({"bytes":)" + bytes + R"(,"filename":"dot.png"})");
  ASSERT_TRUE(imported) << imported.error();
  auto meta = qj::from_text<quorvane::assets::AssetMeta>(imported->json);
  ASSERT_TRUE(meta) << imported->json;
  EXPECT_EQ(meta->filename, "dot.png");
  auto again = invoke(dispatcher, "get_asset_meta", R"({"assetId":")" + meta->assetId + R"("})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->json, imported->json);
  auto unsupported =
      invoke(dispatcher, "import_asset_bytes", R"({"bytes":[68,68,83,32,0,0],"filename":"x.dds"})");
  EXPECT_EQ(unsupported.error(), "Unsupported image format: Dds");
  // "x" is not in the store and would otherwise give null, so the error shows that the argument is
  // refused before the asset is looked up.
  auto bad = invoke(dispatcher, "get_asset_thumbnail", R"({"assetId":"x","maxDim":-1})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `maxDim` for command `get_asset_thumbnail`"))
      << bad.error();
  // 256 is one more than a byte holds; it must be refused and not wrapped to 0.
  auto big_byte = invoke(dispatcher, "import_asset_bytes", R"({"bytes":[256],"filename":"x"})");
  ASSERT_FALSE(big_byte);
  EXPECT_TRUE(big_byte.error().starts_with("invalid args `bytes`")) << big_byte.error();
  // The store is declared after the dispatcher and so is destroyed before it. Shutting down here
  // ends the dispatcher's work while the store is still alive.
  dispatcher.shutdown();
}

}  // namespace
}  // namespace quorvane::commands::assets
