// deps: qv_commands
// The identity check of a relinked media file: `validate_project_relink` with the saved
// checksum of a 2 GB file (the MD5 of the whole file in 64 KiB blocks on the blocking pool),
// side by side with coreutils' `md5sum` of the same file. The replacement is given as a LUT,
// whose check after the digest refuses a file that large at once, so both sides time the
// digest. Both read the file from the page cache (the first run warms it). Goal: within
// 1.1x of md5sum.
// Smoke runs use a 16 MB file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "commands/relink/relink_media.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
namespace relink = quorvane::commands::relink;

const uint64_t kFileBytes = quorvane::bench::smoke() ? (uint64_t{16} << 20) : (uint64_t{2} << 30);

struct Fixture {
  fs::path dir;
  fs::path file;
  std::string checksum;

  Fixture() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = tmp != nullptr && *tmp ? tmp : "/tmp";
    std::string tmpl = (base / "qv-relink-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    file = dir / "clip.mov";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::mt19937_64 rng(11);
    std::vector<uint64_t> block((4u << 20) / sizeof(uint64_t));
    for (uint64_t done = 0; done < kFileBytes; done += block.size() * sizeof(uint64_t)) {
      for (auto& w : block) w = rng();
      const auto* p = reinterpret_cast<const char*>(block.data());
      size_t left = block.size() * sizeof(uint64_t);
      while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) throw std::runtime_error("cannot write the benchmark file");
        p += n;
        left -= static_cast<size_t>(n);
      }
    }
    ::close(fd);
    auto sum = quorvane::platform::run_process({"/usr/bin/md5sum", file.string()});
    if (!sum || sum->exit_code != 0) throw std::runtime_error("md5sum failed");
    checksum = sum->stdout_text.substr(0, 32);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ValidateProjectRelinkChecksum(benchmark::State& state) {
  Fixture& f = fixture();
  const relink::RelinkServices services;
  for (auto _ : state) {
    auto info = relink::validate_project_relink(services, f.file.string(),
                                                relink::RelinkMediaKind::lut, f.checksum);
    // The digest matched; the LUT reader then refuses the file's size.
    if (info || info.error().starts_with("This file does not match")) {
      state.SkipWithError("the checksum check did not pass as expected");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_Md5sum(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto sum = quorvane::platform::run_process({"/usr/bin/md5sum", f.file.string()});
    if (!sum || sum->exit_code != 0 || !sum->stdout_text.starts_with(f.checksum)) {
      state.SkipWithError("md5sum failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(BM_ValidateProjectRelinkChecksum)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorvane::bench::iterations(5));
BENCHMARK(BM_Md5sum)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorvane::bench::iterations(5));

}  // namespace

BENCHMARK_MAIN();
