/*
 * Reads the two parameter records through the generic JSON reader, with describe() in the header
 * deciding the fields.
 */
#include "effects/recursive_feedback/recursive_feedback_parameters.h"

namespace quorvane::effects {

std::expected<RecursiveFeedbackParameters, std::string> parse_recursive_feedback_parameters(
    const qj::Value& v) {
  return qj::from_value<RecursiveFeedbackParameters>(v);
}

std::expected<RecursiveFeedbackParameters, std::string> parse_recursive_feedback_parameters(
    qj::Value&& v) {
  // A named rvalue reference is itself an lvalue, so without std::move the value would be passed
  // on as one.
  return qj::from_value<RecursiveFeedbackParameters>(std::move(v));
}

std::expected<WaxParameters, std::string> parse_wax_parameters(const qj::Value& v) {
  return qj::from_value<WaxParameters>(v);
}

std::expected<WaxParameters, std::string> parse_wax_parameters(qj::Value&& v) {
  return qj::from_value<WaxParameters>(std::move(v));
}

}  // namespace quorvane::effects
