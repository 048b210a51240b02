// One frame of a window source under a real X server (Xvfb, which offers Composite): plain
// xcb windows filled with known colours stand for the captured programs.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11_capture.h"
#include "support/xvfb_display.h"

using namespace quorvane::platform;

namespace {

// Another X client: the program whose windows are captured.
class Painter {
public:
  Painter() {
    quorvane::testing::ensure_test_display();
    conn_ = xcb_connect(nullptr, nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  }
  ~Painter() { xcb_disconnect(conn_); }

  bool ok() const { return xcb_connection_has_error(conn_) == 0 && screen_ != nullptr; }

  // A mapped top-level window of one colour (0xRRGGBB), drawn by the server as background.
  // With `parent`, a child window at x, y inside it.
  xcb_window_t window(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t rgb,
                      xcb_window_t parent = 0) {
    const xcb_window_t id = xcb_generate_id(conn_);
    const uint32_t values[] = {rgb, 1};  // background pixel, override-redirect
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id, parent != 0 ? parent : screen_->root, x,
                      y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, id);
    sync();
    return id;
  }

  // A mapped top-level window on the screen's 32-bit TrueColor (ARGB) visual with its own
  // colormap, filled with `argb` (0xAARRGGBB) as read; false when the server has no such visual.
  bool argb_window(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t argb,
                   xcb_window_t& out) {
    xcb_visualid_t visual = 0;
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem && visual == 0;
         xcb_depth_next(&d)) {
      if (d.data->depth != 32) continue;
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
          visual = v.data->visual_id;
          break;
        }
      }
    }
    if (visual == 0) return false;
    const xcb_colormap_t colormap = xcb_generate_id(conn_);
    xcb_create_colormap(conn_, XCB_COLORMAP_ALLOC_NONE, colormap, screen_->root, visual);
    out = xcb_generate_id(conn_);
    // Background, border (a depth other than the parent's needs one), override-redirect,
    // colormap: in the order of their value-mask bits.
    const uint32_t values[] = {argb, 0, 1, colormap};
    xcb_create_window(conn_, 32, out, screen_->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                          XCB_CW_COLORMAP,
                      values);
    xcb_map_window(conn_, out);
    sync();
    return true;
  }

  void set_cardinals(xcb_window_t w, const char* name, std::vector<uint32_t> words) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom(name), XCB_ATOM_CARDINAL, 32,
                        static_cast<uint32_t>(words.size()), words.data());
    sync();
  }

  // WM_STATE as a window manager writes it for an iconified window.
  void iconify(xcb_window_t w) {
    const uint32_t state[] = {3, 0};
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom("WM_STATE"), atom("WM_STATE"), 32,
                        2, state);
    sync();
  }

  void destroy(xcb_window_t w) {
    xcb_destroy_window(conn_, w);
    sync();
  }

  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

private:
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

std::unique_ptr<X11Capture> capture() {
  auto x = X11Capture::connect();
  EXPECT_TRUE(x.has_value()) << x.error();
  return x ? std::move(*x) : nullptr;
}

// Every pixel of the frame is `rgba`.
::testing::AssertionResult all_pixels(const CapturedImage& image, std::array<uint8_t, 4> rgba) {
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    if (std::memcmp(image.rgba.data() + i, rgba.data(), 4) != 0) {
      return ::testing::AssertionFailure()
             << "pixel " << i / 4 << " is " << int(image.rgba[i]) << "," << int(image.rgba[i + 1])
             << "," << int(image.rgba[i + 2]) << "," << int(image.rgba[i + 3]);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(X11CaptureWindow, RedWindowComesBackAsRgbaRowsWithoutPadding) {
  Painter painter;
  ASSERT_TRUE(painter.ok());
  const xcb_window_t red = painter.window(40, 30, 17, 9, 0xff0000);
  auto x = capture();
  ASSERT_TRUE(x);
  auto frame = x->grab_window(red);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(frame->width, 17u);
  EXPECT_EQ(frame->height, 9u);
  ASSERT_EQ(frame->rgba.size(), 17u * 9u * 4u);  // rows 68 bytes apart
  EXPECT_TRUE(all_pixels(*frame, {255, 0, 0, 255}));
}

// A window on a 32-bit visual keeps the alpha it holds; one of depth 24 reads as opaque.
TEST(X11CaptureWindow, ArgbWindowGivesItsAlphaAsRead) {
  Painter painter;
  ASSERT_TRUE(painter.ok());
  auto x = capture();
  ASSERT_TRUE(x);
  const struct {
    uint32_t argb;
    std::array<uint8_t, 4> rgba;
  } rows[] = {
      {0x80ff0000, {255, 0, 0, 128}},
      {0x00000000, {0, 0, 0, 0}},
      {0xff00ff00, {0, 255, 0, 255}},
      {0x4000ff20, {0, 255, 32, 64}},
  };
  for (const auto& row : rows) {
    xcb_window_t w = 0;
    ASSERT_TRUE(painter.argb_window(30, 20, 13, 7, row.argb, w)) << "no 32-bit visual";
    auto frame = x->grab_window(w);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(frame->width, 13u);
    EXPECT_EQ(frame->height, 7u);
    ASSERT_EQ(frame->rgba.size(), 13u * 7u * 4u);
    EXPECT_TRUE(all_pixels(*frame, row.rgba)) << std::hex << row.argb;
    painter.destroy(w);
  }
}

TEST(X11CaptureWindow, CoveredWindowShowsItsOwnContent) {
  Painter painter;
  ASSERT_TRUE(painter.ok());
  const xcb_window_t red = painter.window(100, 100, 64, 48, 0xff0000);
  auto x = capture();
  ASSERT_TRUE(x);
  // Covered before the first capture and after it.
  const xcb_window_t blue = painter.window(90, 90, 200, 200, 0x0000ff);
  auto first = x->grab_window(red);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(all_pixels(*first, {255, 0, 0, 255}));
  painter.destroy(blue);
  (void)painter.window(80, 80, 300, 300, 0x00ff00);
  auto second = x->grab_window(red);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->width, 64u);
  EXPECT_TRUE(all_pixels(*second, {255, 0, 0, 255}));
}

TEST(X11CaptureWindow, FrameExtentsAreCutAwayAndClampedToTheWindow) {
  Painter painter;
  ASSERT_TRUE(painter.ok());
  const xcb_window_t w = painter.window(10, 10, 120, 80, 0x00ff00);
  auto x = capture();
  ASSERT_TRUE(x);
  struct Row {
    std::vector<uint32_t> extents;  // left, right, top, bottom
    uint32_t width, height;
  };
  const Row rows[] = {
      {{10, 10, 10, 10}, 100, 60},
      {{0, 20, 5, 0}, 100, 75},
      {{200, 0, 0, 0}, 0, 0},  // nothing left: no image
  };
  for (const Row& row : rows) {
    painter.set_cardinals(w, "_GTK_FRAME_EXTENTS", row.extents);
    auto frame = x->grab_window(w);
    if (row.width == 0) {
      ASSERT_FALSE(frame.has_value());
      EXPECT_EQ(frame.error(), kCaptureWindowFailed);
      continue;
    }
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(frame->width, row.width);
    EXPECT_EQ(frame->height, row.height);
    EXPECT_EQ(frame->rgba.size(), std::size_t{row.width} * row.height * 4);
    EXPECT_TRUE(all_pixels(*frame, {0, 255, 0, 255}));
  }
}

// The frame's first bytes are the visible frame's top-left pixel: a green window with a red
// inner area, cut by its extents at several places.
TEST(X11CaptureWindow, FrameStartsAtTheVisibleFramesTopLeftPixel) {
  Painter painter;
  ASSERT_TRUE(painter.ok());
  const xcb_window_t w = painter.window(20, 20, 120, 80, 0x00ff00);
  (void)painter.window(10, 10, 100, 60, 0xff0000, w);  // red at x 10..109, y 10..69
  auto x = capture();
  ASSERT_TRUE(x);
  const auto pixel = [](const CapturedImage& image, uint32_t col, uint32_t row) {
    const uint8_t* p = image.rgba.data() + (std::size_t{row} * image.width + col) * 4;
    return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  const std::array<uint8_t, 4> red{255, 0, 0, 255}, green{0, 255, 0, 255};
  struct Row {
    std::vector<uint32_t> extents;  // left, right, top, bottom
    uint32_t width, height;
    uint32_t red_col, red_row;      // the first red pixel of the frame
    bool last_red;                  // the frame's bottom-right pixel
  };
  const Row rows[] = {
      {{}, 120, 80, 10, 10, false},
      {{10, 10, 10, 10}, 100, 60, 0, 0, true},
      {{4, 0, 7, 3}, 116, 70, 6, 3, false},
      {{15, 1, 0, 12}, 104, 68, 0, 10, false},
  };
  for (const Row& row : rows) {
    painter.set_cardinals(w, "_GTK_FRAME_EXTENTS", row.extents);
    auto frame = x->grab_window(w);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    ASSERT_EQ(frame->width, row.width);
    ASSERT_EQ(frame->height, row.height);
    ASSERT_EQ(frame->rgba.size(), std::size_t{row.width} * row.height * 4);
    EXPECT_EQ(pixel(*frame, row.red_col, row.red_row), red) << row.width;
    if (row.red_col > 0) {
      EXPECT_EQ(pixel(*frame, row.red_col - 1, row.red_row), green);
    }
    if (row.red_row > 0) {
      EXPECT_EQ(pixel(*frame, row.red_col, row.red_row - 1), green);
    }
    EXPECT_EQ(pixel(*frame, row.width - 1, row.height - 1), row.last_red ? red : green);
  }
}

TEST(X11CaptureWindow, MinimisedWindowIsRefusedOnEveryCall) {
  Painter painter;
  ASSERT_TRUE(painter.ok());
  const xcb_window_t w = painter.window(10, 10, 30, 30, 0xff0000);
  auto x = capture();
  ASSERT_TRUE(x);
  ASSERT_TRUE(x->grab_window(w).has_value());
  painter.iconify(w);
  for (int i = 0; i < 3; ++i) {
    auto frame = x->grab_window(w);
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error(), "The selected window is minimized.");
  }
}

TEST(X11CaptureWindow, DestroyedWindowGivesItsXError) {
  Painter painter;
  ASSERT_TRUE(painter.ok());
  const xcb_window_t w = painter.window(10, 10, 30, 30, 0xff0000);
  auto x = capture();
  ASSERT_TRUE(x);
  ASSERT_TRUE(x->grab_window(w).has_value());
  painter.destroy(w);
  auto frame = x->grab_window(w);
  ASSERT_FALSE(frame.has_value());
  EXPECT_TRUE(frame.error() == "X11 error BadWindow (3)" ||
              frame.error() == "X11 error BadDrawable (9)")
      << frame.error();
}
