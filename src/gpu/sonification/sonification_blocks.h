// The uniform blocks of the sonification programs: the filter rack's 64-byte block and the
// rotated scan's 32-byte geometry.
#pragma once

#include <cstdint>

namespace quorvane::gpu {

// Words 0..15: sample count, effect code, sample rate, x stride (written by the pass), the
// effect values E1..E6, two zero words, the phase offset in samples, the stream layout
// (0 packed bytes, 1 RGB of RGBA pixels, 2 one stream per RGB channel), the scan angle in
// degrees, a zero word.
struct SonificationGpuParams {
  uint32_t sample_count = 0;
  uint32_t mode = 0;
  float sample_rate = 44100.0f;
  uint32_t x_stride = 0;
  float values[6] = {0, 0, 0, 0, 0, 0};
  uint32_t _zero0 = 0, _zero1 = 0;
  float phase_offset = 0;
  float layout = 0;
  float scan_angle = 0;
  uint32_t _zero2 = 0;
};
static_assert(sizeof(SonificationGpuParams) == 64);

// (source width, source height, rotated width, rotated height), (cos -angle, sin -angle, 0, 0).
struct ScanParams {
  uint32_t dimensions[4] = {0, 0, 0, 0};
  float rotation[4] = {1, 0, 0, 0};
};
static_assert(sizeof(ScanParams) == 32);

}  // namespace quorvane::gpu
