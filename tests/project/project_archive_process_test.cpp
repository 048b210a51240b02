// Behaviour across processes: a save killed with SIGKILL at several moments, and the clean-up
// of extracted files between loads, at exit and after a run that was killed. The child
// processes are this test binary again, running the disabled test `ProjectArchiveChild.Run`
// in the mode its environment names.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "assets/asset_store.h"
#include "base/atomic_file.h"
#include "project/extracted_files.h"
#include "project/project_archive.h"
#include "project_archive_fixtures.h"

namespace {

namespace qa = quorvane::assets;
namespace pa = quorvane::project;
using namespace quorvane::testing::archive;
using quorvane::testing::TempDir;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Writes straight to the descriptor, with no stdio buffer, so the parent sees the line at once and
// std::_Exit cannot lose it.
void say(const std::string& line) {
  std::string text = "@" + line + "\n";  // apart from the test framework's own lines
  (void)::write(1, text.data(), text.size());
}

// Reads one byte at a time so that nothing past the newline is consumed. A closed pipe ends the
// line too, which gives an empty string when the parent has gone.
std::string wait_line() {
  std::string line;
  char c = 0;
  while (::read(0, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

pa::ArchiveContents big_project(const std::filesystem::path& media) {
  pa::ArchiveContents c;
  // The effect's videoPath is the same archive path as the media entry below, so the document
  // refers to the file that is saved with it.
  c.manifest = document("[" + effect("v", R"({"videoPath":"media/sources/big.mp4"})") + "]");
  c.media_files = {{"media/sources/big.mp4", media}};
  return c;
}

// The child's side.
TEST(ProjectArchiveChild, DISABLED_Run) {
  // Without the variable neither branch runs and the test passes without doing anything.
  const std::string mode = env("QV_ARCHIVE_CHILD");
  if (mode == "hold") {
    // Extracts one file into the given root, then lives until its input closes.
    const std::filesystem::path root = env("QV_ARCHIVE_ROOT");
    pa::set_extraction_temp_root_for_tests(root);
    const auto file = root / ("quorvane-temp-" + quorvane::base::random_uuid_v4() + ".bin");
    ASSERT_TRUE(pa::write_extracted_file(file, bytes_of("held"), {}));
    // The path is sent only once the file is written, so the parent can take this line as the sign
    // that the file exists.
    say(file.string());
    wait_line();
    // Leaves without running exit handlers or static destructors, so this process does no clean-up
    // of its own on the way out.
    std::_Exit(0);
  }
  if (mode == "save") {
    say("ready");
    // The parent may kill the child at this point, before the save has begun. Other input, or a
    // closed pipe, ends it with status 1.
    if (wait_line() != "go") std::_Exit(1);
    auto r =
        pa::save_project_archive(env("QV_ARCHIVE_TARGET"), big_project(env("QV_ARCHIVE_MEDIA")),
                                 qa::new_asset_store(), {}, {}, [] {
                                   // The save calls this between the flush and the rename. With
                                   // the pause variable set, the child sleeps there for 60
                                   // seconds, which gives the parent time to look at the folder
                                   // and kill it.
                                   say("flushed");
                                   if (!env("QV_ARCHIVE_PAUSE").empty()) ::sleep(60);
                                 });
    say(r ? "saved" : "failed " + r.error());
    std::_Exit(r ? 0 : 1);
  }
}

// Runs this binary again with its input and output on pipes. The object owns the process and the
// parent's two pipe ends; its destructor kills and reaps the child, so a test that stops early at
// a failed ASSERT leaves no process behind.
class Child {
public:
  explicit Child(std::vector<std::pair<std::string, std::string>> vars) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      // Set after the fork, so the variables reach the new program and leave the parent's
      // environment alone.
      for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
      ::execl("/proc/self/exe", "test_project", "--gtest_also_run_disabled_tests",
              "--gtest_filter=ProjectArchiveChild.DISABLED_Run", static_cast<char*>(nullptr));
      // Reached only if execl fails. Leaving here keeps the forked copy from going on with the
      // parent's tests.
      std::_Exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    kill();
    ::close(to_);
    ::close(from_);
  }
  // The next line the child says (its lines begin with "@").
  std::string line() {
    // Lines without the mark, such as the test framework's output, are dropped. A blank line
    // leaves c at the newline and the loop goes on, while the end of output leaves both s and c
    // without one and returns an empty string.
    while (true) {
      std::string s;
      char c = 0;
      while (::read(from_, &c, 1) == 1 && c != '\n') s.push_back(c);
      if (s.empty() && c != '\n') return s;  // end of output
      if (s.starts_with("@")) return s.substr(1);
    }
  }
  // The extra 1 counts the newline, without which wait_line in the child would keep blocking.
  void send(const std::string& s) { (void)::write(to_, (s + "\n").data(), s.size() + 1); }
  void kill() {
    // Makes a second call harmless, as when the destructor follows an explicit kill or wait. It
    // also matters because a pid of -1 would send the signal to every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The child has been reaped by now, so it can no longer touch the files that the test goes on
    // to check.
    pid_ = -1;
  }
  // Returns the raw waitpid status, not the exit code. Clearing pid_ keeps the destructor from
  // signalling a number the system may have given to another process.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// Returns the first match in directory order, so it tells which file a save made only while at
// most one .tmp file is present.
std::optional<std::filesystem::path> temporary_in(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".tmp") return e.path();
  }
  return std::nullopt;
}

// The blocks depend on their order: the first three end in a kill and must leave the target equal
// to the old text, and only the last one replaces it. Blocks that leave a temporary file remove
// it, so that the next one starts from a clean folder.
TEST(ProjectArchiveProcess, ASaveKilledAtAnyMomentLeavesTheOldFileWhole) {
  TempDir dir;
  const auto target = dir / "demo.qvane";
  const auto media = dir / "big.mp4";
  {
    // ~300 MB of media, written for real so the save has to copy it.
    std::vector<uint8_t> block(1 << 20);
    // The pattern runs 0, 131, 6, 137 and so on, modulo 256. The 1 MiB block is written 300 times,
    // which makes 314572800 bytes.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131);
    const int fd = ::open(media.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int i = 0; i < 300; ++i)
      ASSERT_TRUE(quorvane::base::write_all(fd, std::as_bytes(std::span(block))));
    ::close(fd);
  }
  pa::ArchiveContents small;
  small.manifest = document("[]");
  ASSERT_TRUE(pa::save_project_archive(target, small, qa::new_asset_store()));
  const std::string old = read_text(target);

  // Checks that the target can be read as a project, then deletes what that read extracted.
  const auto opens = [&] {
    auto bytes = pa::read_project_file(target);
    EXPECT_TRUE(bytes);
    extraction_root();
    auto r = pa::read_project_archive(*bytes, qa::new_asset_store());
    EXPECT_TRUE(r) << r.error();
    pa::delete_all_extracted_files();
  };
  const std::vector<std::pair<std::string, std::string>> base = {
      {"QV_ARCHIVE_CHILD", "save"},
      {"QV_ARCHIVE_TARGET", target.string()},
      {"QV_ARCHIVE_MEDIA", media.string()}};

  {  // before the temporary file exists
    Child child(base);
    ASSERT_EQ(child.line(), "ready");
    child.kill();
    // The child was still waiting for its go, so no save had started and no temporary file may
    // exist.
    EXPECT_FALSE(temporary_in(dir.path()));
    EXPECT_EQ(read_text(target), old);
  }
  {  // while the temporary file grows
    Child child(base);
    ASSERT_EQ(child.line(), "ready");
    child.send("go");
    std::optional<std::filesystem::path> tmp;
    // Polls for up to 2000 times 5 ms, about 10 seconds, until more than 32 MiB are written. As
    // the media is 300 MiB, the kill then normally falls in the middle of the copy.
    for (int i = 0; i < 2000; ++i) {
      tmp = temporary_in(dir.path());
      std::error_code ec;
      if (tmp && std::filesystem::file_size(*tmp, ec) > (32u << 20)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.kill();
    ASSERT_TRUE(tmp);
    EXPECT_TRUE(tmp->filename().string().starts_with(".demo.qvane."));
    EXPECT_EQ(read_text(target), old);
    // Without this, temporary_in could find this leftover in a later block.
    std::filesystem::remove(*tmp);
  }
  {  // right after the flush, before the rename
    auto vars = base;
    vars.emplace_back("QV_ARCHIVE_PAUSE", "1");
    Child child(vars);
    ASSERT_EQ(child.line(), "ready");
    child.send("go");
    ASSERT_EQ(child.line(), "flushed");
    child.kill();
    // The new archive is already complete in the temporary file, but without the rename the target
    // still holds the old one.
    EXPECT_EQ(read_text(target), old);
    opens();
    auto tmp = temporary_in(dir.path());
    ASSERT_TRUE(tmp);
    std::filesystem::remove(*tmp);
  }
  {  // to the end: the complete new archive
    Child child(base);
    ASSERT_EQ(child.line(), "ready");
    child.send("go");
    EXPECT_EQ(child.line(), "flushed");
    EXPECT_EQ(child.line(), "saved");
    child.wait();
    EXPECT_FALSE(temporary_in(dir.path()));
    // The media alone is 314572800 bytes and its repeating pattern would compress well, so a
    // larger archive shows that it was stored whole and uncompressed.
    EXPECT_GT(std::filesystem::file_size(target), 300u << 20);
    opens();
  }
}

TEST(ProjectArchiveProcess, TheNextSaveDeletesWhatAKilledSaveLeftAndSparesOneInProgress) {
  TempDir dir;
  const auto target = dir / "demo.qvane";
  const auto media = dir / "clip.mp4";
  write_bytes(media, bytes_of("clip"));
  pa::ArchiveContents small;
  small.manifest = document("[]");
  ASSERT_TRUE(pa::save_project_archive(target, small, qa::new_asset_store()));
  const auto temporaries = [&] {
    std::set<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().extension() == ".tmp") found.insert(e.path());
    }
    return found;
  };
  // Each child stops between the flush of its temporary file and the rename.
  const std::vector<std::pair<std::string, std::string>> vars = {
      {"QV_ARCHIVE_CHILD", "save"},
      {"QV_ARCHIVE_TARGET", target.string()},
      {"QV_ARCHIVE_MEDIA", media.string()},
      {"QV_ARCHIVE_PAUSE", "1"}};
  const auto paused = [&](Child& child) {
    // The snapshot must come before the go, since the child's own file is found as the difference
    // between the two listings.
    const auto before = temporaries();
    EXPECT_EQ(child.line(), "ready");
    child.send("go");
    EXPECT_EQ(child.line(), "flushed");
    std::vector<std::filesystem::path> made;
    for (const auto& p : temporaries()) {
      if (!before.contains(p)) made.push_back(p);
    }
    EXPECT_EQ(made.size(), 1u);
    // The empty path only avoids reading from an empty vector; the size check above has already
    // recorded the failure.
    return made.empty() ? std::filesystem::path() : made.front();
  };
  // Both children stop after the flush. This one is killed there and leaves its file without an
  // owner, while the second stays alive and asleep, so its file must survive the save made below.
  Child killed(vars);
  const auto left = paused(killed);
  killed.kill();
  Child running(vars);
  const auto in_progress = paused(running);
  // Files of other names stay, however much they look like a save's.
  const std::string uuid = quorvane::base::random_uuid_v4();
  // Each name breaks the pattern in one way: another target's name, no UUID, no leading dot, and
  // an ending after .tmp.
  const std::vector<std::filesystem::path> others = {
      dir / (".other.qvane." + uuid + ".tmp"), dir / ".demo.qvane.notes.tmp",
      dir / ("demo.qvane." + uuid + ".tmp"), dir / (".demo.qvane." + uuid + ".tmp.bak")};
  for (const auto& p : others) write_bytes(p, bytes_of("mine"));

  ASSERT_TRUE(pa::save_project_archive(target, small, qa::new_asset_store()));
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(in_progress));
  for (const auto& p : others) EXPECT_TRUE(std::filesystem::exists(p)) << p;

  // Once the save in progress ends before its rename, its file goes with the next save too.
  running.kill();
  ASSERT_TRUE(pa::save_project_archive(target, small, qa::new_asset_store()));
  EXPECT_FALSE(std::filesystem::exists(in_progress));
  EXPECT_TRUE(pa::read_project_file(target));
}

// Loads the same archive twice to show that reading alone deletes nothing: the first load's file
// goes only when the second load is committed.
TEST(ProjectArchiveProcess, ExtractedFilesGoWhenTheNextLoadCommitsAndAtExit) {
  extraction_root();
  const auto archive = make_zip(
      {{"manifest.json",
        bytes_of(document("[" + effect("v", R"({"videoPath":"media/sources/a.mp4"})") + "]"))},
       {"media/sources/a.mp4", bytes_of("clip")}});
  auto a = pa::read_project_archive(archive, qa::new_asset_store());
  ASSERT_TRUE(a) << a.error();
  pa::commit_load_extraction(a->load_serial);
  auto b = pa::read_project_archive(archive, qa::new_asset_store());
  ASSERT_TRUE(b) << b.error();
  const auto page =
      extraction_root() / ("quorvane-temp-" + quorvane::base::random_uuid_v4() + ".png");
  // Owned by a page and not by a load, so it must outlast the second commit and go only with
  // delete_all_extracted_files.
  ASSERT_TRUE(pa::write_extracted_file(page, tiny_png(), {pa::ExtractionOwner::Kind::page, 0}));
  ASSERT_EQ(a->extracted_files.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(a->extracted_files[0]));
  pa::commit_load_extraction(b->load_serial);
  EXPECT_FALSE(std::filesystem::exists(a->extracted_files[0]));
  EXPECT_TRUE(std::filesystem::exists(b->extracted_files[0]));
  EXPECT_TRUE(std::filesystem::exists(page));
  const auto manifest = pa::extraction_manifest_path();
  EXPECT_TRUE(std::filesystem::exists(manifest));
  pa::delete_all_extracted_files();
  // Covers both the second load's file and the page's file.
  EXPECT_TRUE(extracted_now().empty());
  EXPECT_FALSE(std::filesystem::exists(manifest));
}

TEST(ProjectArchiveProcess, StartUpDeletesWhatEndedRunsLeftAndSparesRunningOnes) {
  // A root of its own, passed to the children through the environment, keeps this sweep apart from
  // the folder that extraction_root shares with other tests.
  TempDir root;
  std::filesystem::permissions(root.path(), std::filesystem::perms::owner_all);
  const std::vector<std::pair<std::string, std::string>> vars = {
      {"QV_ARCHIVE_CHILD", "hold"}, {"QV_ARCHIVE_ROOT", root.path().string()}};
  Child killed(vars);
  Child running(vars);
  // Reading each path also waits until that child has written its file, so the kill below cannot
  // come too early.
  const std::filesystem::path killed_file = killed.line();
  const std::filesystem::path running_file = running.line();
  ASSERT_TRUE(std::filesystem::exists(killed_file));
  killed.kill();
  // A manifest of an ended run that names files this program never makes.
  std::filesystem::create_directories(root / std::string(pa::kGeneratedVideoFolder));
  const auto foreign_video = root.path() / pa::kGeneratedVideoFolder / "ai-generated.mp4";
  const auto foreign = root / "notes.txt";
  write_bytes(foreign_video, bytes_of("the only copy"));
  write_bytes(foreign, bytes_of("mine"));
  // Both listed files exist, so being named in a list must not be enough for deletion. The list
  // itself still has to go.
  write_bytes(root / "quorvane-extracted-999999999.list",
              bytes_of(foreign_video.string() + "\n" + foreign.string() + "\n"));

  // The count of 1 is the killed child's extracted file. The deleted lists are not part of it, and
  // neither are the two foreign files, which stay.
  EXPECT_EQ(pa::sweep_extraction_leftovers(root.path()), 1u);
  EXPECT_FALSE(std::filesystem::exists(killed_file));
  EXPECT_TRUE(std::filesystem::exists(running_file));
  EXPECT_TRUE(std::filesystem::exists(foreign_video));
  EXPECT_TRUE(std::filesystem::exists(foreign));
  EXPECT_FALSE(std::filesystem::exists(root / "quorvane-extracted-999999999.list"));
  size_t manifests = 0;
  for (const auto& e : std::filesystem::directory_iterator(root.path())) {
    // The comparison adds 1 for a matching name and 0 otherwise.
    manifests += e.path().filename().string().starts_with(pa::kExtractionManifestPrefix);
  }
  EXPECT_EQ(manifests, 1u);  // the running child's
}

}  // namespace
