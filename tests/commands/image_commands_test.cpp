/*
 * Runs export_image through a dispatcher for three one-pixel images and checks that the command's
 * answer, the file on disk and the permission to reveal it agree. The arguments are built as JSON
 * text and the targets lie in a temporary folder, so reading the arguments is exercised together
 * with the write.
 */
#include "commands/image_commands.h"

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "shell/reveal_scope.h"
#include "support/dispatch_call.h"
#include "support/temp_dir.h"

namespace quorvane::commands {
namespace {

using quorvane::testing::invoke;

// Only a file the export command really wrote may be shown in its folder afterwards.
TEST(ImageExportCommand, WrittenFilesBecomeRevealable) {
  quorvane::testing::TempDir dir;
  image::ImageStateManager images;
  shell::Dispatcher dispatcher;
  register_image_commands(dispatcher, images);
  struct Case {
    const char* name;
    const char* format;
    const char* pixels;
    bool written;
  };
  // One RGBA pixel needs 1 * 1 * 4 = 4 bytes. The last case has three, so it must fail and leave
  // neither a file nor a permission.
  const Case cases[] = {
      {"a.png", "png", "[1,2,3,255]", true},
      {"b.tga", "tga", "[1,2,3,255]", true},
      {"c.png", "png", "[1,2,3]", false},
  };
  for (const Case& c : cases) {
    const auto target = dir / c.name;
    const std::string args = std::string(R"({"imageData":)") + c.pixels +
                             R"(,"width":1,"height":1,"format":")" + c.format +
                             R"(","colorSpace":"srgb","path":")" + target.string() + R"("})";
    auto r = invoke(dispatcher, "export_image", args);
    EXPECT_EQ(static_cast<bool>(r), c.written) << c.name;
    if (r) {
      EXPECT_EQ(r->json, "null");
    }
    EXPECT_EQ(std::filesystem::exists(target), c.written) << c.name;
    EXPECT_EQ(shell::export_reveal_allowed(target), c.written) << c.name;
  }
}

}  // namespace
}  // namespace quorvane::commands
