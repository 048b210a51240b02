// Screen and window capture on an X11 display (xcb): the screens are the RandR monitors,
// the windows the viewable top-level windows; pixels come from the server's image of the
// screen area or the window, converted to RGBA8.
//
// Without an X display (no DISPLAY, or a Wayland session without XWayland) every operation
// fails with `kNoX11Display`-style texts; failures are error values, never exceptions.
// One connection serves one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

struct CaptureScreen {
  uint32_t handle = 0;  // the monitor's name atom, else its first output, else its index
  std::string name;     // "Unknown Monitor " + handle when the monitor has no name
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct CaptureWindow {
  uint32_t handle = 0;             // the client window
  std::optional<uint32_t> pid;     // _NET_WM_PID, when the window tells
  bool minimized = false;          // WM_STATE Iconic or _NET_WM_STATE_HIDDEN
  std::string title;               // _NET_WM_NAME, else WM_NAME
  std::string application;         // WM_CLASS: the class, else the instance name
};

struct CapturedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom, no padding; alpha 255 unless read
};

inline constexpr std::string_view kWindowMinimized = "The selected window is minimized.";
inline constexpr std::string_view kCaptureWindowFailed = "Capture window failed";

class X11Capture {
public:
  // Connects to the display named by DISPLAY.
  static std::expected<std::unique_ptr<X11Capture>, std::string> connect();
  ~X11Capture();
  X11Capture(const X11Capture&) = delete;
  X11Capture& operator=(const X11Capture&) = delete;

  std::expected<std::vector<CaptureScreen>, std::string> list_screens();
  std::expected<std::vector<CaptureWindow>, std::string> list_windows();
  // The screen's area of the root window.
  std::expected<CapturedImage, std::string> grab_screen(const CaptureScreen& screen);
  // One frame of a window source: `kWindowMinimized` while the window is minimised (asked
  // anew on every call; nothing else is requested then); else the window's visible frame,
  // its area less the `_GTK_FRAME_EXTENTS` borders, with alpha as read for 32-bit visuals.
  // With Composite the pixels are the window's own (it is redirected automatically on the
  // first call), so covering windows do not show; without it, what shows on the screen.
  // X errors give "X11 error NAME (CODE)" (a closed window: BadWindow or BadDrawable); a
  // capture left with no pixels gives `kCaptureWindowFailed`.
  std::expected<CapturedImage, std::string> grab_window(uint32_t window);

  struct Impl;

private:
  explicit X11Capture(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::platform
