/*
 * Table-driven checks of openable_document_path, which hands a path back when its last component
 * ends in an accepted extension and answers nothing otherwise.
 */
#include <gtest/gtest.h>

#include "commands/assets/openable_document.h"

namespace quorvane::commands::assets {
namespace {

TEST(OpenableDocument, ExtensionsWithoutRegardToCase) {
  // Trailing slashes do not hide the extension, a name that is nothing but a dot and an extension
  // has none, and just the last suffix counts, so b.png.txt is refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/v/clip.MP4", true},         {"/p/photo.JpEg", true},    {"shot.webp", true},
      {"/p/look.qvpres", true},      {"/p/Work.QVANE", true},    {"/v/take.mov/", true},
      {"/v/take.mov//", true},       {"/a/archive.zip", false},  {"/a/logo.svg", false},
      {"/a/chair.glb", false},       {"/a/sky.hdr", false},      {"/a/song.mp3", false},
      {"/a/.png", false},            {"/a/README", false},       {"/a/..", false},
      {"/", false},                  {"", false},                {"/a/b.png.txt", false},
  };
  for (const auto& [path, accepted] : cases) {
    auto answer = openable_document_path(path);
    EXPECT_EQ(answer.has_value(), accepted) << path;
    // An accepted path keeps its own case and trailing slashes.
    if (answer) EXPECT_EQ(*answer, path);
  }
  // Preset files as the editor exports them.
  EXPECT_EQ(openable_document_path("/p/looks.qpres"), "/p/looks.qpres");
  EXPECT_EQ(openable_document_path("/p/Looks.QPRES"), "/p/Looks.QPRES");
  // Bytes that are not UTF-8 outside the extension are replaced.
  EXPECT_EQ(openable_document_path("/a/\xff.png"), "/a/\xEF\xBF\xBD.png");
  // Here the stray byte is part of the extension, which then matches no accepted one.
  EXPECT_FALSE(openable_document_path("/a/b.pn\xff"));
}

}  // namespace
}  // namespace quorvane::commands::assets
