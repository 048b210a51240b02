// The asset route: local files served only inside the asset scope, whole or by byte range,
// directly and through the loopback host over a real socket.
#include "host/asset_route.h"

#include <cctype>
#include <fstream>
#include <sstream>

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
    EXPECT_EQ(reply.body, c.body) << c.encoded;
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
    EXPECT_EQ(reply.body, c.body) << c.range;
    EXPECT_EQ(reply.content_range, c.content_range) << c.range;
  }
}

TEST_F(AssetRouteTest, LoopbackHostServesTheRouteToItsWindowsOnly) {
  shell::Dispatcher dispatcher{shell::DispatcherOptions{1}};
  shell::InvokeRouter router{dispatcher};
  static const StaticPageAssets page({{"/index.html", "text/html", "<!doctype html>"}}, "");
  std::ostringstream announced;
  TestHostOptions options{0, &announced, 16};
  options.asset_check = check;
  TestHost host([&router](shell::Invoke i) { router.submit(std::move(i)); }, page, options);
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

}  // namespace
}  // namespace quorvane::host
