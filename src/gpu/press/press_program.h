// What the print passes share: their program text (a body composed behind the fragments
// of its composed program, "noise", "paper-pigment" and "print-press" for the presses) and the
// CPU-bytes run of one pass (upload, the pass, readback).
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::gpu {

// The text of composed program `name` with `body`; it never returns an error: a failed
// composition throws std::logic_error with the program's failure message (see
// compose_program).
std::expected<std::string, std::string> compose_press_program(std::string_view name,
                                                              std::string_view body);
// The text of composed program `name` whose body begins with the packed-pixel helpers
// (`unpack_rgba`, `pack_rgba`), so that the program holds only the table's fragments.
std::string compose_packed_program(std::string_view name, std::string_view body);

// The shared context (its error unchanged), the frame checked against the device's largest
// storage binding under `name`, the frame uploaded, `encode` (which fails with its
// pipelines' error) and the readback (its error returned for an export frame).
using PressEncode = std::function<std::expected<LayerBuffer, std::string>(
    const GpuContext& context, const LayerBuffer& input)>;
std::expected<std::vector<uint8_t>, std::string> run_press_pass(std::string_view name,
                                                                std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                bool export_frame,
                                                                const PressEncode& encode);

// The press-model fields of a print block from a record with the print keys: enhanced mode
// on, the caller's quality octaves, the print seed and the seven print amounts in 0..1.
template <class Block, class Record>
void fill_press_fields(Block& b, const Record& p, uint32_t quality_octaves) {
  const auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  b.enhanced_mode = 1;
  b.quality_octaves = quality_octaves;
  b.print_seed = p.printSeed;
  b.black_generation = unit(p.printBlackGeneration);
  b.ink_limit = unit(p.printInkLimit);
  b.plate_curve = unit(p.printPlateCurve);
  b.trapping = unit(p.printTrapping);
  b.overprint = unit(p.printOverprint);
  b.paper_absorption = unit(p.printPaperAbsorption);
  b.registration_drift = unit(p.printRegistrationDrift);
}

}  // namespace quorvane::gpu
