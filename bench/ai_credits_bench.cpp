// deps: qv_commands
// The metered AI service client against a loopback plain-HTTP fake, side by side with the
// usual tools on the same bytes:
// - BM_ImportVideo: `ai_credit_import_video` of a 64 MiB MP4 body (the cached AI session,
//   the GET, the capped read, the SHA-256 of the bytes, the write, the flush and the rename
//   into the generated-video folder; the probe is excluded: no ffprobe is found, so the
//   import ends right after the write); against BM_CurlVideo, what `curl -o` does, in this
//   process: libcurl's GET of the same URL written into a file in the same folder. Goal:
//   within 1.3x.
// - BM_CheckSource: the upload's source check of a 2048x2048 PNG of about 20 MiB as base64
//   (strict decode, header, full decode); against BM_OpenSslBase64LibPng, OpenSSL's
//   EVP_DecodeBlock of the same text and a plain libpng decode (png_image to RGBA). Goal:
//   within 1.2x.
// Smoke mode (QV_BENCH_SMOKE=1) shrinks the video to 4 MiB and the image to 256x256.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <png.h>
#include <zlib.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands/ai_credits/ai_commands.h"
#include "commands/ai_credits/fake_ai_service.h"
#include "commands/assets/asset_commands.h"
#include "project/extracted_files.h"

namespace {

namespace ai = quorvane::commands::ai_credits;
using quorvane::testing::FakeAiService;

bool smoke() { return std::getenv("QV_BENCH_SMOKE") != nullptr; }

constexpr std::int64_t kFarFuture = 4'000'000'000;

struct VideoWorld {
  FakeAiService fake;
  quorvane::commands::auth::AuthCredentialGate gate;
  ai::AiCreditSession session;
  ai::AiCreditServices services{.gate = gate,
                                .session = session,
                                .load_refresh_token = [] { return quorvane::commands::auth::AuthToken(std::string("r")); },
                                .backend_base_url = [this] { return std::expected<std::string, std::string>(fake.base_url()); },
                                .now = ai::unix_seconds_now,
                                .adjust_client = {}};
  std::filesystem::path root;
  quorvane::video::video_source::VideoSourceStore store{std::filesystem::path("/nonexistent-folder")};
  std::size_t size = 0;

  VideoWorld() {
    root = std::filesystem::temp_directory_path() / ("qv-ai-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    std::filesystem::permissions(root, std::filesystem::perms::owner_all);
    size = smoke() ? (4u << 20) : (64u << 20);
    std::string body(size, '\0');
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(body.data() + i, &v, 8);
    }
    std::memcpy(body.data(), "\0\0\0\x18" "ftypisom", 12);
    fake.script_session("bench", "access", kFarFuture);
    fake.script("/v1/ai/assets/bench/content", {.status = 200, .body = std::move(body), .content_type = "video/mp4"});
  }
  ~VideoWorld() { std::filesystem::remove_all(root); }

  ai::AiVideoTarget target() {
    quorvane::video::SidecarLocations none;
    none.resource_dir = std::nullopt;
    none.framework_executable_dir = std::nullopt;
    none.current_executable = [] { return std::optional<std::filesystem::path>(); };
    none.configured_ffmpeg = "/nonexistent/ffmpeg";
    none.configured_ffprobe = "/nonexistent/ffprobe";
    return {.store = store, .sidecars = none, .folder = [this] { return quorvane::project::generated_video_folder(root); }};
  }
};

VideoWorld& video_world() {
  static VideoWorld world;
  return world;
}

void BM_ImportVideo(benchmark::State& state) {
  auto& w = video_world();
  const auto target = w.target();
  for (auto _ : state) {
    auto imported = ai::ai_credit_import_video(w.services, target, "bench", "bench");
    // The probe is excluded: without ffprobe the import ends after the write.
    if (imported || imported.error() != "AI_CREDITS_ASSET_IMPORT") state.SkipWithError("unexpected answer");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.size));
}
BENCHMARK(BM_ImportVideo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlVideo(benchmark::State& state) {
  auto& w = video_world();
  const auto out = w.root / "quorvane-generated-video" / "curl.mp4";
  std::filesystem::create_directories(out.parent_path());
  const std::string url = w.fake.base_url() + "/v1/ai/assets/bench/content";
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer access");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* fd) -> size_t {
    const size_t n = size * count;
    return ::write(*static_cast<int*>(fd), data, n) == static_cast<ssize_t>(n) ? n : 0;
  });
  for (auto _ : state) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fd);
    if (fd < 0 || curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    ::close(fd);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.size));
}
BENCHMARK(BM_CurlVideo)->Unit(benchmark::kMillisecond)->UseRealTime();

// A noisy RGBA PNG padded with a private ancillary chunk to about 20 MiB, as base64.
struct SourceWorld {
  std::string text;
  std::uint32_t side = 0;
  SourceWorld() {
    side = smoke() ? 256 : 2048;
    std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>((rng() & 0x3f) + (i & 0x7f));
    auto png = quorvane::commands::assets::encode_rgba_png(rgba, side, side).value();
    const std::size_t target = smoke() ? (1u << 20) : 20'900'000;
    if (png.size() + 12 < target) {
      const std::size_t n = target - png.size() - 12;
      std::vector<std::uint8_t> chunk(12 + n, 0);
      chunk[0] = static_cast<std::uint8_t>(n >> 24);
      chunk[1] = static_cast<std::uint8_t>(n >> 16);
      chunk[2] = static_cast<std::uint8_t>(n >> 8);
      chunk[3] = static_cast<std::uint8_t>(n);
      std::memcpy(chunk.data() + 4, "prVt", 4);
      const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(4 + n));
      for (int i = 0; i < 4; ++i) chunk[8 + n + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
      png.insert(png.end() - 12, chunk.begin(), chunk.end());  // before IEND
    }
    text = quorvane::commands::assets::base64_encode(png);
  }
};

SourceWorld& source_world() {
  static SourceWorld world;
  return world;
}

void BM_CheckSource(benchmark::State& state) {
  auto& w = source_world();
  for (auto _ : state) {
    auto checked = ai::check_ai_source_image(w.text);
    if (!checked) state.SkipWithError(checked.error().c_str());
    benchmark::DoNotOptimize(checked);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.text.size()));
}
BENCHMARK(BM_CheckSource)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenSslBase64LibPng(benchmark::State& state) {
  auto& w = source_world();
  for (auto _ : state) {
    std::vector<std::uint8_t> bytes(w.text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(w.text.data()),
                                  static_cast<int>(w.text.size()));
    if (n < 0) state.SkipWithError("base64");
    std::size_t pad = 0;
    if (w.text.ends_with("==")) pad = 2; else if (w.text.ends_with("=")) pad = 1;
    bytes.resize(static_cast<std::size_t>(n) - pad);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) state.SkipWithError("png header");
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) state.SkipWithError("png decode");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.text.size()));
}
BENCHMARK(BM_OpenSslBase64LibPng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
