/*
 * Checks the commands built on the managed AI client: the allow-list of requests, the upload of a
 * source picture, and the import of generated images and videos into the stores. An upload is
 * checked locally, sent as raw PNG, and its answer compared with the picture; an import downloads
 * an asset, checks its media type and content, and hands it to the image store or writes it to a
 * video folder and registers it. The cases script the fake service first, then examine the
 * returned code, the recorded requests and what is left on disk. Some of them run ffmpeg to make
 * real media and stop if that fails.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "assets/asset_store.h"
#include "commands/ai_credits/ai_commands.h"
#include "commands/ai_credits/ai_fixture.h"
#include "commands/assets/asset_commands.h"
#include "project/extracted_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace ca = quorvane::commands::assets;

// Fills the pixels with a byte pattern instead of one colour; as 7 is odd, the bytes run through
// all 256 values before they repeat. The width is widened first so that the product is computed in
// size_t. A failed encoding throws from value().
std::vector<uint8_t> png_of(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7);
  return ca::encode_rgba_png(rgba, w, h).value();
}

std::string b64_of(const std::vector<uint8_t>& bytes) { return ca::base64_encode(bytes); }

// The fake takes and records bodies as std::string; building from the two iterators keeps the zero
// bytes that a PNG contains.
std::string bytes_text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Builds the service's answer to an upload by hand, without escaping, so id and mime must not
// contain quotes. The additional member "extra" makes each use also show that unknown members do
// not spoil an answer.
std::string source_answer(const std::string& id, uint32_t w, uint32_t h, const std::string& mime,
                          std::int64_t expires) {
  return "{\"inputAssetId\":\"" + id + "\",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
         ",\"mimeType\":\"" + mime + "\",\"expiresAt\":" + std::to_string(expires) + ",\"extra\":1}";
}

// A file that cannot be opened gives an empty string, not an error, so a comparison with the
// expected bytes is what reveals it.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AiRequestAllowList, MethodAndPathPairs) {
  // 128 characters is the longest id taken; the first refused pair adds one more to it.
  const std::string id128(128, 'a');
  const std::pair<std::string, std::string> allowed[] = {
      {"GET", "/v1/ai/jobs"},           {"GET", "/v1/ai/wallet"},           {"GET", "/v1/ai/ledger"},
      {"GET", "/v1/ai/consent"},        {"GET", "/v1/ai/catalog"},          {"GET", "/v1/ai/billing/offers"},
      {"GET", "/v1/ai/jobs/" + id128},  {"GET", "/v1/ai/billing/checkouts/Az09-_"},
      {"POST", "/v1/ai/jobs"},          {"POST", "/v1/ai/quotes"},          {"POST", "/v1/ai/consent"},
      {"POST", "/v1/ai/billing/portal"}, {"POST", "/v1/ai/billing/checkouts"},
      {"POST", "/v1/ai/jobs/j-1/cancel"},
  };
  for (const auto& [m, p] : allowed) EXPECT_TRUE(ai::is_allowed_ai_request(m, p)) << m << " " << p;
  // Method and path must fit as a pair, and the method is case-sensitive. Ids consist of 1 to 128
  // letters, digits, "-" or "_", so an empty id, a dot and a further slash are refused.
  // "/v1/ai/sources" and the session exchange are paths the client uses itself, but a caller
  // cannot reach them through the general request.
  const std::pair<std::string, std::string> refused[] = {
      {"GET", "/v1/ai/jobs/" + id128 + "a"}, {"GET", "/v1/ai/jobs/"},      {"GET", "/v1/ai/jobs/a.b"},
      {"GET", "/v1/ai/jobs/a/b"},            {"GET", "/v1/ai/jobs/j/cancel"}, {"POST", "/v1/ai/jobs/j"},
      {"POST", "/v1/ai/jobs//cancel"},       {"POST", "/v1/ai/billing/checkouts/c"},
      {"GET", "/v1/ai/billing/checkouts"},   {"POST", "/v1/ai/wallet"},    {"GET", "/v1/ai/quotes"},
      {"PUT", "/v1/ai/jobs"},                {"DELETE", "/v1/ai/jobs"},    {"get", "/v1/ai/wallet"},
      {"GET", "/v1/ai/wallet?x=1"},          {"GET", "/v1/ai/wallet/"},    {"POST", "/v1/ai/sources"},
      {"POST", "/desktop/auth/ai-session"},
  };
  for (const auto& [m, p] : refused) EXPECT_FALSE(ai::is_allowed_ai_request(m, p)) << m << " " << p;
}

using AiRequestCommand = AiServiceTest;

TEST_F(AiRequestCommand, SizeChecksComeBeforeAnySend) {
  const std::string id128(128, 'b');
  fake.script("/v1/ai/jobs/" + id128, {.status = 200, .body = "[1,\"two\"]"});
  auto listed = ai::ai_credit_request(services, "GET", "/v1/ai/jobs/" + id128, std::nullopt, "acct-1");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, json::Value::parse("[1,\"two\"]"));
  // The session is cached by now, so a further request of either kind, an exchange or the call
  // itself, would raise this number.
  const std::size_t sent = fake.requests().size();
  // 65,537 bytes of compact JSON: a string of 65,535 characters and its quotes.
  const json::Value big = std::string(65535, 'x');
  EXPECT_EQ(ai::ai_credit_request(services, "POST", "/v1/ai/quotes", big, "acct-1").error(),
            "AI_CREDITS_REQUEST_TOO_LARGE");
  // The same oversized body on a path outside the allow-list gets the allow-list's code, so that
  // check runs before the size check.
  EXPECT_EQ(ai::ai_credit_request(services, "POST", "/v1/ai/sources", big, "acct-1").error(),
            "AI_CREDITS_REQUEST_NOT_ALLOWED");
  EXPECT_EQ(fake.requests().size(), sent);
  // Exactly 65,536 bytes are sent, and a GET carries its body too.
  fake.script("/v1/ai/quotes", {.status = 200, .body = "\"ok\""});
  // 65,534 characters and two quotes make 65,536 bytes, the largest body that is sent.
  const json::Value exact = std::string(65534, 'y');
  EXPECT_EQ(ai::ai_credit_request(services, "POST", "/v1/ai/quotes", exact, "acct-1").value(), "ok");
  EXPECT_EQ(fake.requests().back().body.size(), 65536u);
  EXPECT_EQ(fake.requests().back().header("Content-Type"), "application/json");
  fake.script("/v1/ai/wallet", {.status = 200, .body = "{}"});
  ASSERT_TRUE(ai::ai_credit_request(services, "GET", "/v1/ai/wallet", json::Value{{"a", 1}}, "acct-1"));
  EXPECT_EQ(fake.requests().back().method, "GET");
  // The body is the compact text {"a":1}, which is 7 bytes long.
  EXPECT_EQ(fake.requests().back().header("Content-Length"), "7");
  EXPECT_EQ(fake.requests().back().header("Content-Type"), "application/json");
  // An empty account id is no wildcard for the session in the cache: the call is refused.
  EXPECT_EQ(ai::ai_credit_request(services, "GET", "/v1/ai/wallet", std::nullopt, "").error(),
            "AI_CREDITS_ACCOUNT_CHANGED");
}

TEST(AiSourceCheck, TextAndImageRules) {
  const auto png = png_of(64, 64);
  const std::string b64 = b64_of(png);
  auto bare = ai::check_ai_source_image(b64);
  ASSERT_TRUE(bare) << bare.error();
  auto prefixed = ai::check_ai_source_image("data:image/png;base64," + b64);
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(bare->png, png);
  EXPECT_EQ(prefixed->png, png);
  EXPECT_EQ(bare->width, 64u);
  // One row below cuts the text at the first "=". Without padding, find would give npos, substr
  // would return the whole valid text, and the row would no longer describe a bad source.
  ASSERT_NE(b64.find('='), std::string::npos);  // the fixture's text carries padding
  // 27,962,028 characters is the Base64 length of 20 MiB, 20,971,520 bytes, with padding. That
  // many "A"s have no padding and decode to 20,971,521 bytes, so this row passes the check of the
  // text length and fails on the decoded size. An empty picture shares the size code, with or
  // without the prefix. The text must be strict Base64: missing padding, a line break and the URL
  // alphabet are refused.
  const std::pair<std::string, std::string> cases[] = {
      {"data:image/jpeg;base64," + b64, "AI_CREDITS_INVALID_SOURCE"},
      {"data:", "AI_CREDITS_INVALID_SOURCE"},
      {"data:image/png", "AI_CREDITS_INVALID_SOURCE"},
      {"", "AI_CREDITS_SOURCE_TOO_LARGE"},
      {"data:image/png;base64,", "AI_CREDITS_SOURCE_TOO_LARGE"},
      {b64.substr(0, b64.find('=')), "AI_CREDITS_INVALID_SOURCE"},
      {b64.substr(0, 8) + "\n" + b64.substr(8), "AI_CREDITS_INVALID_SOURCE"},
      {"ab-_", "AI_CREDITS_INVALID_SOURCE"},
      {b64_of({1, 2, 3, 4, 5, 6, 7, 8, 9}), "AI_CREDITS_INVALID_SOURCE"},
      {std::string(27962028, 'A'), "AI_CREDITS_SOURCE_TOO_LARGE"},
      {std::string(27962032, 'A'), "AI_CREDITS_SOURCE_TOO_LARGE"},
      // One character over the limit and no whole Base64 quantum: the length is refused
      // before any decoding, which would call it invalid.
      {std::string(27962029, 'A'), "AI_CREDITS_SOURCE_TOO_LARGE"},
      {b64_of(png_of(63, 500)), "AI_CREDITS_SOURCE_DIMENSIONS"},
      {b64_of(png_of(500, 2049)), "AI_CREDITS_SOURCE_DIMENSIONS"},
      {b64_of(png_of(63, 100)), "AI_CREDITS_SOURCE_DIMENSIONS"},
      {b64_of(png_of(2049, 100)), "AI_CREDITS_SOURCE_DIMENSIONS"},
      {b64_of(std::vector<uint8_t>(png.begin(), png.begin() + 40)), "AI_CREDITS_INVALID_SOURCE"},
  };
  for (const auto& [text, code] : cases) {
    auto checked = ai::check_ai_source_image(text);
    ASSERT_FALSE(checked) << text.size() << " " << text.substr(0, 40);
    EXPECT_EQ(checked.error(), code) << text.substr(0, 40);
  }
  // Both edges may run from 64 to 2048 inclusive; the rows above cover 63 and 2049 for each limit.
  EXPECT_TRUE(ai::check_ai_source_image(b64_of(png_of(2048, 2048))));
  EXPECT_TRUE(ai::check_ai_source_image(b64_of(png_of(64, 2048))));
}

using AiUpload = AiServiceTest;

TEST_F(AiUpload, SendsTheRawPngAndChecksTheAnswer) {
  const auto png = png_of(64, 80);
  // The answer has to repeat the size of the picture sent, 64 by 80, and expire after the current
  // time.
  fake.script("/v1/ai/sources", {.status = 200, .body = source_answer("src-1", 64, 80, "image/png", kAiTestNow + 60)});
  auto bare = ai::ai_credit_upload_source(services, b64_of(png), "acct-1");
  ASSERT_TRUE(bare) << bare.error();
  auto prefixed = ai::ai_credit_upload_source(services, "data:image/png;base64," + b64_of(png), "acct-1");
  ASSERT_TRUE(prefixed) << prefixed.error();
  // The result is written with its five known members in a fixed order, so the "extra" of the
  // service's answer does not get through to the caller.
  EXPECT_EQ(ai::ai_credit_source_json(*bare),
            "{\"inputAssetId\":\"src-1\",\"width\":64,\"height\":80,\"mimeType\":\"image/png\",\"expiresAt\":" +
                std::to_string(kAiTestNow + 60) + "}");
  auto uploads = fake.requests();
  std::vector<RecordedRequest> sources;
  // The recorded requests also contain the session exchange, so the uploads are picked out by
  // path.
  for (auto& r : uploads) {
    if (r.path == "/v1/ai/sources") sources.push_back(r);
  }
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].body, bytes_text(png));
  // The data URL prefix is removed before sending: both forms of the source put the same PNG bytes
  // on the wire.
  EXPECT_EQ(sources[1].body, sources[0].body);
  EXPECT_EQ(sources[0].header("Content-Type"), "image/png");
  EXPECT_EQ(sources[0].header("Authorization"), "Bearer access-token-1");
  EXPECT_FALSE(sources[0].has_header("Expect"));

  // Each row breaks one rule: a width other than the one sent, another media type, a dot in the
  // id, an id of 129 characters, an expiry equal to the current time, a width written as 64.0, and
  // an array with four of the five fields.
  const std::string bad_answers[] = {
      source_answer("src-1", 65, 80, "image/png", kAiTestNow + 60),
      source_answer("src-1", 64, 80, "image/webp", kAiTestNow + 60),
      source_answer("src.1", 64, 80, "image/png", kAiTestNow + 60),
      source_answer(std::string(129, 's'), 64, 80, "image/png", kAiTestNow + 60),
      source_answer("src-1", 64, 80, "image/png", kAiTestNow),
      R"({"inputAssetId":"s","width":64.0,"height":80,"mimeType":"image/png","expiresAt":1999999999})",
      R"(["s",64,80,"image/png"])",
  };
  for (const auto& body : bad_answers) {
    fake.script("/v1/ai/sources", {.status = 200, .body = body});
    EXPECT_EQ(ai::ai_credit_upload_source(services, b64_of(png), "acct-1").error(), "AI_CREDITS_INVALID_RESPONSE")
        << body;
  }
  // With the fifth field in place the array form is accepted.
  fake.script("/v1/ai/sources", {.status = 200, .body = "[\"s\",64,80,\"image/png\",1999999999]"});
  EXPECT_TRUE(ai::ai_credit_upload_source(services, b64_of(png), "acct-1"));
  fake.script("/v1/ai/sources", {.status = 401, .body = ""});
  EXPECT_EQ(ai::ai_credit_upload_source(services, b64_of(png), "acct-1").error(), "AI_CREDITS_AUTH_REQUIRED");
  EXPECT_FALSE(session.has_cached_session());
  // A source refused locally sends nothing.
  const std::size_t sent = fake.requests().size();
  // The 401 above has emptied the session cache, so even the start of an upload would show up as a
  // new exchange. The equal count proves that the source is checked before a session is fetched.
  EXPECT_EQ(ai::ai_credit_upload_source(services, "data:image/jpeg;base64,AAAA", "acct-1").error(),
            "AI_CREDITS_INVALID_SOURCE");
  EXPECT_EQ(fake.requests().size(), sent);
}

// The answers are held back for 150 ms, so two uploads running side by side would overlap at the
// fake and raise most_at_once to 2. Both calls still have to succeed: the second waits for the
// first and is not turned away.
TEST_F(AiUpload, TwoUploadsReachTheServiceOneAfterTheOther) {
  const auto png = png_of(64, 64);
  fake.script("/v1/ai/sources", {.status = 200,
                                 .body = source_answer("s", 64, 64, "image/png", kAiTestNow + 60),
                                 .delay = std::chrono::milliseconds(150)});
  // Each thread writes its own result, and both are read only after the joins, so they need no
  // lock.
  std::expected<ai::AiCreditSource, std::string> first, second;
  std::thread a([&] { first = ai::ai_credit_upload_source(services, b64_of(png), "acct-1"); });
  std::thread b([&] { second = ai::ai_credit_upload_source(services, b64_of(png), "acct-1"); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(fake.count("/v1/ai/sources"), 2u);
  EXPECT_EQ(fake.most_at_once(), 1u);
}

// Fixture for imports, with an image store, a video store and a temporary directory for each case.
// The constructor makes just the private "root"; the video folder below it is left for the import
// to create. dir is a member, so it exists by the time the constructor body uses its path.
class AiImport : public AiServiceTest {
protected:
  AiImport() {
    target_folder = dir.path() / "root" / "quorvane-generated-video";
    std::filesystem::create_directories(dir.path() / "root");
    ::chmod((dir.path() / "root").c_str(), 0700);
  }
  // The folder is given as a function and looked up when the import calls it. The function
  // captures this, so a target must not outlive the fixture.
  ai::AiVideoTarget video_target() {
    return {.store = videos, .sidecars = quorvane::video::default_sidecar_locations(),
            .folder = [this] { return project::generated_video_folder(dir.path() / "root"); }};
  }
  TempDir dir;
  std::filesystem::path target_folder;
  assets::AssetStore store;
  quorvane::video::video_source::VideoSourceStore videos{std::filesystem::path("/nonexistent-folder")};
};

TEST_F(AiImport, MediaTypesAndTheImageCap) {
  const auto png = png_of(64, 64);
  // The type is compared exactly and case-sensitively up to the semicolon. "image/png ;x" fails
  // because of the space before it, while "image/png; x=1" further down passes.
  const std::pair<std::string, std::string> types[] = {
      {"image/png ;x", "AI_CREDITS_UNSUPPORTED_ASSET"},
      {"IMAGE/PNG", "AI_CREDITS_UNSUPPORTED_ASSET"},
      {"image/gif", "AI_CREDITS_UNSUPPORTED_ASSET"},
      {"", "AI_CREDITS_UNSUPPORTED_ASSET"},
  };
  for (const auto& [type, code] : types) {
    fake.script("/v1/ai/assets/a1/content", {.status = 200, .body = bytes_text(png), .content_type = type});
    EXPECT_EQ(ai::ai_credit_import_asset(services, store, "a1", "acct-1").error(), code) << type;
  }
  fake.script("/v1/ai/assets/a1/content", {.status = 200, .body = bytes_text(png), .content_type = "image/png; x=1"});
  auto meta = ai::ai_credit_import_asset(services, store, "a1", "acct-1");
  ASSERT_TRUE(meta) << meta.error();
  // The file name is made from the asset id and an extension that follows the media type.
  EXPECT_EQ(meta->filename, "quorvane-ai-a1.png");
  EXPECT_EQ(meta->width, 64u);
  EXPECT_TRUE(meta->assetId.starts_with("asset-sha256-"));
  EXPECT_EQ(fake.requests().back().header("Authorization"), "Bearer access-token-1");

  // The cap is 20 MiB, 20,971,520 bytes. One byte more gets the size code, whether the length is
  // announced or the reply is chunked. At the cap the bytes reach the store, whose different error
  // shows that the download itself went through.
  for (bool chunked : {false, true}) {
    fake.script("/v1/ai/assets/big/content",
                {.status = 200, .body = std::string(20971521, 'z'), .content_type = "image/png", .chunked = chunked});
    EXPECT_EQ(ai::ai_credit_import_asset(services, store, "big", "acct-1").error(), "AI_CREDITS_RESPONSE_TOO_LARGE");
    fake.script("/v1/ai/assets/big/content",
                {.status = 200, .body = std::string(20971520, 'z'), .content_type = "image/png", .chunked = chunked});
    auto read = ai::ai_credit_import_asset(services, store, "big", "acct-1");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Unrecognised image format");  // read whole, then refused by the store
  }
  const std::size_t sent = fake.requests().size();
  // The id becomes part of the URL and of the file name, so a slash, a dot, an empty id or 129
  // characters are refused before a request is made.
  for (std::string id : {std::string(129, 'a'), std::string("a/b"), std::string("a.b"), std::string()}) {
    EXPECT_EQ(ai::ai_credit_import_asset(services, store, id, "acct-1").error(), "AI_CREDITS_INVALID_ASSET");
  }
  EXPECT_EQ(fake.requests().size(), sent);
  fake.script("/v1/ai/assets/gone/content", {.status = 404, .body = ""});
  test_support::LogCapture logs;
  EXPECT_EQ(ai::ai_credit_import_asset(services, store, "gone", "acct-1").error(), "AI_CREDITS_NOT_FOUND");
  EXPECT_EQ(logs.with_message("managed AI request failed").at(0).field("endpoint"), "/v1/ai/assets/:id/content");
  // A code named in the body takes precedence over the general one for a 404, which the empty body
  // above received.
  fake.script("/v1/ai/assets/gone/content", {.status = 404, .body = R"({"error":"ASSET_EXPIRED"})"});
  EXPECT_EQ(ai::ai_credit_import_asset(services, store, "gone", "acct-1").error(), "AI_CREDITS_ASSET_EXPIRED");
}

TEST_F(AiImport, JpegIsStoredAsJpg) {
  const auto jpeg = dir.path() / "x.jpg";
  // The edge of 48 is below the 64 that an upload demands; imports do not have that lower limit.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i color=blue:size=64x48 -frames:v 1 " + jpeg.string()).c_str()), 0);
  fake.script("/v1/ai/assets/j/content", {.status = 200, .body = read_file(jpeg), .content_type = "image/jpeg"});
  auto meta = ai::ai_credit_import_asset(services, store, "j", "acct-1");
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->filename, "quorvane-ai-j.jpg");
  EXPECT_EQ(meta->mime, "image/jpeg");
}

// A result an image layer could never show (an edge above the layer's limit) is refused with the
// decode's reason: nothing enters the store.
TEST_F(AiImport, ImagesALayerCannotShowAreRefused) {
  // 16,385 is one over the limit of 16,384, and a height of 1 keeps the picture tiny, so it is the
  // edge that is refused and not the amount of data.
  fake.script("/v1/ai/assets/strip/content",
              {.status = 200, .body = bytes_text(png_of(16385, 1)), .content_type = "image/png"});
  auto meta = ai::ai_credit_import_asset(services, store, "strip", "acct-1");
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error(), "Image dimensions exceed maximum edge of 16384 px");
  EXPECT_TRUE(store.lock_map("p").value()->empty());
}

TEST_F(AiImport, VideoFileTypeNameAndFolder) {
  // The literal is in two parts because "f" is a hex digit and would otherwise be read as part of
  // the \x0c escape. The length is given since the text starts with zero bytes, at which a plain C
  // string would end.
  const std::string twelve("\0\0\0\x0c" "ftypisom", 12);
  // The type check needs 12 bytes, with "ftyp" in small letters after the first four. Eleven bytes
  // or capitals are an invalid asset; a body that passes but is no playable video fails later with
  // the import code.
  for (const auto& [body, code] : std::vector<std::pair<std::string, std::string>>{
           {twelve.substr(0, 11), "AI_CREDITS_INVALID_ASSET"},
           {std::string("\0\0\0\x0c" "FTYPisom", 12), "AI_CREDITS_INVALID_ASSET"},
           {twelve, "AI_CREDITS_ASSET_IMPORT"}}) {  // passes the type check, then fails the probe
    fake.script("/v1/ai/assets/v/content", {.status = 200, .body = body, .content_type = "video/mp4"});
    EXPECT_EQ(ai::ai_credit_import_video(services, video_target(), "v", "acct-1").error(), code);
    // The iterator throws when the folder is missing, so this also relies on a refused import
    // having created it.
    for (const auto& e : std::filesystem::directory_iterator(target_folder)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "a temporary file is left: " << e.path();
    }
  }
  fake.script("/v1/ai/assets/v/content", {.status = 200, .body = twelve, .content_type = "video/MP4"});
  EXPECT_EQ(ai::ai_credit_import_video(services, video_target(), "v", "acct-1").error(), "AI_CREDITS_UNSUPPORTED_ASSET");

  // The expected name is worked out here independently: the asset id and the first 8 bytes of the
  // SHA-256 of the content as 16 hex digits. Different content under one id therefore gets a
  // different name.
  std::array<uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const uint8_t*>(twelve.data()), twelve.size(), digest.data());
  char hex16[17];
  // Each step writes two digits and a terminator, and the next step overwrites that terminator;
  // the last one fills the 17th byte.
  for (int i = 0; i < 8; ++i) std::snprintf(hex16 + 2 * i, 3, "%02x", digest[i]);
  const std::string name = "quorvane-ai-v-" + std::string(hex16) + ".mp4";
  EXPECT_EQ(ai::ai_video_file_name("v", std::span(reinterpret_cast<const uint8_t*>(twelve.data()), 12)), name);
  // The probe failed, the complete file stays.
  EXPECT_EQ(read_file(target_folder / name), twelve);
  // The folder is open to its owner alone, mode 0700.
  EXPECT_EQ(std::filesystem::status(target_folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // A link planted at the final name is replaced, not followed.
  const auto outside = dir.path() / "outside.txt";
  { std::ofstream(outside) << "keep"; }
  std::filesystem::remove(target_folder / name);
  std::filesystem::create_symlink(outside, target_folder / name);
  fake.script("/v1/ai/assets/v/content", {.status = 200, .body = twelve, .content_type = "video/mp4"});
  // The probe fails as before, so the code says nothing about the link. The next three checks do:
  // the file outside keeps its text, and a regular file with the new content has taken the place
  // of the link.
  EXPECT_EQ(ai::ai_credit_import_video(services, video_target(), "v", "acct-1").error(), "AI_CREDITS_ASSET_IMPORT");
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(target_folder / name));
  EXPECT_EQ(read_file(target_folder / name), twelve);

  // A folder that is a link is refused.
  const auto elsewhere = dir.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::remove_all(target_folder);
  // The link leads to an existing, writable folder, so writing would work if it were followed;
  // "elsewhere" has to stay empty.
  std::filesystem::create_directory_symlink(elsewhere, target_folder);
  EXPECT_EQ(ai::ai_credit_import_video(services, video_target(), "v", "acct-1").error(), "AI_CREDITS_ASSET_IMPORT");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// A body of many pieces, larger than what the transfer holds for the reader and than the steps
// of the disk's write-back, arrives whole under the name of its digest.
TEST_F(AiImport, LargeVideoIsWrittenAndHashedWhileItArrives) {
  // 21 MiB is above the 20 MiB cap for images, so the case also shows that this cap does not hold
  // for videos.
  std::string body(21u << 20, '\0');
  // The content varies with the position, so a piece that is lost, doubled or out of order changes
  // both the bytes and the digest.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The start must look like an MP4, or the type check would refuse the body before it is stored
  // under its final name.
  std::memcpy(body.data(), "\0\0\0\x18" "ftypisom", 12);
  fake.script("/v1/ai/assets/big/content", {.status = 200, .body = body, .content_type = "video/mp4", .chunked = true});
  // Not a real video: the probe fails after the write.
  EXPECT_EQ(ai::ai_credit_import_video(services, video_target(), "big", "acct-1").error(), "AI_CREDITS_ASSET_IMPORT");
  const auto name = ai::ai_video_file_name("big", std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 21 MiB strings on a failure.
  EXPECT_TRUE(read_file(target_folder / name) == body);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(target_folder)) ++entries;
  // The final file is the single entry, so the temporary one is gone although the import as a
  // whole failed.
  EXPECT_EQ(entries, 1u);
}

TEST(AiVideoWrite, AFailedWriteLeavesNoFileUnderTheFinalName) {
  TempDir dir;
  const auto folder = project::generated_video_folder(dir.path());
  ASSERT_TRUE(folder) << folder.error();
  // A folder of that name already there as a file: the final name is a folder and cannot be
  // replaced by the rename.
  std::filesystem::create_directories(*folder / "clip.mp4" / "inner");
  const std::vector<uint8_t> bytes(1000, 7);
  EXPECT_FALSE(project::replace_file_in_folder(*folder, "clip.mp4", bytes));
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(*folder)) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "clip.mp4");
  }
  EXPECT_EQ(entries, 1u);  // no temporary file left
  EXPECT_TRUE(std::filesystem::is_directory(*folder / "clip.mp4"));
  // The failed attempt does not block the folder: the next write under a free name succeeds.
  ASSERT_TRUE(project::replace_file_in_folder(*folder, "other.mp4", bytes));
  EXPECT_EQ(std::filesystem::file_size(*folder / "other.mp4"), 1000u);
}

TEST_F(AiImport, RealMp4IsRegisteredAsAVideoSource) {
  const auto clip = dir.path() / "clip.mp4";
  // A real clip is needed because the import reads its size and frame rate from the file; half a
  // second at 12 frames a second keeps it small.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i color=red:size=96x64:rate=12:duration=0.5 -c:v libx264 "
                         "-preset ultrafast -pix_fmt yuv420p " + clip.string()).c_str()),
            0);
  const std::string bytes = read_file(clip);
  fake.script("/v1/ai/assets/vid/content", {.status = 200, .body = bytes, .content_type = "video/mp4", .chunked = true});
  auto imported = ai::ai_credit_import_video(services, video_target(), "vid", "acct-1");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->width, 96u);
  EXPECT_EQ(imported->height, 64u);
  EXPECT_DOUBLE_EQ(imported->fps, 12.0);
  EXPECT_EQ(imported->byte_len, bytes.size());
  EXPECT_EQ(std::filesystem::path(imported->video_path).parent_path(), target_folder);
  // The stored file is the download byte for byte; it is not converted on the way.
  EXPECT_EQ(read_file(imported->video_path), bytes);
  auto json = json::Value::parse(ai::ai_credit_video_import_json(*imported));
  EXPECT_EQ(json["mime"], "video/mp4");
  EXPECT_EQ(json["metadata"]["width"], 96);
  // The returned id must lead to an entry in the store, otherwise the caller would hold a path
  // that the video code does not know.
  EXPECT_TRUE(quorvane::video::video_source::find_video_source(videos, imported->video_id));
}

// A temporary folder whose name is not UTF-8 (a Latin-1 user name): the video is written and
// registered, and the answer names it with the unreadable bytes replaced instead of failing
// the import after the source was added.
TEST_F(AiImport, VideoPathThatIsNotTextIsAnsweredWithReplacements) {
  const auto clip = dir.path() / "clip.mp4";
  ASSERT_EQ(
      std::system(
          ("ffmpeg -v error -y -f lavfi -i color=blue:size=32x32:rate=10:duration=0.3 -c:v libx264 "
           "-preset ultrafast -pix_fmt yuv420p " +
           clip.string())
              .c_str()),
      0);
  // In Latin-1 the byte e9 is an accented e; in UTF-8 it starts a three-byte sequence, and the "/"
  // after it in the path cannot continue one.
  const auto latin1_root = dir.path() / "caf\xe9";
  std::filesystem::create_directories(latin1_root);
  ::chmod(latin1_root.c_str(), 0700);
  fake.script(
      "/v1/ai/assets/vid/content",
      {.status = 200, .body = read_file(clip), .content_type = "video/mp4", .chunked = false});
  // Built by hand because video_target() points to "root". The lambda captures by reference, which
  // is fine as the target is used within this scope.
  const ai::AiVideoTarget target{
      .store = videos, .sidecars = quorvane::video::default_sidecar_locations(), .folder = [&] {
        return project::generated_video_folder(latin1_root);
      }};
  auto imported = ai::ai_credit_import_video(services, target, "vid", "acct-1");
  ASSERT_TRUE(imported) << imported.error();
  ASSERT_TRUE(quorvane::video::video_source::find_video_source(videos, imported->video_id));
  std::string text;
  // Writing a string that is not UTF-8 as JSON can throw. By this time the source is registered,
  // so an exception would leave an entry the caller never hears of.
  ASSERT_NO_THROW(text = ai::ai_credit_video_import_json(*imported));
  const auto json = json::Value::parse(text);
  const std::string path = json["videoPath"];
  // ef bf bd is the UTF-8 form of U+FFFD, the replacement character. Just the one bad byte is
  // exchanged; the rest of the path stays readable.
  EXPECT_NE(path.find("caf\xef\xbf\xbd/quorvane-generated-video/" + imported->filename),
            std::string::npos)
      << path;
  EXPECT_EQ(json["filename"], imported->filename);
  EXPECT_EQ(json["width"], 32);
}

using AiSecrets = AiServiceTest;

// Lets the service echo the tokens in its replies, gathers the returned errors, the log events and
// both standard streams into one text, and searches that for the tokens. The captures have to
// start before the first call so that nothing written by the client escapes them.
TEST_F(AiSecrets, NoTokenInLogsErrorsOrStandardStreams) {
  const std::string refresh = "refresh-SECRET-7f3a";
  const std::string access = "access-SECRET-91bc";
  set_token(refresh);
  fake.script_session("acct-1", access, kAiTestNow + 3600);
  test_support::LogCapture logs;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  std::vector<std::string> errors;
  const int statuses[] = {200, 302, 401, 402, 404, 500};
  for (int status : statuses) {
    // The access token stands where an error code is expected. Taking it over unchecked would put
    // it into both the returned error and the log event.
    fake.script("/v1/ai/wallet", {.status = status, .body = "{\"error\":\"" + access + "\"}", .location = "/x"});
    auto r = ai::ai_credit_request(services, "GET", "/v1/ai/wallet", std::nullopt, "acct-1");
    // The 200 reply is a valid success, so not every status adds an error.
    if (!r) errors.push_back(r.error());
  }
  fake.script("/desktop/auth/ai-session", {.status = 400, .body = "{\"error\":\"" + refresh + "\"}"});
  // With a session still cached the exchange would be skipped, and the reply that echoes the
  // refresh token would never be read.
  session.clear();
  if (auto r = ai::ai_credit_request(services, "GET", "/v1/ai/wallet", std::nullopt, "acct-1"); !r) {
    errors.push_back(r.error());
  }
  const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(errors.empty());
  std::string everything = out;
  for (const auto& e : errors) everything += e + "\n";
  for (const auto& e : logs.events()) {
    everything += e.message;
    for (const auto& [k, v] : e.fields) everything += k + "=" + v + "\n";
  }
  // Like the check on errors above, this guards the search: with nothing collected it would pass
  // without having looked at anything.
  EXPECT_FALSE(logs.events().empty());
  // The shared part "SECRET" also finds a token that was shortened, and "Bearer" finds a copied
  // Authorization header.
  for (const std::string& secret : {refresh, access, std::string("SECRET"), std::string("Bearer")}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret << " in:\n" << everything;
  }
}

}  // namespace
}  // namespace quorvane::testing
