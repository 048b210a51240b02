// A revealed recent file reaches the desktop's file manager over a real session bus: a
// private dbus-daemon with python-dbusmock standing in for the file manager, whose call log
// shows what it was asked. Without a file manager the parent folder goes to xdg-open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/recent/reveal_recent_file.h"
#include "platform/file_browser.h"
#include "platform/process.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace std::chrono_literals;

// Waits until `ready` holds, for at most `limit` (the processes of the bus start slowly on a
// loaded machine); false when it never did.
template <class Ready>
bool wait_until(Ready ready, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> environment_with(const std::string& entry) {
  std::vector<std::string> env{entry};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// The file manager's one method, recorded in the call log; a ready file once the service's
// name is claimed.
constexpr const char* kFileManagerTemplate = R"(
BUS_NAME = 'org.freedesktop.FileManager1'
MAIN_OBJ = '/org/freedesktop/FileManager1'
MAIN_IFACE = 'org.freedesktop.FileManager1'
SYSTEM_BUS = False

def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [('ShowItems', 'ass', '', '')])
    open(parameters['ready'], 'w').close()
)";

// A private session bus, read from its printed address. Its socket lives in a folder of its
// own, removed with it (the session configuration's own address would leave a socket file in
// /tmp behind every run).
struct PrivateBus {
  quorvane::testing::TempDir dir;
  platform::Child daemon;
  std::string address;

  PrivateBus() {
    auto child = platform::spawn_process(
        {"dbus-daemon", "--session", "--nofork", "--print-address=1",
         "--address=unix:path=" + (dir / "bus").string()},
        {.stdout_mode = platform::StreamMode::Pipe, .stderr_mode = platform::StreamMode::Null});
    if (!child) {
      ADD_FAILURE() << child.error();
      return;
    }
    daemon = std::move(*child);
    char c = 0;
    while (::read(daemon.stdout_fd(), &c, 1) == 1 && c != '\n') address.push_back(c);
  }
};

struct Desktop {
  quorvane::testing::TempDir dir;
  fs::path home = dir / "home";
  fs::path downloads = home / "Downloads";
  fs::path photo = downloads / "photo one.png";
  fs::path elsewhere = dir / "elsewhere" / "photo.png";

  Desktop() {
    fs::create_directories(downloads);
    fs::create_directories(elsewhere.parent_path());
    fs::create_directories(dir / "tmp");
    std::ofstream(photo) << "x";
    std::ofstream(elsewhere) << "x";
  }

  commands::recent::RevealContext context(const std::string& bus_address) const {
    return {.roots =
                [this] {
                  return commands::recent::allowed_reveal_roots(quorvane::testing::fake_env(
                      {{"HOME", home.string()},
                       {"XDG_CONFIG_HOME", (dir / "config").string()},
                       {"TMPDIR", (dir / "tmp").string()}}));
                },
            .show = [bus_address](const fs::path& item) {
              return platform::show_in_file_browser(
                  item, quorvane::testing::fake_env({{"DBUS_SESSION_BUS_ADDRESS", bus_address}}));
            }};
  }
};

TEST(RevealFileManager, AnAllowedFileReachesTheFileManagerAsItsUri) {
  Desktop desktop;
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  const fs::path script = desktop.dir / "file_manager.py";
  std::ofstream(script) << kFileManagerTemplate;
  const fs::path log = desktop.dir / "calls.log";
  const fs::path ready = desktop.dir / "ready";
  auto mock = platform::spawn_process(
      {"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", script.string(), "-l",
       log.string(), "-p", "{\"ready\": \"" + ready.string() + "\"}"},
      {.stdout_mode = platform::StreamMode::Null,
       .stderr_mode = platform::StreamMode::Null,
       .env = environment_with("DBUS_SESSION_BUS_ADDRESS=" + bus.address),
       .search_path = false});
  ASSERT_TRUE(mock) << mock.error();
  ASSERT_TRUE(wait_until([&] { return fs::exists(ready); })) << "the file manager never started";

  const auto context = desktop.context(bus.address);
  auto outside = commands::recent::reveal_recent_file(context, desktop.elsewhere.string());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), commands::recent::kRevealOutsideError);
  auto revealed = commands::recent::reveal_recent_file(context, desktop.photo.string());
  ASSERT_TRUE(revealed) << revealed.error();
  // The call is answered before it returns, so the log holds it now.
  const std::string uri = "file://" + fs::canonical(desktop.photo).parent_path().string() +
                          "/photo%20one.png";
  const std::string calls = read_text(log);
  EXPECT_NE(calls.find("ShowItems [\"" + uri + "\"] \"\""), std::string::npos) << calls;
  EXPECT_EQ(calls.find("elsewhere"), std::string::npos) << "a refused file is never shown";
}

TEST(RevealFileManager, WithoutAFileManagerTheParentFolderIsOpened) {
  Desktop desktop;
  PrivateBus bus;  // a bus on which no file manager runs
  ASSERT_FALSE(bus.address.empty());
  // xdg-open stands for the desktop's opener: it notes the folder it is given.
  const fs::path bin = desktop.dir / "bin";
  const fs::path opened = desktop.dir / "opened";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > " << opened.string()
                                  << ".part && mv " << opened.string() << ".part "
                                  << opened.string() << "\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  auto revealed = commands::recent::reveal_recent_file(desktop.context(bus.address),
                                                       desktop.photo.string());
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(revealed) << revealed.error();
  ASSERT_TRUE(wait_until([&] { return fs::exists(opened); }));
  EXPECT_EQ(read_text(opened), fs::canonical(desktop.downloads).string());
}

}  // namespace
