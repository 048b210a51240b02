#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "support/read_only_mount.h"
#include "support/temp_dir.h"

using quorvane::testing::TempDir;
using quorvane::base::atomic_write_file;
using quorvane::base::atomic_write_file_with;

namespace {
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
size_t entries(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}
}  // namespace

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto target = dir / "legal_consent.json";
  ASSERT_TRUE(atomic_write_file(target, std::string_view("first")).has_value());
  ASSERT_TRUE(atomic_write_file(target, std::string_view("second, longer")).has_value());
  EXPECT_EQ(read_text(target), "second, longer");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, FailedProducerKeepsThePreviousContent) {
  TempDir dir;
  auto target = dir / "manifest.json";
  ASSERT_TRUE(atomic_write_file(target, std::string_view("good")).has_value());
  auto r = atomic_write_file_with(target, [](int fd) -> std::expected<void, std::string> {
    (void)::write(fd, "partial", 7);
    return std::unexpected(std::string("encoder failed"));
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "encoder failed");
  EXPECT_EQ(read_text(target), "good");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, ModeIsSetExactlyAndMissingFolderIsAnError) {
  TempDir dir;
  auto target = dir / "secret.json";
  ASSERT_TRUE(atomic_write_file(target, std::string_view("s"), {.mode = 0600}).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto missing = atomic_write_file(dir / "no-such-folder" / "x.json", std::string_view("x"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("no-such-folder"), std::string::npos);
  EXPECT_FALSE(atomic_write_file(dir.path() / "", std::string_view("x")).has_value());
}

TEST(AtomicFile, NamedStagingFileHasThePrefixAndSixRandomCharacters) {
  TempDir dir;
  auto target = dir / "auth_session.json";
  std::vector<std::string> staged;
  quorvane::base::AtomicWriteOptions options{.mode = 0600, .staging_prefix = ".staging-"};
  options.after_flush = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) staged.push_back(e.path().filename());
  };
  ASSERT_TRUE(atomic_write_file(target, std::string_view("a"), options));
  ASSERT_TRUE(atomic_write_file(target, std::string_view("b"), options));
  ASSERT_EQ(staged.size(), 3u);  // the first staging file, then the record and the second
  std::erase(staged, "auth_session.json");
  ASSERT_EQ(staged.size(), 2u);
  EXPECT_NE(staged[0], staged[1]);
  for (const auto& name : staged) {
    ASSERT_EQ(name.size(), 15u) << name;
    EXPECT_TRUE(name.starts_with(".staging-")) << name;
    EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 9),
              std::string::npos)
        << name;
  }
  EXPECT_EQ(read_text(target), "b");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, CallerWordsEachFailedStep) {
  using quorvane::base::AtomicWriteStep;
  TempDir dir;
  std::filesystem::create_directories(dir / "folder-target" / "inner");
  quorvane::base::AtomicWriteOptions options{.staging_prefix = ".s-"};
  options.failure_text = [](AtomicWriteStep step, std::string_view reason) {
    const char* names[] = {"create", "write", "flush", "replace"};
    return std::string(names[static_cast<int>(step)]) + ": " + std::string(reason);
  };
  auto missing = atomic_write_file(dir / "no-such-folder" / "x.json", std::string_view("x"), options);
  EXPECT_EQ(missing.error(), "create: No such file or directory");
  auto folder = atomic_write_file(dir / "folder-target", std::string_view("x"), options);
  EXPECT_EQ(folder.error(), "replace: Is a directory");
  // A target that names no file fails where the rename refuses it, in the caller's words.
  auto slash =
      atomic_write_file((dir / "folder-target").string() + "/", std::string_view("x"), options);
  EXPECT_EQ(slash.error(), "replace: Not a directory");
  auto produced = atomic_write_file_with(
      dir / "y.json", [](int) -> std::expected<void, std::string> { return std::unexpected(std::string("no bytes")); },
      options);
  EXPECT_EQ(produced.error(), "write: no bytes");
  EXPECT_EQ(entries(dir.path()), 1u);  // no staging file left behind
}

// The system would read such a path only up to its NUL byte and write another file than the
// one named (in the same folder, or a folder named by the text before the NUL).
TEST(AtomicFile, PathWithANulByteWritesNothing) {
  using quorvane::base::AtomicWriteStep;
  TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  quorvane::base::AtomicWriteOptions worded{.staging_prefix = ".s-"};
  worded.failure_text = [](AtomicWriteStep step, std::string_view reason) {
    return std::to_string(static_cast<int>(step)) + ": " + std::string(reason);
  };
  const std::string file_nul = (dir / "a").string() + std::string("\0b.png", 6);
  const std::string folder_nul = (dir / "sub").string() + std::string("\0/x.png", 7);
  for (const std::string& target : {file_nul, folder_nul}) {
    auto plain = atomic_write_file(std::filesystem::path(target), std::string_view("x"));
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), "cannot write a path that holds a NUL byte: Invalid argument");
    auto with_words =
        atomic_write_file(std::filesystem::path(target), std::string_view("x"), worded);
    EXPECT_EQ(with_words.error(), "0: Invalid argument");
    auto project = atomic_write_file(std::filesystem::path(target), std::string_view("x"),
                                     {.project_file = true});
    EXPECT_EQ(project.error(), "Failed to write project file: Invalid argument");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(entries(dir.path()), 1u);  // only "sub", which stays empty
  EXPECT_EQ(entries(dir / "sub"), 0u);
}

TEST(AtomicFile, StagingSuffixFollowsTheRandomCharacters) {
  struct Case {
    std::string prefix, suffix;
  };
  const Case cases[] = {{".staging-", ""}, {".quorvane-export-", ".tmp"}};
  for (const Case& c : cases) {
    TempDir dir;
    auto target = dir / "picture.png";
    std::vector<std::string> staged;
    quorvane::base::AtomicWriteOptions options{.staging_prefix = c.prefix,
                                               .staging_suffix = c.suffix};
    options.after_flush = [&] {
      for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        staged.push_back(e.path().filename());
    };
    ASSERT_TRUE(atomic_write_file(target, std::string_view("png"), options));
    ASSERT_EQ(staged.size(), 1u);
    const std::string& name = staged[0];
    ASSERT_EQ(name.size(), c.prefix.size() + 6 + c.suffix.size()) << name;
    EXPECT_TRUE(name.starts_with(c.prefix)) << name;
    EXPECT_TRUE(name.ends_with(c.suffix)) << name;
    EXPECT_EQ(
        name.substr(c.prefix.size(), 6)
            .find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
        std::string::npos)
        << name;
    EXPECT_EQ(read_text(target), "png");
    EXPECT_EQ(entries(dir.path()), 1u);
  }
}

// A write cut off by the end of the program (killed, crashed) leaves its staging file beside
// the target. With the sweep, the staging file is held locked until its rename, and the next
// write into the folder removes the staging files of its prefix and suffix that no writer
// holds; one still held, and files that only look like one, stay.
TEST(AtomicFile, SweepRemovesOnlyAbandonedStagingFiles) {
  TempDir dir;
  const auto target = dir / "picture.png";
  auto make = [&](const std::string& name) {
    std::ofstream(dir / name) << "half";
    return dir / name;
  };
  const std::vector<std::filesystem::path> abandoned = {make(".quorvane-export-Ab12Cd.tmp"),
                                                        make(".quorvane-export-000000.tmp")};
  const auto held_path = make(".quorvane-export-Zz99Yy.tmp");
  const int held = ::open(held_path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const std::vector<std::filesystem::path> look_alikes = {
      make(".quorvane-export-Ab12C.tmp"), make(".quorvane-export-Ab12Cd.tmp.bak"),
      make("quorvane-export-Ab12Cd.tmp"), make(".quorvane-export-Ab-2Cd.tmp"),
      make(".quorvane-presets-Ab12Cd.tmp")};
  std::set<std::filesystem::path> before;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) before.insert(e.path());

  quorvane::base::AtomicWriteOptions options{.staging_prefix = ".quorvane-export-",
                                             .staging_suffix = ".tmp",
                                             .sweep_abandoned_staging = true};
  std::vector<bool> own_held;  // whether the write's own staging file was locked by it
  options.after_flush = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (before.contains(e.path())) continue;
      const int probe = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      own_held.push_back(probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) != 0 &&
                         errno == EWOULDBLOCK);
      if (probe >= 0) ::close(probe);
    }
  };
  ASSERT_TRUE(atomic_write_file(target, std::string_view("png"), options));
  EXPECT_EQ(own_held, std::vector<bool>{true});
  EXPECT_EQ(read_text(target), "png");
  for (const auto& p : abandoned) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  EXPECT_TRUE(std::filesystem::exists(held_path));
  for (const auto& p : look_alikes) EXPECT_TRUE(std::filesystem::exists(p)) << p;

  // Without the sweep (a prefix that other programs may take too) a leftover stays.
  const auto kept = make(".quorvane-export-Kk11Kk.tmp");
  options.sweep_abandoned_staging = false;
  options.after_flush = nullptr;
  ASSERT_TRUE(atomic_write_file(target, std::string_view("png"), options));
  EXPECT_TRUE(std::filesystem::exists(kept));

  // Once its writer has ended, the file it held goes with the next write too.
  ::close(held);
  options.sweep_abandoned_staging = true;
  ASSERT_TRUE(atomic_write_file(target, std::string_view("png 2"), options));
  EXPECT_FALSE(std::filesystem::exists(held_path));
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(read_text(target), "png 2");
  EXPECT_EQ(entries(dir.path()), 1u + look_alikes.size());
}

// An existing file that may not be written in place says why, as a direct write would: one
// without any write permission bit is refused for permission, one on a read-only mount for
// the read-only file system, and a writable one is not refused.
TEST(AtomicFile, WriteRefusalNamesTheReasonADirectWriteWouldMeet) {
  struct Case {
    const char* name;
    std::filesystem::perms perms;
    bool on_read_only_mount;
    int refusal;
  };
  using P = std::filesystem::perms;
  const P read_write = P::owner_read | P::owner_write | P::group_read | P::others_read;
  const P read_only = P::owner_read | P::group_read | P::others_read;
  const Case cases[] = {
      {"writable", read_write, false, 0},
      {"no-write-bits", read_only, false, EACCES},
      {"writable", read_write, true, EROFS},
      {"no-write-bits", read_only, true, EACCES},
  };
  TempDir plain;
  TempDir mounted;
  for (const TempDir* dir : {&plain, &mounted}) {
    for (const Case& c : cases) {
      ASSERT_TRUE(atomic_write_file(*dir / c.name, std::string_view("old")));
      std::filesystem::permissions(*dir / c.name, c.perms);
    }
  }
  // The reason for each file in `dir`, one "name: reason" line a case of the given mount.
  auto refusals = [&](const TempDir& dir, bool on_read_only_mount) {
    std::string out;
    for (const Case& c : cases) {
      if (c.on_read_only_mount != on_read_only_mount) continue;
      const int refusal =
          quorvane::base::write_refusal_errno(dir / c.name, static_cast<unsigned>(c.perms));
      out += std::string(c.name) + ": " + std::strerror(refusal) + "\n";
    }
    return out;
  };
  std::string plain_answers;
  std::string read_only_answers;
  for (const Case& c : cases) {
    (c.on_read_only_mount ? read_only_answers : plain_answers) +=
        std::string(c.name) + ": " + std::strerror(c.refusal) + "\n";
  }
  EXPECT_EQ(refusals(plain, false), plain_answers);
  const auto run = quorvane::testing::run_with_read_only_mount(
      mounted.path(), [&] { return refusals(mounted, true); });
  if (!run.mounted) GTEST_SKIP() << "no read-only mount can be made here: " << run.text;
  EXPECT_EQ(run.text, read_only_answers);
  EXPECT_EQ(read_text(mounted / "writable"), "old");
}
