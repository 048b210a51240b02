#include "platform/file_browser.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::platform;
using quorvane::testing::TempDir;
using quorvane::testing::fake_env;


// A file that cannot be opened reads as an empty string, so a log that never came shows up as a
// failed comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A recording `xdg-open` first on PATH for the life of the fixture.
struct RecordingOpener {
  // The order of the members matters: log is built from dir, so dir must be initialised first.
  TempDir dir;
  fs::path log = dir / "xdg-open.log";
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";

  RecordingOpener() {
    fs::create_directories(dir / "bin");
    // The script writes to a .part file and then renames it, so once the log exists its line is
    // complete. Waiting on a file written in place could read it half done.
    std::ofstream(dir / "bin" / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log.string() << ".part'\n"
        << "mv '" << log.string() << ".part' '" << log.string() << "'\n";
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", ((dir / "bin").string() + ":" + saved_path).c_str(), 1);
  }
  ~RecordingOpener() { ::setenv("PATH", saved_path.c_str(), 1); }

  // The log once the opener has written it (the opener runs on after the call returns).
  std::string wait_for_log() const {
    // The deadline only bounds a failing run; a normal one ends at the first poll that finds the
    // log.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(log) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return read_text(log);
  }
};

TEST(FileBrowser, WithoutAFileManagerOnTheBusTheFolderIsOpened) {
  TempDir files;
  const fs::path item = files / "shots of today" / "still.png";
  fs::create_directories(item.parent_path());
  std::ofstream(item) << "x";
  const std::vector<std::map<std::string, std::string>> envs = {
      {},
      {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (files / "no-bus").string()}},
      {{"XDG_RUNTIME_DIR", files.path().string()}},  // no bus socket there
  };
  for (const auto& env : envs) {
    SCOPED_TRACE(env.empty() ? "no bus" : env.begin()->first);
    // A new opener for each environment starts without a log, so an earlier pass cannot satisfy
    // the wait.
    RecordingOpener opener;
    ASSERT_TRUE(show_in_file_browser(item, fake_env(env)));
    // The newline comes from the script's printf; the rest must be the folder alone, spaces
    // intact, not the file.
    EXPECT_EQ(opener.wait_for_log(), item.parent_path().string() + "\n");
  }
  // A relative path and a name that looks like an option are both refused.
  EXPECT_FALSE(show_in_file_browser("relative/still.png", fake_env({})));
  EXPECT_FALSE(open_with_xdg_open("--help"));
}

// A private session bus; with `serve`, a file-manager service on it that records the
// items it is asked to show.
class PrivateBus {
public:
  explicit PrivateBus(const fs::path& dir) {
    const fs::path config = dir / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path="
                          << (dir / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    SpawnOptions options;
    options.stderr_mode = StreamMode::Null;
    auto child = spawn_process({"dbus-daemon", "--nofork", "--print-address=1",
                                "--config-file=" + config.string()},
                               options);
    // On a failed start the address stays empty, which the test checks before going on.
    if (!child) return;
    daemon_ = std::move(*child);
    // Blocks until the daemon prints its address line or closes its output. Reading single bytes
    // stops right at the newline.
    std::string line;
    char c = 0;
    while (::read(daemon_.stdout_fd(), &c, 1) == 1 && c != '\n') line.push_back(c);
    address_ = line;
  }
  // The service thread goes first, while its bus is still up: quitting the loop lets run_service()
  // clean up and return. Only then is the daemon signalled and waited for, so no child process is
  // left behind.
  ~PrivateBus() {
    if (service_.joinable()) {
      g_main_loop_quit(loop_);
      service_.join();
    }
    daemon_.kill(15);
    (void)daemon_.wait();
  }

  const std::string& address() const { return address_; }

  // Returns once the service has either claimed its name or failed. The optional keeps "not
  // decided yet" apart from "failed", so a failure ends the wait too instead of hanging it.
  void serve() {
    service_ = std::thread([this] { run_service(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return serving_.has_value(); });
  }
  bool serving() const { return serving_.value_or(false); }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

private:
  void run_service() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread's default at registration, so
    // this push must come before the object is registered, or loop_ would not dispatch them.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool ok = bus != nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    // The lambda captures nothing, as a C callback requires; the object arrives through the user
    // data pointer instead.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          auto* bus = static_cast<PrivateBus*>(self);
          GVariantIter* uris = nullptr;
          const gchar* startup = nullptr;
          // The & borrows the string from parameters, so only the iterator has to be freed.
          g_variant_get(parameters, "(as&s)", &uris, &startup);
          const gchar* uri = nullptr;
          {
            // This handler runs on the service thread while shown() is called from the test's
            // thread. The URIs are stored before the reply goes out, so a caller that has the
            // reply will find them.
            std::lock_guard lock(bus->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) bus->shown_.emplace_back(uri);
          }
          g_variant_iter_free(uris);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    if (ok) {
      // The object is registered before the name is requested, so a client that sees the name also
      // finds the object behind it.
      ok = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                             node->interfaces[0], &vtable, this, nullptr,
                                             nullptr) != 0;
    }
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      ok = reply != nullptr;
      if (reply != nullptr) g_variant_unref(reply);
    }
    {
      // Set under the lock that serve() waits with, so the wake-up cannot slip between its check
      // and its sleep.
      std::lock_guard lock(mutex_);
      serving_ = ok;
    }
    ready_.notify_all();
    if (ok) g_main_loop_run(loop_);
    if (bus != nullptr) g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  Child daemon_;
  std::string address_;
  std::thread service_;
  // Created on the service thread and quit from the destructor; serve() returns only after it has
  // been set.
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<bool> serving_;
  std::vector<std::string> shown_;
};

TEST(FileBrowser, TheSessionFileManagerShowsTheItemSelected) {
  TempDir files;
  const fs::path item = files / "shots of today" / "still.png";
  fs::create_directories(item.parent_path());
  std::ofstream(item) << "x";
  PrivateBus bus(files.path());
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  const auto env = fake_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  {
    // A bus without the service: the folder is opened instead.
    RecordingOpener opener;
    ASSERT_TRUE(show_in_file_browser(item, env));
    EXPECT_EQ(opener.wait_for_log(), item.parent_path().string() + "\n");
  }
  bus.serve();
  ASSERT_TRUE(bus.serving());
  // Installed again although it should stay idle: a fallback to the folder would leave a log,
  // which the last check rules out.
  RecordingOpener opener;
  ASSERT_TRUE(show_in_file_browser(item, env));
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
  EXPECT_EQ(bus.shown(), std::vector<std::string>{uri});
  // Guards the expected value itself: the spaces in the folder name must be percent-encoded in the
  // URI.
  EXPECT_NE(std::string(uri).find("shots%20of%20today"), std::string::npos);
  g_free(uri);
  EXPECT_FALSE(fs::exists(opener.log));
}

}  // namespace
