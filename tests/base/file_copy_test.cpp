#include "base/file_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace quorvane::base {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ScopedFileSizeLimit;
using quorvane::testing::TempDir;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Three MiB of varied bytes: more than one read of the copy.
std::string sample_bytes() {
  std::string bytes(3u << 20, '\0');
  uint32_t seed = 5;
  for (char& c : bytes) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  return bytes;
}

TEST(FileCopy, CopiesEveryByteAndReplacesAnExistingTarget) {
  TempDir dir;
  const std::string bytes = sample_bytes();
  write_text(dir / "source", bytes);
  write_text(dir / "target", "an older and different file");
  ASSERT_TRUE(copy_whole_file(dir / "source", dir / "target"));
  EXPECT_EQ(read_text(dir / "target"), bytes);
  EXPECT_EQ(read_text(dir / "source"), bytes);
}

// A copy stopped part way (here by the process's file size limit, as a full disk stops it)
// answers the system's reason and leaves nothing at the target.
TEST(FileCopy, ACopyCutOffPartWaySaysWhyAndLeavesNoCopy) {
  TempDir dir;
  write_text(dir / "source", sample_bytes());
  auto copied = [&] {
    ScopedFileSizeLimit limit(64 * 1024);
    EXPECT_TRUE(limit.ok());
    return copy_whole_file(dir / "source", dir / "target");
  }();
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "File too large");
  EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST(FileCopy, ACopyThatCannotStartLeavesTheTargetAsItWas) {
  TempDir dir;
  write_text(dir / "target", "kept");
  write_text(dir / "source", "new");
  const struct {
    fs::path source;
    std::string error;
  } cases[] = {
      {dir / "missing", "No such file or directory"},
      {dir.path(), "Is a directory"},
      {dir / "target", "Invalid argument"},  // onto itself
      // A name with a NUL byte names no file, not the file named by the part before it.
      {(dir / "source").string() + std::string("\0x", 2), "Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    auto copied = copy_whole_file(c.source, dir / "target");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), c.error);
    EXPECT_EQ(read_text(dir / "target"), "kept");
  }
  // Nor is a target name holding one written as the shorter name.
  auto cut = copy_whole_file(dir / "source", (dir / "target").string() + std::string("\0x", 2));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Invalid argument");
  EXPECT_EQ(read_text(dir / "target"), "kept");
}

}  // namespace
}  // namespace quorvane::base
