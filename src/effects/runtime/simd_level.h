// The vector instruction sets the CPU kernels choose between at run time.
#pragma once

#include <cstdint>

namespace quorvane::effects::runtime {

enum class SimdLevel : uint8_t { baseline, avx2, avx512 };

// The widest level this processor runs (checked once).
SimdLevel best_simd_level();

// Every level this processor runs, narrowest first (for tests that compare them).
inline constexpr SimdLevel kSimdLevels[] = {SimdLevel::baseline, SimdLevel::avx2,
                                            SimdLevel::avx512};
inline bool simd_level_supported(SimdLevel level) {
  return static_cast<uint8_t>(level) <= static_cast<uint8_t>(best_simd_level());
}

}  // namespace quorvane::effects::runtime
