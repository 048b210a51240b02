/*
 * Checks the channel through which a later start of the program passes its arguments to the
 * instance already running. A listener serves a Unix socket in a private folder, and a hand-off
 * connects to it, sends one length-prefixed message and waits for the answer. To play the later
 * start as a real process, the test binary runs itself again with a disabled test selected, and
 * its exit code tells the outcome. Other tests speak to the socket directly, to act as stuck, slow
 * or oversized peers.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/process.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// What the listener hands over and refuses, waited on with a generous deadline.
struct Received {
  // Guards both lists, which the listener's callbacks fill while the test reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> messages;
  std::vector<std::string> refusals;

  // The returned callback holds `this`, so a Received must outlive the listener it is given to;
  // the tests declare it first.
  InstanceListener::Handler handler() {
    return [this](std::vector<std::string> args) {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(args));
      changed.notify_all();
    };
  }
  InstanceListener::Refused refused() {
    return [this](std::string_view why) {
      std::lock_guard lock(mutex);
      refusals.emplace_back(why);
      changed.notify_all();
    };
  }
  // n is the total since the start, not the number of new refusals, so successive calls ask for 1,
  // 2 and 3. Returns false if the total is not reached within 60 seconds.
  bool wait_refusals(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return refusals.size() >= n; });
  }
};

// Runs this test binary again as the later start: it hands `args` to the listener of
// `folder` (as user `uid` when given) and exits 0 when delivered, 3 when nobody listens.
RunResult run_later_start(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          std::optional<uid_t> uid = std::nullopt) {
  std::string joined;
  // Every argument is followed by the separator, including the last, so empty arguments survive:
  // {"a", ""} becomes a, separator, separator. Arguments must not contain \x1f or a NUL
  // themselves, as they travel in an environment variable.
  for (const auto& a : args) joined += a + '\x1f';
  std::vector<std::string> env;
  // The given environment replaces the inherited one, so the present variables are copied first
  // and the extra ones added after them.
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("QV_LATER_START_FOLDER=" + folder.string());
  env.push_back("QV_LATER_START_ARGS=" + joined);
  if (uid) env.push_back("QV_LATER_START_UID=" + std::to_string(*uid));
  SpawnOptions options;
  options.env = env;
  // /proc/self/exe still names this test binary in the new process up to the exec. The target test
  // is disabled, so it runs only with the extra flag, and the filter keeps out all the others.
  auto run = run_process({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                          "--gtest_filter=SingleInstanceLaterStart.DISABLED_HandOff"},
                         {}, 120s, options);
  EXPECT_TRUE(run.has_value());
  return run ? *run : RunResult{};
}

// Does the work of the process begun by run_later_start and is no check of its own. It leaves
// through _Exit, so the exit code is its own and not the test framework's: 0 delivered, 3 nobody
// listening, 4 hand-off failed, 5 user change failed.
TEST(SingleInstanceLaterStart, DISABLED_HandOff) {
  const char* folder = std::getenv("QV_LATER_START_FOLDER");
  const char* joined = std::getenv("QV_LATER_START_ARGS");
  ASSERT_TRUE(folder != nullptr && joined != nullptr);
  if (const char* uid = std::getenv("QV_LATER_START_UID")) {
    // The user changes before the connection is made, so the listener sees the new user as its
    // peer.
    if (::setuid(static_cast<uid_t>(std::atoi(uid))) != 0) std::_Exit(5);
  }
  std::vector<std::string> args;
  std::string text = joined;
  // Cuts at each separator and drops the part already read. Two separators in a row give an empty
  // argument, and an empty text gives no arguments at all.
  for (std::size_t at; (at = text.find('\x1f')) != std::string::npos; text.erase(0, at + 1)) {
    args.push_back(text.substr(0, at));
  }
  auto handed = hand_off_to_running_instance(folder, args, 60s);
  if (!handed) {
    std::fprintf(stderr, "hand-off failed: %s\n", handed.error().c_str());
    std::_Exit(4);
  }
  std::_Exit(*handed == InstanceHandOff::delivered ? 0 : 3);
}

// A raw connection to the listener of `folder`.
int connect_raw(const std::filesystem::path& folder) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (folder / kInstanceSocketName).string();
  // The extra byte copies the terminating NUL. The path has to fit into sun_path, so the folder
  // must have a short name.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  // The caller owns the descriptor and closes it.
  return fd;
}

TEST(SingleInstance, MessagesCarryTheArgumentsInOrderUpToTheLimit) {
  // Arguments are plain bytes: none at all, one empty, an embedded NUL and invalid UTF-8 must all
  // come back unchanged. In the last case 65528 bytes plus a 4-byte header and a 4-byte argument
  // length make 65536.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"quorvane://auth/callback?state=s&code=c", "/home/me/photo.png"},
      {std::string(1, '\0') + "nul inside", "\xff\xfe not UTF-8"},
      {std::string(kMaxInstanceMessage - 8, 'x')},  // exactly the limit
  };
  for (const auto& args : cases) {
    auto message = encode_instance_message(args);
    ASSERT_TRUE(message.has_value());
    EXPECT_LE(message->size(), kMaxInstanceMessage);
    // The decoder takes the message without its 4-byte header, so that is cut off here.
    auto back = decode_instance_message(std::string_view(*message).substr(4));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, args);
  }
  // One byte more than the largest case above: 65529 + 8 = 65537.
  EXPECT_EQ(encode_instance_message({std::string(kMaxInstanceMessage - 7, 'x')}).error(),
            "the arguments are longer than 65536 bytes");
  EXPECT_EQ(decode_instance_message(std::string("\0\0", 2)).error(), "an argument's length is cut short");
  // The length says 5 but only 3 bytes follow. The literal is split because a, b and c are hex
  // digits and would otherwise be read as part of the \x05 escape.
  EXPECT_EQ(decode_instance_message(std::string("\0\0\0\x05" "abc", 7)).error(),
            "an argument runs past the message");
}

TEST(SingleInstance, TheFolderIsPrivateUnderTheRuntimeFolderOrTheTempRoot) {
  TempDir runtime, tmp;
  auto folder = instance_channel_folder(testing::fake_env({{"XDG_RUNTIME_DIR", runtime.path().string()}}));
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, runtime.path() / "com.quorvane.editor");
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An empty or relative runtime folder counts as unset. The fallback name carries the effective
  // user id, so users sharing one temporary root get separate folders.
  for (const std::string unset : {"", "relative/run"}) {
    auto env = testing::fake_env({{"XDG_RUNTIME_DIR", unset}, {"TMPDIR", tmp.path().string()}});
    auto fallback = instance_channel_folder(env);
    ASSERT_TRUE(fallback.has_value()) << fallback.error();
    EXPECT_EQ(*fallback, tmp.path() / ("quorvane-" + std::to_string(::geteuid())) / "com.quorvane.editor");
  }

  // Mode 0755 lets other users read and enter the folder, so the next call must refuse it although
  // it is the folder made above.
  ASSERT_EQ(::chmod(folder->c_str(), 0755), 0);
  auto open = instance_channel_folder(testing::fake_env({{"XDG_RUNTIME_DIR", runtime.path().string()}}));
  ASSERT_FALSE(open.has_value());
  EXPECT_NE(open.error().find("accessible to other users"), std::string::npos);
}

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheListenerAndExitsZero) {
  TempDir dir;
  Received received;
  {
    auto listener = InstanceListener::start(dir.path(), received.handler(), received.refused());
    ASSERT_TRUE(listener.has_value()) << listener.error();
    EXPECT_FALSE(InstanceListener::start(dir.path(), {}).has_value());  // one listener per folder

    const std::vector<std::string> args = {"quorvane://auth/callback?code=1", "--flag", ""};
    const auto run = run_later_start(dir.path(), args);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    // Handed over before the later start got its answer.
    std::lock_guard lock(received.mutex);
    // The guard on the mutex is declared after the listener, so it is released first when the
    // block ends, and a callback still running could finish.
    ASSERT_EQ(received.messages.size(), 1u);
    EXPECT_EQ(received.messages[0], args);
    EXPECT_TRUE(received.refusals.empty());
  }
  // The listener has ended: nobody listens, and a socket file left behind changes nothing.
  EXPECT_EQ(run_later_start(dir.path(), {"quorvane://auth/callback"}).exit_code, 3);
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir.path() / kInstanceSocketName).c_str());
  // bind creates the socket file and fails if the path exists, so this also requires the ended
  // listener's own file to be gone. Closing the socket leaves the file behind with nobody
  // listening on it.
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(stale);
  EXPECT_EQ(run_later_start(dir.path(), {"quorvane://auth/callback"}).exit_code, 3);
  // A new listener must be able to take over the path from the leftover socket file.
  auto again = InstanceListener::start(dir.path(), received.handler());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(run_later_start(dir.path(), {"quorvane://auth/callback?again"}).exit_code, 0);
}

TEST(SingleInstance, AListenerThatTakesNoConnectionsEndsTheHandOffAtItsDeadline) {
  TempDir dir;
  // A stuck editor: its socket listens but never accepts, and its queue is full.
  const int stuck = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stuck, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir.path() / kInstanceSocketName).c_str());
  ASSERT_EQ(::bind(stuck, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(stuck, 0), 0);
  std::vector<int> queued;
  for (;;) {
    // Non-blocking, because a blocking connect to a full queue would wait forever; this one fails
    // with EAGAIN, which tells the loop that the queue is full.
    const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(c, 0);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      EXPECT_EQ(errno, EAGAIN);
      ::close(c);
      break;
    }
    queued.push_back(c);
    // Bounds the loop should the queue never fill up.
    ASSERT_LT(queued.size(), 64u);
  }
  // The deadline has to cover connecting as well, since here the hand-off never gets as far as
  // sending.
  auto handed = hand_off_to_running_instance(dir.path(), {"quorvane://auth/callback"}, 200ms);
  ASSERT_FALSE(handed.has_value());
  EXPECT_EQ(handed.error(), "the running instance did not take the connection in time");
  for (const int c : queued) ::close(c);
  ::close(stuck);
}

TEST(SingleInstance, SlowOversizedOrForeignPeersAreDroppedAndTheNextIsServed) {
  TempDir dir;
  Received received;
  // The last argument is the time a peer gets to deliver its message, kept short so that the slow
  // peer is dropped quickly.
  auto listener = InstanceListener::start(dir.path(), received.handler(), received.refused(), 200ms);
  ASSERT_TRUE(listener.has_value()) << listener.error();

  const int slow = connect_raw(dir.path());
  ASSERT_EQ(::send(slow, "\0\0", 2, MSG_NOSIGNAL), 2);  // half a header, then nothing
  // The connection stays open until the refusal arrives, so it is the time limit that ends it and
  // not a hang-up.
  ASSERT_TRUE(received.wait_refusals(1));
  ::close(slow);
  const int big = connect_raw(dir.path());
  ASSERT_EQ(::send(big, "\0\x01\0\x01", 4, MSG_NOSIGNAL), 4);  // 65,537 bytes announced
  // No body is ever sent, so the refusal has to come from the announced length alone.
  ASSERT_TRUE(received.wait_refusals(2));
  ::close(big);
  {
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.refusals[0], "timed out");
    EXPECT_EQ(received.refusals[1], "a message longer than the limit");
    EXPECT_TRUE(received.messages.empty());
  }
  EXPECT_EQ(run_later_start(dir.path(), {"quorvane://auth/callback"}).exit_code, 0);

  if (::geteuid() != 0) GTEST_SKIP() << "a peer of another user needs root to start";
  // Another user reaches the socket only where the folder lets it: this test opens it up.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod((dir.path() / kInstanceSocketName).c_str(), 0777), 0);
  // Exit code 4 means that the hand-off failed after finding a listener; 3 would mean that the
  // user never reached the socket.
  const auto foreign = run_later_start(dir.path(), {"quorvane://auth/callback?foreign"}, 65534);
  EXPECT_EQ(foreign.exit_code, 4) << foreign.stderr_text;
  ASSERT_TRUE(received.wait_refusals(3));
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.refusals[2], "a process of another user connected");
  // The one message is the earlier hand-off by the same user; the foreign one added nothing.
  EXPECT_EQ(received.messages.size(), 1u);
}

}  // namespace
}  // namespace quorvane::platform
