// What the camera tests share: a private runtime folder per test (so that tests running at the
// same time never meet on one channel), raw access to the block's header as another process
// sees it, and a peer process on the channel.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "camera/channel_files.h"
#include "camera/timing.h"
#include "support/temp_dir.h"
#include "test_paths.h"

extern char** environ;

namespace camera_test {

// The channel's other end (camera_peer) and the built camera library, in the build tree.
inline constexpr const char* kPeerProgram = QV_BINARY_DIR "/tests/camera/camera_peer";
inline constexpr const char* kCameraLibrary = QV_BINARY_DIR "/src/app/libquorvane-camera.so";

// Each test gets its own XDG_RUNTIME_DIR; the variable is put back afterwards.
class RuntimeFolder {
public:
  RuntimeFolder() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  ~RuntimeFolder() {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  std::string root() const { return dir_.path().string(); }
  std::string appFolder() const { return root() + "/com.quorvane.editor"; }
  std::string channelFolder() const { return appFolder() + "/quorvane/Camera"; }
  std::string blockFile() const { return channelFolder() + "/SharedMemory"; }
  std::string lockFile() const { return channelFolder() + "/NamedMutex"; }

private:
  quorvane::testing::TempDir dir_;
  std::optional<std::string> saved_;
};

// The block file mapped as another process maps it, read and written under the named lock.
class RawBlock {
public:
  explicit RawBlock(const std::string& path) : mutex_(framewell::NamedMutex::openOrCreate()) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 24) return;
    size_ = static_cast<std::size_t>(st.st_size);
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p != MAP_FAILED) base_ = static_cast<std::uint8_t*>(p);
  }
  ~RawBlock() {
    if (base_ != nullptr) ::munmap(base_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  RawBlock(const RawBlock&) = delete;
  RawBlock& operator=(const RawBlock&) = delete;

  bool mapped() const { return base_ != nullptr && mutex_ != nullptr; }
  std::size_t size() const { return size_; }

  template <typename T>
  T get(std::size_t offset) {
    framewell::NamedLock lock(mutex_.get());
    T value;
    std::memcpy(&value, base_ + offset, sizeof(T));
    return value;
  }
  template <typename T>
  void set(std::size_t offset, T value) {
    framewell::NamedLock lock(mutex_.get());
    std::memcpy(base_ + offset, &value, sizeof(T));
  }

private:
  std::shared_ptr<framewell::NamedMutex> mutex_;
  int fd_ = -1;
  std::size_t size_ = 0;
  std::uint8_t* base_ = nullptr;
};

// Bounds of the timing rows. A side's liveness is judged from the last heartbeat its monitor
// saw, which on a loaded machine may lie up to kEarly before the moment a test takes as the
// other side's end; kLate is generous for a loaded machine. Both stay far from a timeout off
// by a large part of its half second.
inline constexpr float kEarly = 0.1f;
inline constexpr float kLate = 0.3f;

// Header offsets as the tests name them.
inline constexpr std::size_t kOffset = 0, kWidth = 4, kHeight = 6, kFramerate = 8, kActive = 12,
                             kState = 13, kSenderBeat = 14, kReceiverBeat = 15, kCounter = 16;

// A camera_peer process with its standard input and output on pipes.
class Peer {
public:
  explicit Peer(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    args.insert(args.begin(), kPeerProgram);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, kPeerProgram, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Peer() {
    closeInput();
    if (pid_ > 0) {
      // A peer still running at the end of a test is ended; its exit is not looked at.
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next line of output, or "" when none came within `seconds` or the output ended.
  std::string line(double seconds = 20.0) {
    framewell::Timer timer;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      const double left = seconds - timer.elapsed();
      if (left <= 0) return "";
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void send(const std::string& text) {
    const std::string l = text + "\n";
    ASSERT_EQ(::write(stdin_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void closeInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // Kills the peer with SIGKILL and waits until it is gone.
  void kill() {
    ASSERT_GT(pid_, 0);
    ASSERT_EQ(::kill(pid_, SIGKILL), 0);
    ASSERT_EQ(::waitpid(pid_, nullptr, 0), pid_);
    pid_ = -1;
  }
  // Waits for the peer's exit and gives its status code (-1 when it did not exit normally).
  int wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

// Waits, polling every millisecond, until `done` holds; false when `seconds` passed first.
template <typename Done>
bool eventually(Done done, double seconds = 20.0) {
  framewell::Timer timer;
  while (!done()) {
    if (timer.elapsed() > seconds) return false;
    framewell::preciseSleep(0.001f);
  }
  return true;
}

}  // namespace camera_test
