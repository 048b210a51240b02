/*
 * Fills a temporary directory with names that do and do not belong to the application's logs, and
 * checks that next_log_file_entry returns exactly the first group.
 */
#include "logging/log_files.h"

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvane::logging {
namespace {

using quorvane::testing::TempDir;

TEST(LogFiles, ListsOnlyTheApplicationsLogFiles) {
  TempDir dir;
  // Whatever stands between "quorvane." and ".log" is accepted, even nothing or bytes that are not
  // valid UTF-8.
  const std::set<std::string> logs{"quorvane.log", "quorvane.2026-03-09.log",
                                   "quorvane.\xff\xfe.log", "quorvane..log"};
  const std::set<std::string> others{"quorvane.log.old", "other.log",    "quorvane.",
                                     "quorvane",         "xquorvane.log", "Quorvane.log",
                                     "quorvane.txt",     "quorvane.lo"};
  for (const auto* names : {&logs, &others}) {
    for (const std::string& name : *names) std::ofstream(dir / name) << "x";
  }
  std::filesystem::directory_iterator listing(dir.path());
  std::set<std::string> found;
  while (const auto entry = next_log_file_entry(listing)) {
    EXPECT_EQ(entry->path().parent_path(), dir.path());
    found.insert(entry->path().filename().string());
  }
  EXPECT_EQ(found, logs);
  // The call advances the caller's iterator, so a finished listing keeps returning nothing.
  EXPECT_FALSE(next_log_file_entry(listing));
}

}  // namespace
}  // namespace quorvane::logging
