// Blending an effect's result into its input frame through a per-pixel field (one byte a
// pixel, amount = byte / 255): at or below 0.5/255 the input pixel is kept, at or above
// 254.5/255 the result pixel is taken, otherwise both are decoded from sRGB to linear light,
// premultiplied, mixed by the amount, unpremultiplied and encoded to sRGB again.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quorvane::effects {

// The region composite of `dispatch_effect`. Checks the sizes first ("field composite inputs
// do not match the declared dimensions"), then composites. The GPU twin of this blend is the
// field-composite pass of the GPU layer; the CPU kernel below is the reference and runs
// whenever the GPU is unavailable, so effects with a region field work without a GPU.
std::expected<std::vector<uint8_t>, std::string> composite_field_on_gpu(
    std::span<const uint8_t> input, std::span<const uint8_t> result, std::span<const uint8_t> field,
    uint32_t width, uint32_t height);

// The CPU kernel (sizes already checked).
void composite_field_cpu(std::span<const uint8_t> input, std::span<const uint8_t> result,
                         std::span<const uint8_t> field, std::span<uint8_t> out);

}  // namespace quorvane::effects
