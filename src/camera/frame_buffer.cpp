/*
 * Maps the camera channel's block and runs one side of it: the sender lays out a new block and
 * copies frames in, a receiver attaches to a block that is already held and copies them out. Both
 * paths end in attach, which keeps the mapping and starts two threads that work on the heartbeat
 * bytes. Dropping a side joins those threads, which may be waiting for the named lock, so the
 * dropping thread must not hold that lock.
 */
#include "camera/frame_buffer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <limits>

#include "camera/timing.h"

namespace framewell {

struct FrameBuffer::View {
  std::uint8_t* base;
  std::size_t length;
  View(void* address, std::size_t bytes)
      : base(static_cast<std::uint8_t*>(address)), length(bytes) {}
  ~View() { ::munmap(base, length); }
  View(const View&) = delete;
  View& operator=(const View&) = delete;
};

namespace {

// Header offsets.
constexpr std::size_t kOffsetField = 0;
constexpr std::size_t kWidthField = 4;
constexpr std::size_t kHeightField = 6;
constexpr std::size_t kFramerateField = 8;
constexpr std::size_t kActiveField = 12;
constexpr std::size_t kConnectionField = 13;
constexpr std::size_t kSenderHeartbeatField = 14;
constexpr std::size_t kReceiverHeartbeatField = 15;
constexpr std::size_t kFrameCounterField = 16;

template <typename T>
T load(const std::uint8_t* base, std::size_t offset) {
  T value;
  std::memcpy(&value, base + offset, sizeof(T));
  return value;
}

template <typename T>
void store(std::uint8_t* base, std::size_t offset, T value) {
  std::memcpy(base + offset, &value, sizeof(T));
}

// The multiple-of-4 rule lifts the real minimum to 4: 1080 passes, 1082 (remainder 2) does not.
// The upper bound also makes each dimension fit its u16 header field.
bool validDimension(long value) {
  return value >= 1 && value <= kMaxDimension && value % 4 == 0;
}

std::shared_ptr<int> ownDescriptor(int fd) {
  return std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
}

std::string blockPath(const std::string& folder) {
  return folder + "/" + kSharedMemoryFile;
}

// Takes the storage of the whole block at once, as a mapping backed by the paging file is
// committed when it is made: a runtime folder that cannot hold the block (a small or full
// tmpfs) fails the create here, where a file only sized for it would let a later write into
// the mapping end the process with SIGBUS.
bool reserveBlock(int fd, std::uint32_t size) {
  int rc;
  do {
    rc = ::posix_fallocate(fd, 0, size);
  } while (rc == EINTR);
  return rc == 0;
}

// The watchdog callbacks: each holds the lock and the view and takes the lock around its one
// access to the block.
struct HeartbeatBump {
  std::shared_ptr<NamedMutex> mutex;
  // Typed as void because View is private to FrameBuffer; the last owner still runs View's
  // destructor and unmaps the block.
  std::shared_ptr<void> view;
  std::uint8_t* byte;
  void operator()() const {
    NamedLock lock(mutex.get());
    // The byte wraps from 255 to 0, which the monitor still sees as a beat, since it tests for a
    // different value and not a larger one. Without the lock the beat is skipped.
    if (lock.owns()) ++*byte;
  }
};

struct HeartbeatRead {
  std::shared_ptr<NamedMutex> mutex;
  std::shared_ptr<void> view;
  const std::uint8_t* byte;
  unsigned int operator()() const {
    NamedLock lock(mutex.get());
    return *byte;
  }
};

}  // namespace

FrameBuffer& FrameBuffer::operator=(const FrameBuffer& other) {
  // Self-assignment has to leave early: the resets below would destroy the very state about to be
  // copied.
  if (this == &other) return *this;
  second_ = Watchdog();
  first_ = Watchdog();
  view_.reset();
  block_.reset();
  block_ = other.block_;
  view_ = other.view_;
  size_ = other.size_;
  first_ = other.first_;
  second_ = other.second_;
  width_ = other.width_;
  height_ = other.height_;
  imageOffset_ = other.imageOffset_;
  // A handle that never had a lock of its own takes the source's.
  if (!mutex_) mutex_ = other.mutex_;
  return *this;
}

FrameBuffer::~FrameBuffer() = default;

// Both callbacks take the named lock that the caller still holds, so the new threads cannot touch
// the block until the caller's scope ends. On failure the members stay set and the first watchdog
// may already be running, which is why the caller has to drop the channel.
bool FrameBuffer::attach(std::shared_ptr<int> block, std::shared_ptr<View> view, std::uint32_t size,
                         int width, int height, std::uint32_t imageOffset, Side side) {
  block_ = std::move(block);
  view_ = view;
  size_ = size;
  width_ = width;
  height_ = height;
  imageOffset_ = imageOffset;
  std::uint8_t* base = view->base;
  const HeartbeatBump ownBeat{
      mutex_, view,
      base + (side == Side::Sender ? kSenderHeartbeatField : kReceiverHeartbeatField)};
  const HeartbeatRead otherBeat{
      mutex_, view,
      base + (side == Side::Sender ? kReceiverHeartbeatField : kSenderHeartbeatField)};
  try {
    if (side == Side::Sender) {
      first_ = Watchdog::createHeartbeat(kWatchdogInterval, ownBeat);
      second_ = Watchdog::createMonitor(kWatchdogInterval, kWatchdogTimeout, otherBeat);
    } else {
      first_ = Watchdog::createMonitor(kWatchdogInterval, kWatchdogTimeout, otherBeat);
      second_ = Watchdog::createHeartbeat(kWatchdogInterval, ownBeat);
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Clears everything but the lock handle, after which valid() is false. The watchdogs go first so
// that, when this was their last handle, their threads have ended before the mapping is given up.
void FrameBuffer::dropChannel() {
  second_ = Watchdog();
  first_ = Watchdog();
  view_.reset();
  block_.reset();
  size_ = 0;
  width_ = 0;
  height_ = 0;
  imageOffset_ = 0;
}

// Each early return hands back a FrameBuffer without a view, which is how failure is reported.
// Inside the locked scope the local view and descriptor are destroyed before the lock, so a failed
// attempt is undone while the lock is still held.
FrameBuffer FrameBuffer::create(int width, int height, float framerate) {
  FrameBuffer fb;
  fb.mutex_ = NamedMutex::openOrCreate();
  if (!fb.mutex_) return fb;
  if (!validDimension(width) || !validDimension(height) || framerate < 0.0f) return fb;
  const auto folder = channelFolder();
  if (!folder) return fb;
  // 1920 x 1080 gives 6,220,800 image bytes plus 24, so 6,220,824. The largest case, 16384 x
  // 16384, needs 805,306,392 and still fits 32 bits.
  const std::uint32_t size =
      static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * 3 + kImageOffset;
  bool started = false;
  {
    NamedLock lock(fb.mutex_.get());
    if (!lock.owns()) return fb;
    const int fd = openPrivateFile(blockPath(*folder), true);
    if (fd < 0) return fb;
    auto block = ownDescriptor(fd);
    // Anyone holding the block, a sender or a receiver, keeps a shared lock on it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fb;
    // Truncating needs the exclusive lock just taken: cutting the file under another process's
    // mapping would make its next access fault. Going through length 0 also discards old contents,
    // so the new block starts zeroed.
    if (::ftruncate(fd, 0) != 0 || !reserveBlock(fd, size)) return fb;
    // Turns the exclusive lock into the shared one that receivers can join. flock does not promise
    // an atomic conversion, but create and open both work under the named lock, so neither can
    // slip into the gap.
    if (::flock(fd, LOCK_SH) != 0) return fb;
    void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return fb;
    auto view = std::make_shared<View>(address, size);
    std::uint8_t* base = view->base;
    store<std::uint32_t>(base, kOffsetField, kImageOffset);
    store<std::uint16_t>(base, kWidthField, static_cast<std::uint16_t>(width));
    store<std::uint16_t>(base, kHeightField, static_cast<std::uint16_t>(height));
    store<float>(base, kFramerateField, framerate);
    store<std::uint8_t>(base, kActiveField, 1);
    store<std::uint8_t>(base, kConnectionField, 0);
    store<std::uint8_t>(base, kSenderHeartbeatField, 0);
    store<std::uint8_t>(base, kReceiverHeartbeatField, 0);
    store<std::uint64_t>(base, kFrameCounterField, 0);
    started = fb.attach(std::move(block), std::move(view), size, width, height, kImageOffset,
                        Side::Sender);
  }
  // A watchdog that could not start fails the create; the lock is released first, since a
  // stopping watchdog may be waiting for it.
  if (!started) fb.dropChannel();
  return fb;
}

FrameBuffer FrameBuffer::open() {
  FrameBuffer fb;
  fb.mutex_ = NamedMutex::openOrCreate();
  if (!fb.mutex_) return fb;
  const auto folder = channelFolder();
  if (!folder) return fb;
  bool started = false;
  {
    NamedLock lock(fb.mutex_.get());
    if (!lock.owns()) return fb;
    const int fd = openPrivateFile(blockPath(*folder), false);
    if (fd < 0) return fb;
    auto block = ownDescriptor(fd);
    // A block that nobody holds is one left behind: there is no sender.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return fb;
    // The holders' locks are all shared, so this does not wait.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return fb;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::uint32_t>::max()) {
      return fb;
    }
    const auto size = static_cast<std::uint32_t>(st.st_size);
    void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return fb;
    auto view = std::make_shared<View>(address, size);
    std::uint8_t* base = view->base;
    if (size < kImageOffset) return fb;
    const int width = load<std::uint16_t>(base, kWidthField);
    const int height = load<std::uint16_t>(base, kHeightField);
    const std::uint32_t imageOffset = load<std::uint32_t>(base, kOffsetField);
    // The offset is compared with size before the unsigned subtraction, which could otherwise
    // wrap. For 1920 x 1080 at offset 24, a file of 6,220,824 bytes leaves exactly the 6,220,800
    // needed; one byte less is refused.
    if (!validDimension(width) || !validDimension(height) ||
        load<float>(base, kFramerateField) < 0.0f || imageOffset >= size ||
        size - imageOffset < static_cast<std::uint64_t>(width) * height * 3) {
      return fb;
    }
    started = fb.attach(std::move(block), view, size, width, height, imageOffset, Side::Receiver);
    if (started) {
      // Reached only once both watchdogs run, so a failed open leaves the header untouched. The
      // extra beat gives the sender's monitor a change to see without waiting for this side's
      // heartbeat thread, which sleeps before its first beat.
      const std::uint8_t state = load<std::uint8_t>(base, kConnectionField);
      if (state != 1) store<std::uint8_t>(base, kConnectionField, 2);
      ++base[kReceiverHeartbeatField];
    }
  }
  if (!started) fb.dropChannel();
  return fb;
}

bool FrameBuffer::active() const {
  if (!valid()) return false;
  NamedLock lock(mutex_.get());
  return lock.owns() && view_->base[kActiveField] != 0;
}

// State 2 stays in the block after a receiver leaves, so on the sender the answer then rests on
// second_, the monitor of the receiver's byte. On a receiver second_ is its own heartbeat, which
// stays alive, so state 2 answers 1 there.
std::uint8_t FrameBuffer::connected() const {
  if (!valid()) return 0;
  NamedLock lock(mutex_.get());
  if (!lock.owns()) return 0;
  const std::uint8_t state = view_->base[kConnectionField];
  if (state == 0) return 0;
  if (state == 1) return 1;
  return second_.alive() ? 1 : 0;
}

int FrameBuffer::width() const {
  if (!valid()) return 0;
  NamedLock lock(mutex_.get());
  return lock.owns() ? load<std::uint16_t>(view_->base, kWidthField) : 0;
}

int FrameBuffer::height() const {
  if (!valid()) return 0;
  NamedLock lock(mutex_.get());
  return lock.owns() ? load<std::uint16_t>(view_->base, kHeightField) : 0;
}

float FrameBuffer::framerate() const {
  if (!valid()) return 0.0f;
  NamedLock lock(mutex_.get());
  return lock.owns() ? load<float>(view_->base, kFramerateField) : 0.0f;
}

std::uint64_t FrameBuffer::frameCounter() const {
  if (!valid()) return 0;
  NamedLock lock(mutex_.get());
  return lock.owns() ? load<std::uint64_t>(view_->base, kFrameCounterField) : 0;
}

void FrameBuffer::write(const void* image) {
  if (!valid() || image == nullptr) return;
  NamedLock lock(mutex_.get());
  if (!lock.owns()) return;
  std::uint8_t* base = view_->base;
  // The length comes from the stored dimensions, which match the mapping, and not from the header.
  // Image and counter change under one lock, so read never pairs a new image with an old count.
  std::memcpy(base + imageOffset_, image, static_cast<std::size_t>(width_) * height_ * 3);
  store<std::uint64_t>(base, kFrameCounterField, load<std::uint64_t>(base, kFrameCounterField) + 1);
}

void FrameBuffer::read(void* destination, std::uint64_t* counter) const {
  std::uint64_t frames = 0;
  if (valid() && destination != nullptr) {
    NamedLock lock(mutex_.get());
    if (lock.owns()) {
      const std::size_t rowBytes = static_cast<std::size_t>(width_) * 3;
      // Rounds up to a multiple of 4. Valid widths already give one: width 4 makes 12 bytes, and
      // (12 + 3) & ~3 is 12, so no padding results.
      const std::size_t stride = (rowBytes + 3) & ~static_cast<std::size_t>(3);
      const std::uint8_t* image = view_->base + imageOffset_;
      auto* out = static_cast<std::uint8_t*>(destination);
      for (int row = 0; row < height_; ++row) {
        std::memcpy(out + static_cast<std::size_t>(row) * stride,
                    image + static_cast<std::size_t>(height_ - 1 - row) * rowBytes, rowBytes);
      }
      frames = load<std::uint64_t>(view_->base, kFrameCounterField);
    }
  }
  if (counter != nullptr) *counter = frames;
}

// The active byte is checked before the counter, so a deactivated sender ends the wait even when
// an unread frame is in the block. True can also mean a timeout; the counter that read gives tells
// the two apart.
bool FrameBuffer::waitForNewFrame(std::uint64_t lastCounter, float timeout) const {
  if (!valid()) return false;
  Timer timer;
  for (;;) {
    {
      NamedLock lock(mutex_.get());
      if (!lock.owns() || view_->base[kActiveField] == 0) return false;
    }
    if (!first_.alive()) return false;
    {
      NamedLock lock(mutex_.get());
      if (!lock.owns()) return false;
      if (load<std::uint64_t>(view_->base, kFrameCounterField) > lastCounter) return true;
    }
    preciseSleep(0.001f);
    if (timeout > 0.0f && timer.elapsed() >= timeout) return true;
  }
}

// Receivers waiting for a frame notice the cleared byte at their next poll instead of after the
// 0.5 s heartbeat timeout.
void FrameBuffer::deactivate() {
  if (!valid()) return;
  NamedLock lock(mutex_.get());
  if (lock.owns()) view_->base[kActiveField] = 0;
}

void FrameBuffer::release() {
  dropChannel();
}

}  // namespace framewell
