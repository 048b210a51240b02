// The product-window drag benchmarks' X client: pointer input through XTest, as a mouse gives
// it, and the screen's pixels of a region read back from the X server (XShmGetImage of the root
// window, XGetImage where the server has no MIT-SHM), on one monotonic clock. A painted frame
// is a read-back of the whole region that differs from the one before it (a checksum of every
// pixel), so every frame that changed anything in the region counts, wherever it changed.
//
// Reads commands from stdin, one a line, and answers each with one line on stdout:
//   origin WINDOW             the window's top-left corner on the screen: "origin X Y"
//   watch X Y W H             the region (screen coordinates) whose changes are painted frames
//   keep DIR N                the next drag keeps its first N painted frames (after the one it
//                             starts on) as DIR/frame-NNN.ppm, written once the drag has ended,
//                             to see by eye what was counted; answers "keep"
//   press X Y / release X Y   moves the pointer there, then presses or releases button 1
//   drag X0 X1 Y MS HZ        with the button held: moves at HZ a second along X0 -> X1 -> X0 ...
//                             for MS; the region is read back between moves. Answers
//                             "drag MOVES FRAMES LATENCY..." (painted frames counted as changes
//                             of the region, and for each move that was followed by a change
//                             before the next move, the milliseconds to it)
//   step X Y TIMEOUT_MS       one move; answers "step LATENCY" with the milliseconds to the
//                             region's first change (-1 when none came), once the region has
//                             stayed still for 100 ms after it
// Any failure ends the program with a message on stderr and status 1.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "x_drag: " << why << "\n";
  std::exit(1);
}

struct WatchedArea {
  int x = 0, y = 0, w = 0, h = 0;
};

// The region's pixels as the server holds them now, one read-back at a time.
class XScreen {
public:
  XScreen() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) fail("cannot open the display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) fail("no XTEST");
    root_ = DefaultRootWindow(display_);
    shm_ = XShmQueryExtension(display_) == True;
  }
  ~XScreen() {
    release();
    XCloseDisplay(display_);
  }

  void origin(Window window, int& x, int& y) {
    Window child = 0;
    if (!XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child)) {
      fail("no such window");
    }
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XFlush(display_);
  }

  void watch(const WatchedArea& r) {
    release();
    area_ = r;
    if (!shm_) return;
    const int screen = DefaultScreen(display_);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                             static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap,
                             nullptr, &segment_, static_cast<unsigned>(r.w),
                             static_cast<unsigned>(r.h));
    if (image_ == nullptr) fail("XShmCreateImage refused the region");
    segment_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * r.h,
                            IPC_CREAT | 0600);
    if (segment_.shmid < 0) fail("shmget failed");
    segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    segment_.readOnly = False;
    if (!XShmAttach(display_, &segment_)) fail("XShmAttach failed");
    XSync(display_, False);
    // The segment goes away with the last detach, also when this program dies.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
  }

  // Reads the region back and answers a checksum of all its pixels; `keep`, when given, gets a
  // copy of them as rows of RGB.
  std::uint64_t read(std::vector<unsigned char>* keep = nullptr) {
    XImage* image = image_;
    if (shm_) {
      if (!XShmGetImage(display_, root_, image_, area_.x, area_.y, AllPlanes)) {
        fail("XShmGetImage refused the region");
      }
    } else {
      image = XGetImage(display_, root_, area_.x, area_.y, static_cast<unsigned>(area_.w),
                        static_cast<unsigned>(area_.h), AllPlanes, ZPixmap);
      if (image == nullptr) fail("XGetImage refused the region");
    }
    if (image->bits_per_pixel != 32) fail("the screen is not 32 bits a pixel");
    std::uint64_t h = 1469598103934665603ull;
    for (int row = 0; row < image->height; ++row) {
      const char* p = image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line;
      // Two pixels a step, the padding byte masked off (the server leaves it as it likes).
      int x = 0;
      for (; x + 2 <= image->width; x += 2) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + 4 * x, 8);
        h = (h ^ (w & 0x00ffffff00ffffffull)) * 0x9e3779b97f4a7c15ull;
        h ^= h >> 29;
      }
      if (x < image->width) {
        std::uint32_t w = 0;
        std::memcpy(&w, p + 4 * x, 4);
        h = (h ^ (w & 0x00ffffffu)) * 0x9e3779b97f4a7c15ull;
      }
      if (keep != nullptr) {
        for (int i = 0; i < image->width; ++i) {
          const auto* px = reinterpret_cast<const unsigned char*>(p + 4 * i);
          keep->insert(keep->end(), {px[2], px[1], px[0]});
        }
      }
    }
    if (!shm_) XDestroyImage(image);
    return h;
  }

private:
  void release() {
    if (image_ == nullptr) return;
    XShmDetach(display_, &segment_);
    XSync(display_, False);
    shmdt(segment_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
  }

  Display* display_;
  Window root_ = 0;
  bool shm_ = false;
  WatchedArea area_;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
};

// Frames a drag keeps to be looked at afterwards.
struct KeptFrames {
  std::string dir;
  std::size_t limit = 0;
  std::vector<std::pair<double, std::vector<unsigned char>>> frames;  // ms into the drag, RGB

  bool wants_more() const { return frames.size() < limit; }
  void write(const WatchedArea& r) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame-%03zu.ppm", i);
      std::ofstream out(dir + name, std::ios::binary);
      out << "P6\n# " << frames[i].first << " ms into the drag\n"
          << r.w << " " << r.h << "\n255\n";
      out.write(reinterpret_cast<const char*>(frames[i].second.data()),
                static_cast<std::streamsize>(frames[i].second.size()));
      if (!out) fail("cannot write " + dir + name);
    }
    frames.clear();
    limit = 0;
  }
};

// The pause between two read-backs, so that the X server, which also paints the window, is not
// kept busy by them.
constexpr auto read_pause = std::chrono::microseconds(500);

}  // namespace

int main() {
  XScreen screen;
  WatchedArea region;
  KeptFrames kept;
  bool watching = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "origin") {
      unsigned long window = 0;
      in >> std::hex >> window;
      int x = 0, y = 0;
      screen.origin(static_cast<Window>(window), x, y);
      std::cout << "origin " << x << " " << y << std::endl;
    } else if (command == "watch") {
      in >> region.x >> region.y >> region.w >> region.h;
      if (!in || region.w <= 0 || region.h <= 0) fail("watch needs X Y W H");
      watching = true;
      screen.watch(region);
      screen.read();
      std::cout << "watch" << std::endl;
    } else if (command == "keep") {
      in >> kept.dir >> kept.limit;
      if (!in) fail("keep needs DIR N");
      std::cout << "keep" << std::endl;
    } else if (command == "press" || command == "release") {
      int x = 0, y = 0;
      in >> x >> y;
      screen.move(x, y);
      screen.button(command == "press");
      std::cout << command << std::endl;
    } else if (command == "move") {
      int x = 0, y = 0;
      in >> x >> y;
      if (!in) fail("move needs X Y");
      screen.move(x, y);
      std::cout << "move" << std::endl;
    } else if (command == "drag") {
      int x0 = 0, x1 = 0, y = 0, ms = 0, hz = 0;
      in >> x0 >> x1 >> y >> ms >> hz;
      if (!in || !watching || hz <= 0) fail("drag needs a watched region and X0 X1 Y MS HZ");
      const auto period = std::chrono::duration<double, std::milli>(1000.0 / hz);
      const auto started = Clock::now();
      std::uint64_t last = screen.read();
      int moves = 0, frames = 0;
      std::vector<double> latencies;
      std::vector<unsigned char> pixels;
      for (int i = 1; (i * period.count()) <= ms; ++i) {
        const double t = static_cast<double>(i % 200) / 200.0 * 2.0;
        const double f = t <= 1.0 ? t : 2.0 - t;
        screen.move(x0 + static_cast<int>(f * (x1 - x0)), y);
        ++moves;
        const auto moved = Clock::now();
        bool seen = false;
        const auto next = started + std::chrono::duration_cast<Clock::duration>(period * (i + 1));
        do {
          pixels.clear();
          const std::uint64_t now = screen.read(kept.wants_more() ? &pixels : nullptr);
          if (now != last) {
            last = now;
            ++frames;
            if (!seen) latencies.push_back(ms_since(moved));
            seen = true;
            if (kept.wants_more()) kept.frames.emplace_back(ms_since(started), std::move(pixels));
          }
          std::this_thread::sleep_for(read_pause);
        } while (Clock::now() < next);
      }
      kept.write(region);
      std::cout << "drag " << moves << " " << frames;
      for (double l : latencies) std::cout << " " << l;
      std::cout << std::endl;
    } else if (command == "step") {
      int x = 0, y = 0, timeout = 0;
      in >> x >> y >> timeout;
      if (!in || !watching) fail("step needs a watched region and X Y TIMEOUT_MS");
      const std::uint64_t before = screen.read();
      screen.move(x, y);
      const auto moved = Clock::now();
      double latency = -1;
      std::uint64_t last = before;
      auto still_since = moved;
      while (ms_since(moved) < timeout) {
        const std::uint64_t now = screen.read();
        if (now != last) {
          if (latency < 0) latency = ms_since(moved);
          last = now;
          still_since = Clock::now();
        } else if (latency >= 0 && ms_since(still_since) >= 100) {
          break;
        }
        std::this_thread::sleep_for(read_pause);
      }
      std::cout << "step " << latency << std::endl;
    } else if (!command.empty()) {
      fail("unknown command " + command);
    }
  }
  return 0;
}
