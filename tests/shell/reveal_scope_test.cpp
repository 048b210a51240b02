/*
 * Checks which exported files may be revealed: a file has to be recorded first, must exist as a
 * regular file, and is then found through other spellings of its path. Refusals surface as
 * captured warnings.
 */
#include "shell/reveal_scope.h"

#include <gtest/gtest.h>

#include <fstream>

#include "logging/writer.h"
#include "support/temp_dir.h"

namespace quorvane::shell {
namespace {

namespace fs = std::filesystem;

TEST(RevealScope, RecordsCanonicalRegularFilesOnly) {
  auto log = std::make_shared<logging::CaptureSink>();
  logging::install_single_sink(log, *logging::Filter::parse("quorvane=debug"));
  quorvane::testing::TempDir dir;
  const fs::path real = dir.path() / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, dir.path() / "link");
  std::ofstream(real / "out.png") << "png";

  EXPECT_FALSE(export_reveal_allowed(real / "out.png"));
  // Written through the link: the resolved file is recorded, reachable by either form.
  allow_export_reveal(dir.path() / "link" / "out.png");
  // Recording a file twice is harmless: the empty log below shows that neither call was refused.
  allow_export_reveal(real / "out.png");
  EXPECT_TRUE(export_reveal_allowed(real / "out.png"));
  EXPECT_TRUE(export_reveal_allowed(dir.path() / "link" / ".." / "link" / "out.png"));
  EXPECT_TRUE(log->records().empty());

  allow_export_reveal(real);  // a directory
  EXPECT_FALSE(export_reveal_allowed(real));
  allow_export_reveal(real / "gone.png");
  EXPECT_FALSE(export_reveal_allowed(real / "gone.png"));
  // Both refusals share this message. The directory does resolve, so its result is Ok with the
  // canonical path; the missing file cannot be resolved, so its result is Err and the path field
  // identifies it.
  auto warnings = log->with_message("completed export unavailable for reveal");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].target, "quorvane::export");
  EXPECT_EQ(warnings[0].field("result"), "Ok(\"" + fs::canonical(real).string() + "\")");
  EXPECT_EQ(warnings[1].field("path"), (real / "gone.png").string());
  EXPECT_TRUE(warnings[1].field("result").starts_with("Err(")) << warnings[1].field("result");
}

}  // namespace
}  // namespace quorvane::shell
