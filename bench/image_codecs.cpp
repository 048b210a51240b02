// deps: qv_image qv_platform
// Decode + encode of the same file, side by side with libvips doing the same conversion
// (`vips copy in out`, which decodes and re-encodes by the output's extension). Both sides
// run as a child process per iteration so the times include start-up alike and the peak
// resident memory of each conversion is measured (counter peak_mib; frame_mib is the decoded
// RGBA8 frame). Both sides write their output with plain writes (ours without the flush and
// rename of the export command). Goal: time within 1.2x of vips, peak memory at most 2x the
// decoded frame.
//
//   bench_image_codecs                  run all cases
//   bench_image_codecs --convert IN OUT one conversion with our codecs (used by the cases)
#include <benchmark/benchmark.h>
#include "bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "image/image_decode.h"
#include "image/image_export_codec.h"

namespace qu = quorvane::image;
namespace fs = std::filesystem;
extern char** environ;

namespace {

std::optional<qu::ExportFormat> format_of(const fs::path& p) {
  const std::string e = p.extension().string();
  if (e == ".png") return qu::ExportFormat::png;
  if (e == ".jpg") return qu::ExportFormat::jpeg;
  if (e == ".tif") return qu::ExportFormat::tiff;
  if (e == ".webp") return qu::ExportFormat::webp;
  if (e == ".exr") return qu::ExportFormat::exr;
  return std::nullopt;
}

// Written the way vips writes its output: one plain file, no flush to disk and no rename, so
// both sides time the codecs rather than the durability of the write.
bool write_plain(const fs::path& p, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

int convert(const fs::path& in, const fs::path& out) {
  // The files are written in sRGB, so decoding into sRGB runs no colour transform.
  auto frame = qu::decode_image_file(in, qu::ColorSpace::Srgb);
  if (!frame) {
    std::fprintf(stderr, "%s\n", frame.error().c_str());
    return 1;
  }
  auto bytes =
      qu::encode_export_image(frame->pixels, frame->width, frame->height, *format_of(out), 90, 0);
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().c_str());
    return 1;
  }
  return write_plain(out, *bytes) ? 0 : 1;
}

fs::path self_path() {
  return fs::read_symlink("/proc/self/exe");
}

struct RunStats {
  bool ok = false;
  double seconds = 0;
  long max_rss_kib = 0;
};

RunStats run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return {};
  const auto t1 = std::chrono::steady_clock::now();
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
          std::chrono::duration<double>(t1 - t0).count(), ru.ru_maxrss};
}

struct Case {
  const char* name;
  uint32_t w, h;
  qu::ExportFormat format;
  const char* ext;
};
constexpr Case kCases[] = {
    {"png_8192", 8192, 8192, qu::ExportFormat::png, ".png"},
    {"jpeg_8192", 8192, 8192, qu::ExportFormat::jpeg, ".jpg"},
    {"webp_3840x2160", 3840, 2160, qu::ExportFormat::webp, ".webp"},
    {"tiff_3840x2160", 3840, 2160, qu::ExportFormat::tiff, ".tif"},
    {"exr_3840x2160", 3840, 2160, qu::ExportFormat::exr, ".exr"},
};

fs::path work_dir() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qv-bench-images-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A photo-like frame: smooth gradients with some texture, opaque.
std::vector<uint8_t> make_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const uint8_t noise = static_cast<uint8_t>(seed >> 28);
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>((x * 255 / w + noise) & 255);
      p[1] = static_cast<uint8_t>((y * 255 / h + noise) & 255);
      p[2] = static_cast<uint8_t>(((x + y) * 127 / (w + h) + noise) & 255);
      p[3] = 255;
    }
  }
  return px;
}

int make_fixture(const fs::path& p, uint32_t w, uint32_t h) {
  auto px = make_frame(w, h);
  auto bytes = qu::encode_export_image(px, w, h, *format_of(p), 90, 0);
  if (!bytes) return 1;
  return quorvane::base::atomic_write_file(p, std::as_bytes(std::span(*bytes))) ? 0 : 1;
}

// Made in a child process: a spawned child's peak resident size starts from its parent's,
// so the parent never holds a frame.
fs::path fixture(const Case& c) {
  const fs::path p = work_dir() / (std::string(c.name) + c.ext);
  if (!fs::exists(p)) {
    run_child({self_path().string(), "--make", p.string(),
               std::to_string(quorvane::bench::dimension(c.w)),
               std::to_string(quorvane::bench::dimension(c.h))});
  }
  return p;
}

void record(benchmark::State& state, const Case& c, const std::vector<std::string>& argv) {
  long peak = 0;
  for (auto _ : state) {
    RunStats s = run_child(argv);
    if (!s.ok) {
      state.SkipWithError("conversion failed");
      return;
    }
    state.SetIterationTime(s.seconds);
    peak = std::max(peak, s.max_rss_kib);
  }
  state.counters["peak_mib"] = static_cast<double>(peak) / 1024.0;
  state.counters["frame_mib"] = static_cast<double>(uint64_t{quorvane::bench::dimension(c.w)} *
                                                    quorvane::bench::dimension(c.h) * 4) /
                                1048576.0;
}

void BM_Quorvane(benchmark::State& state, const Case& c) {
  const fs::path in = fixture(c);
  const fs::path out = work_dir() / (std::string("ours_") + c.name + c.ext);
  record(state, c, {self_path().string(), "--convert", in.string(), out.string()});
}

void BM_Vips(benchmark::State& state, const Case& c) {
  const fs::path in = fixture(c);
  std::string out = (work_dir() / (std::string("vips_") + c.name + c.ext)).string();
  // The same settings as ours where vips has them: JPEG quality 90 without subsampling,
  // lossless WebP, uncompressed TIFF, PNG compression 6 with adaptive filters.
  if (c.format == qu::ExportFormat::jpeg) out += "[Q=90,subsample_mode=off]";
  if (c.format == qu::ExportFormat::webp) out += "[lossless]";
  if (c.format == qu::ExportFormat::png) out += "[compression=6,filter=all]";
  // libvips reads OpenEXR but cannot write it: its side is decode plus a raw .v write.
  if (c.format == qu::ExportFormat::exr) out.replace(out.size() - 4, 4, ".v");
  record(state, c, {"/usr/bin/vips", "copy", in.string(), out});
}

void register_all() {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("decode_encode/quorvane/") + c.name).c_str(),
                                 BM_Quorvane, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(quorvane::bench::iterations(3));
    benchmark::RegisterBenchmark((std::string("decode_encode/vips/") + c.name).c_str(), BM_Vips, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(quorvane::bench::iterations(3));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) return convert(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "--make") == 0) {
    return make_fixture(argv[2], static_cast<uint32_t>(std::stoul(argv[3])),
                        static_cast<uint32_t>(std::stoul(argv[4])));
  }
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  return 0;
}
