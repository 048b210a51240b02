/*
 * Tests the library preview path from rendered RGBA frame to base64 PNG text, and the caching
 * around it. Three tests inject a counting callback in place of the renderer, so the count shows
 * whether a request was served from an earlier result. Each uses its own item name, which keeps
 * results cached by one test from satisfying another. The last test draws a real library shape.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "commands/project/media_commands.h"
#include "commands/scene3d_library/library_preview.h"
#include "commands/scene3d_library/scene3d_library.h"
#include "image/image_decode.h"
#include "commands/software_vulkan.h"

namespace quorvane::commands::scene3d_library {
namespace {

using Frame = std::expected<std::vector<uint8_t>, std::string>;

Frame flat_frame(uint8_t value) {
  // Widening to size_t first keeps the product out of narrower arithmetic; a 320-pixel side gives
  // 409600 bytes.
  return std::vector<uint8_t>(size_t{kLibraryPreviewSide} * kLibraryPreviewSide * 4, value);
}

TEST(LibraryPreview, RendersOncePerKey) {
  std::atomic<int> renders = 0;
  LibraryPreviewRender render = [&](std::string_view kind, std::string_view) {
    ++renders;
    return flat_frame(kind == "shape" ? 10 : 20);
  };
  auto first = generate_scene3d_library_preview("shape", "once", render);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(generate_scene3d_library_preview("shape", "once", render), first);
  EXPECT_EQ(renders, 1);
  // Same item name under another kind must render again, so the kind has to be part of the key.
  auto other = generate_scene3d_library_preview("material", "once", render);
  EXPECT_EQ(renders, 2);
  EXPECT_NE(other, first);

  auto png = project::decode_base64_strict(*first);
  ASSERT_TRUE(png);
  auto image = image::decode_image_unmanaged(*png, image::ImageFormat::Png);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 320u);
  EXPECT_EQ(image->height, 320u);
  EXPECT_EQ(image->pixels[0], 10);
}

TEST(LibraryPreview, SimultaneousFirstRequestsRenderOnce) {
  std::atomic<int> renders = 0;
  std::promise<void> started, release;
  auto released = release.get_future().share();
  LibraryPreviewRender render = [&](std::string_view, std::string_view) {
    // Only the first call may signal, because setting a promise twice throws.
    if (++renders == 1) started.set_value();
    released.wait();
    return flat_frame(1);
  };
  auto a = std::async(std::launch::async, [&] { return library_preview_text("shape", "race", render); });
  // Waiting here ensures the first render is in progress before the second request is launched.
  started.get_future().wait();
  auto b = std::async(std::launch::async, [&] { return library_preview_text("shape", "race", render); });
  release.set_value();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(renders, 1);
}

TEST(LibraryPreview, FailuresAreNotCached) {
  int renders = 0;
  LibraryPreviewRender render = [&](std::string_view, std::string_view) -> Frame {
    ++renders;
    if (renders == 1) return std::unexpected(std::string("no such item"));
    // 16 bytes is far short of a full frame, so this result reaches the size check instead of the
    // encoder.
    if (renders == 2) return std::vector<uint8_t>(16, 0);
    return flat_frame(3);
  };
  EXPECT_EQ(library_preview_text("shape", "fails", render).error(), "no such item");
  EXPECT_EQ(library_preview_text("shape", "fails", render).error(),
            "Scene3D library preview buffer size mismatch");
  EXPECT_TRUE(library_preview_text("shape", "fails", render));
  EXPECT_EQ(renders, 3);
}

TEST(LibraryPreview, RendersALibraryShapeOnTheSoftwareDriver) {
  quorvane::testing::use_software_vulkan();
  const auto ids = library_item_ids("shape");
  ASSERT_FALSE(ids.empty());
  EXPECT_FALSE(render_library_preview_frame("shape", "no-such-shape"));
  auto frame = render_library_preview_frame("shape", ids[0]);
  ASSERT_TRUE(frame) << frame.error();
  // Guards the loop below against reading past the end.
  ASSERT_GE(frame->size(), size_t{320} * 320 * 4);
  size_t covered = 0;
  // Starts at byte 3 to visit each pixel's alpha; the threshold is 102400 / 50 = 2048 pixels.
  for (size_t p = 3; p < size_t{320} * 320 * 4; p += 4) covered += (*frame)[p] > 0;
  EXPECT_GT(covered, 320u * 320u / 50) << "the shape should cover part of the frame";
}

}  // namespace
}  // namespace quorvane::commands::scene3d_library
