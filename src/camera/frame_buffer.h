// The camera's shared-memory frame channel: one sending process and any number of receiving
// processes share one block that holds a 24-byte header and the newest BGR24 image; the named
// mutex guards every access to it.
//
// Block layout, little-endian (kImageOffset bytes of header, then the image):
//   0  u32 image offset (24)        12 u8 active (1 until the sender deactivates)
//   4  u16 width                    13 u8 connection state (0 none yet, 2 opened, 1 connected
//   6  u16 height                         without heartbeat checks; nothing here writes 1)
//   8  f32 frame rate               14 u8 sender heartbeat    15 u8 receiver heartbeat
//   16 u64 frame counter            24 image: width x height x 3 bytes, rows top to bottom
// Bytes 12, 14 and 16-23 and the image are written by the sender only, 13 and 15 by receivers.
//
// Each side keeps two watchdogs: a heartbeat that bumps its own byte every 0.02 s and a monitor
// that declares the other side gone when the other byte has not changed for more than 0.5 s.
//
// Every holder of the block, the sender and each receiver, keeps a shared flock on the block
// file while it holds the view. A sender creates the channel only when nobody holds it, so a
// block left behind by a process that died is reused, while one held by a live process is not.
//
// Copies of a FrameBuffer share the lock, the block file, the view and the watchdogs; they live
// until the last copy goes. A FrameBuffer without a view is invalid and every operation on it
// does nothing and answers 0 or false.
#pragma once

#include <cstdint>
#include <memory>

#include "camera/channel_files.h"
#include "camera/watchdog.h"

namespace framewell {

inline constexpr std::uint32_t kImageOffset = 24;
inline constexpr int kMaxDimension = 16384;
inline constexpr float kWatchdogInterval = 0.02f;
inline constexpr float kWatchdogTimeout = 0.5f;

class FrameBuffer {
public:
  FrameBuffer() = default;
  FrameBuffer(const FrameBuffer&) = default;
  // Drops this side's watchdogs, then its view and block file, then takes the source's; keeps
  // its own lock handle (both name the same lock).
  FrameBuffer& operator=(const FrameBuffer& other);
  // Drops the second watchdog, the first, the view, the block file and the lock, in that order.
  ~FrameBuffer();

  // Sender: creates the channel with width and height 1 to 16384 and multiples of 4 and a frame
  // rate not below 0; invalid on bad arguments, a channel held by anyone, or a system failure.
  static FrameBuffer create(int width, int height, float framerate);
  // Receiver: opens the channel that a live holder keeps, after checking its header; invalid
  // when there is none or the header fails a check.
  static FrameBuffer open();

  bool valid() const { return view_ != nullptr; }
  // The block's size: on the sender the exact size, on a receiver the file's size.
  std::uint32_t size() const { return size_; }

  // Header values, read under the lock; 0 or false when invalid.
  bool active() const;
  std::uint8_t connected() const;
  int width() const;
  int height() const;
  float framerate() const;
  std::uint64_t frameCounter() const;

  // Sender: copies width x height x 3 bytes of BGR24 (rows top to bottom) into the block and
  // counts the frame.
  void write(const void* image);
  // Receiver: writes the image bottom row first into `destination`, each row 3 x width bytes
  // at a stride of 3 x width rounded up to a multiple of 4, and the frame counter into
  // `counter` (0 when invalid).
  void read(void* destination, std::uint64_t* counter) const;
  // Receiver: true when a frame newer than `lastCounter` is there or `timeout` seconds passed
  // with the sender alive (a timeout of 0 or less waits without limit); false when the sender
  // deactivated or its heartbeat stopped. Polls every 1 ms.
  bool waitForNewFrame(std::uint64_t lastCounter, float timeout) const;
  // Sender: clears the active byte.
  void deactivate();
  // Receiver: drops both watchdogs, then the view and the block file; the lock handle stays.
  void release();

private:
  struct View;
  enum class Side { Sender, Receiver };
  // Takes the block and starts this side's watchdogs (the first, then the second); false when
  // a watchdog could not start. Called holding the lock; the caller drops the channel after
  // releasing it.
  bool attach(std::shared_ptr<int> block, std::shared_ptr<View> view, std::uint32_t size, int width,
              int height, std::uint32_t imageOffset, Side side);
  void dropChannel();

  std::shared_ptr<NamedMutex> mutex_;
  std::shared_ptr<int> block_;  // the block file's descriptor, holding the shared flock
  std::shared_ptr<View> view_;
  std::uint32_t size_ = 0;
  Watchdog first_;   // sender: heartbeat; receiver: monitor of the sender heartbeat
  Watchdog second_;  // sender: monitor of the receiver heartbeat; receiver: heartbeat
  // The width and height the sender created the block with or the receiver validated.
  int width_ = 0;
  int height_ = 0;
  std::uint32_t imageOffset_ = 0;
};

}  // namespace framewell
