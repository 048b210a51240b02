// The flow-field helpers of the mosh programs (mosh_field.wgsl): a program body that declares
// `fp` (width, height, noise_seed) and `src_pixels` composed behind them.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::gpu {

std::string with_mosh_field(std::string_view body);

}  // namespace quorvane::gpu
