// The ten built-in film looks of the lookup-table effect. Each look is a small formula
// evaluated once over a 17 x 17 x 17 grid (coordinates n / 16) into a 3-D table whose red
// index runs fastest, then green, then blue.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvane::effects {

inline constexpr uint32_t kFilmLookSize = 17;

struct FilmLookTable {
  uint32_t size = kFilmLookSize;
  std::vector<std::array<float, 3>> entries;  // 4,913, each component in 0..1
};

// The table of a built-in look, generated on its first request and kept for the life of the
// process (concurrent first requests wait for one generation); null for any other id.
const FilmLookTable* film_preset_lut(std::string_view preset);

// The display name of a built-in look ("Kodak Portra 400" ...), empty for any other id.
std::string_view film_look_title(std::string_view preset);

}  // namespace quorvane::effects
