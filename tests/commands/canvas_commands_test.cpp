/*
 * Checks the canvas commands first as plain functions over an image manager and an asset store,
 * then through a dispatcher with JSON arguments. The fixture owns that state and counts calls of
 * the dirty service, so a test tells a change from a refusal by comparing generation() and the
 * count. Pixel answers are byte vectors: little-endian width at 0, height at 4, a colour space
 * byte at 8 (0 for sRGB, 1 for Display P3), then RGBA rows from offset 9. Errors are compared as
 * whole texts, and several cases carry two faults at once to pin which check comes first.
 */
#include "commands/canvas_commands.h"

#include <future>

#include <gtest/gtest.h>

#include "support/dispatch_call.h"

namespace quorvane::commands {
namespace {

using image::ColorSpace;
using image::RgbaColor;

// Reads four bytes, lowest first: 640 is stored as 128, 2, 0, 0, and 128 + 2 * 256 gives it back.
// The caller has to make sure that at + 3 lies inside the vector.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

using quorvane::testing::invoke;

struct Canvas : ::testing::Test {
  image::ImageStateManager images;
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  int dirty_marks = 0;
  // Succeeds each time and counts the call, so dirty_marks is the number of times a command
  // reported a change.
  CanvasServices services{[this]() -> std::expected<void, std::string> {
    ++dirty_marks;
    return {};
  }};

  // An image of w x h whose pixel (x, y) is (x, y, 0, 255).
  void load_coordinates(uint32_t w, uint32_t h) {
    // Each pixel carries its own coordinates, so after a resize its value tells where it came
    // from. They are cut to a byte, so they are unique only up to 256 pixels a side.
    image::RgbaFrame f{w, h, {}};
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        f.pixels.insert(f.pixels.end(), {uint8_t(x), uint8_t(y), 0, 255});
    images.store_loaded(std::move(f));
  }
};

TEST(CanvasFillColour, Forms) {
  EXPECT_EQ(parse_canvas_fill_colour("ff8800"), (RgbaColor{255, 136, 0, 255}));
  EXPECT_EQ(parse_canvas_fill_colour("#ff8800"), (RgbaColor{255, 136, 0, 255}));
  // Repeated leading # signs are dropped, digits may be upper case, and the optional fourth pair
  // is alpha: 80 in hex is 128.
  EXPECT_EQ(parse_canvas_fill_colour("##FF880080"), (RgbaColor{255, 136, 0, 128}));
  EXPECT_EQ(parse_canvas_fill_colour("#ff880").error(),
            "Hex colour must be #rrggbb or #rrggbbaa: #ff880");
  // Blanks are not trimmed. The space makes seven characters, so the length check refuses it, and
  // the message quotes the input unchanged.
  EXPECT_EQ(parse_canvas_fill_colour(" ff8800").error(),
            "Hex colour must be #rrggbb or #rrggbbaa:  ff8800");
  EXPECT_EQ(parse_canvas_fill_colour("#gg8800").error(), "Malformed hex colour: #gg8800");
  // Six characters remain after the #, so the length passes and the blank fails as a digit.
  EXPECT_EQ(parse_canvas_fill_colour("#f 8800").error(), "Malformed hex colour: #f 8800");
  // The accented letter takes two bytes in UTF-8, which with 8800 makes six, so length is counted
  // in bytes. The literal is split because a \x escape would otherwise swallow the hex digits
  // after it.
  EXPECT_EQ(parse_canvas_fill_colour("#\xc3\xa9"
                                     "8800")
                .error(),
            "Malformed hex colour: #\xc3\xa9"
            "8800");
}

TEST_F(Canvas, BlankCanvas) {
  EXPECT_EQ(create_blank_canvas(images, 0, 10, ColorSpace::Srgb).error(),
            "Blank canvas dimensions must be positive");
  auto size = create_blank_canvas(images, 64, 32, ColorSpace::DisplayP3);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (std::pair<uint32_t, uint32_t>{64, 32}));
  auto snap = images.snapshot();
  EXPECT_EQ(snap->color_space, ColorSpace::DisplayP3);
  EXPECT_FALSE(snap->background);
  // Four zero bytes for each of the 64 x 32 pixels: fully transparent.
  EXPECT_EQ(snap->image.pixels, std::vector<uint8_t>(64 * 32 * 4, 0));
}

TEST_F(Canvas, BlankProjectFillsStoresAndAnswersPixels) {
  auto answer =
      create_blank_project(images, store, 640, 480, ColorSpace::Srgb, RgbaColor{10, 20, 30, 255});
  ASSERT_TRUE(answer) << answer.error();
  // The 9 header bytes and 1,228,800 pixel bytes, asserted before the reads below index into them.
  ASSERT_EQ(answer->size(), 9u + 640 * 480 * 4);
  EXPECT_EQ(u32_at(*answer, 0), 640u);
  EXPECT_EQ(u32_at(*answer, 4), 480u);
  EXPECT_EQ((*answer)[8], 0);
  EXPECT_EQ((std::vector<uint8_t>(answer->begin() + 9, answer->begin() + 13)),
            (std::vector<uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(images.background(), (RgbaColor{10, 20, 30, 255}));
  // The metadata command stores the very same PNG, so it names the same asset.
  auto meta = get_blank_canvas_asset_meta(images, store, 640, 480, RgbaColor{10, 20, 30, 255});
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->filename, "blank-canvas-solid.png");
  EXPECT_EQ(meta->mime, "image/png");
  EXPECT_TRUE(meta->assetId.starts_with("asset-sha256-"));
  EXPECT_TRUE(quorvane::assets::asset_store_get(store, meta->assetId));
}

// A fill with alpha 0 keeps its colour bytes, and an all-zero fill still counts as a fill. Only a
// missing fill leaves the background unset and changes the file name.
TEST_F(Canvas, FillAlphaAndZeroFills) {
  auto red =
      create_blank_project(images, store, 2, 2, ColorSpace::DisplayP3, RgbaColor{255, 0, 0, 0});
  ASSERT_TRUE(red);
  EXPECT_EQ((*red)[8], 1);
  EXPECT_EQ((std::vector<uint8_t>(red->begin() + 9, red->begin() + 13)),
            (std::vector<uint8_t>{255, 0, 0, 0}));
  EXPECT_EQ(images.background(), (RgbaColor{255, 0, 0, 0}));

  auto zero = create_blank_project(images, store, 2, 2, ColorSpace::Srgb, RgbaColor{0, 0, 0, 0});
  ASSERT_TRUE(zero);
  // The pixels look like those of a canvas without a fill, so the background and the file name are
  // what tell the two apart.
  EXPECT_EQ((std::vector<uint8_t>(zero->begin() + 9, zero->end())), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(images.background(), (RgbaColor{0, 0, 0, 0}));
  EXPECT_EQ(get_blank_canvas_asset_meta(images, store, 2, 2, RgbaColor{0, 0, 0, 0})->filename,
            "blank-canvas-solid.png");

  ASSERT_TRUE(create_blank_project(images, store, 2, 2, ColorSpace::Srgb, std::nullopt));
  EXPECT_FALSE(images.background());
  EXPECT_EQ(get_blank_canvas_asset_meta(images, store, 2, 2, std::nullopt)->filename,
            "blank-canvas-transparent.png");
}

TEST_F(Canvas, BlankProjectSizeErrorLeavesTheCanvas) {
  load_coordinates(3, 3);
  const auto before = images.generation();
  // An edge of 20000 is over the limit of 16384, and the canvas loaded before has to stay,
  // generation included.
  EXPECT_EQ(create_blank_project(images, store, 20000, 1, ColorSpace::Srgb, std::nullopt).error(),
            "Blank canvas dimensions exceed maximum edge of 16384 px");
  EXPECT_EQ(images.generation(), before);
}

TEST_F(Canvas, BlankProjectAssetErrorLeavesTheCanvas) {
  load_coordinates(3, 3);
  const auto before = images.generation();
  // The exception leaves the block while `guard` still holds the map, which poisons the store.
  // Later commands then report the text instead of using it.
  try {
    auto guard = store.lock_map("asset store poisoned");
    throw std::runtime_error("a task failed while holding the store");
  } catch (const std::runtime_error&) {
  }
  auto r = create_blank_project(images, store, 8, 8, ColorSpace::Srgb, RgbaColor{1, 2, 3, 255});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "asset store poisoned");
  // The store failed, so the new canvas must not have replaced the 3 x 3 one.
  EXPECT_EQ(images.generation(), before);
  EXPECT_EQ(images.dimensions(), (std::pair<uint32_t, uint32_t>{3, 3}));
}

TEST_F(Canvas, AssetMetaNeedsACanvasAndChecksSizeFirst) {
  EXPECT_EQ(get_blank_canvas_asset_meta(images, store, 10, 10, std::nullopt).error(),
            "No canvas loaded");
  // There is no canvas here either, so getting the size error shows that the size is checked
  // first.
  EXPECT_EQ(get_blank_canvas_asset_meta(images, store, 20000, 1, std::nullopt).error(),
            "Blank canvas dimensions exceed maximum edge of 16384 px");
}

TEST_F(Canvas, ResizeAnchorsAndFillModes) {
  load_coordinates(3, 3);
  // Anchored bottom right, the 3 x 3 image moves by 5 - 3 = 2 in both directions: (0,0) shows the
  // fill and (2,2) the old (0,0).
  auto grown = resize_canvas_extend(images, services, 5, 5, "br", "solid", "#ff880080");
  ASSERT_TRUE(grown) << grown.error();
  EXPECT_EQ(u32_at(*grown, 0), 5u);
  auto px = [&](const std::vector<uint8_t>& b, uint32_t w, uint32_t x, uint32_t y) {
    // Skips the header and whole rows: for (2,2) at width 5 the pixel starts at 9 + 12 * 4 = 57.
    return std::vector<uint8_t>(b.begin() + 9 + (y * w + x) * 4, b.begin() + 13 + (y * w + x) * 4);
  };
  EXPECT_EQ(px(*grown, 5, 0, 0), (std::vector<uint8_t>{255, 136, 0, 128}));
  EXPECT_EQ(px(*grown, 5, 2, 2), (std::vector<uint8_t>{0, 0, 0, 255}));  // old (0,0)
  EXPECT_EQ(dirty_marks, 1);

  load_coordinates(5, 5);
  // Centred, 5 to 3 cuts one pixel from each side, so the new (0,0) is the old (1,1).
  auto shrunk = resize_canvas_extend(images, services, 3, 3, "cc", "transparent", std::nullopt);
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(px(*shrunk, 3, 0, 0), (std::vector<uint8_t>{1, 1, 0, 255}));
  // A fill colour that is no colour is not read outside "solid".
  EXPECT_TRUE(resize_canvas_extend(images, services, 4, 4, "tl", "mirror", "not a colour"));
}

TEST_F(Canvas, ResizeErrorsComeInOrderAndChangeNothing) {
  load_coordinates(3, 3);
  const auto before = images.generation();
  // The first two cases also have a zero width, yet the fill colour error is expected, so the
  // colour is read before the size. Mode names are case-sensitive, as "Solid" shows.
  const struct {
    uint32_t w;
    const char* mode;
    std::optional<std::string> fill;
    std::string error;
  } cases[] = {
      {0, "solid", std::nullopt, "fillColor required for solid fill"},
      {0, "solid", "#ff880", "Hex colour must be #rrggbb or #rrggbbaa: #ff880"},
      {0, "clamp", std::nullopt, "Canvas dimensions must be positive"},
      {16385, "clamp", std::nullopt, "Canvas dimensions exceed maximum of 16384 px"},
      {4, "Solid", std::nullopt, "Unknown fill mode: Solid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resize_canvas_extend(images, services, c.w, 4, "cc", c.mode, c.fill).error(),
              c.error);
  }
  EXPECT_EQ(resize_canvas_extend(images, services, 4, 4, "xx", "clamp", std::nullopt).error(),
            "Unknown anchor position: xx");
  EXPECT_EQ(images.generation(), before);
  // No refused resize may mark the project as changed.
  EXPECT_EQ(dirty_marks, 0);
}

TEST_F(Canvas, BackgroundMarksTheProjectOnlyWhenItChanges) {
  EXPECT_EQ(set_canvas_background(images, services, RgbaColor{0, 0, 0, 255}).error(),
            "No image loaded");
  load_coordinates(2, 2);
  const auto g0 = images.generation();
  ASSERT_TRUE(set_canvas_background(images, services, RgbaColor{0, 0, 0, 255}));
  const auto g1 = images.generation();
  EXPECT_GT(g1, g0);
  // Setting the same colour again succeeds but moves neither the generation nor the dirty count.
  ASSERT_TRUE(set_canvas_background(images, services, RgbaColor{0, 0, 0, 255}));
  EXPECT_EQ(images.generation(), g1);
  EXPECT_EQ(dirty_marks, 1);
  // Clearing a background that was set is a change of its own, hence the second mark.
  ASSERT_TRUE(set_canvas_background(images, services, std::nullopt));
  EXPECT_FALSE(images.background());
  EXPECT_EQ(dirty_marks, 2);
}

TEST_F(Canvas, CommandsReadTheirArguments) {
  shell::Dispatcher dispatcher;
  register_canvas_commands(dispatcher, images, store, services);
  auto ok =
      invoke(dispatcher, "create_blank_canvas", R"({"width":4,"height":2,"colorSpace":"srgb"})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->json, "[4,2]");
  EXPECT_FALSE(
      invoke(dispatcher, "create_blank_canvas", R"({"width":4,"height":2,"colorSpace":"SRGB"})"));
  // A colour needs four components, and the next case shows that 256 does not fit one.
  EXPECT_FALSE(invoke(dispatcher, "create_blank_project",
                      R"({"width":4,"height":2,"colorSpace":"srgb","fillColor":[1,2,3]})"));
  EXPECT_FALSE(invoke(dispatcher, "create_blank_project",
                      R"({"width":4,"height":2,"colorSpace":"srgb","fillColor":[1,2,3,256]})"));
  auto project = invoke(dispatcher, "create_blank_project",
                        R"({"width":4,"height":2,"colorSpace":"srgb","fillColor":null})");
  ASSERT_TRUE(project) << project.error();
  // 4 x 2 pixels of 4 bytes make 32, after the 9-byte header.
  EXPECT_EQ(project->bytes->size(), 9u + 32);
  // Relies on the canvas the project command has just loaded; without one it would answer "No
  // canvas loaded".
  auto meta = invoke(dispatcher, "get_blank_canvas_asset_meta", R"({"width":4,"height":2})");
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_TRUE(meta->json.starts_with(R"({"assetId":"asset-sha256-)")) << meta->json;
  auto bg = invoke(dispatcher, "set_canvas_background", R"({"color":[1,2,3,4]})");
  ASSERT_TRUE(bg) << bg.error();
  EXPECT_EQ(bg->json, "null");
  auto resized =
      invoke(dispatcher, "resize_canvas_extend",
             R"({"width":3,"height":3,"anchor":"cc","fillMode":"solid","fillColor":"#ff880"})");
  // The function's own text comes through the dispatcher unchanged.
  EXPECT_EQ(resized.error(), "Hex colour must be #rrggbb or #rrggbbaa: #ff880");
}

}  // namespace
}  // namespace quorvane::commands
