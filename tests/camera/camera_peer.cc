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

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "receive") return receive(argc > 2 ? std::strtof(argv[2], nullptr) : 0.0f);
  if (mode == "send" && argc == 5) {
    return send(std::atoi(argv[2]), std::atoi(argv[3]), std::strtof(argv[4], nullptr));
  }
  std::fprintf(stderr, "usage: camera_peer receive [SECONDS] | send WIDTH HEIGHT FRAMERATE\n");
  return 64;
}
