/*
 * Reads a support ticket's kind by way of the enumeration that `describe` supplies.
 */
#include "commands/project/small_parsers.h"

namespace quorvane::commands::project {

std::expected<SupportTicketKind, std::string> parse_support_category(const json::Value& value) {
  return json::from_value<SupportTicketKind>(value);
}

}  // namespace quorvane::commands::project
