// Where the channel's files live and that nobody but their user can reach them.
#include "camera/channel_files.h"
#include "camera/frame_buffer.h"
#include "camera_fixture.h"

namespace {

using framewell::FrameBuffer;

// lstat looks at the path itself, so a symbolic link is not followed to its target. The mask drops
// the file type but keeps the setuid, setgid and sticky bits, so a comparison with 0700 also fails
// on an extra special bit. A failed lstat is reported and leaves the zeroed st, which gives mode
// 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ChannelFiles, TheRuntimeFolderFollowsTheEnvironment) {
  camera_test::RuntimeFolder runtime;
  EXPECT_EQ(framewell::runtimeFolder(), runtime.appFolder());
  ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  const char* oldTemp = std::getenv("TMPDIR");
  // Copied because a later setenv or unsetenv may invalidate the pointer from getenv. After that,
  // oldTemp is only compared with null, which tells an unset TMPDIR from an empty one.
  const std::string savedTemp = oldTemp != nullptr ? oldTemp : "";
  ::setenv("TMPDIR", runtime.root().c_str(), 1);
  const std::string uid = std::to_string(::geteuid());
  EXPECT_EQ(framewell::runtimeFolder(), runtime.root() + "/quorvane-" + uid)
      << "a relative runtime folder is not used";
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(framewell::runtimeFolder(), runtime.root() + "/quorvane-" + uid);
  {
    // The inner scope ends the sender while TMPDIR still names the test's folder. The last lookup
    // below only compares a path and creates nothing in /tmp.
    FrameBuffer sender = FrameBuffer::create(4, 4, 30.0f);
    EXPECT_TRUE(sender.valid());
    EXPECT_EQ(modeOf(runtime.root() + "/quorvane-" + uid + "/quorvane/Camera/SharedMemory"), 0600u);
  }
  ::unsetenv("TMPDIR");
  EXPECT_EQ(framewell::runtimeFolder(), "/tmp/quorvane-" + uid);
  if (oldTemp != nullptr) ::setenv("TMPDIR", savedTemp.c_str(), 1);
}

TEST(ChannelFiles, FoldersAre0700AndFiles0600) {
  camera_test::RuntimeFolder runtime;
  const mode_t oldMask = ::umask(0);  // the modes must not depend on the caller's mask
  // The mask is put back before the ASSERT, which returns from the test on failure and would
  // otherwise leave mask 0 to later tests.
  FrameBuffer sender = FrameBuffer::create(4, 4, 30.0f);
  ::umask(oldMask);
  ASSERT_TRUE(sender.valid());
  EXPECT_EQ(modeOf(runtime.appFolder()), 0700u);
  EXPECT_EQ(modeOf(runtime.appFolder() + "/quorvane"), 0700u);
  EXPECT_EQ(modeOf(runtime.channelFolder()), 0700u);
  EXPECT_EQ(modeOf(runtime.lockFile()), 0600u);
  EXPECT_EQ(modeOf(runtime.blockFile()), 0600u);
}

// The two file cases first create a channel and let it go, so that there are files to alter. The
// group case needs chmod after mkdir because the umask cuts mkdir's mode: with 022, 0770 would
// become 0750.
TEST(ChannelFiles, AFolderOrFileOthersCouldReachIsRefused) {
  struct Case {
    const char* what;
    // Prepares the runtime folder before the first create.
    void (*prepare)(const camera_test::RuntimeFolder&);
  } cases[] = {
      {"app folder open to others",
       [](const camera_test::RuntimeFolder& r) { ::mkdir(r.appFolder().c_str(), 0755); }},
      {"channel folder open to the group",
       [](const camera_test::RuntimeFolder& r) {
         ::mkdir(r.appFolder().c_str(), 0700);
         ::mkdir((r.appFolder() + "/quorvane").c_str(), 0700);
         ::mkdir(r.channelFolder().c_str(), 0700);
         ::chmod(r.channelFolder().c_str(), 0770);
       }},
      {"channel folder is a link to a private folder",
       [](const camera_test::RuntimeFolder& r) {
         ::mkdir(r.appFolder().c_str(), 0700);
         ::mkdir((r.appFolder() + "/quorvane").c_str(), 0700);
         ::mkdir((r.root() + "/elsewhere").c_str(), 0700);
         ::symlink((r.root() + "/elsewhere").c_str(), r.channelFolder().c_str());
       }},
      {"app folder owned by another user",
       [](const camera_test::RuntimeFolder& r) {
         ::mkdir(r.appFolder().c_str(), 0700);
         if (::geteuid() == 0) ::chown(r.appFolder().c_str(), 65534, 65534);
       }},
      {"block file readable by others",
       [](const camera_test::RuntimeFolder& r) {
         { FrameBuffer first = FrameBuffer::create(4, 4, 30.0f); }
         ::chmod(r.blockFile().c_str(), 0644);
       }},
      {"lock file is a link",
       [](const camera_test::RuntimeFolder& r) {
         { FrameBuffer first = FrameBuffer::create(4, 4, 30.0f); }
         ::unlink(r.lockFile().c_str());
         ::close(::open((r.root() + "/lock").c_str(), O_CREAT | O_WRONLY, 0600));
         ::symlink((r.root() + "/lock").c_str(), r.lockFile().c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a folder to another user takes root. For anyone else the prepared folder would stay
    // their own with mode 0700, so there would be nothing to refuse.
    if (std::string(c.what) == "app folder owned by another user" && ::geteuid() != 0) continue;
    camera_test::RuntimeFolder runtime;
    c.prepare(runtime);
    EXPECT_FALSE(FrameBuffer::create(4, 4, 30.0f).valid());
    EXPECT_FALSE(FrameBuffer::open().valid());
  }
}

}  // namespace
