// Stock media search and download against loopback stand-ins for the maker's backend and the
// stock library's hosts, through the dispatcher as the front end calls them.
#include "commands/stock_media/stock_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

#include "commands/auth/auth_store.h"
#include "commands/auth/backend_url.h"
#include "commands/auth/secret_service.h"
#include "commands/stock_media/loopback_server.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "platform/process.h"
#include "platform/secret_store.h"
#include "support/temp_dir.h"

// The variables of this process, copied further down for the child process that one test starts
// and kills.
extern char** environ;

namespace quorvane::commands::stock_media {
namespace {

namespace fs = std::filesystem;
// 40 x 1024 x 1024 bytes. A photo of exactly this size is still saved and one byte more is
// refused; the tests below try both sides.
constexpr std::size_t kPhotoLimit = 41'943'040;

// The build's hosts, with connections to this machine's loopback stand-ins allowed.
StockMediaSettings built_in_with_loopback() {
  StockMediaSettings s;
  s.connection.loopback_hosts = {"127.0.0.1"};
  return s;
}

// Both library hosts at a stand-in on 127.0.0.1:`port`.
StockMediaSettings loopback_library(int port) {
  // Media host and web host become the same address, so URLs under /photo/ and under /get/ are
  // both accepted on this one port.
  StockMediaSettings s = built_in_with_loopback();
  s.scheme = "http";
  s.media_host = s.web_host = "127.0.0.1";
  s.port = static_cast<std::uint16_t>(port);
  return s;
}

// Base of the command tests. `vars` takes the place of the environment for the commands, and its
// data folder lies in a temporary directory, so each test starts with no saved files.
struct StockMedia : ::testing::Test {
  testing::TempDir dir;
  std::map<std::string, std::string> vars;
  StockMediaSettings settings = built_in_with_loopback();
  std::unique_ptr<shell::Dispatcher> dispatcher;
  StockMedia() { vars["XDG_DATA_HOME"] = (dir.path() / "data").string(); }
  // The commands as registered with `settings`, registered anew after `use`.
  shell::Dispatcher& commands() {
    // Built on first use, so a derived fixture can still change the settings in its constructor.
    // The lookup refers to `vars` through `this`, so a variable changed later is seen by the next
    // call. The settings are copied at registration, so changing them needs a new dispatcher.
    if (!dispatcher) {
      dispatcher = std::make_unique<shell::Dispatcher>();
      register_stock_media_commands(*dispatcher,
                                    {.env = [this](std::string_view name) -> std::optional<std::string> {
                                       auto it = vars.find(std::string(name));
                                       if (it == vars.end()) return std::nullopt;
                                       return it->second;
                                     },
                                     .settings = settings});
    }
    return *dispatcher;
  }
  // Dropping the dispatcher is what makes the new settings count; the next call registers the
  // commands again with them.
  void use(StockMediaSettings s) {
    settings = std::move(s);
    dispatcher.reset();
  }
  fs::path media_folder() const { return dir.path() / "data" / "com.quorvane.editor" / "stock-media"; }
  // Counts every entry of the folder, partial files included, so a count of 0 also means that no
  // leftovers remain. A folder that was never created counts as empty.
  size_t saved_files() const {
    std::error_code ec;
    if (!fs::exists(media_folder(), ec)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(media_folder()), fs::directory_iterator()));
  }

  // Blocks until the command has answered. A test that needs a download to be under way while it
  // does something else therefore runs this on a second thread.
  shell::CommandResult call(std::string name, std::string args) {
    std::promise<shell::CommandResult> done;
    auto fut = done.get_future();
    shell::Invoke invoke{std::move(name), "main", std::move(args),
                         shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(commands().dispatch_command(invoke));
    return fut.get();
  }
  // A call that unexpectedly succeeds gives its reply in brackets, so that a failed comparison
  // shows what was answered.
  std::string error_of(const shell::CommandResult& r) { return r ? "(answered " + r->json + ")" : r.error(); }

  // `page`, `filters` and `extra` are pasted in as JSON text, which lets a test send values that
  // are out of range or malformed. `extra` has to bring its own leading comma. The query alone is
  // escaped, so it may hold any valid text.
  shell::CommandResult search(const std::string& query, std::string page = "1", std::string filters = "{}",
                              std::string extra = "") {
    json::Value q = query;
    return call("search_stock_media", R"({"kind":"photo","query":)" + q.dump() + R"(,"page":)" + page +
                                          R"(,"filters":)" + filters + extra + "}");
  }
  // The URL is escaped as JSON, while `kind` goes in as it is and must be a plain word.
  shell::CommandResult download(const std::string& url, std::string kind = "photo", std::uint64_t id = 42) {
    json::Value u = url;
    return call("download_stock_media",
                R"({"url":)" + u.dump() + R"(,"kind":")" + kind + R"(","id":)" + std::to_string(id) + "}");
  }
};

// ---- search: checks made before anything else ----

TEST_F(StockMedia, InvalidSearchesFailBeforeTheSignInIsRead) {
  // Nobody is signed in and no backend is configured: the check still comes first.
  const std::string q101(101, 'q');
  // One past the limit for the text members: the search tests further down send a colour of 32
  // characters and it is accepted.
  const std::string text33(33, 't');
  // Most cases lie one step outside a range whose edge is accepted elsewhere in these tests: 101
  // characters against 100, page 22 against 21, a width of 20001 against 20000.
  struct Case {
    std::string query, page, filters, extra;
  } cases[] = {
      {q101, "1", "{}", ""},
      {[] {
         // The string has 202 bytes, but the limit counts characters: 100 of the same letter, 200
         // bytes, are accepted in the search test below.
         std::string s;
         for (int i = 0; i < 101; ++i) s += "\u00e9";  // 101 scalar values of two bytes
         return s;
       }(),
       "1", "{}", ""},
      {std::string(50, 'a') + std::string(51 * 1, 'b'), "1", "{}", ""},
      {"", "0", "{}", ""},
      {"", "22", "{}", ""},
      {"", "1", R"({"minWidth":20001})", ""},
      {"", "1", R"({"minHeight":20001})", ""},
      {"", "1", R"({"order":")" + text33 + "\"}", ""},
      {"", "1", R"({"color":")" + text33 + "\"}", ""},
      {"", "1", R"({"orientation":")" + text33 + "\"}", ""},
      {"", "1", R"({"videoType":")" + text33 + "\"}", ""},
      {"", "1", "{}", R"(,"category":")" + text33 + "\""},
  };
  for (const auto& c : cases) {
    auto r = search(c.query, c.page, c.filters, c.extra);
    EXPECT_EQ(error_of(r), "Invalid stock media search.") << c.page << " " << c.filters << c.extra;
  }
}

// These values cannot be read into the arguments at all, so the error names the argument. Page -1
// fails here, while page 0 can be read and is refused later as an invalid search. In the same way
// 4294967296, which is 2 to the 32nd, does not fit the width, while 20001 fits but is too large.
TEST_F(StockMedia, UnreadableArgumentsAreArgumentErrors) {
  struct Case {
    std::string args, key;
  } cases[] = {
      {R"({"kind":"audio","query":"","page":1,"filters":{}})", "kind"},
      {R"({"kind":"photo","query":"","page":-1,"filters":{}})", "page"},
      {R"({"kind":"photo","query":"","page":1,"filters":{"size":1}})", "filters"},
      {R"({"kind":"photo","query":"","page":1,"filters":{"color":"red","color":"blue"}})",
       "filters"},
      {R"({"kind":"photo","query":"","page":1,"filters":{"minWidth":4294967296}})", "filters"},
      {R"({"kind":"photo","query":"","page":1})", "filters"},
      // The array form holds all seven members.
      {R"({"kind":"photo","query":"","page":1,"filters":[]})", "filters"},
      {R"({"kind":"photo","query":"","page":1,"filters":[null,true]})", "filters"},
  };
  for (const auto& c : cases) {
    auto r = call("search_stock_media", c.args);
    EXPECT_TRUE(error_of(r).starts_with("invalid args `" + c.key + "` for command `search_stock_media`"))
        << c.args << " -> " << error_of(r);
  }
  auto r = call("download_stock_media", R"({"url":"https://cdn.pixabay.com/photo/a.jpg","kind":"gif","id":1})");
  EXPECT_TRUE(error_of(r).starts_with("invalid args `kind` for command `download_stock_media`")) << error_of(r);
}

TEST(StockSearchFilters, WrittenInOrderWithoutAbsentMembers) {
  // Absent members are left out and not written as null. The rest keep the order of the struct,
  // whatever mix is set.
  StockSearchFilters f{.order = std::nullopt, .editorsChoice = true, .minWidth = 640,
                       .minHeight = std::nullopt, .orientation = "vertical", .color = std::nullopt,
                       .videoType = std::nullopt};
  EXPECT_EQ(serialize_stock_search_filters(f), R"({"editorsChoice":true,"minWidth":640,"orientation":"vertical"})");
  EXPECT_EQ(serialize_stock_search_filters({}), "{}");
}

// ---- download: which URLs ----

TEST(StockMediaUrl, OnlyTheLibraryHostsAndPathShapes) {
  // Only the check itself is called here with the default settings; no connection is made.
  const StockMediaSettings built_in;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://cdn.pixabay.com/photo/2024/01/01/a.jpg", true},
      {"https://cdn.pixabay.com/video/2024/01/01/a.mp4", true},
      {"https://CDN.Pixabay.com/photo/a.jpg", true},
      {"https://cdn.pixabay.com:443/photo/a.jpg", true},
      {"https://pixabay.com/get/abc.jpg", true},
      {"http://cdn.pixabay.com/photo/a.jpg", false},
      {"https://user@cdn.pixabay.com/photo/a.jpg", false},
      {"https://user:pw@cdn.pixabay.com/photo/a.jpg", false},
      {"https://cdn.pixabay.com:8443/photo/a.jpg", false},
      {"https://cdn.pixabay.com.example.test/photo/a.jpg", false},
      {"https://example.test/photo/a.jpg", false},
      {"https://cdn.pixabay.com/get/a.jpg", false},
      {"https://cdn.pixabay.com/Photo/a.jpg", false},
      {"https://cdn.pixabay.com/photos/a.jpg", false},
      {"https://cdn.pixabay.com/photo", false},
      {"https://pixabay.com/get", false},
      {"https://cdn.pixabay.com/photo/../etc/a.jpg", false},
      // Dot segments written percent-encoded are dot segments all the same.
      {"https://cdn.pixabay.com/photo/%2e%2e/etc/a.jpg", false},
      {"https://cdn.pixabay.com/video/%2E%2e/get/a.mp4", false},
      {"https://pixabay.com/get/.%2e/photo/a.jpg", false},
      {"https://cdn.pixabay.com/photo/a/%2e%2e/b.jpg", true},
      {"https://pixabay.com/photo/a.jpg", false},
      {"not a url", false},
  };
  // The host is compared without regard to case and the path with it. Dot segments are resolved
  // before the path is judged: /photo/a/%2e%2e/b.jpg becomes /photo/b.jpg and passes, while
  // /photo/%2e%2e/etc/a.jpg becomes /etc/a.jpg and is refused. Port 443 is the default of https,
  // so writing it out changes nothing.
  for (const auto& c : cases) EXPECT_EQ(is_allowed_stock_media_url(c.url, built_in), c.allowed) << c.url;
}

// With a port in the settings the URL must name that same port; leaving it out means port 80 for
// http and is refused. The library's real host is refused too, because the settings replace the
// hosts instead of adding to them.
TEST(StockMediaUrl, ATestLibraryAllowsItsOwnPortOnly) {
  const auto loopback = loopback_library(8080);
  EXPECT_TRUE(is_allowed_stock_media_url("http://127.0.0.1:8080/photo/a.jpg", loopback));
  EXPECT_TRUE(is_allowed_stock_media_url("http://127.0.0.1:8080/get/a.jpg", loopback));
  EXPECT_FALSE(is_allowed_stock_media_url("http://127.0.0.1:8081/photo/a.jpg", loopback));
  EXPECT_FALSE(is_allowed_stock_media_url("http://127.0.0.1/photo/a.jpg", loopback));
  EXPECT_FALSE(is_allowed_stock_media_url("http://127.0.0.1:8080/other/a.jpg", loopback));
  EXPECT_FALSE(is_allowed_stock_media_url("https://cdn.pixabay.com/photo/a.jpg", loopback));
}

// ---- download against the stand-in library host ----

struct Downloads : StockMedia {
  // "/photo/held" sends its first bytes, tells `held_sent`, and sends the rest once
  // `release_held` is called.
  std::promise<void> held_sent;
  std::promise<void> held_release;
  // Shared, so that the handler on the server's thread can wait on it while the promise stays with
  // the fixture.
  std::shared_future<void> held_released = held_release.get_future().share();
  std::once_flag held_released_once;
  // May be called more than once: by a test, by its guard and by the destructor. A second
  // set_value on a promise would throw, hence the once flag.
  void release_held() {
    std::call_once(held_released_once, [this] { held_release.set_value(); });
  }
  // Runs before the members are destroyed. The server, declared after the promises, goes first
  // among them and joins its thread, so a handler still waiting for the release would block that
  // for good.
  ~Downloads() override { release_held(); }
  testing::LoopbackServer host;
  Downloads() {
    // The server has bound its port by now, as `host` is a member and was built before this body
    // runs.
    use(loopback_library(host.port()));
    auto& s = host.server();
    s.Get(R"(/photo/held)", [this](const httplib::Request&, httplib::Response& res) {
      // Called repeatedly by the server for one response. The first call sends 1000 bytes of `s`
      // and reports it; the second waits for the release, sends 1000 of `r` and ends the body.
      // `held_sent` can be set only once, so a test may request this path a single time.
      auto provider = [this, first = true](size_t, httplib::DataSink& sink) mutable {
        if (!first) {
          held_released.wait();
          const std::string rest(1000, 'r');
          sink.write(rest.data(), rest.size());
          sink.done();
          return true;
        }
        first = false;
        const std::string start(1000, 's');
        const bool written = sink.write(start.data(), start.size());
        held_sent.set_value();
        return written;
      };
      res.set_chunked_content_provider("image/jpeg", std::move(provider));
    });
    // Answers with a body of the requested size whose length is announced in advance, unlike the
    // chunked route below.
    s.Get(R"(/photo/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'p'), "image/jpeg");
    });
    // Sends n bytes without announcing a length, so the receiver can notice an oversized file only
    // while reading. Pieces are at most 1 MiB: for 41,943,041 bytes that makes 40 full pieces and
    // one of a single byte, after which step is 0 and the body ends.
    s.Get(R"(/photo/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const size_t n = std::stoul(req.matches[1]);
      res.set_chunked_content_provider("image/jpeg", [n](size_t offset, httplib::DataSink& sink) {
        const size_t step = std::min<size_t>(1 << 20, n - offset);
        if (step == 0) {
          sink.done();
          return true;
        }
        std::string chunk(step, 'c');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    // The last part of the path, percent-decoded, becomes the Content-Type; `none` sends the
    // header not at all.
    s.Get(R"(/photo/typed/(.*))", [](const httplib::Request& req, httplib::Response& res) {
      res.body = "typed";
      if (req.matches[1] != "none") res.set_header("Content-Type", httplib::detail::decode_url(req.matches[1], false));
    });
    s.Get(R"(/video/clip.mp4)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("video-bytes", "video/mp4");
    });
    // /photo/hop/n takes n redirects to reach the body: hop/2 leads to hop/1, then hop/0, which
    // answers `end`.
    s.Get(R"(/photo/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content("end", "image/jpeg");
      res.set_redirect("/photo/hop/" + std::to_string(n - 1));
    });
    s.Get(R"(/photo/away)", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://example.test/photo/a.jpg");
    });
    s.Get(R"(/photo/missing)", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  }
  std::string url(const std::string& path) const { return host.origin() + path; }
  std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(Downloads, SavesANewFileNamedByTheItemAndAFreshUuid) {
  auto first = download(url("/photo/bytes/5"), "photo", 42);
  ASSERT_TRUE(first) << first.error();
  const std::string path = json::Value::parse(first->json).get<std::string>();
  const std::string name = fs::path(path).filename();
  // The prefix, a UUID of 36 characters and the four of `.jpg`.
  ASSERT_EQ(name.size(), std::string("pixabay-42-").size() + 36 + 4) << name;
  EXPECT_TRUE(name.starts_with("pixabay-42-") && name.ends_with(".jpg")) << name;
  // `pixabay-42-` has 11 characters, so the UUID starts at index 11.
  const std::string uuid = name.substr(11, 36);
  for (size_t i = 0; i < uuid.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    EXPECT_TRUE(hyphen ? uuid[i] == '-' : std::isxdigit(static_cast<unsigned char>(uuid[i])) && !std::isupper(uuid[i])) << uuid;
  }
  // In the text form of a UUID the digit at index 14 is the version; 4 stands for a random one.
  EXPECT_EQ(uuid[14], '4') << uuid;
  EXPECT_EQ(fs::path(path).parent_path(), media_folder());
  EXPECT_EQ(text_of(path), "ppppp");
  // The same item downloaded again gets a new file and does not replace the first.
  auto second = download(url("/photo/bytes/5"), "photo", 42);
  ASSERT_TRUE(second);
  EXPECT_NE(second->json, first->json);
  auto video = download(url("/video/clip.mp4"), "video", 7);
  ASSERT_TRUE(video) << video.error();
  EXPECT_TRUE(json::Value::parse(video->json).get<std::string>().ends_with(".mp4"));
  // Three downloads, three files: no partial file stays behind after a success.
  EXPECT_EQ(saved_files(), 3u);
}

// The end of the editor stops the downloads that run, also one whose library sends nothing
// more for now: each ends as interrupted and leaves no file. A download begun after runs as
// usual.
TEST_F(Downloads, StoppedByTheEndOfTheEditorLeavingNoFile) {
  // The download cannot end before the held path is released or the stop reaches it, so it runs on
  // its own thread.
  auto answer = std::async(std::launch::async, [this] { return download(url("/photo/held")); });
  // Waits until the library has sent its first bytes. Stopping earlier could come before the
  // download has begun, and a download begun after a stop is not affected by it.
  held_sent.get_future().wait();
  stop_stock_media_downloads();
  release_held();  // what the library sends from here on comes too late
  EXPECT_EQ(error_of(answer.get()), "Stock media download was interrupted.");
  EXPECT_EQ(saved_files(), 0u);
  // The stop applies to the downloads running at that moment; it does not block later ones.
  auto later = download(url("/photo/bytes/5"));
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(saved_files(), 1u);
}

// The child's side of the test below: one photo download from the stand-in library on
// 127.0.0.1 at the port QV_STOCK_CHILD_PORT into the data folder QV_STOCK_CHILD_DATA, which
// its parent kills midway.
TEST(StockMediaChild, DISABLED_Download) {
  const char* port = std::getenv("QV_STOCK_CHILD_PORT");
  const char* data = std::getenv("QV_STOCK_CHILD_DATA");
  // The name keeps this out of ordinary runs. If someone runs the disabled tests by hand, the
  // missing variables make it skip.
  if (port == nullptr || data == nullptr) GTEST_SKIP() << "run by its parent only";
  const std::string folder = data;
  const StockMediaServices services{
      .env = [folder](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_DATA_HOME") return folder;
        return std::nullopt;
      },
      .settings = loopback_library(std::stoi(port))};
  (void)download_stock_media({.url = "http://127.0.0.1:" + std::string(port) + "/photo/stalled",
                              .kind = StockMediaKind::photo,
                              .id = 9},
                             services);
}

// A download whose process ends midway (a crash, a kill) leaves no file under a saved name:
// what it wrote is a partial file that the next download removes, while the partial file of
// a download still running is kept up to its end.
TEST_F(Downloads, AKilledDownloadLeavesNoSavedFileAndTheNextRemovesItsPartialFile) {
  std::promise<void> stall_release;
  std::shared_future<void> stall_released = stall_release.get_future().share();
  // Releases the stalled handler when the test ends, on an early return as well. This local is
  // destroyed before the fixture, whose server would otherwise wait for that handler while
  // shutting down.
  struct Release {
    std::promise<void>& promise;
    ~Release() { promise.set_value(); }
  } release_stall{stall_release};
  host.server().Get("/photo/stalled", [stall_released](const httplib::Request&, httplib::Response& res) {
    // Sends 1000 bytes once and then nothing, so the child stays in the middle of its download
    // until it is killed. Once released, the handler returns false, which breaks the response off.
    res.set_chunked_content_provider("image/jpeg", [stall_released](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) {
        stall_released.wait();
        return false;
      }
      const std::string start(1000, 's');
      return sink.write(start.data(), start.size());
    });
  });
  // Goes through the folder with error codes, as files come and go while it is polled and the
  // folder may not exist yet; what was found up to an error is returned.
  const auto entries = [this] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(media_folder(), ec), end; !ec && it != end; it.increment(ec)) {
      found.push_back(it->path());
    }
    return found;
  };
  // True once the folder holds exactly one file, which is not `besides` and has at least the first
  // 1000 bytes. Given the killed child's file as `besides`, it also proves that this file is gone.
  const auto one_with_bytes = [&](const std::optional<fs::path>& besides) {
    const auto found = entries();
    std::error_code ec;
    return found.size() == 1 && found[0] != besides && fs::file_size(found[0], ec) >= 1000 && !ec;
  };

  // The child gets the variables of this process plus the two that tell it the port and the data
  // folder.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("QV_STOCK_CHILD_PORT=" + std::to_string(host.port()));
  env.push_back("QV_STOCK_CHILD_DATA=" + (dir.path() / "data").string());
  // Starts this same test program again, limited to the disabled test above, so that a real
  // process can be killed halfway through a download.
  auto child = platform::spawn_process(
      {"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=StockMediaChild.DISABLED_Download"},
      {.stdout_mode = platform::StreamMode::Null, .stderr_mode = platform::StreamMode::Null, .env = env});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(test_support::eventually([&] { return one_with_bytes(std::nullopt); }));
  child->kill();
  // Waits for the child to be gone before looking at the folder, so nothing can still be writing
  // there.
  ASSERT_TRUE(child->wait());
  const auto left = entries();
  ASSERT_EQ(left.size(), 1u);
  const std::string left_name = left[0].filename().string();
  // A partial file has a leading dot and ends in `.tmp`, so it cannot be taken for a saved one.
  EXPECT_TRUE(left_name.starts_with(".pixabay-9-") && left_name.ends_with(".jpg.tmp")) << left_name;

  // A download that is still running when the next one starts.
  auto running = std::async(std::launch::async, [this] { return download(url("/photo/held"), "photo", 5); });
  // Let it finish however the test ends, so that a failure does not wait for it.
  struct Finish {
    // Declared after `running` and therefore destroyed before it. The future of std::async waits
    // for its thread on destruction, so the release has to come first.
    Downloads& test;
    ~Finish() { test.release_held(); }
  } finish{*this};
  held_sent.get_future().wait();
  // The second download has removed the dead process's file and written its own first bytes.
  ASSERT_TRUE(test_support::eventually([&] { return one_with_bytes(left[0]); }));
  const fs::path running_partial = entries()[0];
  // Starts while the first is held. Its clean-up must tell a partial file still in use from an
  // abandoned one.
  auto next = download(url("/photo/bytes/5"), "photo", 6);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(fs::exists(running_partial));
  release_held();
  auto finished = running.get();
  ASSERT_TRUE(finished) << finished.error();
  // The whole body arrived, so the clean-up did not disturb the file while it was being written.
  EXPECT_EQ(text_of(json::Value::parse(finished->json).get<std::string>()), std::string(1000, 's') + std::string(1000, 'r'));
  std::vector<std::string> names;
  for (const auto& p : entries()) names.push_back(p.filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are compared
  // by position.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with("pixabay-5-") && names[1].starts_with("pixabay-6-")) << names[0] << " " << names[1];
}

// Covers the refusals by type, size, status and redirect. The oversized file comes once with its
// length announced and once in chunks, so both the early check and the count while reading are
// exercised. The type is compared with case, and it must suit the kind: image/jpeg is refused for
// a video.
TEST_F(Downloads, RefusedAnswersLeaveNoFile) {
  struct Case {
    std::string path, kind, error;
  } cases[] = {
      {"/photo/typed/Image%2Fjpeg", "photo", "Stock media returned an unsupported file."},
      {"/photo/typed/none", "photo", "Stock media returned an unsupported file."},
      {"/photo/typed/image", "photo", "Stock media returned an unsupported file."},
      {"/photo/typed/image%2Fjpeg", "video", "Stock media returned an unsupported file."},
      {"/photo/typed/image%2Fj%C3%A9", "photo", "Stock media returned an unsupported file."},
      {"/photo/bytes/0", "photo", "Stock media returned an empty file."},
      {"/photo/missing", "photo", "Stock media download failed."},
      {"/photo/hop/5", "photo", "Stock media download failed."},
      {"/photo/away", "photo", "Stock media download failed."},
      {"/photo/bytes/" + std::to_string(kPhotoLimit + 1), "photo", "Stock media file is too large to import."},
      {"/photo/chunked/" + std::to_string(kPhotoLimit + 1), "photo", "Stock media file is too large to import."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(download(url(c.path), c.kind)), c.error) << c.path << " as " << c.kind;
    // Checked after each case, so a leftover is blamed on the answer that caused it.
    EXPECT_EQ(saved_files(), 0u) << c.path;
  }
}

// The counterpart of the refusals above: four redirects pass where five fail, and a file of
// exactly the limit passes where one byte more fails. For the type `image/` is enough with nothing
// behind it, while `image` without the slash was refused.
TEST_F(Downloads, AcceptedAtTheLimits) {
  struct Case {
    std::string path;
    size_t bytes;
  } cases[] = {
      {"/photo/hop/4", 3},  // four redirects in a row are followed
      {"/photo/typed/image%2F", 5},
      {"/photo/typed/image%2Fjpeg%09x", 5},
      {"/photo/bytes/" + std::to_string(kPhotoLimit), kPhotoLimit},
      {"/photo/chunked/" + std::to_string(kPhotoLimit), kPhotoLimit},
  };
  for (const auto& c : cases) {
    auto r = download(url(c.path));
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(fs::file_size(json::Value::parse(r->json).get<std::string>()), c.bytes) << c.path;
  }
}

TEST_F(Downloads, UrlsOutsideTheShapesAndUnreachableHosts) {
  EXPECT_EQ(error_of(download(url("/other/a.jpg"))), "Invalid stock media URL.");
  EXPECT_EQ(error_of(download("https://cdn.pixabay.com/photo/a.jpg")), "Invalid stock media URL.");
  EXPECT_EQ(error_of(download("")), "Invalid stock media URL.");
  // A port on which nothing listens any more.
  const int closed_port = testing::closed_loopback_port();
  // The settings must name the closed port as well. Otherwise the URL would already be refused as
  // invalid and no connection would be tried.
  use(loopback_library(closed_port));
  EXPECT_EQ(error_of(download("http://127.0.0.1:" + std::to_string(closed_port) + "/photo/a.jpg")),
            "Could not download stock media. Please try again.");
  EXPECT_EQ(saved_files(), 0u);
}

TEST_F(Downloads, TheEnvironmentCannotPointTheLibraryElsewhere) {
  // The variable that once named a loopback origin for tests changes nothing any more.
  use(built_in_with_loopback());
  vars["QUORVANE_STOCK_MEDIA_ORIGIN"] = host.origin();
  ::setenv("QUORVANE_STOCK_MEDIA_ORIGIN", host.origin().c_str(), 1);
  // The variable is set both in the lookup handed to the commands and in the real environment, and
  // the URL is still refused.
  EXPECT_EQ(error_of(download(url("/photo/bytes/5"))), "Invalid stock media URL.");
  ::unsetenv("QUORVANE_STOCK_MEDIA_ORIGIN");
  EXPECT_EQ(saved_files(), 0u);
}

// Library hosts with names of their own, pinned to the stand-in on 127.0.0.1: the media host
// "cdn.test" and the web host "web.test", loopback allowed for the names in `reach`.
StockMediaSettings pinned_library(int port, std::vector<std::string> reach) {
  StockMediaSettings s = loopback_library(port);
  s.media_host = "cdn.test";
  s.web_host = "web.test";
  s.connection.loopback_hosts = std::move(reach);
  for (const char* name : {"cdn.test", "web.test"}) {
    s.connection.resolve.push_back(std::string(name) + ":" + std::to_string(port) + ":127.0.0.1");
  }
  return s;
}

// The URLs here have the right shape and host, so it is the address behind the name that decides.
// Permission for loopback goes by name, and it is asked for again when a redirect leads to another
// host.
TEST_F(Downloads, AHostNameThatResolvesToThisMachineIsRefusedOnEveryHop) {
  const std::string port = std::to_string(host.port());
  host.server().Get("/get/clip.jpg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("web", "image/jpeg");
  });
  host.server().Get("/photo/to-web", [port](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://web.test:" + port + "/get/clip.jpg");
  });
  // The message of a failed connection, not the one for a refused redirect: the URL passed its
  // check and the connection was what did not come about.
  const std::string unreachable = "Could not download stock media. Please try again.";
  // The first request.
  use(pinned_library(host.port(), {}));
  EXPECT_EQ(error_of(download("http://cdn.test:" + port + "/photo/bytes/5")), unreachable);
  // A later hop: the media host may reach the stand-in, the web host it redirects to may not.
  use(pinned_library(host.port(), {"cdn.test"}));
  EXPECT_EQ(error_of(download("http://cdn.test:" + port + "/photo/to-web")), unreachable);
  EXPECT_EQ(saved_files(), 0u);
  // With both names allowed the same chain arrives.
  use(pinned_library(host.port(), {"cdn.test", "web.test"}));
  auto r = download("http://cdn.test:" + port + "/photo/to-web");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(text_of(json::Value::parse(r->json).get<std::string>()), "web");
}

// Each target breaks one rule for URLs: host, scheme, address literal, user name, port or path.
// Both library names may reach loopback here, so the refusal cannot come from the address.
TEST_F(Downloads, RedirectsToOtherHostsSchemesOrAddressLiteralsAreNotFollowed) {
  const std::string port = std::to_string(host.port());
  std::map<std::string, std::string> targets = {
      {"/photo/to-other", "http://other.test:" + port + "/photo/bytes/5"},
      {"/photo/to-https", "https://cdn.test:" + port + "/photo/bytes/5"},
      {"/photo/to-literal", "http://127.0.0.1:" + port + "/photo/bytes/5"},
      {"/photo/to-user", "http://u@cdn.test:" + port + "/photo/bytes/5"},
      {"/photo/to-port", "http://cdn.test:8443/photo/bytes/5"},
      {"/photo/to-shape", "http://cdn.test:" + port + "/photos/bytes/5"},
  };
  for (const auto& [from, to] : targets) {
    host.server().Get(from, [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to); });
  }
  use(pinned_library(host.port(), {"cdn.test", "web.test"}));
  for (const auto& [from, to] : targets) {
    EXPECT_EQ(error_of(download("http://cdn.test:" + port + from)), "Stock media download failed.") << to;
  }
  EXPECT_EQ(saved_files(), 0u);
}

// ---- search against the stand-in backend, signed in through the Secret Service ----

struct KeyringStockSearch : StockMedia {
  testing::LoopbackServer backend;
  // Guards the recorded requests, which are written on the server's threads and read by the test.
  std::mutex mutex;
  std::vector<std::string> bodies;
  std::vector<std::string> heads;  // the target and every header of each search request
  int status = 200;
  std::string reply = R"({"items":[],"page":1,"expiresAt":0,"hasMore":false})";

  void SetUp() override {
    QV_REQUIRE_SECRET_SERVICE();
    // Removes a sign-in left in the keyring, so that each test starts signed out.
    ASSERT_TRUE(platform::delete_secret(auth::kAuthSecretService, auth::kAuthSecretUser));
    // The trailing slash is deliberate input: the request must still arrive at /v1/stock/search.
    vars[std::string(auth::kBackendUrlVariable)] = backend.origin() + "/";
    backend.server().Post("/v1/stock/search", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      bodies.push_back(req.body);
      // Target and headers are joined into one text, so a test can search all of a request outside
      // its body at once.
      std::string head = req.target;
      for (const auto& [name, value] : req.headers) head += "\n" + name + ": " + value;
      heads.push_back(std::move(head));
      res.status = status;
      res.set_content(reply, "application/json");
    });
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp ended early, so the keyring is touched only where
    // the variable is set.
    if (std::getenv("QV_SECRET_SERVICE")) {
      (void)platform::delete_secret(auth::kAuthSecretService, auth::kAuthSecretUser);
    }
  }
  void sign_in() {
    ASSERT_TRUE(auth::save_auth_refresh_token("refresh-abc", {.env = [this](std::string_view n) -> std::optional<std::string> {
                                                if (n == "XDG_DATA_HOME") return vars["XDG_DATA_HOME"];
                                                return std::nullopt;
                                              }}));
  }
  // Null when no request has arrived yet.
  json::Value last_body() {
    std::lock_guard lock(mutex);
    return bodies.empty() ? json::Value() : json::Value::parse(bodies.back());
  }
};

TEST_F(KeyringStockSearch, SendsTheRequestAndAnswersTheReplyUnchanged) {
  sign_in();
  // Page, width and colour sit exactly on their upper limits. The query has spaces around it,
  // among them the ideographic space U+3000; the expected body shows them trimmed and the inner
  // space kept.
  auto r = search("  night sky \u3000", "21", R"({"minWidth":20000,"color":")" + std::string(32, 'c') + R"(","order":"latest"})",
                  R"(,"category":"nature")");
  ASSERT_TRUE(r) << r.error();
  // Compared as parsed JSON, so the order of members and the spacing do not count.
  EXPECT_EQ(json::Value::parse(r->json), json::Value::parse(reply));
  EXPECT_EQ(last_body(), json::Value::parse(R"({"kind":"photo","query":"night sky","category":"nature","page":21,
      "filters":{"order":"latest","minWidth":20000,"color":")" + std::string(32, 'c') + R"("},"refreshToken":"refresh-abc"})"));
  // 100 characters (multi-byte ones counted once), spaces only, the array form of the filters.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "\u00e9";
  ASSERT_TRUE(search(hundred)) << "100 characters";
  EXPECT_EQ(last_body()["query"], hundred);
  // A query of spaces becomes empty, which is a valid search. The array gives the filters by
  // position: order, editorsChoice, minWidth, minHeight, orientation, color, videoType. The 10 in
  // fourth place is therefore minHeight, and the nulls are dropped from what is sent.
  ASSERT_TRUE(search("   ", "1", R"(["popular",true,null,10,null,null,null])"));
  EXPECT_EQ(last_body()["query"], "");
  // A category that was not given is sent as null, unlike absent filters, which are left out.
  EXPECT_EQ(last_body()["category"], nullptr);
  EXPECT_EQ(last_body()["filters"], json::Value::parse(R"({"order":"popular","editorsChoice":true,"minHeight":10})"));
}

TEST_F(KeyringStockSearch, StatusesAndRepliesMapToTheirMessages) {
  sign_in();
  // With its two quotes this is 2,097,152 bytes, which is 2 MiB and the largest reply accepted.
  // The case with one more character is too large.
  const std::string max_reply = "\"" + std::string(2'097'150, 'r') + "\"";
  struct Case {
    int status;
    std::string reply, error;  // empty error: answered
  } cases[] = {
      {401, "{}", "Sign in again to browse stock media."},
      {429, "{}", "Stock media search limit reached. Please try again later."},
      {503, "{}", "Stock media is not available yet. Please try again later."},
      {500, "{}", "Could not reach the stock media library. Please try again."},
      {302, "{}", "Could not reach the stock media library. Please try again."},
      {200, "not json", "Stock media returned an invalid response."},
      {200, "{} {}", "Stock media returned an invalid response."},
      {200, "", "Stock media returned an invalid response."},
      {200, max_reply + "x", "Stock media response was too large."},
      {200, max_reply, ""},
      {201, "[1] \n", ""},
  };
  // A reply must be one JSON value: `{} {}` is refused, while white space after the value is
  // allowed. `[1]` with status 201 passes, so other success codes count and the shape of the value
  // is not checked here.
  for (const auto& c : cases) {
    status = c.status;
    reply = c.reply;
    auto r = search("cat");
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.status << ": " << error_of(r);
    } else {
      EXPECT_EQ(error_of(r), c.error) << c.status << " " << c.reply.substr(0, 20);
    }
  }
  // The saved sign-in is left as it was after a 401.
  EXPECT_EQ(*platform::read_secret(auth::kAuthSecretService, auth::kAuthSecretUser), "refresh-abc");
}

// Each step repairs what the one before complained of, which shows the order of the checks:
// sign-in, then backend address, then connection.
TEST_F(KeyringStockSearch, SignInAndBackendAddressComeFirst) {
  EXPECT_EQ(error_of(search("cat")), "Sign in to browse stock media.");
  sign_in();
  vars[std::string(auth::kBackendUrlVariable)] = "http://api.example.test";
  EXPECT_EQ(error_of(search("cat")), "AUTH_UNCONFIGURED:Auth backend URL must be https:// (or localhost in dev).");
  // Spaces and the slash are trimmed away, leaving an empty address, which counts as not set.
  vars[std::string(auth::kBackendUrlVariable)] = " / ";
  EXPECT_EQ(error_of(search("cat")), "AUTH_UNCONFIGURED:Set QUORVANE_AUTH_BACKEND_URL to enable sign in.");
  const int closed_port = testing::closed_loopback_port();
  vars[std::string(auth::kBackendUrlVariable)] = "http://127.0.0.1:" + std::to_string(closed_port);
  EXPECT_EQ(error_of(search("cat")), "Could not reach the stock media library. Please try again.");
  // None of these searches reached the server, not even the first, whose backend address was
  // valid.
  EXPECT_TRUE(bodies.empty());
}

TEST_F(KeyringStockSearch, TheRefreshTokenGoesOnlyIntoTheRequestBody) {
  sign_in();
  const std::string token = "refresh-abc";
  // Logs and stderr are captured before the first search, so that what the calls write is covered.
  // The optional lets the log capture end before the checks.
  std::optional<test_support::LogCapture> log(std::in_place);
  ::testing::internal::CaptureStderr();

  struct Case {
    int status;
    std::string reply;
  } cases[] = {
      {200, R"({"items":[],"page":1,"expiresAt":0,"hasMore":false})"},
      {401, "{}"},
      {429, "{}"},
      {503, "{}"},
      {500, "{}"},
      {200, "not json"},
      {200, "\"" + std::string(2'097'152, 'r') + "\""},
      {200, R"({"items":[],"echo":"refresh-abc"})"},
  };
  std::vector<std::string> outcomes;
  for (const auto& c : cases) {
    status = c.status;
    reply = c.reply;
    auto r = search("cat");
    outcomes.push_back(r ? r->json : r.error());
  }
  // This reply is well-formed JSON with status 200; it is refused because it contains the token,
  // which would otherwise be handed on to the page.
  EXPECT_EQ(outcomes.back(), "Stock media returned an invalid response.") << "a reply repeating the token";
  const int closed_port = testing::closed_loopback_port();
  vars[std::string(auth::kBackendUrlVariable)] = "http://127.0.0.1:" + std::to_string(closed_port);
  auto unreachable = search("cat");
  outcomes.push_back(unreachable ? unreachable->json : unreachable.error());

  // Capturing ends before the checks, so their own failure messages reach the console.
  const std::string console = ::testing::internal::GetCapturedStderr();
  const auto events = log->events();
  log.reset();
  EXPECT_EQ(console.find(token), std::string::npos) << console;
  // Without any logged event the search for the token below would pass without having looked at
  // anything.
  EXPECT_FALSE(events.empty()) << "the failures were logged";
  for (const auto& e : events) {
    // Target, message and all fields are joined, as the token could turn up in any of them.
    std::string line = e.target + " " + e.message;
    for (const auto& [name, value] : e.fields) line += " " + name + "=" + value;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
  for (const auto& text : outcomes) EXPECT_EQ(text.find(token), std::string::npos) << text.substr(0, 80);
  std::lock_guard lock(mutex);
  // One body for each case; the search against the closed port adds none.
  ASSERT_EQ(bodies.size(), std::size(cases));
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(json::Value::parse(bodies[i])["refreshToken"], token);
    // Body and head of a request are recorded together under the lock, so the same index means the
    // same request.
    EXPECT_EQ(heads[i].find(token), std::string::npos) << heads[i];
  }
}

}  // namespace
}  // namespace quorvane::commands::stock_media
