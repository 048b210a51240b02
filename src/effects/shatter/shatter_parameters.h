// Parameters of the effects that cut the image into cells (a jittered cell tessellation
// seeded by `seed`) and move them:
//
//   ShatterParameters            "shatter": shards offset and rotated at random, with an
//                                optional band between them and a bevel along their edges
//   CellsDisplacementParameters  "cells_displacement": whole cells offset at random or
//                                radially, with optional soft boundaries
//
// The readers store numbers unlimited and texts unchecked. Every size comes with a unit
// text: exactly "%" or "percent" is percent of the shorter image side, any other text
// pixels. Colours are four integers 0-255 (red, green, blue, alpha); `seed` is read
// leniently (rounded, clamped).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

inline std::string default_random() {
  return "random";
}

struct ShatterParameters {
  float cellSize = 5.0f;
  std::string cellSizeUnit = qj::default_unit_percent();
  float displacement = 0.8f;  // largest offset per axis
  std::string displacementUnit = qj::default_unit_percent();
  float rotationJitter = 6.0f;  // largest rotation, degrees
  float gap = 0.0f;
  std::string gapUnit = qj::default_unit_percent();
  std::array<uint8_t, 4> gapColor = {0, 0, 0, 0};
  float bevelWidth = 0.0f;
  std::string bevelWidthUnit = qj::default_unit_percent();
  float bevelStrength = 0.0f;
  std::array<uint8_t, 4> bevelColor = {255, 255, 255, 255};
  float jitter = 1.0f;  // 0 a regular grid, 1 fully random centres
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<ShatterParameters>) {
  using R = ShatterParameters;
  static const auto desc = qj::record<R>("ShatterParameters")
                               .field("cellSize", &R::cellSize)
                               .field("cellSizeUnit", &R::cellSizeUnit)
                               .field("displacement", &R::displacement)
                               .field("displacementUnit", &R::displacementUnit)
                               .field("rotationJitter", &R::rotationJitter)
                               .field("gap", &R::gap)
                               .field("gapUnit", &R::gapUnit)
                               .field("gapColor", &R::gapColor)
                               .field("bevelWidth", &R::bevelWidth)
                               .field("bevelWidthUnit", &R::bevelWidthUnit)
                               .field("bevelStrength", &R::bevelStrength)
                               .field("bevelColor", &R::bevelColor)
                               .field("jitter", &R::jitter)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

struct CellsDisplacementParameters {
  float cellSize = 3.0f;
  std::string cellSizeUnit = qj::default_unit_percent();
  float displacement = 1.2f;
  std::string displacementUnit = qj::default_unit_percent();
  // "radial_out"/"radialOut", "radial_in"/"radialIn"; any other text random offsets.
  std::string mode = default_random();
  float softWidth = 0.0f;
  std::string softWidthUnit = qj::default_unit_percent();
  float jitter = 1.0f;
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<CellsDisplacementParameters>) {
  using R = CellsDisplacementParameters;
  static const auto desc = qj::record<R>("CellsDisplacementParameters")
                               .field("cellSize", &R::cellSize)
                               .field("cellSizeUnit", &R::cellSizeUnit)
                               .field("displacement", &R::displacement)
                               .field("displacementUnit", &R::displacementUnit)
                               .field("mode", &R::mode)
                               .field("softWidth", &R::softWidth)
                               .field("softWidthUnit", &R::softWidthUnit)
                               .field("jitter", &R::jitter)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

inline constexpr size_t shatter_field_count = 14;
inline constexpr size_t cells_displacement_field_count = 9;

// Either form (object by key, array by position); any other value fails with the
// invalid-type text expecting "struct " and the record's name.
std::expected<ShatterParameters, std::string> parse_shatter_parameters(const qj::Value& v);
std::expected<CellsDisplacementParameters, std::string> parse_cells_displacement_parameters(
    const qj::Value& v);

// Position of the field a key names, compared exactly; the field count for any other key.
size_t shatter_parameters_field_for_key(std::string_view key);
size_t cells_displacement_parameters_field_for_key(std::string_view key);

}  // namespace quorvane::effects
