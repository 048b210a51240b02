// The asset route: local files served only inside the asset scope, whole or by byte range,
// directly and through the loopback host over a real socket.
#include "host/asset_route.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include "appconfig/app_config.h"
#include "host/gtk_window_host.h"
#include "host/test_host.h"
#include "json/value.h"
#include "logging/writer.h"
#include "shell/dispatcher.h"
#include "shell/invoke_admission.h"
#include "host/web_view_script.h"

namespace quorvane::host {
namespace {

namespace fs = std::filesystem;

std::string encode(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// What an answer sends: the bytes of its span of the file, else its text.
std::string sent(const AssetReply& reply) {
  if (!reply.file) return reply.body;
  std::string out(reply.file->length(), '\0');
  std::size_t at = 0;
  while (at < out.size()) {
    const auto got = reply.file->read(at, out.data() + at, out.size() - at);
    if (!got || *got == 0) return "read failed at " + std::to_string(at);
    at += *got;
  }
  return out;
}

// The 32-bit FNV-1a hash `h` carried on over `len` more bytes (the pages compute the same).
std::uint32_t fnv1a(std::uint32_t h, const char* data, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(data[i])) * 16777619u;
  return h;
}

// A large media file: a hole of zero bytes with patterned blocks at its start, its end and
// around the edges of the ranges asked for, so that a byte from the wrong place shows.
class LargeMediaFile {
public:
  LargeMediaFile(fs::path p, std::uint64_t size)
      : path_(std::move(p)),
        size_(size),
        middle_from_(size / 4 + 3),
        middle_to_(size / 4 * 3 + 11),
        suffix_(size / 64 + 7) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << path_;
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size_)), 0);
    constexpr std::uint64_t block = 64 << 10;
    std::string bytes(block, '\0');
    std::uint32_t seed = 1;
    for (const std::uint64_t at : {std::uint64_t{0}, middle_from_ - block / 2,
                                   middle_to_ - block / 2, size_ - suffix_ - block / 2,
                                   size_ - block}) {
      for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<char>(seed >> 24);
      }
      EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
  }
  ~LargeMediaFile() { fs::remove(path_); }
  LargeMediaFile(const LargeMediaFile&) = delete;
  LargeMediaFile& operator=(const LargeMediaFile&) = delete;
  const fs::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

  // The 32-bit FNV-1a hash of bytes [from, from + count) of the file.
  std::uint32_t hash(std::uint64_t from, std::uint64_t count) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint32_t h = 2166136261u;
    std::string chunk(1 << 20, '\0');
    while (count > 0) {
      const auto got = ::pread(fd, chunk.data(), std::min<std::uint64_t>(count, chunk.size()),
                               static_cast<off_t>(from));
      if (got <= 0) break;
      h = fnv1a(h, chunk.data(), static_cast<std::size_t>(got));
      from += static_cast<std::uint64_t>(got);
      count -= static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return h;
  }

  // What an answer of the route must be for one Range header.
  struct Case {
    std::string range;  // empty: no Range header
    int status;
    std::uint64_t from, count;  // the bytes sent with 200 and 206
    std::string content_range;
  };
  // The whole file, an open range from the start, a middle range, a suffix range and a range
  // past the end.
  std::vector<Case> cases() const {
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    const std::string total = "/" + n(size_);
    return {
        {"", 200, 0, size_, ""},
        {"bytes=0-", 206, 0, size_, "bytes 0-" + n(size_ - 1) + total},
        {"bytes=" + n(middle_from_) + "-" + n(middle_to_), 206, middle_from_,
         middle_to_ - middle_from_ + 1, "bytes " + n(middle_from_) + "-" + n(middle_to_) + total},
        {"bytes=-" + n(suffix_), 206, size_ - suffix_, suffix_,
         "bytes " + n(size_ - suffix_) + "-" + n(size_ - 1) + total},
        {"bytes=" + n(size_) + "-", 416, 0, 0, "bytes */" + n(size_)},
    };
  }

private:
  fs::path path_;
  std::uint64_t size_, middle_from_, middle_to_, suffix_;
};

// How far the process's resident memory rose over the peak it had on construction, in bytes
// (the kernel's peak, VmHWM, is reset to the resident size at the start).
class PeakMemory {
public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = line("VmHWM:");
  }
  std::uint64_t rise() const {
    const auto peak = line("VmHWM:");
    return peak > start_ ? peak - start_ : 0;
  }

private:
  static std::uint64_t line(std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string l; std::getline(status, l);) {
      if (l.starts_with(key)) return std::stoull(l.substr(key.size())) * 1024;
    }
    return 0;
  }
  std::uint64_t start_ = 0;
};

// Runs a script in the view as `testing::run_script` does, iterating the main context without
// a pause between iterations, as the application's main loop does, until the script finishes.
std::optional<std::string> run_script_unpaused(WebKitWebView* view, const std::string& body,
                                               unsigned timeout_ms) {
  const auto r = testing::start_script(view, body);
  bool timed_out = false;
  const guint timer = g_timeout_add(
      timeout_ms, [](gpointer p) { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; },
      &timed_out);
  while (!r->done && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  if (!r->done) return std::nullopt;
  return r->text;
}

class AssetRouteTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("qv-asset-route-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "scope" / "sub dir");
    fs::create_directories(root / "outside");
    write(root / "scope" / "sub dir" / "clip #1.wav", "0123456789");
    write(root / "outside" / "secret.wav", "secret");
    fs::create_symlink(root / "outside" / "secret.wav", root / "scope" / "link.wav");
    scope.allow = {"$TEMP/**"};
    folders.temp = root / "scope";
    check = [this](std::string_view p) {
      return appconfig::check_asset_protocol_path(scope, folders, p);
    };
  }
  void TearDown() override { fs::remove_all(root); }
  static void write(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string inside() const { return (root / "scope" / "sub dir" / "clip #1.wav").string(); }

  fs::path root;
  appconfig::AssetProtocolScope scope;
  appconfig::AssetScopeFolders folders;
  AssetPathCheck check;
};

TEST_F(AssetRouteTest, ServesOnlyRegularFilesInsideTheScope) {
  struct Case {
    std::string encoded;
    int status;
    std::string body;
  };
  const std::string refused = "asset protocol not configured to allow the path: ";
  const std::string outside = (root / "outside" / "secret.wav").string();
  const std::string link = (root / "scope" / "link.wav").string();
  const std::string dir = (root / "scope" / "sub dir").string();
  const std::string dotdot = (root / "scope" / ".." / "outside" / "secret.wav").string();
  const Case cases[] = {
      {encode(inside()), 200, "0123456789"},
      {encode(outside), 403, refused + outside},
      {encode(link), 403, refused + link},  // a link out of the scope is judged by its target
      {encode(dir), 403, refused + dir},
      {encode(dotdot), 403, refused + dotdot},
      {encode("relative/clip.wav"), 403, refused + "relative/clip.wav"},
      {encode(inside()) + "%00", 403, refused + inside() + std::string(1, '\0')},
      {"%2Ftmp%2", 400, "bad asset address"},
      {"%zz", 400, "bad asset address"},
  };
  for (const auto& c : cases) {
    const auto reply = serve_asset_file(check, c.encoded, "");
    EXPECT_EQ(reply.status, c.status) << c.encoded;
    EXPECT_EQ(sent(reply), c.body) << c.encoded;
  }
  EXPECT_EQ(serve_asset_file(check, encode(inside()), "").mime_type, "audio/wav");
}

// A refused path is logged with the refusal text; served files and bad addresses are not.
TEST_F(AssetRouteTest, LogsEachRefusedPath) {
  const auto before = logging::installed_pipeline();
  auto capture = std::make_shared<logging::CaptureSink>();
  logging::install_single_sink(capture, *logging::Filter::parse("debug"));
  const std::string outside = (root / "outside" / "secret.wav").string();
  const std::string link = (root / "scope" / "link.wav").string();
  for (const std::string& encoded :
       {encode(inside()), encode(outside), std::string("%zz"), encode(link)}) {
    (void)serve_asset_file(check, encoded, "");
  }
  const auto records = capture->records();
  logging::install_pipeline(before);
  std::vector<std::string> seen;
  for (const auto& r : records) {
    if (r.target == "quorvane::asset_protocol") {
      seen.push_back(std::string(logging::level_name(r.level)) + " " + r.message);
    }
  }
  const std::string refused = "WARN asset protocol not configured to allow the path: ";
  EXPECT_EQ(seen, (std::vector<std::string>{refused + outside, refused + link}));
}

TEST_F(AssetRouteTest, AnswersOneByteRange) {
  struct Case {
    std::string range;
    int status;
    std::string body, content_range;
  };
  const Case cases[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "range not satisfiable", "bytes */10"},
      {"bytes=0-1,4-5", 200, "0123456789", ""},  // a list of ranges: the whole file
      {"bytes=5-2", 200, "0123456789", ""},
      {"items=0-1", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    const auto reply = serve_asset_file(check, encode(inside()), c.range);
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(sent(reply), c.body) << c.range;
    EXPECT_EQ(reply.content_range, c.content_range) << c.range;
  }
}

// The answer's bytes are read from the file as they are sent: an empty file sends none, and a
// file cut short under an answer makes its read fail rather than send fewer bytes.
TEST_F(AssetRouteTest, ReadsTheAnswersSpanFromTheFileAsItIsSent) {
  const fs::path empty = root / "scope" / "empty.wav";
  write(empty, "");
  const auto none = serve_asset_file(check, encode(empty.string()), "");
  EXPECT_EQ(none.status, 200);
  ASSERT_TRUE(none.file);
  EXPECT_EQ(none.file->length(), 0u);
  EXPECT_EQ(sent(none), "");

  const auto reply = serve_asset_file(check, encode(inside()), "bytes=2-7");
  ASSERT_TRUE(reply.file);
  std::filesystem::resize_file(inside(), 5);
  char out[16];
  const auto first = reply.file->read(0, out, sizeof out);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(out, *first), "234");
  EXPECT_FALSE(reply.file->read(*first, out, sizeof out));
}

// The loopback test host of one empty page, answering the route with `check`.
struct LoopbackHost {
  explicit LoopbackHost(const AssetPathCheck& check)
      : host([this](shell::Invoke i) { router.submit(std::move(i)); }, page(), options_of(check, announced)) {}
  ~LoopbackHost() { host.stop(); }

  static const StaticPageAssets& page() {
    static const StaticPageAssets assets({{"/index.html", "text/html", "<!doctype html>"}}, "");
    return assets;
  }
  static TestHostOptions options_of(const AssetPathCheck& check, std::ostringstream& announced) {
    TestHostOptions options{0, &announced, 16};
    options.asset_check = check;
    return options;
  }

  shell::Dispatcher dispatcher{shell::DispatcherOptions{1}};
  shell::InvokeRouter router{dispatcher};
  std::ostringstream announced;
  TestHost host;
};

TEST_F(AssetRouteTest, LoopbackHostServesTheRouteToItsWindowsOnly) {
  LoopbackHost loopback(check);
  TestHost& host = loopback.host;
  ASSERT_TRUE(host.start());
  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(10, 0);
  const httplib::Headers token{{"x-quorvane-token", host.token_for("main")}};
  const std::string route(asset_route_prefix);

  auto whole = client.Get(route + encode(inside()), token);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");

  httplib::Headers ranged = token;
  ranged.emplace("Range", "bytes=3-4");
  auto part = client.Get(route + encode(inside()), ranged);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "34");
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 3-4/10");

  auto out = client.Get(route + encode((root / "outside" / "secret.wav").string()), token);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 403);

  auto anonymous = client.Get(route + encode(inside()));
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 403);
  EXPECT_EQ(anonymous->body, "forbidden");
  host.stop();
}

// The loopback host answers a Range header as the route does; a list of ranges goes out as
// one multipart answer of the parts.
TEST_F(AssetRouteTest, LoopbackHostAnswersRangesAsTheRouteDoes) {
  LoopbackHost loopback(check);
  TestHost& host = loopback.host;
  ASSERT_TRUE(host.start());
  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(10, 0);
  struct Case {
    std::string range;
    int status;
    std::string body, content_range;
  };
  const Case cases[] = {
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "range not satisfiable", "bytes */10"},
  };
  const std::string address = std::string(asset_route_prefix) + encode(inside());
  for (const auto& c : cases) {
    const httplib::Headers headers{{"x-quorvane-token", host.token_for("main")},
                                   {"Range", c.range}};
    auto res = client.Get(address, headers);
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    EXPECT_EQ(res->body, c.body) << c.range;
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << c.range;
  }
  const httplib::Headers listed{{"x-quorvane-token", host.token_for("main")},
                                {"Range", "bytes=0-1,4-5"}};
  auto parts = client.Get(address, listed);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->status, 206);
  EXPECT_TRUE(parts->get_header_value("Content-Type").starts_with("multipart/byteranges"));
  // Each part names its range (the server writes 0 for the file's total in them).
  EXPECT_NE(parts->body.find("Content-Range: bytes 0-1/"), std::string::npos) << parts->body;
  EXPECT_NE(parts->body.find("\r\n\r\n01\r\n"), std::string::npos) << parts->body;
  EXPECT_NE(parts->body.find("Content-Range: bytes 4-5/"), std::string::npos) << parts->body;
  EXPECT_NE(parts->body.find("\r\n\r\n45\r\n"), std::string::npos) << parts->body;
  host.stop();
}

// A file far larger than the answers' buffers is sent from the file as it is read: whole or
// by range, byte for byte, while the process's memory stays far below the file's size.
TEST_F(AssetRouteTest, LoopbackHostStreamsALargeFile) {
  const LargeMediaFile file(root / "scope" / "large clip.mp4", 384ull << 20);
  LoopbackHost loopback(check);
  TestHost& host = loopback.host;
  ASSERT_TRUE(host.start());
  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(60, 0);
  const std::string address = std::string(asset_route_prefix) + encode(file.path().string());
  const PeakMemory memory;
  for (const auto& c : file.cases()) {
    httplib::Headers headers{{"x-quorvane-token", host.token_for("main")}};
    if (!c.range.empty()) headers.emplace("Range", c.range);
    std::uint32_t h = 2166136261u;
    std::uint64_t n = 0;
    std::string text;
    auto res = client.Get(address, headers, [&](const char* data, std::size_t len) {
      h = fnv1a(h, data, len);
      n += len;
      if (text.size() < 64) text.append(data, std::min<std::size_t>(len, 64));
      return true;
    });
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << c.range;
    if (c.status == 416) {
      EXPECT_EQ(text, "range not satisfiable");
      continue;
    }
    EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4") << c.range;
    EXPECT_EQ(n, c.count) << c.range;
    EXPECT_EQ(h, file.hash(c.from, c.count)) << c.range;
  }
  EXPECT_LT(memory.rise(), file.size() / 4);
  host.stop();
}

// The product window's scheme answers the route from the page with the application's scope,
// whose temporary folder holds the file; a file outside every allowed folder is refused.
TEST(AssetRouteWindowTest, ProductWindowServesTheRouteToItsPage) {
  ASSERT_TRUE(testing::start_gtk()) << "no X display";
  const fs::path file = fs::temp_directory_path() / ("qv-asset-window-" + std::to_string(::getpid()) + ".wav");
  std::ofstream(file, std::ios::binary) << "0123456789";
  static const StaticPageAssets page({{"/index.html", "text/html; charset=utf-8", "<!doctype html><title>a</title>"}},
                                     "default-src 'self'");
  shell::Dispatcher dispatcher{shell::DispatcherOptions{1}};
  shell::InvokeRouter router{dispatcher};
  auto host = std::make_unique<GtkWindowHost>([&router](shell::Invoke i) { router.submit(std::move(i)); }, page);
  ASSERT_TRUE(host->open_window("main", "/index.html"));
  WebKitWebView* view = host->web_view("main");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(testing::spin_until(
      [&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr; }, 20000));
  const std::string script =
      "const get = async (p, range) => {"
      "  const r = await fetch('/asset/' + encodeURIComponent(p), range ? { headers: { Range: range } } : {});"
      "  return [r.status, await r.text(), r.headers.get('content-range')];"
      "};"
      "return [await get('" + file.string() + "'), await get('" + file.string() + "', 'bytes=2-4'), await get('/etc/passwd')];";
  const auto result = testing::run_script(view, script);
  ASSERT_TRUE(result) << "the page gave no result";
  EXPECT_EQ(json::Value::parse(*result, nullptr, false),
            json::Value::parse(R"([[200,"0123456789",null],[206,"234","bytes 2-4/10"],)"
                               R"([403,"asset protocol not configured to allow the path: /etc/passwd",null]])"))
      << *result;
  router.shutdown();
  dispatcher.shutdown();
  host.reset();
  fs::remove(file);
}

// A window of the product host showing a page of the app's own origin.
struct PageWindow {
  PageWindow() {
    host = std::make_unique<GtkWindowHost>(
        [this](shell::Invoke i) { router.submit(std::move(i)); }, page());
    if (host->open_window("main", "/index.html")) view = host->web_view("main");
    loaded = view != nullptr && testing::spin_until(
                                    [&] {
                                      return !webkit_web_view_is_loading(view) &&
                                             webkit_web_view_get_uri(view) != nullptr;
                                    },
                                    20000);
  }
  ~PageWindow() {
    router.shutdown();
    dispatcher.shutdown();
    host.reset();
  }
  static const StaticPageAssets& page() {
    static const StaticPageAssets assets(
        {{"/index.html", "text/html; charset=utf-8", "<!doctype html><title>a</title>"}},
        "default-src 'self'");
    return assets;
  }

  shell::Dispatcher dispatcher{shell::DispatcherOptions{1}};
  shell::InvokeRouter router{dispatcher};
  std::unique_ptr<GtkWindowHost> host;
  WebKitWebView* view = nullptr;
  bool loaded = false;
};

std::string js_text(const std::string& s) { return json::Value(s).dump(); }

// Whether the process holds the file open.
bool held_open(const fs::path& file) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    if (fs::read_symlink(entry.path(), ec) == file) return true;
  }
  return false;
}

// The product window's scheme sends a large file from the file as the page reads it: whole or
// by range, byte for byte, with the status, range and type of each answer. (The web view hands
// on each piece it reads to the page's process without waiting for that process to take it, so
// the memory this process holds while a whole answer streams follows that process's pace; the
// next test measures what the host itself holds.)
TEST(AssetRouteWindowTest, ProductWindowStreamsALargeFile) {
  ASSERT_TRUE(testing::start_gtk()) << "no X display";
  const LargeMediaFile file(fs::temp_directory_path() /
                                ("qv-asset-window-large-" + std::to_string(::getpid()) + ".mp4"),
                            384ull << 20);
  PageWindow window;
  ASSERT_TRUE(window.loaded);
  for (const auto& c : file.cases()) {
    // The page hashes the body as it arrives and keeps none of it.
    const std::string script =
        "const r = await fetch('/asset/' + encodeURIComponent(" + js_text(file.path().string()) +
        "), { headers: " + (c.range.empty() ? "{}" : "{ Range: " + js_text(c.range) + " }") + " });"
        "const head = [r.status, r.headers.get('content-range'), r.headers.get('content-type')];"
        "if (!r.ok) return [...head, await r.text()];"
        "const reader = r.body.getReader();"
        "let h = 0x811c9dc5, n = 0;"
        "for (;;) {"
        "  const { done, value } = await reader.read();"
        "  if (done) break;"
        "  for (let i = 0; i < value.length; i++) h = Math.imul(h ^ value[i], 16777619);"
        "  n += value.length;"
        "}"
        "return [...head, n, h >>> 0];";
    const auto result = run_script_unpaused(window.view, script, 120000);
    ASSERT_TRUE(result) << c.range << ": the page gave no result";
    json::Value want = json::Value::array();
    want.push_back(c.status);
    want.push_back(c.content_range.empty() ? json::Value() : json::Value(c.content_range));
    if (c.status == 416) {
      want.push_back("text/plain; charset=utf-8");
      want.push_back("range not satisfiable");
    } else {
      want.push_back("video/mp4");
      want.push_back(c.count);
      want.push_back(file.hash(c.from, c.count));
    }
    EXPECT_EQ(json::Value::parse(*result, nullptr, false), want) << c.range << ": " << *result;
  }
  EXPECT_TRUE(testing::spin_until([&] { return !held_open(file.path()); }, 20000));
}

// An open range from the start of a file of a gigabyte, as a media element asks for it: the
// answer starts at once with the file's first bytes, and the process reads no more of the file
// than the page takes before it stops.
TEST(AssetRouteWindowTest, ProductWindowReadsAnOpenRangeOnlyAsItIsSent) {
  ASSERT_TRUE(testing::start_gtk()) << "no X display";
  const LargeMediaFile file(fs::temp_directory_path() /
                                ("qv-asset-window-open-" + std::to_string(::getpid()) + ".mp4"),
                            1ull << 30);
  PageWindow window;
  ASSERT_TRUE(window.loaded);
  const PeakMemory memory;
  const std::string script =
      "const r = await fetch('/asset/' + encodeURIComponent(" + js_text(file.path().string()) +
      "), { headers: { Range: 'bytes=0-' } });"
      "const reader = r.body.getReader();"
      "let h = 0x811c9dc5, n = 0;"
      "while (n < 1048576) {"
      "  const { done, value } = await reader.read();"
      "  if (done) break;"
      "  for (let i = 0; i < value.length; i++) h = Math.imul(h ^ value[i], 16777619);"
      "  n += value.length;"
      "}"
      "await reader.cancel();"
      "return [r.status, r.headers.get('content-range'), n, h >>> 0];";
  const auto result = run_script_unpaused(window.view, script, 120000);
  ASSERT_TRUE(result) << "the page gave no result";
  const auto got = json::Value::parse(*result, nullptr, false);
  ASSERT_TRUE(got.is_array() && got.size() == 4) << *result;
  EXPECT_EQ(got[0], 206);
  EXPECT_EQ(got[1],
            "bytes 0-" + std::to_string(file.size() - 1) + "/" + std::to_string(file.size()));
  EXPECT_GE(got[2].get<std::uint64_t>(), 1u << 20);
  EXPECT_EQ(got[3], file.hash(0, got[2].get<std::uint64_t>())) << *result;
  EXPECT_LT(memory.rise(), file.size() / 4);
  // The answer the page stopped reading lets go of the file.
  EXPECT_TRUE(testing::spin_until([&] { return !held_open(file.path()); }, 20000));
}

}  // namespace
}  // namespace quorvane::host
