/*
 * Both overloads read the record through the field table in describe; the rvalue one hands its
 * value over to the reader.
 */
#include "effects/fft_equalizer/fft_eq_parameters.h"

namespace quorvane::effects {

std::expected<FftEqParameters, std::string> parse_fft_eq_parameters(const qj::Value& v) {
  return qj::from_value<FftEqParameters>(v);
}
std::expected<FftEqParameters, std::string> parse_fft_eq_parameters(qj::Value&& v) {
  return qj::from_value<FftEqParameters>(std::move(v));
}

}  // namespace quorvane::effects
