#pragma once
// Two small readers that other services call: one line of FFmpeg's encoder list (the start-up
// probe of hardware encoders runs "ffmpeg -hide_banner -encoders" and collects the names in
// line order) and the kind of a support ticket.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::commands::project {

// The encoder name of one line of the list: the second word when the first (the flags
// column) is exactly 6 bytes; none for the column ruler ("------"), the legend lines (second
// word beginning with "=") and anything shorter. Words are separated by Unicode white space.
std::optional<std::string> parse_encoder_list_line(std::string_view line);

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
