#pragma once
// Shared by the benchmarks: scripts/bench --smoke sets QV_BENCH_SMOKE=1, and benchmarks
// whose full size takes long shrink their inputs and run once, so the smoke run only checks
// that they still work.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::bench {

inline bool smoke() {
  const char* v = std::getenv("QV_BENCH_SMOKE");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// The baseline of a pixel-path row: a memcpy of `pixels` into a buffer kept across iterations.
inline void time_memcpy_of(benchmark::State& state, const std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> target(pixels.size());
  for (auto _ : state) {
    std::memcpy(target.data(), pixels.data(), pixels.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}

// `full` iterations, or one in smoke mode.
inline int iterations(int full) { return smoke() ? 1 : full; }

// A frame dimension, divided by 16 (at least 16) in smoke mode.
inline unsigned dimension(unsigned full) {
  if (!smoke()) return full;
  return full / 16 < 16 ? 16 : full / 16;
}

// A photograph-like opaque RGBA frame: smooth gradients with noise from a fixed linear
// congruential sequence; a smaller `noise_shift` gives stronger noise (red shifts by it, green
// by one more, blue by one less).
inline std::vector<uint8_t> photo_like_frame(uint32_t w, uint32_t h, unsigned noise_shift = 28) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  uint32_t s = 12345;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>((x * 255 / w + (s >> noise_shift)) & 255);
      p[1] = static_cast<uint8_t>((y * 255 / h + (s >> (noise_shift + 1))) & 255);
      p[2] = static_cast<uint8_t>(((x + y) / 16 + (s >> (noise_shift - 1))) & 255);
      p[3] = 255;
    }
  }
  return px;
}

// Points the Vulkan loader at the software driver in build/lavapipe (found from the given
// source file or, when the compiler saw a relative path, from the binary at
// build/<folder>/bench/<binary>) unless the caller already chose a driver.
inline bool choose_software_vulkan_driver(const char* source_file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path candidates[] = {
      fs::path(source_file).parent_path().parent_path() / "build" / "lavapipe" / "lvp_icd.json",
      fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path().parent_path() /
          "lavapipe" / "lvp_icd.json"};
  for (const fs::path& icd : candidates) {
    if (fs::exists(icd, ec)) {
      const std::string path = fs::absolute(icd, ec).string();
      setenv("VK_ICD_FILENAMES", path.c_str(), 0);
      setenv("VK_DRIVER_FILES", path.c_str(), 0);
      return true;
    }
  }
  return false;
}

}  // namespace quorvane::bench
