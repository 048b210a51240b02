// The flow-field helpers of the mosh programs (mosh_field.wgsl): a program body that declares
// `fp` (width, height, noise_seed) and `src_pixels` composed behind them.
#pragma once

#include <string>
#include <string_view>

#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

std::string with_mosh_field(std::string_view body);

// The layout of the field build pass both mosh programs share: 0 `fp`, 2 `src_pixels`,
// 3 `field`.
inline constexpr LayoutEntry kMoshBuildEntries[] = {{0, BindingKind::Uniform},
                                                    {2, BindingKind::ReadStorage},
                                                    {3, BindingKind::ReadWriteStorage}};

}  // namespace quorvane::gpu
