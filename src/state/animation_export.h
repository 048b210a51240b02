#pragma once
// The animation export session: at most one, with its frames folder, project id, frame
// count, a cancel flag and the slot of the running FFmpeg child. The export and the retry
// begin a session, the cancel command raises its flag and kills the child through the slot,
// the discard and the retry take it. The state's lock and a slot's lock are never held
// together, and nothing but these few steps runs under the state's lock.
//
// The slot holds a pidfd of the child, never a bare process id, so a kill sent after the
// child was reaped can never reach another process that reuses the id.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quorvane::state {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class FfmpegPidSlot {
public:
  FfmpegPidSlot() = default;
  FfmpegPidSlot(const FfmpegPidSlot&) = delete;
  FfmpegPidSlot& operator=(const FfmpegPidSlot&) = delete;
  ~FfmpegPidSlot();

  // Stores the child (pidfd_open of its id; a child not yet reaped). Replaces an earlier one.
  void fill(pid_t pid);
  // Empties the slot; called once the child has been waited for.
  void clear();
  std::optional<pid_t> pid() const;
  // Sends SIGKILL to the stored child; answers its id, or none when the slot was empty.
  std::optional<pid_t> kill_child();

private:
  mutable std::mutex mutex_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
};

using PidSlot = std::shared_ptr<FfmpegPidSlot>;

struct AnimationExportSessionSnapshot {
  std::string project_id;
  std::filesystem::path frames_dir;
  uint32_t total_frames = 0;
};

struct AnimationExportHandles {
  CancelFlag cancel;
  PidSlot pid_slot;
};

class AnimationExportState {
public:
  // Installs a new session (fresh cancel flag and empty slot) in place of any installed one
  // (whose folder stays on disk) and answers its handles.
  AnimationExportHandles begin(std::string project_id, std::filesystem::path frames_dir,
                               uint32_t total_frames);
  // Removes the installed session and answers its folder.
  std::optional<std::filesystem::path> take();
  std::optional<AnimationExportSessionSnapshot> snapshot() const;
  // Raises the installed session's cancel flag and answers its slot; none without a session.
  std::optional<PidSlot> raise_cancel();

  // One export or retry at a time: `try_start_run` answers false while another runs.
  bool try_start_run();
  void end_run();

private:
  struct Session {
    AnimationExportSessionSnapshot fields;
    CancelFlag cancel;
    PidSlot pid_slot;
  };
  mutable std::mutex mutex_;
  std::optional<Session> session_;
  std::atomic<bool> running_{false};
};

// Ends the run of `try_start_run` when it leaves scope.
class ExportRunGuard {
public:
  explicit ExportRunGuard(AnimationExportState& state) : state_(state) {}
  ~ExportRunGuard() { state_.end_run(); }
  ExportRunGuard(const ExportRunGuard&) = delete;
  ExportRunGuard& operator=(const ExportRunGuard&) = delete;

private:
  AnimationExportState& state_;
};

// The editor's one state object.
AnimationExportState& managed_animation_export_state();

}  // namespace quorvane::state
