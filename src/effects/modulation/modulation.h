// The frequency modulation effect ("modulation"): the image redrawn as a carrier of scan
// lines (or rays) whose phase is warped by brightness; GPU only.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/modulation/modulation_parameters.h"
#include "gpu/modulation/modulation_pass.h"

namespace quorvane::effects {

// "risoInkTealPinkYellow": the palette the record takes when `palette` is absent.
std::string_view default_modulation_palette();

struct ModulationGpuParams {
  gpu::ModulationParams block;
  gpu::ModulationPalette palette{};
};
ModulationGpuParams modulation_resident_params(const ModulationParameters& p, uint32_t width,
                                               uint32_t height);

std::expected<std::vector<uint8_t>, std::string> run_modulation(std::span<const uint8_t> frame,
                                                                uint32_t width, uint32_t height,
                                                                const ModulationParameters& p);

}  // namespace quorvane::effects
