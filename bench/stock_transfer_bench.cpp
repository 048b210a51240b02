// deps: qv_commands
// Stock downloads and the model catalogue against one loopback HTTPS fake (its own
// certificate authority, names pinned to 127.0.0.1), side by side with curl and jq on the
// same URLs and bodies:
// - BM_DownloadStockMedia: `download_stock_media` of a 256 MiB video (content checks, the
//   new file in the stock folder); against BM_CurlVideo, `curl -s -o` of the same URL
//   (process start included). Goal: within 1.2x.
// - BM_ImportStockModel: `import_stock_model` of a 512 MiB package of 20 files (MD5 of
//   every file, progress messages, the import); BM_ImportStepOnly times the import of the
//   same package folder alone, so the download part is the difference; against
//   BM_CurlPackage, one `curl -s -o ... -o ...` of the 20 URLs. Goal: within 1.2x.
// - BM_ReadAndFilterCatalog: a forced catalogue fetch of an 8 MiB reply (read, parse,
//   filter, build the entries); against BM_JqCatalog, `jq` filtering the same body from a
//   file. Goal: within 2x.
// - BM_CancelStalledDownload: `import_stock_model` of a package whose file stops after its
//   first half; timed from `cancel_model_download` to the import's return ("Download
//   cancelled."). Goal: about 100 ms.
// Smoke mode shrinks the video to 8 MiB, the package to 16 MiB and the catalogue to 256 KiB.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_store.h"
#include "bench_support.h"
#include "commands/assets/model_import.h"
#include "commands/project/media_commands.h"
#include "commands/stock_media/stock_media.h"
#include "commands/stock_models/model_download.h"
#include "commands/stock_models/model_library.h"
#include "json/value.h"
#include "support/tls_certificates.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using json::Value;

constexpr const char* kRequest = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr int kPackageFiles = 20;

std::size_t video_bytes() { return bench::smoke() ? 8u << 20 : 256u << 20; }
std::size_t package_bytes() { return bench::smoke() ? 16u << 20 : 512u << 20; }
std::size_t catalog_bytes() { return bench::smoke() ? 256u << 10 : 8u << 20; }

// Repeatable filler bytes: a 32-bit generator is stepped once for each whole group of four bytes,
// and different seeds give different files. The n % 4 bytes at the end stay zero, so for n =
// 29825934 the last two bytes are zero.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    x = x * 1664525u + 1013904223u;
    std::memcpy(&s[i], &x, 4);
  }
  return s;
}

// The smallest useful model: one mesh with three positions and no index list. The numbers must
// agree with triangle_buffer: 3 vertices x 3 floats x 4 bytes = 36 bytes, component type 5126 is a
// 32-bit float, and min and max are the bounds of those three points. The buffer's uri is
// relative, so it must match the path under which the package lists the second file.
std::string triangle_gltf() {
  return Value{{"asset", {{"version", "2.0"}}},
               {"scene", 0},
               {"scenes", Value::array({{{"nodes", Value::array({0})}}})},
               {"nodes", Value::array({{{"mesh", 0}}})},
               {"meshes", Value::array({{{"primitives", Value::array({{{"attributes", {{"POSITION", 0}}}}})}}})},
               {"buffers", Value::array({{{"uri", "buffers/model.bin"}, {"byteLength", 36}}})},
               {"bufferViews", Value::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 36}}})},
               {"accessors", Value::array({{{"bufferView", 0},
                                            {"componentType", 5126},
                                            {"count", 3},
                                            {"type", "VEC3"},
                                            {"min", Value::array({0, 0, 0})},
                                            {"max", Value::array({1, 1, 0})}}})}}
      .dump();
}

// The corners (0,0,0), (1,0,0) and (0,1,0) as raw floats in the machine's byte order; glTF wants
// little-endian, which x86 and the usual ARM set-ups have.
std::string triangle_buffer() {
  const float v[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::string bytes(sizeof v, '\0');
  std::memcpy(bytes.data(), v, sizeof v);
  return bytes;
}

// An object of at most `bytes` (a few hundred less): models of type 2 and, every fifth, a
// texture.
std::string catalog_body(std::size_t bytes) {
  std::string out = "{";
  for (int i = 0;; ++i) {
    Value entry{{"type", i % 5 == 4 ? 1 : 2},
                {"name", "Model " + std::to_string(i)},
                {"categories", Value::array({"furniture", "props"})},
                {"tags", Value::array({"wood", "chair", "old", "indoor"})},
                {"authors", {{"Author " + std::to_string(i % 37), "All"}}},
                {"polycount", 1000 + i},
                {"description", "A model for the benchmark, number " + std::to_string(i) + "."}};
    // The comma leads every member but the first, so the text is valid JSON wherever the loop
    // stops.
    const std::string member = (i > 0 ? ",\"model_" : "\"model_") + std::to_string(i) + "\":" + entry.dump();
    // The extra 1 keeps room for the closing brace. The entry that would pass the limit is dropped
    // whole, not cut, which is why the body ends a little short of `bytes`.
    if (out.size() + member.size() + 1 > bytes) break;
    out += member;
  }
  return out + "}";
}

// Goes through the shell, so callers quote paths themselves, and shell start-up is part of what is
// timed. Zero means the command ran and succeeded. Output is thrown away so that writing to a
// terminal does not count.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The fake, its files and the clients' settings, made once.
struct Fake {
  // Scratch folder for everything on disk; benchmarks put their output here too, and the
  // destructor removes whatever is left.
  fs::path dir;
  test_support::TlsCertificates certs;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::shared_ptr<const std::string> video;
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> package;  // path, bytes
  std::string catalog;
  // Both listings hold URLs with the port in them, so they are filled only after the server is
  // bound. The handlers read them at request time, not when they are registered.
  std::string listing;
  std::string stall_listing;
  // The stalled file: its first half is sent, then the provider waits for `stall_released`.
  std::shared_ptr<const std::string> stall_file;
  // Guards the two flags below, which the server's handler and the cancelling benchmark both read
  // or write from different threads.
  std::mutex stall_mutex;
  std::condition_variable stall_changed;
  bool stall_half_sent = false;
  bool stall_released = false;

  // The order matters: certificates before the server that loads them, routes before the listening
  // thread starts, and the port before any URL is built. No client knows the port until
  // construction ends, so no request can meet an empty listing.
  Fake() {
    char tmpl[] = "/tmp/qv-stock-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // These three names must stay the same as those in connection() and curl(), or certificate
    // checks fail for a host that is missing here.
    certs = test_support::make_tls_certificates(dir, {"cdn.bench", "api.bench", "files.bench"});
    video = std::make_shared<const std::string>(pattern(video_bytes(), 1));
    package.emplace_back("model.gltf", std::make_shared<const std::string>(triangle_gltf()));
    package.emplace_back("buffers/model.bin", std::make_shared<const std::string>(triangle_buffer()));
    // Leaves 4096 bytes for the glTF text and its 36-byte buffer and splits the rest over the
    // other 18 files. In smoke mode that is (16777216 - 4096) / 18 = 931840 bytes each; at full
    // size it is 29825934, with 4 bytes lost to rounding.
    const std::size_t fill = (package_bytes() - 4096) / (kPackageFiles - 2);
    for (int i = 0; i < kPackageFiles - 2; ++i) {
      package.emplace_back("textures/fill_" + std::to_string(i) + ".bin",
                           std::make_shared<const std::string>(pattern(fill, 10 + i)));
    }
    catalog = catalog_body(catalog_bytes());
    // The temporary stream is flushed and closed at the end of this statement, so jq later finds
    // the complete file.
    std::ofstream(dir / "catalog.json", std::ios::binary) << catalog;

    if (certs.ca.empty()) std::fprintf(stderr, "stock_transfer_bench: openssl could not make the certificates\n");
    server = std::make_unique<httplib::SSLServer>(certs.cert.c_str(), certs.key.c_str());
    if (!server->is_valid()) std::fprintf(stderr, "stock_transfer_bench: the HTTPS fake has no usable certificate\n");
    serve("/video/bench.mp4", video, "video/mp4");
    for (const auto& [path, bytes] : package) serve("/file/ph-assets/Models/bench/" + path, bytes, "application/octet-stream");
    server->Get("/api/assets", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(catalog, "application/json");
    });
    server->Get("/api/files/bench_model", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(listing, "application/json");
    });
    stall_file = std::make_shared<const std::string>(pattern(1u << 20, 99));
    server->Get("/api/files/stall_model", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(stall_listing, "application/json");
    });
    server->Get("/file/ph-assets/Models/stall/model.gltf", [this](const httplib::Request&, httplib::Response& res) {
      // The full 1 MiB is announced as the length, so after the first half the client still
      // expects 524288 bytes more.
      res.set_content_provider(stall_file->size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 // httplib calls the provider again until the announced length is
                                 // sent. The first call, at offset 0, writes half; the second
                                 // arrives at offset 524288 and goes to the wait below.
                                 if (offset == 0) {
                                   const bool sent = sink.write(stall_file->data(), stall_file->size() / 2);
                                   // Taken only after the write, so the lock is not held during
                                   // network output. The flag is set even if the write failed, so
                                   // the waiting benchmark is woken either way.
                                   std::lock_guard lock(stall_mutex);
                                   stall_half_sent = true;
                                   stall_changed.notify_all();
                                   return sent;
                                 }
                                 std::unique_lock lock(stall_mutex);
                                 // Holds the connection open and silent until the benchmark or the
                                 // destructor releases it; the 30 seconds bound the wait if
                                 // neither does.
                                 stall_changed.wait_for(lock, std::chrono::seconds(30), [this] { return stall_released; });
                                 // Returning false makes httplib give up the response, so the
                                 // second half is never sent.
                                 return false;
                               });
    });
    // The system picks a free port, so runs side by side do not collide. Binding comes before the
    // thread so that the port is known here.
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::yield();

    // The listing nests as gltf, resolution, gltf, then the main file's url, size and md5, with
    // the other 19 files under "include" by their path relative to the model.
    Value include = Value::object();
    Value main;
    for (const auto& [path, bytes] : package) {
      const std::vector<std::uint8_t> raw(bytes->begin(), bytes->end());
      Value entry{{"url", file_url(path)}, {"size", bytes->size()}, {"md5", commands::project::md5_hex(raw)}};
      if (path == "model.gltf") {
        main = entry;
      } else {
        include[path] = entry;
      }
    }
    // Added after the loop because the main entry is assigned whole inside it, and the map is
    // complete only now.
    main["include"] = include;
    listing = Value{{"gltf", {{"1k", {{"gltf", main}}}}}}.dump();
    const std::vector<std::uint8_t> stall_raw(stall_file->begin(), stall_file->end());
    // Size and MD5 describe the whole file although only half is ever sent.
    Value stall_main{{"url", origin("files.bench") + "/file/ph-assets/Models/stall/model.gltf"},
                     {"size", stall_file->size()},
                     {"md5", commands::project::md5_hex(stall_raw)},
                     {"include", Value::object()}};
    stall_listing = Value{{"gltf", {{"1k", {{"gltf", stall_main}}}}}}.dump();
  }
  ~Fake() {
    {
      // Wakes a handler still in its stall. Without this, stopping the server and joining its
      // thread could take the rest of the 30 seconds.
      std::lock_guard lock(stall_mutex);
      stall_released = true;
      stall_changed.notify_all();
    }
    server->stop();
    thread.join();
    // The error-code form does not throw on a file system error, which matters inside a
    // destructor.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // The handler holds its own reference to the bytes, and each call writes at most 1 MiB from the
  // given offset, so an 8 MiB body takes eight calls. `type` is kept as a bare pointer and must
  // outlive the server; the callers pass string literals.
  void serve(const std::string& path, std::shared_ptr<const std::string> bytes, const char* type) {
    server->Get(path, [bytes, type](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(bytes->size(), type, [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(bytes->data() + offset, std::min<size_t>(length, 1u << 20));
      });
    });
  }
  // Valid only once the port is bound, as the port is part of the text.
  std::string origin(const char* host) const { return "https://" + std::string(host) + ":" + std::to_string(port); }
  std::string file_url(const std::string& path) const {
    return origin("files.bench") + "/file/ph-assets/Models/bench/" + path;
  }
  commands::http::ConnectionPolicy connection() const {
    commands::http::ConnectionPolicy c{.ca_file = certs.ca.string(), .loopback_hosts = {}, .resolve = {}};
    for (const char* name : {"cdn.bench", "api.bench", "files.bench"}) {
      c.loopback_hosts.emplace_back(name);
      c.resolve.push_back(std::string(name) + ":" + std::to_string(port) + ":127.0.0.1");
    }
    return c;
  }
  // The same authority and pins as connection(), as command-line options, so curl meets the same
  // server on equal terms.
  std::string curl() const {
    std::string c = "curl -s --cacert '" + certs.ca.string() + "'";
    for (const char* name : {"cdn.bench", "api.bench", "files.bench"}) {
      c += " --resolve " + std::string(name) + ":" + std::to_string(port) + ":127.0.0.1";
    }
    return c;
  }
  // Starts from the built-in settings and replaces the hosts, port and connection. The bases must
  // fit the routes registered in the constructor: api_base ends in "/api/", and the file host is
  // the one used in the listings' URLs.
  commands::stock_models::ModelLibrarySettings library() const {
    auto s = commands::stock_models::built_in_model_library();
    s.port = std::to_string(port);
    s.api_host = "api.bench";
    s.api_base = origin("api.bench") + "/api/";
    s.thumbnail_base = origin("api.bench");
    s.file_host = "files.bench";
    s.connection = connection();
    return s;
  }
};

// Each benchmark calls this before its timed loop, so building the server and hashing the package
// are not timed.
Fake& fake() {
  static Fake f;
  return f;
}

void BM_DownloadStockMedia(benchmark::State& state) {
  Fake& f = fake();
  const fs::path data = f.dir / "data";
  // Only XDG_DATA_HOME is answered, and it points into the scratch folder, so downloads stay out
  // of the user's real data folder.
  commands::stock_media::StockMediaServices services{
      .env = [data](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_DATA_HOME") return data.string();
        return std::nullopt;
      },
      .settings = {.scheme = "https",
                   .media_host = "cdn.bench",
                   .web_host = "cdn.bench",
                   .port = static_cast<std::uint16_t>(f.port),
                   .connection = f.connection()}};
  const commands::stock_media::StockDownloadArgs args{
      .url = f.origin("cdn.bench") + "/video/bench.mp4", .kind = commands::stock_media::StockMediaKind::video, .id = 1};
  for (auto _ : state) {
    auto saved = commands::stock_media::download_stock_media(args, services);
    if (!saved) return state.SkipWithError(saved.error().c_str());
    // The size check and the delete are not part of a download. Deleting each round also keeps up
    // to 256 MiB per iteration from piling up on disk.
    state.PauseTiming();
    if (fs::file_size(*saved) != f.video->size()) return state.SkipWithError("short file");
    fs::remove(*saved);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.video->size()));
}

void BM_CurlVideo(benchmark::State& state) {
  Fake& f = fake();
  const fs::path out = f.dir / "curl.mp4";
  const std::string command = f.curl() + " -o '" + out.string() + "' " + f.origin("cdn.bench") + "/video/bench.mp4";
  for (auto _ : state) {
    if (run(command) != 0) return state.SkipWithError(("failed: " + command).c_str());
  }
  fs::remove(out);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.video->size()));
}

// Counts the 20 files but not the listing, so the program's and curl's throughput rest on the same
// number of bytes.
std::int64_t package_size() {
  std::int64_t n = 0;
  for (const auto& [path, bytes] : fake().package) n += static_cast<std::int64_t>(bytes->size());
  return n;
}

void BM_ImportStockModel(benchmark::State& state) {
  Fake& f = fake();
  const auto library = f.library();
  // Atomic, so the count holds whichever thread calls the sink.
  std::atomic<int> messages{0};
  const commands::stock_models::ModelProgressSink progress = [&messages](const auto&) {
    ++messages;
    return true;
  };
  for (auto _ : state) {
    // A fresh store each round keeps one import's assets from affecting the next. Its release
    // falls inside the timed region here and in BM_ImportStepOnly alike, so it largely cancels out
    // when the two are subtracted.
    const auto store = assets::new_asset_store();
    auto meta = commands::stock_models::import_stock_model(library, "bench_model", "1k", kRequest, progress, store);
    if (!meta) return state.SkipWithError(meta.error().c_str());
  }
  // kAvgIterations divides the total by the iterations: 100 messages over 5 rounds are shown as
  // 20.
  state.counters["progress_messages"] =
      benchmark::Counter(messages.load(), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(state.iterations() * package_size());
}

void BM_ImportStepOnly(benchmark::State& state) {
  Fake& f = fake();
  const fs::path folder = f.dir / "package";
  // Lays the package out on disk before timing, with the same relative paths as on the server, so
  // that the model's reference to buffers/model.bin resolves.
  for (const auto& [path, bytes] : f.package) {
    fs::create_directories((folder / path).parent_path());
    std::ofstream(folder / path, std::ios::binary) << *bytes;
  }
  for (auto _ : state) {
    const auto store = assets::new_asset_store();
    auto meta = commands::assets::import_model_file(store, folder / "model.gltf");
    if (!meta) return state.SkipWithError(meta.error().c_str());
  }
  fs::remove_all(folder);
}

void BM_CurlPackage(benchmark::State& state) {
  Fake& f = fake();
  const fs::path out = f.dir / "curl-package";
  // The output paths include the buffers and textures subfolders, which curl makes only with this
  // option.
  std::string command = f.curl() + " --create-dirs";
  // curl pairs each -o with a URL in order, so one process fetches all 20 files and can reuse its
  // connection.
  for (const auto& [path, bytes] : f.package) command += " -o '" + (out / path).string() + "' " + f.file_url(path);
  for (auto _ : state) {
    if (run(command) != 0) return state.SkipWithError("curl failed");
  }
  fs::remove_all(out);
  state.SetBytesProcessed(state.iterations() * package_size());
}

void BM_ReadAndFilterCatalog(benchmark::State& state) {
  Fake& f = fake();
  const auto library = f.library();
  // Kept across rounds; the `true` passed below is what forces a new fetch each time instead of an
  // answer from this cache.
  commands::stock_models::ModelCatalogCache cache;
  for (auto _ : state) {
    auto catalog = commands::stock_models::fetch_model_catalog(cache, library, true);
    if (!catalog) return state.SkipWithError(catalog.error().c_str());
    benchmark::DoNotOptimize(catalog->size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.catalog.size()));
}

void BM_JqCatalog(benchmark::State& state) {
  Fake& f = fake();
  // Keeps the type 2 entries, four of every five. The body comes from disk, so unlike the
  // benchmark above no transfer is included.
  const std::string command =
      "jq -c 'with_entries(select(.value.type == 2))' '" + (f.dir / "catalog.json").string() + "'";
  for (auto _ : state) {
    if (run(command) != 0) return state.SkipWithError(("failed: " + command).c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.catalog.size()));
}

void BM_CancelStalledDownload(benchmark::State& state) {
  Fake& f = fake();
  const auto library = f.library();
  const commands::stock_models::ModelProgressSink progress = [](const auto&) { return true; };
  for (auto _ : state) {
    {
      // The previous round left both flags true. They must be cleared before the download starts,
      // or the wait below would pass at once and the handler would not stall.
      std::lock_guard lock(f.stall_mutex);
      f.stall_half_sent = false;
      f.stall_released = false;
    }
    const auto store = assets::new_asset_store();
    // A placeholder until the download thread assigns it. It is read only after the join, so it
    // needs no lock.
    std::expected<assets::AssetMeta, std::string> result = std::unexpected(std::string("not run"));
    std::thread download([&] {
      result = commands::stock_models::import_stock_model(library, "stall_model", "1k", kRequest, progress, store);
    });
    {
      std::unique_lock lock(f.stall_mutex);
      // The predicate covers a handler that sent its half before this thread began to wait.
      f.stall_changed.wait(lock, [&] { return f.stall_half_sent; });
    }
    // The half in flight has reached the client and the transfer sits idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto cancelled_at = std::chrono::steady_clock::now();
    // The download is found by its request id, so this must be the id given to import_stock_model
    // above.
    commands::stock_models::cancel_model_download(kRequest);
    // Joined before the clock is read, so the time runs until the import has returned, not just
    // until the cancel call has.
    download.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled_at).count());
    {
      // After the measurement, lets the server's handler go, so its thread is not held for the
      // rest of the 30 seconds.
      std::lock_guard lock(f.stall_mutex);
      f.stall_released = true;
      f.stall_changed.notify_all();
    }
    // Only the exact cancel message counts; success or another error would mean the time measured
    // something else.
    if (result || result.error() != "Download cancelled.") {
      return state.SkipWithError(result ? "the stalled download finished" : result.error().c_str());
    }
  }
}

// Must stay above the registrations: they read it during static initialisation, which runs in
// order of definition within a file.
const int kIterations = bench::iterations(5);

}  // namespace

// Real time is used because much of the work happens outside the benchmark's thread, in the
// server's threads or in a child process, where that thread's CPU time would miss it.
BENCHMARK(BM_DownloadStockMedia)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
BENCHMARK(BM_CurlVideo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
BENCHMARK(BM_ImportStockModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
BENCHMARK(BM_ImportStepOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
BENCHMARK(BM_CurlPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
BENCHMARK(BM_ReadAndFilterCatalog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
// Manual time takes the value from SetIterationTime, which leaves the set-up, the first half's
// transfer and the 50 ms pause out of the result.
BENCHMARK(BM_CancelStalledDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kIterations);
BENCHMARK(BM_JqCatalog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
