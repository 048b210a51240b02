// The "lut" effect: a frame recoloured through a lookup table (a built-in film look or the
// user's `.cube` file) and blended with the unprocessed frame by `strength`. GPU pass
// first, the CPU kernel when no GPU is there; both sample the same way and round alike.
//
// A `.cube` file is parsed once per change: its table stays in a small content cache keyed
// by the path and the file's identity, size, modification and status-change times, so
// renders that reuse the file read only its metadata.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "effects/lut/lut_parameters.h"

namespace quorvane::effects {

enum class LutKind : uint32_t { Cube3d = 0, Lut1d = 1 };

struct ResolvedLut {
  LutKind kind = LutKind::Cube3d;
  uint32_t size = 0;
  std::vector<std::array<float, 3>> entries;  // N^3 (red fastest) or N entries
  std::optional<std::string> title;
  std::optional<std::string> source;
};

struct LutResolveError {
  struct UnknownPreset {
    std::string preset;
  };
  struct LoadFailed {
    std::string path;
    std::string message;
  };
  std::variant<UnknownPreset, LoadFailed> error;
  std::string to_string() const;
};

std::expected<ResolvedLut, LutResolveError> film_emulation_lut(const LutParameters& p);

// True when the effect leaves the frame unchanged without resolving a table: strength at
// most 0, or preset "custom" without a path (absent, empty or only white space).
bool lut_passes_through(const LutParameters& p);

// The table as the GPU pass takes it: red, green, blue and 0 for every entry.
std::vector<float> lut_pass_entries(const ResolvedLut& lut);

// The sampling rule on RGBA8 pixels in place (alpha kept), strength s in 0..1.
void lut_kernel(std::span<uint8_t> pixels, const ResolvedLut& lut, float s);

// The GPU pass; nothing without a GPU context or its program.
std::optional<std::vector<uint8_t>> lut_gpu(std::span<const uint8_t> pixels, uint32_t width,
                                            uint32_t height, const ResolvedLut& lut, float s);

std::expected<std::vector<uint8_t>, std::string> apply_lut(std::span<const uint8_t> pixels,
                                                           uint32_t width, uint32_t height,
                                                           const LutParameters& p);

// How many `.cube` files were parsed (not served from the cache) in this process.
uint64_t cube_file_parses();

}  // namespace quorvane::effects
