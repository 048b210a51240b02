// deps: qv_project qv_image
// Saving and opening a project of about 1 GB (three 300 MB media files embedded as
// `media/sources/` entries, forty 1 MB PNG and JPEG assets), side by side with Debian's
// `zip -0 -X` of the same files followed by an fsync of its output, and `unzip -o` of that
// archive. The open extracts the three media files to temporary files, as a load does; the
// assets' import and decode checks are also timed apart. Every case runs in a child process:
// `peak_MiB` is, for our side, the child's peak resident memory above what it held when it
// was forked (the assets of the store included, as in the editor), for the tools their whole
// peak resident memory.
// Smoke runs use 3 MB media files and four assets.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "assets/asset_decode.h"
#include "assets/asset_import.h"
#include "base/atomic_file.h"
#include "bench_support.h"
#include "image/image_export_codec.h"
#include "project/extracted_files.h"
#include "project/project_archive.h"

namespace {

namespace fs = std::filesystem;
namespace qa = quorvane::assets;
namespace pa = quorvane::project;

const size_t kMediaBytes = quorvane::bench::smoke() ? (3u << 20) : (300u << 20);
const int kAssets = quorvane::bench::smoke() ? 4 : 40;

struct Fixture {
  fs::path dir;   // the files as the zip tool sees them
  fs::path work;  // archives and extraction roots
  qa::AssetStore store = qa::new_asset_store();
  pa::ArchiveContents contents;

  Fixture() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp != nullptr && *tmp ? tmp : "/tmp";
    std::string tmpl = (base / "qv-archive-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    work = dir / "work";
    fs::create_directories(dir / "assets");
    fs::create_directories(dir / "media" / "sources");
    fs::create_directories(work);
    std::mt19937_64 rng(7);
    std::string items = "[";
    for (int i = 0; i < kAssets; ++i) {
      // 512 x 512 noise: about 1 MB as PNG, and as JPEG at quality 100.
      std::vector<uint8_t> px(512 * 512 * 4);
      for (auto& b : px) b = static_cast<uint8_t>(rng());
      const bool jpeg = i % 2 == 1;
      auto bytes = quorvane::image::encode_export_image(
          px, 512, 512,
          jpeg ? quorvane::image::ExportFormat::jpeg : quorvane::image::ExportFormat::png, 100, 0);
      const std::string name = "asset" + std::to_string(i) + (jpeg ? ".jpg" : ".png");
      auto meta = qa::store_asset_bytes(store, *bytes, name);
      const std::string id = meta->assetId;
      const std::string entry = id + (jpeg ? ".jpg" : ".png");
      write(dir / "assets" / entry, *bytes);
      contents.asset_ids.push_back(id);
      items += std::string(i ? "," : "") + R"({"kind":"effect","id":"e)" + std::to_string(i) +
               R"(","type":"image","enabled":true,"parameters":{"assetId":")" + id +
               R"("},"order":0,"blendMode":null,"opacity":null})";
    }
    for (int i = 0; i < 3; ++i) {
      const std::string entry = "media/sources/clip" + std::to_string(i) + ".mp4";
      std::vector<uint8_t> block(1 << 20);
      const fs::path path = dir / entry;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      for (size_t done = 0; done < kMediaBytes; done += block.size()) {
        for (auto& b : block) b = static_cast<uint8_t>(rng());
        (void)quorvane::base::write_all(fd, std::as_bytes(std::span(block)));
      }
      ::close(fd);
      contents.media_files.push_back({entry, path});
      items += R"(,{"kind":"effect","id":"v)" + std::to_string(i) +
               R"(","type":"video","enabled":true,"parameters":{"videoPath":")" + entry +
               R"("},"order":0,"blendMode":null,"opacity":null})";
    }
    items += "]";
    contents.manifest =
        R"({"version":"1","id":"p","name":"bench","createdAt":"","updatedAt":"","media":{"primary":)"
        R"({"type":"image","referenceType":"embedded","filename":"a.png","mimeType":"image/png",)"
        R"("dimensions":{"width":2,"height":2}}},"canvas":{},"items":)" +
        items + R"(,"animation":{"enabled":false}})";
    write(dir / "manifest.json",
          std::vector<uint8_t>(contents.manifest.begin(), contents.manifest.end()));
    pa::set_extraction_temp_root_for_tests(work);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `work` in a forked child; answers its wall time in seconds and its peak resident
// memory above what it held when it began (VmHWM - VmRSS), in MiB.
template <class F>
std::pair<double, double> in_child(benchmark::State& state, F&& work) {
  int fds[2];
  if (::pipe(fds) != 0) state.SkipWithError("pipe");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const long base = status_kib("VmRSS:");
    const bool ok = work();
    const std::string peak = std::to_string(status_kib("VmHWM:") - base);
    (void)::write(fds[1], peak.data(), peak.size());
    std::_Exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = seconds_since(start);
  char buf[32] = {};
  (void)::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the case failed");
  return {seconds, static_cast<double>(std::atol(buf)) / 1024.0};
}

// Runs a tool in `cwd`; answers its wall time and its whole peak resident memory in MiB.
std::pair<double, double> run_tool(benchmark::State& state, const fs::path& cwd,
                                   std::vector<std::string> argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) std::_Exit(126);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::_Exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the tool failed");
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

void flush_file(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void report(benchmark::State& state, double seconds, double peak, uint64_t archive) {
  state.SetIterationTime(seconds);
  state.counters["peak_MiB"] = peak;
  state.counters["archive_MiB"] = static_cast<double>(archive) / (1 << 20);
  state.counters["peak_per_archive"] = peak / (static_cast<double>(archive) / (1 << 20));
}

uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

void BM_SaveProject(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path target = f.work / "demo.qvane";
  for (auto _ : state) {
    auto [s, peak] = in_child(
        state, [&] { return pa::save_project_archive(target, f.contents, f.store).has_value(); });
    report(state, s, peak, size_of(target));
  }
}

void BM_ZipStoredAndFlushed(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path out = f.work / "demo.zip";
  for (auto _ : state) {
    fs::remove(out);
    const auto start = std::chrono::steady_clock::now();
    auto [s, peak] =
        run_tool(state, f.dir,
                 {"zip", "-q", "-0", "-X", "-r", out.string(), "manifest.json", "assets", "media"});
    flush_file(out);  // the save flushes its file too
    s = seconds_since(start);
    report(state, s, peak, size_of(out));
  }
}

void BM_OpenProject(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path target = f.work / "demo.qvane";
  if (!fs::exists(target)) (void)pa::save_project_archive(target, f.contents, f.store);
  for (auto _ : state) {
    auto [s, peak] = in_child(state, [&] {
      auto bytes = pa::read_project_file(target);
      if (!bytes) return false;
      auto staged = qa::new_asset_store();
      auto r = pa::read_project_archive(*bytes, staged);
      return r.has_value() && r->asset_count == static_cast<uint64_t>(kAssets);
    });
    report(state, s, peak, size_of(target));
    // The child's extracted files and its list, removed outside the timed part.
    for (const auto& e : fs::directory_iterator(f.work)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("quorvane-temp-") || name.starts_with(pa::kExtractionManifestPrefix)) {
        fs::remove(e.path());
      }
    }
  }
}

void BM_UnzipOverwrite(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path archive = f.work / "demo.zip";
  if (!fs::exists(archive)) {
    run_tool(state, f.dir,
             {"zip", "-q", "-0", "-X", "-r", archive.string(), "manifest.json", "assets", "media"});
  }
  const fs::path into = f.work / "unzipped";
  for (auto _ : state) {
    fs::create_directories(into);
    auto [s, peak] =
        run_tool(state, f.work, {"unzip", "-q", "-o", archive.string(), "-d", into.string()});
    report(state, s, peak, size_of(archive));
    fs::remove_all(into);
  }
}

// The part of the open that is neither reading nor writing: each asset's import (signature,
// header, SHA-256) and its decode check.
void BM_OpenAssetDecodeChecks(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<std::pair<std::string, std::vector<uint8_t>>> assets;
  for (const auto& id : f.contents.asset_ids) {
    auto a = qa::asset_store_get(f.store, id);
    assets.emplace_back(id, *a->bytes);
  }
  for (auto _ : state) {
    auto staged = qa::new_asset_store();
    for (const auto& [id, bytes] : assets) {
      auto meta = qa::import_typed_asset_bytes(staged, id, bytes, id + ".png");
      if (!meta || !qa::get_decoded_asset_image(staged, id)) state.SkipWithError("decode failed");
    }
  }
}

}  // namespace

BENCHMARK(BM_SaveProject)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvane::bench::iterations(3));
BENCHMARK(BM_ZipStoredAndFlushed)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvane::bench::iterations(3));
BENCHMARK(BM_OpenProject)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvane::bench::iterations(3));
BENCHMARK(BM_UnzipOverwrite)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvane::bench::iterations(3));
BENCHMARK(BM_OpenAssetDecodeChecks)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvane::bench::iterations(3));
