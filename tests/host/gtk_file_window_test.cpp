// The product window's file drop and file chooser under a real X server (Xvfb): another X
// client drags local file:// URIs onto the window through the XDND protocol and the page
// sees the enter and drop events with the local paths; the GTK file chooser opens over the
// window, is answered through GTK, and the dialog call gets the chosen path.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/gtk_file_dialogs.h"
#include "host/gtk_window_host.h"
#include "host/web_view_script.h"
#include "platform/process.h"
#include "support/xvfb_display.h"
#include "shell/invoke_admission.h"

// Xlib's macros (None, Status, True…) come last, after every header that could clash.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

const quorvane::host::StaticPageAssets& window_test_page();

namespace quorvane::host {
namespace {

using testing::run_script;

// Only a bound for a stuck X server or main loop, never a speed goal.
constexpr auto kBound = std::chrono::seconds(60);

// Iterates the GTK main loop (and `also`, when given) until `done` answers true.
template <class Done, class Also>
bool pump_until(Done done, Also also) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    also();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

template <class Done>
bool pump_until(Done done) {
  return pump_until(done, [] {});
}

bool wait_for_load(WebKitWebView* view) {
  bool done = false;
  const gulong id = g_signal_connect(view, "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                                     }),
                                     &done);
  const bool ok = pump_until([&] {
    return done || (!webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr);
  });
  g_signal_handler_disconnect(view, id);
  return ok;
}

// A drag source on its own X connection, speaking XDND to one target window.
class XdndSource {
public:
  explicit XdndSource(std::string uri_list) : uris_(std::move(uri_list)) {
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) return;
    self_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    aware_ = atom("XdndAware");
    enter_ = atom("XdndEnter");
    position_ = atom("XdndPosition");
    status_ = atom("XdndStatus");
    drop_ = atom("XdndDrop");
    finished_ = atom("XdndFinished");
    selection_ = atom("XdndSelection");
    copy_ = atom("XdndActionCopy");
    uri_list_ = atom("text/uri-list");
    XSetSelectionOwner(dpy_, selection_, self_, CurrentTime);
    XFlush(dpy_);
  }
  ~XdndSource() {
    if (dpy_ == nullptr) return;
    XDestroyWindow(dpy_, self_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  void enter(Window target) {
    target_ = target;
    send(enter_, {static_cast<long>(self_), 5L << 24, static_cast<long>(uri_list_), 0, 0});
  }
  void position(int root_x, int root_y) {
    send(position_, {static_cast<long>(self_), 0, (root_x << 16) | root_y, CurrentTime,
                     static_cast<long>(copy_)});
  }
  void drop() { send(drop_, {static_cast<long>(self_), 0, CurrentTime, 0, 0}); }
  void leave() { send(atom("XdndLeave"), {static_cast<long>(self_), 0, 0, 0, 0}); }

  // Answers selection requests (or keeps them while `hold` is set); notes the target's
  // status and finish messages.
  void serve() {
    while (XPending(dpy_) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == SelectionRequest && hold) held.push_back(e.xselectionrequest);
      if (e.type == SelectionRequest && !hold) answer(e.xselectionrequest);
      if (e.type == ClientMessage && e.xclient.message_type == status_) {
        accepted = (e.xclient.data.l[1] & 1) != 0;
        ++statuses;
      }
      if (e.type == ClientMessage && e.xclient.message_type == finished_) finished = true;
    }
  }

  // Answers the requests kept so far, in order, and stops keeping them.
  void release() {
    hold = false;
    for (const auto& req : held) answer(req);
    held.clear();
  }

  int statuses = 0;
  bool accepted = false;
  bool finished = false;
  bool hold = false;
  std::vector<XSelectionRequestEvent> held;

private:
  Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

  void send(Atom type, std::initializer_list<long> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = dpy_;
    e.xclient.window = target_;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    int i = 0;
    for (long v : data) e.xclient.data.l[i++] = v;
    XSendEvent(dpy_, target_, False, NoEventMask, &e);
    XFlush(dpy_);
  }

  void answer(const XSelectionRequestEvent& req) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    if (req.target == uri_list_ && req.property != None) {
      XChangeProperty(dpy_, req.requestor, req.property, uri_list_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uris_.data()),
                      static_cast<int>(uris_.size()));
      reply.xselection.property = req.property;
    }
    XSendEvent(dpy_, req.requestor, False, NoEventMask, &reply);
    XFlush(dpy_);
  }

  std::string uris_;
  Display* dpy_ = nullptr;
  Window self_ = 0;
  Window target_ = 0;
  Atom aware_ = 0, enter_ = 0, position_ = 0, status_ = 0, drop_ = 0, finished_ = 0,
       selection_ = 0, copy_ = 0, uri_list_ = 0;
};

class GtkFileWindowTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // GTK keeps its display for the life of the process, so the server stays as long.
    quorvane::testing::ensure_test_display();
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_USE_PORTAL", "0", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
  }

  void SetUp() override {
    host = std::make_unique<GtkWindowHost>([this](shell::Invoke i) { router.submit(std::move(i)); },
                                           window_test_page());
    ASSERT_TRUE(host->open_window("main", "/index.html"));
    view = host->web_view("main");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(wait_for_load(view));
    dir = std::filesystem::temp_directory_path() /
          ("qv-file-window-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "with space");
  }
  void TearDown() override {
    router.shutdown();
    dispatcher.shutdown();
    host.reset();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path touch(const std::string& name) {
    const auto p = dir / name;
    std::ofstream(p) << "x";
    return p;
  }

  shell::Dispatcher dispatcher{shell::DispatcherOptions{1}};
  shell::InvokeRouter router{dispatcher};
  std::unique_ptr<GtkWindowHost> host;
  WebKitWebView* view = nullptr;
  std::filesystem::path dir;
};

TEST_F(GtkFileWindowTest, DragsOfLocalFilesReachThePageWithTheirPaths) {
  ASSERT_TRUE(run_script(view,
                         "const { listen } = await import('/bridge.js');"
                         "window.drops = [];"
                         "await listen('window:file-drop', (e) => window.drops.push(e.payload));"
                         "return 'listening';"));
  const auto a = touch("shot.png");
  const auto b = touch("with space/clip.mp4");
  gchar* ua = g_filename_to_uri(a.c_str(), nullptr, nullptr);
  gchar* ub = g_filename_to_uri(b.c_str(), nullptr, nullptr);
  // A remote address and a comment line are left out.
  const std::string list = std::string("# dragged\r\n") + ua + "\r\n" + ub +
                           "\r\nhttps://example.invalid/remote.png\r\n";
  g_free(ua);
  g_free(ub);
  const json::Value paths = json::Value::array({a.string(), b.string()});

  GtkWindow* window = host->gtk_window("main");
  ASSERT_NE(window, nullptr);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  ASSERT_NE(gdk, nullptr);
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  const Window target = gdk_x11_window_get_xid(gdk);

  for (const bool dropped : {true, false}) {
    SCOPED_TRACE(dropped ? "dropped" : "left");
    ASSERT_TRUE(run_script(view, "window.drops = []; return 'cleared';"));
    XdndSource source(list);
    ASSERT_TRUE(source.ok());
    const auto serve = [&] { source.serve(); };
    source.enter(target);
    source.position(x + 40, y + 40);
    ASSERT_TRUE(pump_until([&] { return source.statuses >= 1; }, serve));
    EXPECT_TRUE(source.accepted);
    source.position(x + 50, y + 50);
    ASSERT_TRUE(pump_until([&] { return source.statuses >= 2; }, serve));
    const char* last = dropped ? "drop" : "leave";
    if (dropped) {
      source.drop();
      ASSERT_TRUE(pump_until([&] { return source.finished; }, serve));
    } else {
      source.leave();
    }

    std::optional<std::string> seen;
    const std::string wait = std::string("return window.drops.some((d) => d.type === '") + last +
                             "') ? window.drops : null;";
    ASSERT_TRUE(pump_until(
        [&] {
          seen = run_script(view, wait);
          return seen && *seen != "null";
        },
        serve));
    const auto drops = json::Value::parse(*seen, nullptr, false);
    ASSERT_TRUE(drops.is_array()) << *seen;
    ASSERT_GE(drops.size(), 2u) << *seen;
    EXPECT_EQ(drops[0]["type"], "enter") << *seen;
    EXPECT_EQ(drops[0]["paths"], paths) << *seen;
    EXPECT_EQ(drops[drops.size() - 1]["type"], last) << *seen;
    EXPECT_EQ(drops[drops.size() - 1]["paths"], dropped ? paths : json::Value::array()) << *seen;
    // Between them only moves: no leave before a drop, although GTK reports one.
    for (size_t i = 1; i + 1 < drops.size(); ++i) EXPECT_EQ(drops[i]["type"], "over") << *seen;
  }
}

TEST_F(GtkFileWindowTest, ADropBeforeTheFilesWereReadEndsTheDrag) {
  ASSERT_TRUE(run_script(view,
                         "const { listen } = await import('/bridge.js');"
                         "window.drops = [];"
                         "await listen('window:file-drop', (e) => window.drops.push(e.payload));"
                         "return 'listening';"));
  const auto a = touch("quick.png");
  gchar* ua = g_filename_to_uri(a.c_str(), nullptr, nullptr);
  const std::string list = std::string(ua) + "\r\n";
  g_free(ua);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(host->gtk_window("main")));
  ASSERT_NE(gdk, nullptr);
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);

  XdndSource source(list);
  ASSERT_TRUE(source.ok());
  source.hold = true;
  const auto serve = [&] { source.serve(); };
  source.enter(gdk_x11_window_get_xid(gdk));
  source.position(x + 40, y + 40);
  ASSERT_TRUE(pump_until([&] { return source.statuses >= 1 && !source.held.empty(); }, serve));
  // Dropped while the window still waits for the files of the drag.
  source.drop();
  ASSERT_TRUE(pump_until([&] { return source.held.size() >= 2; }, serve));
  source.release();
  ASSERT_TRUE(pump_until([&] { return source.finished; }, serve));

  std::optional<std::string> seen;
  ASSERT_TRUE(pump_until(
      [&] {
        seen = run_script(view, "return window.drops.length ? window.drops : null;");
        return seen && *seen != "null";
      },
      serve));
  // The page's last word of the drag is the drop: nothing opens a new drag after it.
  seen = run_script(view, "return window.drops;");
  ASSERT_TRUE(seen);
  const auto drops = json::Value::parse(*seen, nullptr, false);
  ASSERT_TRUE(drops.is_array()) << *seen;
  ASSERT_FALSE(drops.empty()) << *seen;
  EXPECT_EQ(drops[drops.size() - 1]["type"], "drop") << *seen;
  EXPECT_EQ(drops[drops.size() - 1]["paths"], json::Value::array({a.string()})) << *seen;
}

// Shows `request` from a thread of its own, as a command thread does, while `drive` answers the
// windows it opens from the main loop every 5 ms. None when the dialog was never answered (the
// showing thread is then left to end on its own).
std::optional<std::expected<json::Value, std::string>> show_while_driving(
    GtkFileDialogs& dialogs, const DialogRequest& request, GSourceFunc drive, gpointer data) {
  struct Shown {
    std::atomic<bool> answered{false};
    std::expected<json::Value, std::string> answer = std::unexpected("none");
  };
  auto shown = std::make_shared<Shown>();
  std::thread caller([shown, &dialogs, request] {
    shown->answer = dialogs.show("main", request);
    shown->answered = true;
  });
  const guint source = g_timeout_add(5, drive, data);
  const bool done = pump_until([&] { return shown->answered.load(); });
  g_source_remove(source);
  if (!done) {
    caller.detach();
    return std::nullopt;
  }
  caller.join();
  return shown->answer;
}

// The last shown top-level window of the type `type`, once one shows.
GtkWidget* find_shown(GType type) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) &&
        gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      found = GTK_WIDGET(it->data);
    }
  }
  g_list_free(all);
  return found;
}

// The file chooser window of the open dialog, once it shows.
GtkFileChooser* find_chooser() {
  GtkWidget* shown = find_shown(GTK_TYPE_FILE_CHOOSER);
  return shown != nullptr ? GTK_FILE_CHOOSER(shown) : nullptr;
}

TEST_F(GtkFileWindowTest, TheFileChooserOpensOverTheWindowAndAnswersTheChosenFiles) {
  const auto chosen = touch("pick.PNG");
  touch("other.txt");
  GtkFileDialogs dialogs([this](std::string_view label) { return host->gtk_window(label); });

  struct Case {
    const char* name;
    DialogRequest request;
    bool accept;
    json::Value expected;
  };
  DialogRequest open;
  open.title = "Open Image";
  open.filters = {DialogFilter{"Images", {"png"}}};
  open.default_path = dir.string();
  DialogRequest many = open;
  many.multiple = true;
  DialogRequest save;
  save.kind = DialogRequest::Kind::save;
  save.title = "Save Project";
  save.default_path = (dir / "shot.qvane").string();
  const Case cases[] = {
      {"open", open, true, json::Value(chosen.string())},
      {"open several", many, true, json::Value::array({chosen.string()})},
      {"cancelled", open, false, json::Value(nullptr)},
      {"save", save, true, json::Value((dir / "shot.qvane").string())},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialog runs its own main loop; the answer comes from a source of that loop.
    struct Driver {
      const Case* c;
      const std::filesystem::path* chosen;
      GtkWindow* parent;
      bool shown = false;
      bool selected = false;
      bool transient = false;
      std::string title;
    } driver{&c, &chosen, host->gtk_window("main")};
    const auto answer = show_while_driving(
        dialogs, c.request,
        [](gpointer p) -> gboolean {
          auto* d = static_cast<Driver*>(p);
          GtkFileChooser* chooser = find_chooser();
          if (chooser == nullptr) return G_SOURCE_CONTINUE;
          if (!d->shown) {
            d->shown = true;
            d->transient = gtk_window_get_transient_for(GTK_WINDOW(chooser)) == d->parent;
            d->title = gtk_window_get_title(GTK_WINDOW(chooser));
          }
          if (d->c->accept && d->c->request.kind == DialogRequest::Kind::open) {
            // The folder loads in the background; the selection lands once it has.
            if (!d->selected) gtk_file_chooser_select_filename(chooser, d->chosen->c_str());
            d->selected = true;
            gchar* f = gtk_file_chooser_get_filename(chooser);
            const bool ok = f != nullptr && *d->chosen == f;
            g_free(f);
            if (!ok) return G_SOURCE_CONTINUE;
          }
          gtk_dialog_response(GTK_DIALOG(chooser),
                              d->c->accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
          return G_SOURCE_CONTINUE;
        },
        &driver);
    ASSERT_TRUE(answer) << "the dialog was never answered";
    EXPECT_TRUE(driver.shown);
    EXPECT_TRUE(driver.transient);
    EXPECT_EQ(driver.title, c.request.title);
    ASSERT_TRUE(*answer) << answer->error();
    EXPECT_EQ(**answer, c.expected);
  }
}

// The question window over the chooser, once it shows.
GtkMessageDialog* find_question() {
  GtkWidget* shown = find_shown(GTK_TYPE_MESSAGE_DIALOG);
  return shown != nullptr ? GTK_MESSAGE_DIALOG(shown) : nullptr;
}

// The callers add the filter's extension to a name typed without one (and, by their kind, to
// one typed with another), so the file that would be replaced is the completed one: the dialog
// answers that name and asks once, whatever the chooser's entry completed meanwhile, before an
// existing file of that name is replaced; a name not replaced comes back in the chooser.
TEST_F(GtkFileWindowTest, ASavedNameWithoutExtensionIsCompletedAndAnExistingFileIsAskedFor) {
  touch("holiday.mp4");
  touch("shot.qvane");
  touch("take 1.5.mp4");
  touch("bundle.zip");
  touch("scene 1.5.png");
  GtkFileDialogs dialogs([this](std::string_view label) { return host->gtk_window(label); });
  DialogRequest save;
  save.kind = DialogRequest::Kind::save;
  save.title = "Export Animation";
  save.default_path = (dir / "animation.mp4").string();

  struct Case {
    const char* typed;
    // The answer to the question, when one is asked; the chooser shown again is cancelled.
    std::optional<gint> reply;
    json::Value expected;
    // The name the question asks about.
    const char* asked = nullptr;
    DialogFilter filter{"MP4", {"mp4"}};
  };
  const DialogFilter project{"quorvane Project", {"qvane"}};
  const DialogFilter support{"Support attachments", {"zip"}};
  const Case cases[] = {
      {"fresh", std::nullopt, json::Value((dir / "fresh.mp4").string())},
      {"holiday", GTK_RESPONSE_ACCEPT, json::Value((dir / "holiday.mp4").string()), "holiday.mp4"},
      {"holiday", GTK_RESPONSE_CANCEL, json::Value(nullptr), "holiday.mp4"},
      {"holiday.mp4", GTK_RESPONSE_ACCEPT, json::Value((dir / "holiday.mp4").string()),
       "holiday.mp4"},
      {"holiday.mp4", GTK_RESPONSE_CANCEL, json::Value(nullptr), "holiday.mp4"},
      {"clip.mov", std::nullopt, json::Value((dir / "clip.mov").string())},
      // A dot inside a video's or an image's name is no extension: the writer adds the format's.
      {"take 1.5", GTK_RESPONSE_ACCEPT, json::Value((dir / "take 1.5.mp4").string()),
       "take 1.5.mp4"},
      {"scene 1.5", GTK_RESPONSE_ACCEPT, json::Value((dir / "scene 1.5.png").string()),
       "scene 1.5.png", DialogFilter{"PNG", {"png"}}},
      // A project or a support archive takes the place of another extension.
      {"shot.v2", GTK_RESPONSE_ACCEPT, json::Value((dir / "shot.qvane").string()), "shot.qvane",
       project},
      {"shot.v2", GTK_RESPONSE_CANCEL, json::Value(nullptr), "shot.qvane", project},
      {"bundle.v2", GTK_RESPONSE_ACCEPT, json::Value((dir / "bundle.zip").string()), "bundle.zip",
       support},
      {"bundle.ZIP", GTK_RESPONSE_ACCEPT, json::Value((dir / "bundle.zip").string()), "bundle.zip",
       support},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.reply ? " answered" : ""));
    save.filters = {c.filter};
    struct Driver {
      const Case* c;
      GtkFileChooser* first = nullptr;
      int questions = 0;
      std::string question;
      std::string shown_again;
    } driver{&c};
    const auto answer = show_while_driving(
        dialogs, save,
        [](gpointer p) -> gboolean {
          auto* d = static_cast<Driver*>(p);
          if (GtkMessageDialog* q = find_question()) {
            ++d->questions;
            gchar* text = nullptr;
            g_object_get(q, "text", &text, nullptr);
            d->question = text != nullptr ? text : "";
            g_free(text);
            gtk_dialog_response(GTK_DIALOG(q), d->c->reply.value_or(GTK_RESPONSE_CANCEL));
            return G_SOURCE_CONTINUE;
          }
          GtkFileChooser* chooser = find_chooser();
          if (chooser == nullptr) return G_SOURCE_CONTINUE;
          // The first chooser is marked on the object: a chooser shown again is a new object,
          // which may be allocated where the first one was.
          bool first = g_object_get_data(G_OBJECT(chooser), "first-chooser") != nullptr;
          if (d->first == nullptr) {
            d->first = chooser;
            first = true;
            g_object_set_data(G_OBJECT(chooser), "first-chooser", chooser);
            gtk_file_chooser_set_current_name(chooser, d->c->typed);
          }
          if (first) {
            // Answered until the chooser takes it (its folder loads in the background; its
            // entry may complete the typed name to an existing file's meanwhile).
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
          } else {
            gchar* name = gtk_file_chooser_get_current_name(chooser);
            d->shown_again = name != nullptr ? name : "";
            g_free(name);
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
          }
          return G_SOURCE_CONTINUE;
        },
        &driver);
    ASSERT_TRUE(answer) << "the dialog was never answered";
    ASSERT_TRUE(*answer) << answer->error();
    EXPECT_EQ(**answer, c.expected);
    EXPECT_EQ(driver.questions, c.reply ? 1 : 0);
    if (c.reply) {
      EXPECT_NE(driver.question.find(c.asked), std::string::npos) << driver.question;
    }
    if (c.reply == GTK_RESPONSE_CANCEL) {
      EXPECT_EQ(driver.shown_again, c.asked);
    }
  }
}

}  // namespace
}  // namespace quorvane::host
