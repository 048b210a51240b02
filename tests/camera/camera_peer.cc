// The other end of the camera channel in its own process, for tests that kill a side or need
// a second process on the channel.
//
//   camera_peer receive [SECONDS]
//     Opens the channel as a video application's capture filter does and prints
//     "opened WIDTH HEIGHT FRAMERATE" (or "invalid" and exits 2). Then it waits for frames and
//     reads each new one into a bottom-up buffer, printing "read COUNTER" for each, until the
//     sender is gone or SECONDS passed (without SECONDS: until the sender is gone). It prints
//     "frames N" (frames read), "centre B G R" (the centre pixel of the last frame, top-down
//     coordinates), "end gone" or "end time", releases the channel and prints "released".
//
//   camera_peer send WIDTH HEIGHT FRAMERATE
//     Creates the channel and prints "created" (or "invalid" and exits 2). Each line "frame V"
//     on standard input sends a frame whose bytes are all V and prints "sent N" with the frame
//     counter; at the end of standard input it deactivates the channel and exits.
//
//   camera_peer --tmpfs SIZE (receive ... | send ...)
//     The same in a runtime folder of SIZE (a tmpfs size such as "1m") of its own: a private
//     tmpfs over $XDG_RUNTIME_DIR in a mount namespace of the peer alone. Prints "no namespace"
//     and exits 77 when the system gives the peer none.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "camera/frame_buffer.h"
#include "camera/timing.h"

namespace {

int receive(float seconds) {
  framewell::FrameBuffer channel = framewell::FrameBuffer::open();
  if (!channel.valid()) {
    std::printf("invalid\n");
    return 2;
  }
  const int width = channel.width();
  const int height = channel.height();
  std::printf("opened %d %d %g\n", width, height, static_cast<double>(channel.framerate()));
  std::fflush(stdout);
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  std::vector<unsigned char> frame(stride * height);
  std::uint64_t counter = 0;
  long frames = 0;
  bool gone = false;
  framewell::Timer timer;
  for (;;) {
    float timeout = 0.0f;
    if (seconds > 0.0f) {
      timeout = seconds - timer.elapsed();
      if (timeout <= 0.0f) break;
    }
    if (!channel.waitForNewFrame(counter, timeout)) {
      gone = true;
      break;
    }
    if (channel.frameCounter() > counter) {
      channel.read(frame.data(), &counter);
      ++frames;
      std::printf("read %llu\n", static_cast<unsigned long long>(counter));
      std::fflush(stdout);
    }
  }
  const std::size_t centre = static_cast<std::size_t>(height - 1 - height / 2) * stride +
                             static_cast<std::size_t>(width / 2) * 3;
  std::printf("frames %ld\ncentre %d %d %d\nend %s\n", frames, frame[centre], frame[centre + 1],
              frame[centre + 2], gone ? "gone" : "time");
  std::fflush(stdout);  // the moment the wait answered, before the release
  channel.release();
  std::printf("released\n");
  return 0;
}

int send(int width, int height, float framerate) {
  framewell::FrameBuffer channel = framewell::FrameBuffer::create(width, height, framerate);
  if (!channel.valid()) {
    std::printf("invalid\n");
    return 2;
  }
  std::printf("created\n");
  std::fflush(stdout);
  std::vector<unsigned char> frame(static_cast<std::size_t>(width) * height * 3);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("frame ", 0) != 0) continue;
    std::memset(frame.data(), std::atoi(line.c_str() + 6), frame.size());
    channel.write(frame.data());
    std::printf("sent %llu\n", static_cast<unsigned long long>(channel.frameCounter()));
    std::fflush(stdout);
  }
  channel.deactivate();
  return 0;
}

bool writeText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Mounts a tmpfs of `size` over the runtime folder, seen by this process only. A user other
// than root gets a user namespace that maps it to itself, so the channel's files stay its own.
bool smallRuntimeFolder(const char* size) {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  if (folder == nullptr) return false;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  const auto itself = [](unsigned id) {
    return std::to_string(id) + " " + std::to_string(id) + " 1";
  };
  if (uid != 0 && (!writeText("/proc/self/setgroups", "deny") ||
                   !writeText("/proc/self/uid_map", itself(uid)) ||
                   !writeText("/proc/self/gid_map", itself(gid)))) {
    return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = std::string("size=") + size + ",mode=0700";
  return ::mount("none", folder, "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--tmpfs") {
    if (!smallRuntimeFolder(argv[2])) {
      std::printf("no namespace\n");
      return 77;
    }
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "receive") return receive(argc > 2 ? std::strtof(argv[2], nullptr) : 0.0f);
  if (mode == "send" && argc == 5) {
    return send(std::atoi(argv[2]), std::atoi(argv[3]), std::strtof(argv[4], nullptr));
  }
  std::fprintf(stderr, "usage: camera_peer receive [SECONDS] | send WIDTH HEIGHT FRAMERATE\n");
  return 64;
}
