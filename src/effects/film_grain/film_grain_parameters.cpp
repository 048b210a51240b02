/*
 * Reads a film grain record through its field table, passing reader errors on unchanged.
 */
#include "effects/film_grain/film_grain_parameters.h"

namespace quorvane::effects {

std::expected<FilmGrainParameters, std::string> parse_film_grain_parameters(const qj::Value& v) {
  return qj::from_value<FilmGrainParameters>(v);
}

}  // namespace quorvane::effects
