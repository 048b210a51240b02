/*
 * Builds error texts by putting a fixed prefix before a detail message. Two constant tables,
 * expanded from macro lists, hold the prefixes, and the enum-typed functions look a prefix up by
 * index and pass it to one shared joiner.
 */
#include "effects/dispatch/parameter_errors.h"

#include <array>

namespace quorvane::effects {

namespace {

// Adjacent literals are joined at compile time, so each phrase must be a string literal: "blur"
// would give "Invalid blur parameters: ".
#define QV_X(id, phrase, use) \
  ParameterErrorLine{"Invalid " phrase " parameters: ", ParameterErrorUse::use},
constexpr ParameterErrorLine kLines[] = {QV_PARAMETER_ERROR_LINES(QV_X)};
#undef QV_X

#define QV_X(id, prefix) std::string_view{prefix},
constexpr std::string_view kCarried[] = {QV_CARRIED_ERROR_LINES(QV_X)};
#undef QV_X

}  // namespace

// The table has static storage, so the span stays valid for the whole program.
std::span<const ParameterErrorLine> parameter_error_lines() {
  return kLines;
}

std::span<const std::string_view> carried_error_prefixes() {
  return kCarried;
}

std::string_view parameter_error_prefix(ParameterError line) {
  // The index is not range-checked; enumerator values must match the table's row order.
  return kLines[static_cast<size_t>(line)].prefix;
}

std::string_view carried_error_prefix(CarriedError line) {
  return kCarried[static_cast<size_t>(line)];
}

std::string prefixed_error(std::string_view prefix, std::string error) {
  std::string out;
  out.reserve(prefix.size() + error.size());
  out += prefix;
  out += error;
  return out;
}

std::string parameter_error(ParameterError line, std::string error) {
  return prefixed_error(parameter_error_prefix(line), std::move(error));
}

std::string carried_error(CarriedError line, std::string error) {
  return prefixed_error(carried_error_prefix(line), std::move(error));
}

std::string translate_parameters_error(std::string error) {
  return parameter_error(ParameterError::translate, std::move(error));
}

}  // namespace quorvane::effects
