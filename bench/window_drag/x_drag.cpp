// The product-window drag benchmarks' X client: pointer input through XTest, as a mouse gives
// it, and the screen's pixels of a region read back from the X server (XGetImage of the root
// window), on one monotonic clock.
//
// Reads commands from stdin, one a line, and answers each with one line on stdout:
//   origin WINDOW             the window's top-left corner on the screen: "origin X Y"
//   watch X Y W H             the region (screen coordinates) whose changes are painted frames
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
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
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

class XScreen {
public:
  XScreen() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) fail("cannot open the display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) fail("no XTEST");
    root_ = DefaultRootWindow(display_);
  }
  ~XScreen() { XCloseDisplay(display_); }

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
  // FNV-1a of the region's pixels as the X server holds them now.
  std::uint64_t hash(const WatchedArea& r) {
    XImage* image = XGetImage(display_, root_, r.x, r.y, static_cast<unsigned>(r.w),
                              static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
    if (image == nullptr) fail("XGetImage refused the region");
    std::uint64_t h = 1469598103934665603ull;
    for (int row = 0; row < image->height; ++row) {
      const auto* p = reinterpret_cast<const unsigned char*>(image->data) +
                      static_cast<std::ptrdiff_t>(row) * image->bytes_per_line;
      const int bytes = image->width * image->bits_per_pixel / 8;
      for (int i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
    XDestroyImage(image);
    return h;
  }

private:
  Display* display_;
  Window root_ = 0;
};

}  // namespace

int main() {
  XScreen screen;
  WatchedArea region;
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
      screen.hash(region);
      std::cout << "watch" << std::endl;
    } else if (command == "press" || command == "release") {
      int x = 0, y = 0;
      in >> x >> y;
      screen.move(x, y);
      screen.button(command == "press");
      std::cout << command << std::endl;
    } else if (command == "drag") {
      int x0 = 0, x1 = 0, y = 0, ms = 0, hz = 0;
      in >> x0 >> x1 >> y >> ms >> hz;
      if (!in || !watching || hz <= 0) fail("drag needs a watched region and X0 X1 Y MS HZ");
      const auto period = std::chrono::duration<double, std::milli>(1000.0 / hz);
      const auto started = Clock::now();
      std::uint64_t last = screen.hash(region);
      int moves = 0, frames = 0;
      std::vector<double> latencies;
      for (int i = 1; (i * period.count()) <= ms; ++i) {
        const double t = static_cast<double>(i % 200) / 200.0 * 2.0;
        const double f = t <= 1.0 ? t : 2.0 - t;
        screen.move(x0 + static_cast<int>(f * (x1 - x0)), y);
        ++moves;
        const auto moved = Clock::now();
        bool seen = false;
        const auto next = started + std::chrono::duration_cast<Clock::duration>(period * (i + 1));
        do {
          const std::uint64_t now = screen.hash(region);
          if (now != last) {
            last = now;
            ++frames;
            if (!seen) latencies.push_back(ms_since(moved));
            seen = true;
          }
        } while (Clock::now() < next);
      }
      std::cout << "drag " << moves << " " << frames;
      for (double l : latencies) std::cout << " " << l;
      std::cout << std::endl;
    } else if (command == "step") {
      int x = 0, y = 0, timeout = 0;
      in >> x >> y >> timeout;
      if (!in || !watching) fail("step needs a watched region and X Y TIMEOUT_MS");
      const std::uint64_t before = screen.hash(region);
      screen.move(x, y);
      const auto moved = Clock::now();
      double latency = -1;
      std::uint64_t last = before;
      auto still_since = moved;
      while (ms_since(moved) < timeout) {
        const std::uint64_t now = screen.hash(region);
        if (now != last) {
          if (latency < 0) latency = ms_since(moved);
          last = now;
          still_since = Clock::now();
        } else if (latency >= 0 && ms_since(still_since) >= 100) {
          break;
        }
      }
      std::cout << "step " << latency << std::endl;
    } else if (!command.empty()) {
      fail("unknown command " + command);
    }
  }
  return 0;
}
