#pragma once
// Linear sample-rate conversion that carries its position across blocks, so that how a
// stream is split into blocks never changes the output. Output sample j sits at input
// position j * in_rate / out_rate (exact integer arithmetic) and interpolates between the
// two input samples around it; it is produced once the later of them has arrived.

#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::audio::capture {

struct LinearResampler {
  uint64_t in_rate = 1;
  uint64_t out_rate = 1;   // never 0
  uint64_t out_index = 0;  // output samples produced so far
  uint64_t consumed = 0;   // input samples received before the current block
  float last = 0.0f;       // the last input sample of the previous block
};

// A resampler from `in_rate` to `out_rate`; a rate of 0 is taken as 1.
LinearResampler make_linear_resampler(uint64_t in_rate, uint64_t out_rate);

// Appends the output samples that `input` completes to `out`; an empty block does nothing.
void resample_linear(LinearResampler& resampler, std::span<const float> input,
                     std::vector<float>& out);

}  // namespace quorvane::audio::capture
