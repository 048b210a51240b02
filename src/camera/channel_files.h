// Where the camera channel lives on this system, and its named lock.
//
// The channel is two per-user files in the runtime folder: "$XDG_RUNTIME_DIR/com.quorvane.editor"
// when XDG_RUNTIME_DIR is an absolute path, else the per-user temporary root "quorvane-<uid>" in
// $TMPDIR (absolute) or /tmp. Under it, "quorvane/Camera/NamedMutex" is the lock file and
// "quorvane/Camera/SharedMemory" the shared block. Every folder on the way is created with mode
// 0700 and each file with 0600, and before use each is checked to be what it claims (a real
// folder or regular file, not a link), owned by this user and closed to group and others: the
// frames are the user's live output, and no other user may read, write or swap them. The
// library keeps this rule itself, since it links nothing of the editor.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace framewell {

// The runtime folder by the rule above (not created).
std::string runtimeFolder();

// The channel's folder "<runtime>/quorvane/Camera", each level created when missing and
// checked private; nothing when a level cannot be created or fails the check.
std::optional<std::string> channelFolder();

// Creates (when asked) or opens a file of the channel read-write, close-on-exec, without
// following a link, and checks it is a regular file of this user closed to group and others.
// Gives the descriptor, or -1.
int openPrivateFile(const std::string& path, bool create);

// The named mutex: an exclusive flock on the lock file, with a process-local mutex in front
// (flock does not keep two threads apart when they share one descriptor). The kernel drops
// the lock when its process dies. Shared by every copy of one side's handle; the descriptor
// closes with the last owner.
class NamedMutex {
public:
  // Creates or opens the lock file; nothing on failure.
  static std::shared_ptr<NamedMutex> openOrCreate();
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes both locks; false (holding neither) when the file lock fails.
  bool lock();
  void unlock();

private:
  explicit NamedMutex(int fd) : fd_(fd) {}
  int fd_;
  std::mutex local_;
};

// Holds a NamedMutex for one scope; `owns` tells whether the lock was taken.
class NamedLock {
public:
  explicit NamedLock(NamedMutex* mutex) : mutex_(mutex), owns_(mutex != nullptr && mutex->lock()) {}
  ~NamedLock() { unlock(); }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  bool owns() const { return owns_; }
  void unlock() {
    if (owns_) mutex_->unlock();
    owns_ = false;
  }

private:
  NamedMutex* mutex_;
  bool owns_;
};

inline constexpr const char* kNamedMutexFile = "NamedMutex";
inline constexpr const char* kSharedMemoryFile = "SharedMemory";

}  // namespace framewell
