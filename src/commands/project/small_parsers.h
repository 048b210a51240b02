#pragma once
// A small reader that other services call: the kind of a support ticket.

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::commands::project {

enum class SupportTicketKind : uint8_t { bug, question, account, feature };
inline const auto& describe(json::tag<SupportTicketKind>) {
  static const auto desc =
      json::enumeration<SupportTicketKind>({"bug", "question", "account", "feature"});
  return desc;
}

// A string holding the name, or an object with the name as its only member, whose value is
// null. Names compare exactly.
std::expected<SupportTicketKind, std::string> parse_support_category(const json::Value& value);

}  // namespace quorvane::commands::project
