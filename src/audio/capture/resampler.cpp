/*
 * Interpolates between neighbouring input samples using stream-wide indices, with one saved sample
 * bridging two blocks.
 */
#include "audio/capture/resampler.h"

namespace quorvane::audio::capture {

LinearResampler make_linear_resampler(uint64_t in_rate, uint64_t out_rate) {
  LinearResampler r;
  r.in_rate = in_rate == 0 ? 1 : in_rate;
  r.out_rate = out_rate == 0 ? 1 : out_rate;
  return r;
}

void resample_linear(LinearResampler& r, std::span<const float> input, std::vector<float>& out) {
  const uint64_t k = input.size();
  if (k == 0) return;
  // Input sample i of the whole stream; `consumed` - 1 is the previous block's last one.
  auto sample = [&](uint64_t i) { return i + 1 == r.consumed ? r.last : input[i - r.consumed]; };
  const auto out_rate = static_cast<float>(r.out_rate);
  for (;;) {
    const unsigned __int128 position = static_cast<unsigned __int128>(r.out_index) * r.in_rate;
    const auto p = static_cast<uint64_t>(position / r.out_rate);
    // Both neighbours must have arrived. From 48000 to 16000, a first block of 4 yields output 0;
    // output 1 needs samples 3 and 4, so it waits and then reads sample 3 from `last`. The wait
    // never reaches further back than that one sample.
    if (p + 1 > r.consumed + k - 1) break;
    const auto frac = static_cast<float>(static_cast<uint64_t>(position % r.out_rate)) / out_rate;
    const float a = sample(p);
    const float b = sample(p + 1);
    out.push_back(a + (b - a) * frac);
    ++r.out_index;
  }
  r.last = input[k - 1];
  r.consumed += k;
}

}  // namespace quorvane::audio::capture
