/*
 * Tests the CPU features from widest to narrowest and keeps the answer in a function-local static,
 * so detection runs once even with racing threads; builds other than x86-64 get baseline.
 */
#include "effects/runtime/simd_level.h"

namespace quorvane::effects::runtime {

SimdLevel best_simd_level() {
  static const SimdLevel level = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vbmi")) {
      return SimdLevel::avx512;
    }
    if (__builtin_cpu_supports("avx2")) return SimdLevel::avx2;
#endif
    return SimdLevel::baseline;
  }();
  return level;
}

}  // namespace quorvane::effects::runtime
