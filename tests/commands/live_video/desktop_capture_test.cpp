// Desktop capture on a display of its own: the test starts an Xvfb server (1366 x 768) and
// creates the windows it captures with xcb.
#include "commands/live_video/desktop_capture.h"

#include <pthread.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "image/color_management.h"
#include "platform/process.h"
#include "platform/x11_capture.h"
#include "shell/message_channel.h"

namespace quorvane::commands::live_video {
namespace {

using namespace std::chrono_literals;
using quorvane::video::live_video::LiveVideoFrameInfo;

// The Xvfb server of this test process, started on first use and ended with the process. It
// does not reset when its last client goes (-noreset): each test disconnects in its tear-down,
// and the next test's connection, made while the server was resetting, was now and then refused.
const char* test_display() {
  // Both statics outlive the call, so the returned pointer stays valid for the whole process. The
  // server is stored only after its number has been read, so a start that fails leaves it empty
  // and the next call tries again.
  static std::optional<platform::Child> server;
  static std::string display;
  if (server) return display.c_str();
  // With -displayfd the server picks a free display number itself and writes it to the given
  // descriptor, here its standard output, once it is ready for clients. Reading that line
  // therefore both finds the display and waits for the start.
  auto child = platform::spawn_process({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                        "1366x768x24", "-nolisten", "tcp", "-noreset"},
                                       {.stderr_mode = platform::StreamMode::Null});
  if (!child) throw std::runtime_error(child.error());
  std::string number;
  // Reads one byte at a time up to the newline, so the output "99" and a newline becomes ":99"
  // below. If the server exits first, the pipe ends and the number stays empty.
  char c = 0;
  while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') number.push_back(c);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  server = std::move(*child);
  display = ":" + number;
  return display.c_str();
}

struct Rgb {
  uint8_t r, g, b;
};

// A top-level window of the test's own connection, filled with one colour.
class TestWindow {
public:
  // Creates the window but does not map it; a test that never calls show() has an unmapped window.
  // The position is signed, so a window may begin left of or above the screen.
  TestWindow(xcb_connection_t* c, uint16_t w, uint16_t h, Rgb colour, int16_t x = 10,
             int16_t y = 10)
      : c_(c) {
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    id_ = xcb_generate_id(c);
    // Packs red, green and blue from the high byte down, the layout of the 24-bit screen started
    // above: {200, 30, 90} becomes 0xC81E5A.
    const uint32_t pixel = uint32_t{colour.r} << 16 | uint32_t{colour.g} << 8 | colour.b;
    const uint32_t values[] = {pixel};
    // The background pixel is all the drawing needed: the server paints the window with it when
    // the window is mapped, so no expose event has to be handled.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id_, s->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL, values);
  }
  // Windows are locals of a test body, so this runs before TearDown closes the connection it still
  // needs.
  ~TestWindow() { destroy(); }

  uint32_t id() const { return id_; }
  // Sets a property of 8-bit items and returns the window, so calls can be chained. The length
  // comes from the view, so NUL bytes inside the value are sent too. WM_CLASS needs that, with its
  // two NUL-terminated parts, and its callers give the length explicitly because a plain literal
  // would end at the first NUL.
  TestWindow& text(std::string_view property, std::string_view type, std::string_view value) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, atom(property), atom(type), 8,
                        static_cast<uint32_t>(value.size()), value.data());
    return *this;
  }
  // Sets a property of 32-bit items, such as atoms, process ids or a window state. The length
  // counts items, not bytes: {3, 0} is sent as 2.
  TestWindow& words(std::string_view property, std::string_view type,
                    std::vector<uint32_t> values) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, atom(property), atom(type), 32,
                        static_cast<uint32_t>(values.size()), values.data());
    return *this;
  }
  // Maps the window and waits until the server shows it.
  void show() {
    xcb_map_window(c_, id_);
    // The server handles the requests of one connection in order, so the reply to this later
    // request proves that the map request has been carried out. Waiting for the reply also flushes
    // the requests xcb still holds in its buffer.
    xcb_get_input_focus_reply_t* sync =
        xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);  // a round trip
    std::free(sync);
  }
  void destroy() {
    // After the first call the id is zero, so a test may destroy its window early and the
    // destructor then does nothing.
    if (id_ == 0) return;
    xcb_destroy_window(c_, id_);
    // The same round trip as in show(): on return the window is gone from the server, not merely
    // asked to go.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    id_ = 0;
  }
  // Looks up an atom by name, with a round trip for each call. The zero passed for only_if_exists
  // makes the server create a missing atom, which matters here because no window manager has run
  // to create names such as _NET_WM_PID. A failed request gives XCB_ATOM_NONE.
  xcb_atom_t atom(std::string_view name) {
    auto* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return a;
  }

private:
  // Borrowed from the fixture, which opens and closes it.
  xcb_connection_t* c_;
  uint32_t id_ = 0;
};

// The notices a capture sent, in order; `fail_after` makes later sends fail (the page left).
struct NoticeLog : std::enable_shared_from_this<NoticeLog> {
  // Guards the notices, which capture threads append while the test thread waits for them and
  // reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<json::Value> notices;
  // The number of notices to accept. With 2, the first two are stored and the third send gets an
  // error and is not stored; the default never refuses. Set it before the capture starts, since
  // the sink reads it on the capture's thread.
  std::size_t fail_after = SIZE_MAX;

  // The log must already be owned by a shared_ptr, or shared_from_this() throws; that is why the
  // tests create it with make_shared.
  FrameNotice sink() {
    // Capture threads may send after the test let go of the log: they share it.
    return [self = shared_from_this()](std::string_view text) -> std::expected<void, std::string> {
      std::lock_guard lock(self->mutex);
      if (self->notices.size() >= self->fail_after) {
        return std::unexpected(std::string("page closed"));
      }
      self->notices.push_back(json::Value::parse(text));
      self->changed.notify_all();
      return {};
    };
  }
  // The first `n` notices (the capture keeps sending; the guard only stops a hung test).
  std::vector<json::Value> wait_for(std::size_t n) {
    // Returns copies, so the caller can look at them without the lock while more arrive. If the
    // time runs out it returns fewer than `n`, so callers check the size first: with two notices
    // and `n` of 3, the result has two.
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 20s, [&] { return notices.size() >= n; });
    return {notices.begin(), notices.begin() + std::min(n, notices.size())};
  }
  // The first notice that carries an error.
  std::optional<json::Value> wait_for_error() {
    // Notices of ordinary frames carry a null error and are passed over. The result is empty if no
    // error arrives within the time limit.
    std::unique_lock lock(mutex);
    auto has_error = [&] {
      return std::ranges::any_of(notices, [](const auto& v) { return !v["error"].is_null(); });
    };
    changed.wait_for(lock, 20s, has_error);
    for (const auto& v : notices) {
      if (!v["error"].is_null()) return v;
    }
    return std::nullopt;
  }
};

// Gives each test its own X connection, but one state and one image manager for the whole process.
// Sessions are cleared after each test, while the canvas stays as the last test left it, so a test
// that captures sets its own canvas first.
class DesktopCapture : public ::testing::Test {
protected:
  // Runs once, before the first test of this suite. Both the connections made here and the capture
  // code find the server through DISPLAY.
  static void SetUpTestSuite() { ::setenv("DISPLAY", test_display(), 1); }
  void SetUp() override {
    // A null name means the display in DISPLAY. xcb_connect returns a connection object even when
    // it fails, so the error has to be asked for separately.
    conn = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(conn), 0);
  }
  void TearDown() override {
    // Drops the sessions so that the next test starts with a count of zero and all four places
    // free.
    state.clear();
    xcb_disconnect(conn);
  }
  // Waits until the session is gone (its thread removed it).
  void wait_removed(const std::string& id) {
    // Polls for up to 2000 x 10 ms, about 20 seconds, and returns silently either way; the caller
    // checks whether the session is really gone.
    for (int i = 0; i < 2000 && state.contains(id); ++i) std::this_thread::sleep_for(10ms);
  }

  // Capture threads end at their next frame after the clear in TearDown; the state they
  // read outlives the test.
  static LiveVideoState& shared_state() {
    // Allocated and never deleted, so no destructor takes it away at process exit from a thread
    // that is still running.
    static auto* s = new LiveVideoState();
    return *s;
  }
  static image::ImageStateManager& shared_images() {
    static auto* i = new image::ImageStateManager();
    return *i;
  }

  xcb_connection_t* conn = nullptr;
  LiveVideoState& state = shared_state();
  image::ImageStateManager& images = shared_images();
};

TEST(DesktopCaptureRules, FitsWithoutEnlarging) {
  // The smaller of the two edge ratios decides, the other edge is rounded down, and no edge falls
  // below 1. For 1366 x 768 into 640 x 480 the width limits: 768 * 640 / 1366 is 359.8, giving
  // 359. For 500 x 537 the height limits: 500 * 480 / 537 is 446.9, giving 446. At 10000 x 1 the
  // height would round to 0 and is raised to 1.
  struct Case {
    uint32_t w, h, max_w, max_h, want_w, want_h;
  } cases[] = {
      {3840, 2160, 640, 480, 640, 360},
      {1366, 768, 640, 480, 640, 359},
      {300, 200, 1920, 1080, 300, 200},
      {2560, 1440, 1280, 720, 1280, 720},
      {1000, 1000, 1920, 1080, 1000, 1000},
      {0, 0, 640, 480, 1, 1},
      {10000, 1, 640, 480, 640, 1},
      // The limiting edge fills the request exactly, however its ratio rounds.
      {1162, 800, 640, 480, 640, 440},
      {500, 537, 640, 480, 446, 480},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_capture_size(c.w, c.h, c.max_w, c.max_h), std::pair(c.want_w, c.want_h))
        << c.w << "x" << c.h << " into " << c.max_w << "x" << c.max_h;
  }
}

// The cases have more than one thing wrong, so the error returned shows which check comes first:
// size and frame rate, then the kind, then the canvas. Kinds are matched with their case, so
// "Screen" is no source.
TEST(DesktopCaptureRules, StartChecksInOrder) {
  image::ImageStateManager images;  // no canvas
  LiveVideoState state;
  struct Case {
    std::string_view kind;
    uint32_t w, h, fps;
    std::string_view error;
  } cases[] = {
      {"bogus", 1280, 720, 25, kUnsupportedCapture},  // before the kind is looked at
      {"screen", 1280, 1024, 30, kUnsupportedCapture},
      {"screen", 640, 480, 0, kUnsupportedCapture},
      {"Screen", 640, 480, 15, kChooseSource},
      {"window", 1920, 1080, 60, kNoCanvas},
  };
  for (const Case& c : cases) {
    // The null sink is never called here, since each start is refused before a frame could be
    // sent.
    auto r = start_desktop_video(images, state, c.kind, 1, c.w, c.h, c.fps, nullptr);
    ASSERT_FALSE(r) << c.kind;
    EXPECT_EQ(r.error(), c.error) << c.kind << " " << c.w << "x" << c.h << "@" << c.fps;
  }
  EXPECT_EQ(enumerate_desktop_video_sources("tab").error(), kChooseSource);
  // A refused start leaves no session behind that would use up one of the places.
  EXPECT_EQ(state.size(), 0u);
}

// The start-up handshake with the capture thread: its report, a thread that ends (by
// returning or by an exception) without reporting, and a thread that runs on after it.
TEST(DesktopCaptureRules, StartupWaitsOnlyForTheThreadsReport) {
  struct Case {
    const char* name;
    std::function<void(CaptureStartup&)> body;
    std::expected<void, std::string> expected;
  };
  const Case cases[] = {
      {"reports success", [](CaptureStartup& s) { s.set_value({}); }, {}},
      {"reports its failure",
       [](CaptureStartup& s) { s.set_value(std::unexpected(std::string(kScreenUnavailable))); },
       std::unexpected(std::string(kScreenUnavailable))},
      {"ends without reporting", [](CaptureStartup&) {},
       std::unexpected(std::string(kWorkerStopped))},
      {"fails before reporting", [](CaptureStartup&) { throw std::runtime_error("no memory"); },
       std::unexpected(std::string(kWorkerStopped))},
  };
  // Whatever the thread reports is handed back unchanged. The last two cases report nothing and
  // both become kWorkerStopped, so the caller is not left waiting and the exception does not end
  // the process.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(start_capture_thread(c.body), c.expected);
  }

  // The second half holds a thread open after its report, to show that the start does not wait for
  // it to end.
  std::promise<void> may_end;
  std::promise<std::string> name;
  // Shared with the thread, which may store to it after this test has returned.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The future is turned into a shared one because the body is kept in a std::function, which
  // needs a copyable callable, and a plain future can only be moved.
  ASSERT_TRUE(start_capture_thread([&, ended, go = may_end.get_future().share()](CaptureStartup& s) {
    s.set_value({});
    char buffer[32] = {};
    ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
    go.wait();
    ended->store(true);
  }));
  // Linux limits a thread name to 15 characters and a terminator; this name uses all 15.
  EXPECT_EQ(name.get_future().get(), "live-video-capt");
  // Not a matter of timing: the thread cannot get past go.wait() until may_end is set on the next
  // line.
  EXPECT_FALSE(ended->load()) << "the start returned while the thread runs on";
  may_end.set_value();
}

TEST(DesktopCaptureRules, WithoutADisplayTheFacilitySaysSo) {
  const char* saved = std::getenv("DISPLAY");
  // Copied, because the pointer from getenv may no longer be valid once the environment changes.
  const std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  auto listed = enumerate_desktop_video_sources("screen");
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().find("DISPLAY is not set"), std::string::npos) << listed.error();
  image::ImageStateManager images;
  // A canvas is needed here, or the start would be refused with kNoCanvas before the display
  // mattered.
  ASSERT_TRUE(images.set_blank_canvas(4, 4, image::ColorSpace::Srgb, std::nullopt));
  LiveVideoState state;
  auto started = start_desktop_video(images, state, "window", 1, 640, 480, 15, nullptr);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), listed.error());
  EXPECT_EQ(state.size(), 0u);  // no session left behind
  // Puts the variable back for tests that run later in the same process.
  if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
}

// Six windows are created and two are expected. The others are left out for one reason each:
// iconic, hidden, owned by this process, or not mapped.
TEST_F(DesktopCapture, ListsScreensAndOtherProgramsVisibleWindows) {
  const auto own = static_cast<uint32_t>(::getpid());
  TestWindow notes(conn, 300, 200, {200, 30, 90});
  // Any process id other than this one's makes the window count as another program's. The 13 bytes
  // of WM_CLASS are "notes" and "Editor", each with its NUL; the label uses the second part, then
  // the title.
  notes.text("WM_NAME", "STRING", "Notes").text("WM_CLASS", "STRING", std::string_view("notes\0Editor\0", 13))
      .words("_NET_WM_PID", "CARDINAL", {own + 1});
  TestWindow utf8(conn, 50, 50, {1, 2, 3});
  // Covers the fallbacks: the UTF-8 title wins over WM_NAME, an empty second part of WM_CLASS
  // gives way to the first, "term", and a window without a process id is still listed.
  utf8.text("_NET_WM_NAME", "UTF8_STRING", "Caf\u00e9").text("WM_NAME", "STRING", "old")
      .text("WM_CLASS", "STRING", std::string_view("term\0\0", 6));
  TestWindow iconic(conn, 50, 50, {1, 2, 3});
  // In WM_STATE, 3 is the iconic state and the second item is the icon window, here none. The
  // window is mapped like the others, so only this property can keep it out of the list.
  iconic.text("WM_NAME", "STRING", "Iconic").words("WM_STATE", "WM_STATE", {3, 0});
  TestWindow hidden(conn, 50, 50, {1, 2, 3});
  hidden.text("WM_NAME", "STRING", "Hidden")
      .words("_NET_WM_STATE", "ATOM", {hidden.atom("_NET_WM_STATE_HIDDEN")});
  TestWindow mine(conn, 50, 50, {1, 2, 3});
  mine.text("WM_NAME", "STRING", "Mine").words("_NET_WM_PID", "CARDINAL", {own});
  TestWindow unmapped(conn, 50, 50, {1, 2, 3});
  unmapped.text("WM_NAME", "STRING", "Unmapped");
  // `unmapped` is left out of this loop on purpose; that is the whole of its case.
  for (TestWindow* w : {&notes, &utf8, &iconic, &hidden, &mine}) w->show();

  auto windows = enumerate_desktop_video_sources("window");
  ASSERT_TRUE(windows) << windows.error();
  std::vector<std::pair<uint32_t, std::string>> got;
  for (const auto& s : *windows) got.emplace_back(s.id, s.label);
  const std::vector<std::pair<uint32_t, std::string>> want{
      {notes.id(), "Editor \u2014 Notes"}, {utf8.id(), "term \u2014 Caf\u00e9"}};
  EXPECT_EQ(got, want);
  // The page receives exactly these two keys, in this order.
  EXPECT_EQ(json::to_text(windows->front()),
            "{\"id\":" + std::to_string(notes.id()) + ",\"label\":\"Editor \u2014 Notes\"}");

  auto screens = enumerate_desktop_video_sources("screen");
  ASSERT_TRUE(screens) << screens.error();
  ASSERT_FALSE(screens->empty());
  for (const auto& s : *screens) EXPECT_FALSE(s.label.empty());
}

TEST_F(DesktopCapture, WindowFramesCarryItsColourAndCount) {
  TestWindow notes(conn, 300, 200, {200, 30, 90});
  notes.show();
  const std::vector<uint8_t>* table = image::srgb_to_display_p3_table();
  ASSERT_NE(table, nullptr);
  // The table holds three bytes for each sRGB colour, indexed by the packed 24-bit value. For
  // {200, 30, 90} that is 13114970, so its entry starts at byte 39344910.
  const std::size_t at = (200u * 65536 + 30u * 256 + 90u) * 3;
  struct Case {
    image::ColorSpace space;
    Rgb want;
  } cases[] = {{image::ColorSpace::Srgb, {200, 30, 90}},
               {image::ColorSpace::DisplayP3, {(*table)[at], (*table)[at + 1], (*table)[at + 2]}}};
  // The window stays the same and only the canvas's colour space changes, so a difference in the
  // pixels comes from the conversion alone.
  for (const Case& c : cases) {
    ASSERT_TRUE(images.set_blank_canvas(8, 8, c.space, std::nullopt));
    auto log = std::make_shared<NoticeLog>();
    // The window is smaller than the requested 1920 x 1080 and is not enlarged, so its pixels are
    // not resampled and can be compared exactly.
    auto id = start_desktop_video(images, state, "window", notes.id(), 1920, 1080, 60, log->sink());
    ASSERT_TRUE(id) << id.error();
    // The id is "capture-" and a random (version 4) UUID: the fixed 4 is the version, and one of
    // 8, 9, a or b marks the variant.
    EXPECT_TRUE(std::regex_match(
        *id, std::regex("capture-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                        "[0-9a-f]{12}")))
        << *id;
    auto notices = log->wait_for(3);
    ASSERT_EQ(notices.size(), 3u);
    // The sequence starts at 1, so the first three notices carry 1, 2 and 3. Comparing the dumped
    // text also fails on an extra or missing key.
    for (uint64_t n = 0; n < 3; ++n) {
      EXPECT_EQ(notices[n].dump(), json::Value({{"sessionId", *id},
                                                {"width", 300},
                                                {"height", 200},
                                                {"sequence", n + 1},
                                                {"error", nullptr}})
                                       .dump());
    }
    // This may be a later frame than the third, which does no harm as the window's colour does not
    // change.
    auto frame = state.latest_frame(*id);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->pixels->size(), 300u * 200 * 4);
    // Each pixel must match, and alpha must be 255 although the window's pixel value was given
    // none.
    for (std::size_t i = 0; i < frame->pixels->size(); i += 4) {
      const uint8_t* p = frame->pixels->data() + i;
      ASSERT_TRUE(p[0] == c.want.r && p[1] == c.want.g && p[2] == c.want.b && p[3] == 255)
          << "pixel " << i / 4 << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
    }
    state.remove_session(*id);
  }
}

// The width limits here: 640 / 1366 is about 0.47, less than 480 / 768, which is 0.625. So the
// frame is 640 wide and 768 * 640 / 1366 = 359.8 high, cut to 359.
TEST_F(DesktopCapture, ScreenFramesFitTheRequestedSize) {
  ASSERT_TRUE(images.set_blank_canvas(8, 8, image::ColorSpace::Srgb, std::nullopt));
  auto screens = enumerate_desktop_video_sources("screen");
  ASSERT_TRUE(screens && !screens->empty());
  auto log = std::make_shared<NoticeLog>();
  auto id = start_desktop_video(images, state, "screen", screens->front().id, 640, 480, 30,
                                log->sink());
  ASSERT_TRUE(id) << id.error();
  auto first = log->wait_for(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["width"], 640);  // 1366 x 768 rounded down
  EXPECT_EQ(first[0]["height"], 359);
}

TEST_F(DesktopCapture, WindowPartlyOffTheScreenGivesItsWholeFrame) {
  // Through Composite the window's own pixels are read, also where the screen ends.
  ASSERT_TRUE(images.set_blank_canvas(8, 8, image::ColorSpace::Srgb, std::nullopt));
  // The window starts at x = 1326, so 60 of its 100 columns lie past the right edge, and 20 of its
  // 50 rows lie above the top.
  TestWindow edge(conn, 100, 50, {10, 20, 30}, 1366 - 40, -20);  // 40 x 30 on the screen
  edge.show();
  auto log = std::make_shared<NoticeLog>();
  auto id = start_desktop_video(images, state, "window", edge.id(), 640, 480, 60, log->sink());
  ASSERT_TRUE(id) << id.error();
  auto first = log->wait_for(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["width"], 100);
  EXPECT_EQ(first[0]["height"], 50);
  EXPECT_TRUE(first[0]["error"].is_null()) << first[0];
}

TEST_F(DesktopCapture, MinimisedWindowEndsTheSession) {
  ASSERT_TRUE(images.set_blank_canvas(8, 8, image::ColorSpace::Srgb, std::nullopt));
  TestWindow notes(conn, 40, 30, {10, 20, 30});
  notes.show();
  auto log = std::make_shared<NoticeLog>();
  auto id = start_desktop_video(images, state, "window", notes.id(), 640, 480, 60, log->sink());
  ASSERT_TRUE(id) << id.error();
  // Waits for a good frame first, so that the error below comes from the running capture and not
  // from its start.
  ASSERT_EQ(log->wait_for(1).size(), 1u);
  notes.words("WM_STATE", "WM_STATE", {3, 0});  // iconified, as a window manager writes it
  // The property change may still be in xcb's buffer; this round trip sends it and waits until the
  // server has applied it.
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  auto failed = log->wait_for_error();
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["error"], "The selected window is minimized.");
  // The error also takes away the last good frame, so a reader does not go on showing a window
  // that is no longer captured.
  EXPECT_FALSE(state.latest_frame(*id));
}

TEST_F(DesktopCapture, ClosedWindowEndsTheSessionWithItsError) {
  ASSERT_TRUE(images.set_blank_canvas(8, 8, image::ColorSpace::Srgb, std::nullopt));
  TestWindow notes(conn, 40, 30, {10, 20, 30});
  notes.show();
  auto log = std::make_shared<NoticeLog>();
  auto id = start_desktop_video(images, state, "window", notes.id(), 640, 480, 60, log->sink());
  ASSERT_TRUE(id) << id.error();
  ASSERT_EQ(log->wait_for(1).size(), 1u);
  // Kept now, because destroy() sets the window's id to zero.
  const uint32_t closed = notes.id();
  notes.destroy();
  auto failed = log->wait_for_error();
  ASSERT_TRUE(failed);
  // A failure notice has zero for its size and sequence, even though frames were sent before it.
  // The error is the X server's answer to a request that names a window it no longer has.
  EXPECT_EQ(*failed, json::Value({{"sessionId", *id},
                                  {"width", 0},
                                  {"height", 0},
                                  {"sequence", 0},
                                  {"error", "X11 error BadDrawable (9)"}}));
  // The failed session stays, without a frame, and still counts toward the four.
  EXPECT_TRUE(state.contains(*id));
  EXPECT_FALSE(state.latest_frame(*id));
  // A closed window is unavailable to a new capture, which leaves no session behind.
  auto again = start_desktop_video(images, state, "window", closed, 640, 480, 15, log->sink());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kWindowUnavailable);
  // The one session counted is the failed first one.
  EXPECT_EQ(state.size(), 1u);
}

TEST_F(DesktopCapture, ClosedPageRemovesTheSession) {
  ASSERT_TRUE(images.set_blank_canvas(8, 8, image::ColorSpace::Srgb, std::nullopt));
  TestWindow notes(conn, 40, 30, {10, 20, 30});
  notes.show();
  auto log = std::make_shared<NoticeLog>();
  // Two notices get through; the third send fails, and the capture's thread then removes the
  // session itself.
  log->fail_after = 2;
  auto id = start_desktop_video(images, state, "window", notes.id(), 640, 480, 60, log->sink());
  ASSERT_TRUE(id) << id.error();
  wait_removed(*id);
  EXPECT_FALSE(state.contains(*id));
  // The refused third notice was not stored, so the log stays at two.
  EXPECT_EQ(log->wait_for(2).size(), 2u);
}

TEST_F(DesktopCapture, AtMostFourSessions) {
  ASSERT_TRUE(images.set_blank_canvas(8, 8, image::ColorSpace::Srgb, std::nullopt));
  TestWindow notes(conn, 40, 30, {10, 20, 30});
  notes.show();
  std::vector<std::shared_ptr<NoticeLog>> logs;
  // One log for each of the four running captures, and a fifth for the start that is refused and
  // then tried again.
  for (int i = 0; i < 5; ++i) logs.push_back(std::make_shared<NoticeLog>());
  std::vector<std::string> ids;
  // All four capture the same window: the limit counts sessions, not sources.
  for (int i = 0; i < 4; ++i) {
    auto id = start_desktop_video(images, state, "window", notes.id(), 640, 480, 15,
                                  logs[i]->sink());
    ASSERT_TRUE(id) << id.error();
    ids.push_back(*id);
  }
  auto fifth = start_desktop_video(images, state, "window", notes.id(), 640, 480, 15,
                                   logs[4]->sink());
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error(), quorvane::video::live_video::kTooManySessions);
  // The place is free as soon as the session is removed; the next start does not wait for the old
  // thread to end.
  state.remove_session(ids[0]);
  auto next = start_desktop_video(images, state, "window", notes.id(), 640, 480, 15,
                                  logs[4]->sink());
  EXPECT_TRUE(next) << next.error();
}

// Through the dispatcher: the page's channel argument reaches the host's sender.
TEST_F(DesktopCapture, CommandsAnswerAndSendOnThePagesChannel) {
  TestWindow notes(conn, 40, 30, {10, 20, 30});
  notes.text("WM_NAME", "STRING", "Notes").text("WM_CLASS", "STRING", std::string_view("n\0Editor\0", 9));
  notes.show();
  ASSERT_TRUE(images.set_blank_canvas(8, 8, image::ColorSpace::Srgb, std::nullopt));
  shell::Dispatcher dispatcher;
  register_live_video_commands(dispatcher, images, state);
  // Runs one command and waits for its answer. The resolver refers to the local promise, which is
  // still alive when it is called because answered.get() returns only after that. "main" is the
  // label of the calling window, and it comes back in the channel's address below.
  auto invoke = [&](std::string name, std::string args) {
    std::promise<shell::CommandResult> done;
    auto answered = done.get_future();
    shell::Invoke call{std::move(name), "main", std::move(args),
                       shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(call));
    return answered.get();
  };
  auto listed = invoke("list_desktop_video_sources", R"({"kind":"window"})");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->json,
            "[{\"id\":" + std::to_string(notes.id()) + ",\"label\":\"Editor \u2014 Notes\"}]");
  EXPECT_EQ(invoke("list_desktop_video_sources", R"({"kind":"all"})").error(), kChooseSource);

  struct Sent {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<shell::ChannelAddress, std::string>> messages;
  };
  // Shared with the sender, which is called on a capture thread and may outlast this scope.
  auto sent = std::make_shared<Sent>();
  shell::install_channel_sender([sent](const shell::ChannelAddress& to, std::string_view text)
                                    -> std::expected<void, std::string> {
    std::lock_guard lock(sent->mutex);
    sent->messages.emplace_back(to, std::string(text));
    sent->changed.notify_all();
    return {};
  });
  // Ends in a comma on purpose: each call below adds its own onFrame and the closing brace.
  const std::string args = R"({"kind":"window","sourceId":)" + std::to_string(notes.id()) +
                           R"(,"width":640,"height":480,"fps":60,)";
  auto started = invoke("start_desktop_video",
                        args + R"("onFrame":{"__quorvaneChannel":7,"page":"p-1"}})");
  ASSERT_TRUE(started) << started.error();
  const std::string id = json::Value::parse(started->json).get<std::string>();
  {
    // The lock is held for this block only. The sender takes the same mutex, so a capture thread
    // would be stuck in it if the lock were still held while the session is stopped.
    std::unique_lock lock(sent->mutex);
    sent->changed.wait_for(lock, 20s, [&] { return !sent->messages.empty(); });
    const auto& messages = sent->messages;
    ASSERT_FALSE(messages.empty());
    // The window label comes from the call, and the page and channel id from the onFrame argument.
    EXPECT_EQ(messages[0].first.window_label, "main");
    EXPECT_EQ(messages[0].first.page, "p-1");
    EXPECT_EQ(messages[0].first.id, 7u);
    EXPECT_EQ(messages[0].second, "{\"sessionId\":\"" + id +
                                      "\",\"width\":40,\"height\":30,\"sequence\":1,\"error\":null}");
  }
  // The session is stopped before the sender is taken away.
  state.remove_session(id);
  wait_removed(id);
  shell::install_channel_sender(nullptr);

  auto missing = invoke("start_desktop_video", args + R"("onFrame":null})");
  ASSERT_FALSE(missing);
  // The message names the argument at fault, and the refused call leaves no session.
  EXPECT_NE(missing.error().find("`onFrame`"), std::string::npos) << missing.error();
  EXPECT_EQ(state.size(), 0u);
}

}  // namespace
}  // namespace quorvane::commands::live_video
