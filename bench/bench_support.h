#pragma once
// Shared by the benchmarks: scripts/bench --smoke sets QV_BENCH_SMOKE=1, and benchmarks
// whose full size takes long shrink their inputs and run once, so the smoke run only checks
// that they still work.
#include <cstdlib>
#include <cstring>

namespace quorvane::bench {

inline bool smoke() {
  const char* v = std::getenv("QV_BENCH_SMOKE");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// `full` iterations, or one in smoke mode.
inline int iterations(int full) { return smoke() ? 1 : full; }

// A frame dimension, divided by 16 (at least 16) in smoke mode.
inline unsigned dimension(unsigned full) {
  if (!smoke()) return full;
  return full / 16 < 16 ? 16 : full / 16;
}

}  // namespace quorvane::bench
