// What a frame read back from the GPU is for, on the calling thread: a preview may show a
// stand-in for a failed readback, an export must not write one.
#pragma once

#include <cstdint>

namespace quorvane::gpu {

// Who needs the pixels of a never-failing readback: a preview may show a black frame for a
// failed readback; an export must not write one.
enum class FrameUse : uint8_t { preview, export_frame };

// The use of every readback on the calling thread, at least: FrameUse::export_frame while the
// thread renders for an export (set by the render's scope), so that a readback whose caller
// names no use, and a pass that would hand its input back for a failed readback, report the
// failure instead of a black or unprocessed frame. `set_thread_frame_use` answers the use it
// replaces, for the scope to put back.
FrameUse thread_frame_use();
FrameUse set_thread_frame_use(FrameUse use);

// Sets the calling thread's frame use for its lifetime and puts back the one it replaced.
class ThreadFrameUseScope {
public:
  explicit ThreadFrameUseScope(FrameUse use) : previous_(set_thread_frame_use(use)) {}
  ~ThreadFrameUseScope() { set_thread_frame_use(previous_); }
  ThreadFrameUseScope(const ThreadFrameUseScope&) = delete;
  ThreadFrameUseScope& operator=(const ThreadFrameUseScope&) = delete;

private:
  FrameUse previous_;
};

}  // namespace quorvane::gpu
