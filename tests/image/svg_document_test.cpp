/*
 * Follows SVG text through rasterising to PNG and back to pixels, and checks size, alpha, fonts,
 * image references and errors. Most tests go through raster(), which renders the text, decodes the
 * PNG again and returns RGBA pixels, so they judge the encoded file and not the renderer's own
 * buffer. at() then picks single pixels out of that frame. Where an error or a yes/no answer is
 * wanted, the rasteriser, the parser or the sniffing function is called directly.
 */
#include "image/svg_document.h"

#include <gtest/gtest.h>

#include "image/image_decode.h"
#include "image/image_export_codec.h"
#include "image/image_fixtures.h"
#include "support/temp_dir.h"

namespace qu = quorvane::image;
namespace qt = quorvane::testing;
using qt::Bytes;

namespace {

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

qu::RgbaFrame raster(std::string_view svg) {
  auto png = qu::rasterize_svg(text(svg));
  EXPECT_TRUE(png) << (png ? "" : png.error());
  auto frame = qu::decode_image_with_limits(*png, {qu::ImageFormat::Png}, qu::ColorSpace::Srgb);
  EXPECT_TRUE(frame);
  return *frame;
}

// Rows lie end to end with four bytes a pixel; in a frame 1024 wide, (100, 100) is pixel 102500
// and starts at byte 410000. The product is made in 64 bits so that it can't wrap. The pointer
// leads into `f.pixels` and dies with the frame.
const uint8_t* at(const qu::RgbaFrame& f, uint32_t x, uint32_t y) {
  return &f.pixels[(uint64_t{y} * f.width + x) * 4];
}

// Three bytes make a 24-bit number that is cut into four 6-bit indexes. Bytes past the end count
// as zero and their characters become '=': a lone 0xFF gives v = 0xFF0000, indexes 63 and 48, and
// so "/w==".
std::string base64(const Bytes& b) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string o;
  for (size_t i = 0; i < b.size(); i += 3) {
    uint32_t v = uint32_t{b[i]} << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0) |
                 (i + 2 < b.size() ? b[i + 2] : 0);
    o += k[v >> 18];
    o += k[(v >> 12) & 63];
    o += i + 1 < b.size() ? k[(v >> 6) & 63] : '=';
    o += i + 2 < b.size() ? k[v & 63] : '=';
  }
  return o;
}

}  // namespace

TEST(Svg, RasterSizeFollowsTheLongEdgeRule) {
  struct Case {
    const char* size;
    uint32_t w, h;
  };
  // The long edge is brought up to 1024 or down to 4096 and left alone in between; the short edge
  // follows the ratio. 300 x 100 gives 341 from 341.3, and 1 x 10000 would give 0.4 but is held at
  // 1. With neither size nor viewBox the raster is square.
  for (Case c : {Case{R"(width="100" height="50")", 1024, 512},
                 Case{R"(width="2000" height="1000")", 2000, 1000},
                 Case{R"(width="5000" height="2500")", 4096, 2048}, Case{"", 1024, 1024},
                 Case{R"(viewBox="0 0 300 100")", 1024, 341},
                 Case{R"(width="1" height="10000")", 1, 4096}}) {
    auto f = raster(std::string("<svg xmlns='http://www.w3.org/2000/svg' ") + c.size + "/>");
    EXPECT_EQ(f.width, c.w) << c.size;
    EXPECT_EQ(f.height, c.h) << c.size;
  }
  // A half-pixel document counts as 1 x 1: its drawing fills the top-left quarter.
  auto f = raster(R"(<svg xmlns="http://www.w3.org/2000/svg" width="0.5" height="0.5">
                     <rect width="0.5" height="0.5" fill="#00f"/></svg>)");
  ASSERT_EQ(f.width, 1024u);
  EXPECT_EQ(at(f, 100, 100)[2], 255);
  EXPECT_EQ(at(f, 100, 100)[3], 255);
  // One unit spans 1024 pixels here, so the half-unit rect ends at 512 and this point lies outside
  // it.
  EXPECT_EQ(at(f, 800, 800)[3], 0);
  // The colour bytes of an undrawn pixel must be zero too, not just its alpha.
  EXPECT_EQ(Bytes(at(f, 800, 800), at(f, 800, 800) + 4), (Bytes{0, 0, 0, 0}));
}

// PNG stores straight alpha, so half-opaque red 128 must come back as about 128; a premultiplied
// value left as it was would read 64. The tolerances leave room for rounding to 8 bits and back.
TEST(Svg, StraightAlphaInThePng) {
  auto f = raster(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
        <rect width="10" height="10" fill="rgb(128,0,0)" fill-opacity="0.5"/></svg>)svg");
  const uint8_t* p = at(f, 500, 500);
  EXPECT_NEAR(p[0], 128, 2);
  EXPECT_NEAR(p[3], 128, 1);
  // No colour chunks in the rasterised PNG.
  auto png = qu::rasterize_svg(text("<svg xmlns='http://www.w3.org/2000/svg'/>"));
  for (auto& c : qt::png_chunks(*png)) {
    EXPECT_NE(c.type, "iCCP");
    EXPECT_NE(c.type, "gAMA");
    EXPECT_NE(c.type, "sRGB");
  }
}

// Words, place and size are alike in all the rasters, so equal pixels mean that the same face was
// used. Text without a family has to match serif, while a family set on an ancestor or in a style
// sheet has to win over that default.
TEST(Svg, DefaultFamilyOnlyWhereTheDocumentNamesNone) {
  const std::string words = "<text x='5' y='60' font-size='40'>Hiljm</text>";
  auto doc = [](std::string_view root, std::string_view body) {
    return raster(std::string("<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100' ") +
                  std::string(root) + ">" + std::string(body) + "</svg>");
  };
  auto named = [](std::string_view family) {
    return "<text x='5' y='60' font-size='40' font-family='" + std::string(family) +
           "'>Hiljm</text>";
  };
  const Bytes mono = doc("", named("monospace")).pixels;
  const Bytes serif = doc("", named("serif")).pixels;
  ASSERT_TRUE(mono != serif);  // two different faces are installed
  struct Case {
    const char* what;
    std::string root, body;
    // Refers to `mono` or `serif`, which outlive the loop; each holds 1024 x 512 x 4 bytes, about
    // 2 MB.
    const Bytes& want;
  };
  for (const Case& c : {
           Case{"no family", "", words, serif},
           Case{"root attribute", "font-family='monospace'", words, mono},
           Case{"root style", "style='font-family: monospace'", words, mono},
           Case{"group attribute", "", "<g font-family='monospace'>" + words + "</g>", mono},
           Case{"inherited by a nested svg", "",
                "<g font-family='monospace'><svg width='200' height='100'>" + words + "</svg></g>",
                mono},
           Case{"document style sheet", "", "<style>svg { font-family: monospace }</style>" + words,
                mono},
       }) {
    EXPECT_TRUE(doc(c.root, c.body).pixels == c.want) << c.what;
  }
}

TEST(Svg, OnlyDataUrlImagesLoad) {
  qt::TempDir dir;
  const Bytes red =
      qu::encode_export_image(Bytes{255, 0, 0, 255}, 1, 1, qu::ExportFormat::png, std::nullopt, 0)
          .value();
  // The file really exists, so an empty raster below means the reference was not followed, not
  // that the picture was missing.
  qt::write_bytes(dir / "red.png", red);
  auto doc = [](const std::string& href) {
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
           "width='10' height='10'><image width='10' height='10' xlink:href='" +
           href + "'/></svg>";
  };
  for (const std::string& href :
       {(dir / "red.png").string(), "file://" + (dir / "red.png").string(),
        std::string("http://127.0.0.1:9/red.png")}) {
    // Alpha 0 shows that nothing was drawn, while raster() also expects the document itself to
    // render. The temporary frame lives until the comparison is done, so the pointer from at()
    // still holds.
    EXPECT_EQ(at(raster(doc(href)), 500, 500)[3], 0) << href;
  }
  // The same picture in the same markup does draw from a data URL, which proves that the blanks
  // above come from the kind of reference.
  auto embedded = raster(doc("data:image/png;base64," + base64(red)));
  EXPECT_EQ(at(embedded, 500, 500)[0], 255);
  EXPECT_EQ(at(embedded, 500, 500)[3], 255);
}

TEST(Svg, ParseErrorsAndSniffing) {
  auto bad = qu::parse_svg_tree(text("this is not svg"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Couldn't parse SVG: ")) << bad.error();
  auto tree =
      qu::parse_svg_tree(text("<svg xmlns='http://www.w3.org/2000/svg' width='30' height='20'/>"));
  ASSERT_TRUE(tree);
  // The tree keeps the document's own size; scaling to at least 1024 belongs to rasterising.
  EXPECT_EQ(tree->width(), 30.0f);
  EXPECT_EQ(tree->height(), 20.0f);

  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0};
  // The PNG signature outweighs the .svg name, whereas plain text is accepted on the name alone,
  // in either letter case.
  EXPECT_FALSE(qu::sniff_image_kind(png, "icon.svg"));
  EXPECT_TRUE(qu::sniff_image_kind(text("anything"), "ICON.SVG"));
  EXPECT_TRUE(qu::sniff_image_kind(text("<?xml version='1.0'?><SVG>"), ""));
  EXPECT_FALSE(qu::sniff_image_kind(text("plain text"), "notes.txt"));
  // With 1030 spaces in front, the tag lies beyond the stretch that is searched.
  std::string late(1030, ' ');
  late += "<svg>";
  EXPECT_FALSE(qu::sniff_image_kind(text(late), ""));
  EXPECT_FALSE(qu::sniff_image_kind(text("GIF89a<svg"), ""));
}

// A size in pixels past what a float holds is refused with the parse message; a huge size
// that still fits is drawn at the 4096 px cap.
TEST(Svg, HugeSizesGiveACappedRasterOrAClearError) {
  // The numbers themselves fit a float, whose limit is about 3.4e38; the conversion to pixels does
  // not. At 96 px to the inch 1e38in is 9.6e39, and at 16 px to the pica 1e38pc is 1.6e39. One
  // such edge is enough for a refusal.
  for (const char* size : {R"(width="1e38in" height="1e38in")", R"(width="3e38in" height="1")",
                           R"(width="1" height="1e38pc")"}) {
    auto png = qu::rasterize_svg(
        text(std::string("<svg xmlns='http://www.w3.org/2000/svg' ") + size + "/>"));
    ASSERT_FALSE(png) << size;
    EXPECT_TRUE(png.error().starts_with("Couldn't parse SVG: ")) << png.error();
  }
  auto f = raster(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1e30 5e29"/>)");
  EXPECT_EQ(f.width, 4096u);
  EXPECT_EQ(f.height, 2048u);
}

// fontconfig keeps a few process-wide allocations that it never frees; they are the font
// database's, built once per process, not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this function up by its plain C name, hence extern "C" and no namespace.
  // The pattern covers leaks with that library in their stack, so others are still reported.
  return "leak:libfontconfig.so\n";
}
