/*
 * Checks the clean-up of the per-user folder under TMPDIR using real files, links, locks,
 * permissions and mounts. The fixture creates that root and a fake environment that leads to it; a
 * test fills the root and runs the clean-up directly or, through call_command, as the dispatched
 * command. It then compares the report with what is left on disk. The report counts top-level
 * entries of the root, while its byte total also covers what lay inside deleted folders.
 */
#include "commands/audio/temp_data_commands.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace quorvane::commands::audio {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::size_t bytes) {
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

struct TempDataCleanup : ::testing::Test {
  testing::TempDir tmp;  // stands for $TMPDIR
  // The root and the environment are built from tmp, so tmp has to stay declared before them.
  fs::path root = tmp / ("quorvane-" + std::to_string(::geteuid()));
  platform::EnvLookup env = testing::fake_env({{"TMPDIR", tmp.path().string()}});

  // Mode 0700 is a precondition: a root that other users can access is refused, as a test below
  // shows.
  void SetUp() override { ASSERT_EQ(::mkdir(root.c_str(), 0700), 0); }

  shell::CommandResult call_command() {
    shell::Dispatcher dispatcher;
    register_temp_data_commands(dispatcher, env);
    std::promise<shell::CommandResult> done;
    shell::Invoke invoke{"clear_quorvane_temp_data", "main", "{}",
                         shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(invoke));
    return done.get_future().get();
  }
};

TEST_F(TempDataCleanup, RemovesOnlyTopLevelEntriesWithTheFourPrefixes) {
  struct Case {
    std::string name;
    bool folder;
    bool removed;
  };
  // A bare prefix such as "quorvane_" already matches, while case, the separator and the start of
  // the name must fit exactly. The last name has a matching prefix but stays because its bytes are
  // not UTF-8.
  const Case cases[] = {
      {"quorvane_", false, true},       {"quorvane-", true, true},
      {"trossenik_", false, true},      {"trossenik-x", true, true},
      {"quorvane", false, false},       {"QUORVANE_x", false, false},
      {"Quorvane-x", true, false},      {"trossenik", false, false},
      {"trossenikx", false, false},     {"xquorvane_", false, false},
      {"quorvane_\xff\xfe", false, false},  // not UTF-8
  };
  uint64_t removed_bytes = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Each case gets its own size, so removing the wrong entry shows in the byte total. The four
    // removed ones add up to 100 + 1101 + 102 + 1103 = 2406.
    const std::size_t bytes = 100 + i;
    if (c.folder) {
      fs::create_directories(root / c.name / "nested");
      write_file(root / c.name / "a.bin", bytes);
      write_file(root / c.name / "nested" / "b.bin", 1000);
      if (c.removed) removed_bytes += bytes + 1000;
    } else {
      write_file(root / c.name, bytes);
      if (c.removed) removed_bytes += bytes;
    }
  }
  // Beside the root, in the shared folder: never scanned.
  write_file(tmp / "quorvane_shared", 10);

  auto report = clear_quorvane_temp_data(env);
  ASSERT_TRUE(report.has_value()) << report.error();
  // All eleven top-level entries are scanned, whether they match or not; the files inside the
  // folders are not counted.
  EXPECT_EQ(report->scanned_entries, std::size(cases));
  EXPECT_EQ(report->matched_entries, 4u);
  EXPECT_EQ(report->deleted_entries, 4u);
  EXPECT_EQ(report->deleted_bytes, removed_bytes);
  EXPECT_EQ(report->failed_entries, 0u);
  EXPECT_TRUE(report->errors.empty());
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(root / c.name)), !c.removed) << c.name;
  }
  // The root's own name also begins with "quorvane-", but only what lies inside it is removed.
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::exists(tmp / "quorvane_shared"));
}

TEST_F(TempDataCleanup, LinksAreRemovedAsLinksAndTheirTargetsStay) {
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside / "deep");
  write_file(outside / "keep.bin", 5000);
  write_file(outside / "deep" / "keep2.bin", 7000);
  fs::create_directories(root / "quorvane_job" / "sub");
  write_file(root / "quorvane_job" / "own.bin", 300);
  fs::create_directory_symlink(outside, root / "quorvane_job" / "out");
  fs::create_directory_symlink(outside, root / "quorvane_job" / "sub" / "out2");
  fs::create_directory_symlink(outside, root / "trossenik-link");
  // The size of a symbolic link is the length of the path it stores. The three links therefore add
  // three times this length to the 300 bytes of own.bin, and none of the 12000 bytes behind them.
  const uint64_t link_length = outside.string().size();

  auto report = clear_quorvane_temp_data(env);
  ASSERT_TRUE(report.has_value()) << report.error();
  // The job folder and the top-level link are the two entries; the links nested in the folder only
  // add to the bytes.
  EXPECT_EQ(report->matched_entries, 2u);
  EXPECT_EQ(report->deleted_entries, 2u);
  EXPECT_EQ(report->deleted_bytes, 300 + 3 * link_length);
  EXPECT_TRUE(report->errors.empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "quorvane_job")));
  // symlink_status looks at the link itself, where a plain exists would follow it to the target,
  // which is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "trossenik-link")));
  EXPECT_EQ(fs::file_size(outside / "keep.bin"), 5000u);
  EXPECT_EQ(fs::file_size(outside / "deep" / "keep2.bin"), 7000u);

  auto measured = measure_path_size(outside);
  ASSERT_TRUE(measured.has_value()) << measured.error();
  // 5000 + 7000: files in subfolders count, and the folders themselves add nothing.
  EXPECT_EQ(*measured, 12000u);
}

TEST_F(TempDataCleanup, TheCommandAnswersTheReportInMemberOrder) {
  auto empty = call_command();
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(empty->json,
            R"({"scannedEntries":0,"matchedEntries":0,"deletedEntries":0,"deletedBytes":0,)"
            R"("failedEntries":0,"errors":[]})");
  write_file(root / "quorvane-a", 12);
  write_file(root / "other", 1);
  auto one = call_command();
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(one->json,
            R"({"scannedEntries":2,"matchedEntries":1,"deletedEntries":1,"deletedBytes":12,)"
            R"("failedEntries":0,"errors":[]})");
}

TEST_F(TempDataCleanup, ARootThatFailsItsCheckFailsTheCommandAndIsNotScanned) {
  const fs::path elsewhere = tmp / "elsewhere";
  fs::create_directory(elsewhere);
  // A new folder's mode depends on the umask. Setting 0700 leaves the link as the only reason for
  // the second refusal.
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  write_file(elsewhere / "quorvane_victim", 10);

  ::chmod(root.c_str(), 0755);
  auto open_root = call_command();
  ASSERT_FALSE(open_root.has_value());
  // The root appears twice, once in the command's prefix and once in the reason given by the
  // check.
  EXPECT_EQ(open_root.error(), "Failed to read temp directory " + root.string() + ": " +
                                   root.string() + " is accessible to other users");

  fs::remove(root);
  fs::create_directory_symlink(elsewhere, root);
  auto linked = call_command();
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), "Failed to read temp directory " + root.string() + ": " +
                                root.string() + " is a symbolic link");
  // The name carries a matching prefix, so a scan through the link would have deleted this file.
  EXPECT_TRUE(fs::exists(elsewhere / "quorvane_victim"));
}

TEST_F(TempDataCleanup, FailuresAreCountedAndTheWalkGoesOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  // A folder whose part cannot be emptied, one whose part cannot even be listed.
  fs::create_directories(root / "quorvane_locked" / "ro");
  // The file has to be written before its folder becomes read-only. Mode 0500 still allows
  // listing, so this folder can be sized but not emptied; mode 0 on the other one prevents even
  // the sizing.
  write_file(root / "quorvane_locked" / "ro" / "f.bin", 10);
  ::chmod((root / "quorvane_locked" / "ro").c_str(), 0500);
  fs::create_directories(root / "quorvane_hidden" / "closed");
  ::chmod((root / "quorvane_hidden" / "closed").c_str(), 0);
  write_file(root / "quorvane_fine", 40);

  // The modes are put back before the first assertion, so a failure that ends the test early still
  // leaves folders that can be removed.
  auto report = clear_quorvane_temp_data(env);
  ::chmod((root / "quorvane_locked" / "ro").c_str(), 0700);
  ::chmod((root / "quorvane_hidden" / "closed").c_str(), 0700);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->matched_entries, 3u);
  EXPECT_EQ(report->deleted_entries, 1u);
  // Only quorvane_fine counts; the 10 bytes in the locked folder were sized but not deleted.
  EXPECT_EQ(report->deleted_bytes, 40u);
  EXPECT_EQ(report->failed_entries, 2u);
  const std::string locked = (root / "quorvane_locked").string();
  const std::string hidden = (root / "quorvane_hidden").string();
  auto has = [&](const std::string& text) {
    return std::find(report->errors.begin(), report->errors.end(), text) != report->errors.end();
  };
  // Two failed entries give three messages, because the hidden folder fails once when sized and
  // again when deleted.
  EXPECT_EQ(report->errors.size(), 3u);
  EXPECT_TRUE(has("Failed to delete " + locked + ": Permission denied"));
  EXPECT_TRUE(has("Could not size " + hidden + " before deleting: Permission denied"));
  EXPECT_TRUE(has("Failed to delete " + hidden + ": Permission denied"));
  EXPECT_TRUE(fs::exists(root / "quorvane_locked" / "ro" / "f.bin"));
  EXPECT_FALSE(fs::exists(root / "quorvane_fine"));
}

// Bind mounts that last as long as the object; none are made where mounting is not allowed.
class TempDataBindMounts {
public:
  bool bind(const fs::path& source, const fs::path& target) {
    // On failure errno is left as mount set it, and the skip message of the test below prints it.
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    targets_.push_back(target);
    return true;
  }
  ~TempDataBindMounts() {
    // Unmounts in reverse order, so a mount placed inside an earlier one goes first. MNT_DETACH
    // lets it succeed even while something still uses the mount.
    for (auto it = targets_.rbegin(); it != targets_.rend(); ++it)
      ::umount2(it->c_str(), MNT_DETACH);
  }

private:
  std::vector<fs::path> targets_;
};

// A running editor lists the project media it extracted in "quorvane-extracted-<pid>.list",
// which it holds locked while it lives; the list of an ended run is not locked.
TEST_F(TempDataCleanup, MediaOfARunningEditorIsKeptAsInUse) {
  const fs::path videos = root / "quorvane-generated-video";
  fs::create_directories(videos);
  const fs::path live_list = root / "quorvane-extracted-4242.list";
  const fs::path ended_list = root / "quorvane-extracted-4343.list";
  const fs::path live_audio = root / "quorvane-temp-live.wav";
  const fs::path live_video = videos / "embedded-live.mp4";
  const fs::path ended_audio = root / "quorvane-temp-ended.wav";
  const fs::path ended_video = videos / "embedded-ended.mp4";
  for (const auto& file : {live_audio, live_video, ended_audio, ended_video}) write_file(file, 10);
  std::ofstream(live_list) << live_audio.string() << '\n' << live_video.string() << '\n';
  std::ofstream(ended_list) << ended_audio.string() << '\n' << ended_video.string() << '\n';
  // A flock belongs to the open file description, so another open of the list conflicts with this
  // one even in the same process. That lets the test play the running editor itself.
  const int held = ::open(live_list.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  auto report = clear_quorvane_temp_data(env);
  ASSERT_TRUE(report.has_value()) << report.error();
  // Two lists, two audio files and the video folder; the two videos lie inside the folder and are
  // not entries of their own.
  EXPECT_EQ(report->matched_entries, 5u);
  EXPECT_EQ(report->deleted_entries, 2u);  // the ended run's list and its audio
  EXPECT_EQ(report->failed_entries, 3u);
  const std::string busy = std::string(": ") + std::strerror(EBUSY);
  // The video folder fails as a whole because the live video stays in it, although the ended run's
  // video beside it is deleted.
  const std::vector<std::string> expected = {"Failed to delete " + live_list.string() + busy,
                                             "Failed to delete " + live_audio.string() + busy,
                                             "Failed to delete " + videos.string() + busy};
  for (const auto& text : expected) {
    EXPECT_NE(std::find(report->errors.begin(), report->errors.end(), text), report->errors.end())
        << text;
  }
  EXPECT_TRUE(fs::exists(live_list));
  EXPECT_TRUE(fs::exists(live_audio));
  EXPECT_TRUE(fs::exists(live_video));
  EXPECT_FALSE(fs::exists(ended_list));
  EXPECT_FALSE(fs::exists(ended_audio));
  EXPECT_FALSE(fs::exists(ended_video));

  // Once that editor has ended, its files go too.
  ::close(held);
  report = clear_quorvane_temp_data(env);
  ASSERT_TRUE(report.has_value()) << report.error();
  // The list, its audio file and the video folder that failed the first time.
  EXPECT_EQ(report->deleted_entries, 3u);
  EXPECT_EQ(report->failed_entries, 0u);
  EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(TempDataCleanup, MountedFoldersAreNeverEntered) {
  const fs::path outside = tmp / "outside";
  const fs::path outside_top = tmp / "outside-top";
  fs::create_directories(outside / "deep");
  write_file(outside / "keep.bin", 50);
  write_file(outside / "deep" / "keep2.bin", 60);
  fs::create_directories(outside_top);
  write_file(outside_top / "keep3.bin", 70);
  // One mount lies inside a matching folder and the other covers a matching folder itself, so both
  // the walk and the top level are tested.
  fs::create_directories(root / "quorvane_nest" / "inner");
  write_file(root / "quorvane_nest" / "own.bin", 5);
  fs::create_directories(root / "quorvane-top");
  write_file(root / "quorvane_fine", 40);
  // As a local of the test, this unmounts before the fixture's temporary folder goes away. It also
  // undoes the first mount if the second is refused and the test is skipped.
  TempDataBindMounts mounts;
  if (!mounts.bind(outside, root / "quorvane_nest" / "inner") ||
      !mounts.bind(outside_top, root / "quorvane-top")) {
    GTEST_SKIP() << "bind mounts are not allowed here: " << std::strerror(errno);
  }

  auto report = clear_quorvane_temp_data(env);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->matched_entries, 3u);
  EXPECT_EQ(report->deleted_entries, 1u);
  // The 5 bytes of own.bin stay out of the total, since the folder that holds it could not be
  // deleted.
  EXPECT_EQ(report->deleted_bytes, 40u);
  EXPECT_EQ(report->failed_entries, 2u);
  const std::vector<std::string> busy = {
      "Failed to delete " + (root / "quorvane_nest").string() + ": " + std::strerror(EBUSY),
      "Failed to delete " + (root / "quorvane-top").string() + ": " + std::strerror(EBUSY)};
  for (const auto& text : busy) {
    EXPECT_NE(std::find(report->errors.begin(), report->errors.end(), text), report->errors.end())
        << text;
  }
  // Answers -1 for a file that is gone, so a loss shows as a failed comparison instead of an
  // exception and the remaining files are still checked.
  auto size_of = [](const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<long long>(size);
  };
  EXPECT_EQ(size_of(outside / "keep.bin"), 50);
  EXPECT_EQ(size_of(outside / "deep" / "keep2.bin"), 60);
  EXPECT_EQ(size_of(outside_top / "keep3.bin"), 70);
  EXPECT_FALSE(fs::exists(root / "quorvane_fine"));
}

}  // namespace
}  // namespace quorvane::commands::audio
