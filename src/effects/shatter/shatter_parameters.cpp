/*
 * Reads the two cell effects' parameter records from JSON values and maps key names to field
 * positions, both through the describe() tables in the header.
 */
#include "effects/shatter/shatter_parameters.h"

namespace quorvane::effects {

namespace {
// A negative lookup becomes `none`, the field count, so a result below the count is a real field:
// "cellSizeUnit" gives 1, an unknown shatter key 14.
template <class R>
size_t field_for_key(std::string_view key, size_t none) {
  int i = describe(qj::tag<R>{}).info().lookup(key);
  return i < 0 ? none : static_cast<size_t>(i);
}
}  // namespace

std::expected<ShatterParameters, std::string> parse_shatter_parameters(const qj::Value& v) {
  return qj::from_value<ShatterParameters>(v);
}
std::expected<CellsDisplacementParameters, std::string> parse_cells_displacement_parameters(
    const qj::Value& v) {
  return qj::from_value<CellsDisplacementParameters>(v);
}

size_t shatter_parameters_field_for_key(std::string_view key) {
  return field_for_key<ShatterParameters>(key, shatter_field_count);
}
size_t cells_displacement_parameters_field_for_key(std::string_view key) {
  return field_for_key<CellsDisplacementParameters>(key, cells_displacement_field_count);
}

}  // namespace quorvane::effects
