/*
 * Reads the JSON records of the two polar warps through their field descriptors. The overloads
 * taking an rvalue move the value into the reader, and the const ones leave the caller's value
 * untouched.
 */
#include "effects/tiny_planet/tiny_planet_parameters.h"

namespace quorvane::effects {

std::expected<TinyPlanetParameters, std::string> parse_tiny_planet_parameters(qj::Value&& v) {
  return qj::from_value<TinyPlanetParameters>(std::move(v));
}
std::expected<TinyPlanetParameters, std::string> parse_tiny_planet_parameters(const qj::Value& v) {
  return qj::from_value<TinyPlanetParameters>(v);
}
std::expected<DrosteParameters, std::string> parse_droste_parameters(qj::Value&& v) {
  return qj::from_value<DrosteParameters>(std::move(v));
}
std::expected<DrosteParameters, std::string> parse_droste_parameters(const qj::Value& v) {
  return qj::from_value<DrosteParameters>(v);
}

}  // namespace quorvane::effects
