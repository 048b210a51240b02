/*
 * Checks the front-end files embedded in the program, from hash lookup to the finished response.
 * The build output on disk serves as the reference: its paths and bytes are compared with the
 * embedded table through find_asset and decompress_asset. Later tests move up a layer, to
 * resolve_asset, which turns a request path into a key, and to serve_asset, which supplies the
 * body, the content type and, for pages, the content security policy.
 */
#include "appconfig/asset_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "appconfig/content_policy.h"
#include "support/log_capture.h"
#include "test_paths.h"

namespace quorvane::appconfig {
namespace {

namespace fs = std::filesystem;

const fs::path kDist = fs::path(QV_BINARY_DIR) / "src/appconfig/frontend-dist";

// Binary mode keeps the bytes unchanged for the comparison; a file that cannot be opened yields an
// empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PerfectHash, SipRoundsMatchTheReferenceVectors) {
  // SipHash-2-4 with key 00..0f: the reference vectors for the empty and a 15-byte message.
  const std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  // The extra parentheses keep the macro from splitting its arguments at the comma in siphash<2,
  // 4>.
  EXPECT_EQ((siphash<2, 4>("", k0, k1, false).low), 0x726fdb47dd0e0e31ull);
  std::string fifteen;
  // Fifteen bytes make one full 8-byte word and a 7-byte tail, so both the word loop and the tail
  // handling are covered.
  for (int i = 0; i < 15; ++i) fifteen.push_back(static_cast<char>(i));
  EXPECT_EQ((siphash<2, 4>(fifteen, k0, k1, false).low), 0xa129ca6149be45e5ull);
  // The 128-bit form is a digest of its own: its low half differs from the 64-bit result for the
  // same empty input.
  const Hash128 wide = siphash<2, 4>("", k0, k1, true);
  EXPECT_EQ(wide.low, 0xe6a825ba047f81a3ull);
  EXPECT_EQ(wide.high, 0x930255c71472f66dull);
}

TEST(EmbeddedAssets, IndexFindsEveryKeyOfTheBuildOutput) {
  const EmbeddedAssets& assets = embedded_assets();
  std::set<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(kDist)) {
    if (item.is_regular_file())
      files.insert("/" + fs::relative(item.path(), kDist).generic_string());
  }
  ASSERT_FALSE(files.empty());
  // With equal counts and each file found below, the table can hold neither extra nor repeated
  // keys.
  EXPECT_EQ(assets.table.entries.size(), files.size());
  // One displacement per five keys, rounded up: 11 files give (11 + 4) / 5 = 3.
  EXPECT_EQ(assets.table.displacements.size(), (files.size() + 4) / 5);
  // The fixed key, or one of the keys the generator tries after it, in order.
  bool known_key = false;
  // The key in use can change with the set of files, so any of 64 candidates passes; the unsigned
  // addition simply wraps.
  for (uint64_t k = kPerfectHashKey, i = 0; i < 64; ++i, k += 0x9E3779B97F4A7C15ull) {
    known_key = known_key || assets.table.hash_key == k;
  }
  EXPECT_TRUE(known_key) << assets.table.hash_key;
  for (const std::string& key : files) {
    const AssetEntry* entry = find_asset(assets.table, key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(entry->key, key);
    auto bytes = decompress_asset(*entry);
    ASSERT_TRUE(bytes) << bytes.error();
    // The leading slash is cut off because joining an absolute path would replace kDist.
    EXPECT_EQ(*bytes, read(kDist / key.substr(1))) << key;
  }
  // Content-hashed names under /assets/.
  for (const std::string& key : files) {
    if (!key.starts_with("/assets/")) continue;
    const auto dot = key.rfind('.');
    // Keeps dot - 9 from wrapping. In /assets/a-12345678.js the dot is at 18, so the dash is
    // expected at 9 and the hash at 10 to 17. The position is counted back from the dot because
    // the hash may itself contain a dash.
    ASSERT_GT(dot, 9u) << key;
    EXPECT_EQ(key[dot - 9], '-') << key;
    for (char c : key.substr(dot - 8, 8)) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') << key;
    }
  }
}

TEST(EmbeddedAssets, OtherKeysOnOccupiedSlotsAnswerNothing) {
  const AssetTable& table = embedded_assets().table;
  // A perfect hash sends unknown strings to some slot as well, and here no slot is free, so
  // find_asset must compare the whole stored key before it answers.
  for (const AssetEntry& entry : table.entries) {
    for (const std::string& other :
         {std::string(entry.key) + "x", std::string(entry.key.substr(1)),
          std::string(entry.key) + "/", std::string("/X") + std::string(entry.key)}) {
      EXPECT_EQ(find_asset(table, other), nullptr) << other;
    }
  }
}

TEST(EmbeddedAssets, ScriptHashListHasOneHashPerScript) {
  const EmbeddedAssets& assets = embedded_assets();
  std::size_t scripts = 0;
  for (const AssetEntry& e : assets.table.entries) scripts += e.key.ends_with(".js");
  EXPECT_EQ(assets.script_hashes.size(), scripts);
  for (std::size_t i = 0; i < assets.script_hashes.size(); ++i) {
    const std::string_view h = assets.script_hashes[i];
    // The opening quote with sha256- takes 8 characters, the base64 form of 32 bytes takes 44, and
    // the closing quote makes 53.
    EXPECT_EQ(h.size(), 53u);
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("'")) << h;
    if (i > 0) {
      EXPECT_LT(assets.script_hashes[i - 1], h);
    }
  }
  for (const char* page : {"/index.html", "/realtime-output.html"}) {
    const PageScripts* p = find_page_scripts(assets.pages, page);
    ASSERT_NE(p, nullptr) << page;
    EXPECT_TRUE(p->inline_script_hashes.empty());
  }
  EXPECT_EQ(find_page_scripts(assets.pages, "/other.html"), nullptr);
}

TEST(ResolveAsset, FallbacksEndAtTheEditorPage) {
  const AssetTable& table = embedded_assets().table;
  struct Case {
    const char* request;
    const char* key;
    bool fallback;
  };
  // Query and fragment are dropped and escapes decoded before the lookup, so /favicon%2esvg is an
  // exact hit. Failing that, .html is appended, and the editor page answers last: /no/such/page
  // ends at /index.html.
  for (const Case& c : {Case{"/index.html", "/index.html", false},
                        Case{"/realtime-output.html", "/realtime-output.html", false},
                        Case{"/index", "/index.html", true},
                        Case{"/realtime-output", "/realtime-output.html", true},
                        Case{"/realtime-output?x=1#top", "/realtime-output.html", true},
                        Case{"/", "/index.html", true}, Case{"/no/such/page", "/index.html", true},
                        Case{"/favicon.svg", "/favicon.svg", false},
                        Case{"/favicon%2esvg", "/favicon.svg", false}}) {
    const auto r = resolve_asset(table, c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->key, c.key) << c.request;
    EXPECT_EQ(r->fallback, c.fallback) << c.request;
  }
}

TEST(ServeAsset, LogsEachRequestAnsweredByAFallbackAtDebugLevel) {
  test_support::LogCapture capture;
  // The first two requests are exact hits and must log nothing, which leaves two records, in
  // request order.
  for (const char* request : {"/index.html", "/favicon.svg", "/index", "/no/such/page"}) {
    ASSERT_TRUE(serve_asset(embedded_assets(), request)) << request;
  }
  const auto logged = capture.with_message("request path answered by a fallback");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].level, logging::Level::debug);
  EXPECT_EQ(logged[0].target, "quorvane::page_server");
  EXPECT_EQ(logged[0].field("path"), "\"/index\"");
  EXPECT_EQ(logged[1].field("path"), "\"/no/such/page\"");
  for (const auto& e : logged) EXPECT_EQ(e.field("served"), "/index.html");
}

TEST(ResolveAsset, TraversalAndMalformedPathsAnswerNothing) {
  const AssetTable& table = embedded_assets().table;
  for (const char* request :
       {"/../index.html", "/assets/../index.html", "/%2e%2e/index.html", "/%2E%2E/etc/passwd",
        "/assets/%2e%2e/index.html", "/.%2e/index.html", "/./index.html", "/%2e/index.html",
        "/assets/..", "/..\\index.html", "/index%5c..%5cx", "/index.html%00", "/%zz", "/%2",
        "index.html", ""}) {
    EXPECT_FALSE(resolve_asset(table, request)) << request;
    EXPECT_FALSE(serve_asset(embedded_assets(), request)) << request;
  }
}

TEST(ServeAsset, PagesCarryThePolicyWithScriptHashes) {
  const EmbeddedAssets& assets = embedded_assets();
  const auto page = serve_asset(assets, "/", BuildKind::Release);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  ASSERT_TRUE(page->content_security_policy);
  const std::string& csp = *page->content_security_policy;
  EXPECT_TRUE(csp.starts_with("base-uri 'none'; connect-src 'self' ipc: http://ipc.localhost;"))
      << csp;
  for (std::string_view h : assets.script_hashes)
    EXPECT_NE(csp.find(std::string(h)), std::string::npos);
  EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_NE(
      csp.find("img-src 'self' data: blob: asset: http://asset.localhost https://cdn.pixabay.com"),
      std::string::npos);
  // The model library's thumbnails come from its image host, not its file host.
  EXPECT_NE(csp.find("https://dl.polyhaven.org https://cdn.polyhaven.com;"), std::string::npos) << csp;

  // Which file comes first in the table depends on the hash, so the missing policy is only
  // expected when that file is not a page.
  const auto script = serve_asset(assets, std::string(assets.table.entries[0].key));
  ASSERT_TRUE(script);
  if (!script->key.ends_with(".html")) {
    EXPECT_FALSE(script->content_security_policy);
  }

  const auto dev = serve_asset(assets, "/index.html", BuildKind::Development);
  ASSERT_TRUE(dev);
  EXPECT_NE(dev->content_security_policy->find("'self' 'unsafe-eval'"), std::string::npos);
  EXPECT_NE(dev->content_security_policy->find("ws://localhost:1420"), std::string::npos);
}

TEST(ServeAsset, CanvasOutputStyleNonceReplacesThePlaceholderAndJoinsStyleSources) {
  const auto a = serve_asset(embedded_assets(), "/realtime-output");
  const auto b = serve_asset(embedded_assets(), "/realtime-output.html");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body.find(kStyleNoncePlaceholder), std::string::npos);
  const auto nonce_of = [](const std::string& body) {
    // The 7 skips the attribute name, the equals sign and the opening quote: with nonce="abc" at 0
    // the value starts at 7, the closing quote is at 10, and the length is 3.
    const auto at = body.find("nonce=\"");
    return at == std::string::npos ? std::string()
                                   : body.substr(at + 7, body.find('"', at + 7) - at - 7);
  };
  EXPECT_EQ(nonce_of(a->body).size(), 24u);
  // Both requests serve the same page, so a nonce fixed per page or per process would fail here.
  EXPECT_NE(nonce_of(a->body), nonce_of(b->body));
  // Each response's policy names the nonce of its own page, in "style-src" only.
  for (const auto* page : {&*a, &*b}) {
    const std::string& csp = *page->content_security_policy;
    EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline' 'nonce-" + nonce_of(page->body) +
                       "'; worker-src"),
              std::string::npos)
        << csp;
    EXPECT_EQ(csp.find("'nonce-"), csp.rfind("'nonce-")) << csp;
  }
  // The editor page carries no placeholder: its style sources get no nonce, so the style
  // elements its interface kit injects stay admitted.
  const auto editor = serve_asset(embedded_assets(), "/index.html");
  ASSERT_TRUE(editor);
  // Browsers ignore 'unsafe-inline' in a source list that also holds a nonce, so adding one here
  // would block those style elements.
  EXPECT_EQ(editor->content_security_policy->find("'nonce-"), std::string::npos);
  EXPECT_NE(editor->content_security_policy->find("style-src 'self' 'unsafe-inline'; worker-src"),
            std::string::npos);
}

TEST(MimeTypes, ByExtension) {
  EXPECT_EQ(mime_type_for("/a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for("/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type_for("/a.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/a.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/a.unknown"), "application/octet-stream");
}

}  // namespace
}  // namespace quorvane::appconfig
