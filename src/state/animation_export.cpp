/*
 * Keeps the one export session and the handle of its FFmpeg child, so that an export can be
 * cancelled from another thread. The flag and slot that begin returns are shared with the session;
 * raise_cancel sets that flag and returns the slot, leaving the kill to its caller. The running
 * flag is independent of the session.
 */
#include "state/animation_export.h"

#include <csignal>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

namespace quorvane::state {

FfmpegPidSlot::~FfmpegPidSlot() {
  clear();
}

void FfmpegPidSlot::fill(pid_t pid) {
  // If pidfd_open fails, the descriptor is -1: pid() still answers the id, but kill_child sends no
  // signal.
  int fd = ::pidfd_open(pid, 0);
  std::lock_guard lock(mutex_);
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = pid;
  pidfd_ = fd;
}

void FfmpegPidSlot::clear() {
  std::lock_guard lock(mutex_);
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

std::optional<pid_t> FfmpegPidSlot::pid() const {
  std::lock_guard lock(mutex_);
  if (pid_ < 0) return std::nullopt;
  return pid_;
}

std::optional<pid_t> FfmpegPidSlot::kill_child() {
  std::lock_guard lock(mutex_);
  if (pid_ < 0) return std::nullopt;
  // A failure (the child already exited) is ignored, as the kill's outcome is.
  if (pidfd_ >= 0) (void)::pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0);
  return pid_;
}

AnimationExportHandles AnimationExportState::begin(std::string project_id,
                                                   std::filesystem::path frames_dir,
                                                   uint32_t total_frames) {
  AnimationExportHandles handles{std::make_shared<std::atomic<bool>>(false),
                                 std::make_shared<FfmpegPidSlot>()};
  // Declared outside the lock's scope, so the old session, perhaps with the last reference to its
  // slot, is destroyed after the state's lock is released; the slot's destructor takes its own
  // lock.
  std::optional<Session> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(session_);
    session_ = Session{{std::move(project_id), std::move(frames_dir), total_frames},
                       handles.cancel,
                       handles.pid_slot};
  }
  return handles;
}

std::optional<std::filesystem::path> AnimationExportState::take() {
  std::optional<Session> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(session_);
    // A moved-from optional still has a value, so without the reset a later take would answer an
    // emptied session.
    session_.reset();
  }
  if (!old) return std::nullopt;
  return std::move(old->fields.frames_dir);
}

std::optional<AnimationExportSessionSnapshot> AnimationExportState::snapshot() const {
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  return session_->fields;
}

std::optional<PidSlot> AnimationExportState::raise_cancel() {
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  session_->cancel->exchange(true);
  return session_->pid_slot;
}

bool AnimationExportState::try_start_run() {
  bool expected = false;
  // Only the caller that turns false into true gets true; a losing call leaves the flag unchanged.
  return running_.compare_exchange_strong(expected, true);
}

void AnimationExportState::end_run() {
  running_.store(false);
}

AnimationExportState& managed_animation_export_state() {
  static AnimationExportState state;
  return state;
}

}  // namespace quorvane::state
