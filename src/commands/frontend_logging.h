#pragma once
// Front-end records in the native log, and the crash-reporting test command.
//
// `log_from_frontend` takes one FrontendLogRecord (an object, or an array in the order
// level, target, message, fields with at least the first three) and emits it under the
// target `quorvane::frontend` at its level, with the fields `message`, `module` (the
// record's target, "quorvane::ui" when it has none) and `fields` (the compact JSON text of
// the record's fields, "{}" when it has none). The log filter decides as for any event.

#include <optional>
#include <string>

#include "json/record.h"

namespace quorvane::shell {
class Dispatcher;
}

namespace quorvane::commands {

enum class FrontendLogLevel { trace, debug, info, warn, error };

struct FrontendLogRecord {
  FrontendLogLevel level = FrontendLogLevel::info;
  std::optional<std::string> target;
  std::string message;
  json::Value fields;  // null when absent
};

inline const auto& describe(json::tag<FrontendLogLevel>) {
  static const auto desc =
      json::enumeration<FrontendLogLevel>({"trace", "debug", "info", "warn", "error"});
  return desc;
}

inline const auto& describe(json::tag<FrontendLogRecord>) {
  static const auto desc = json::record<FrontendLogRecord>("FrontendLogRecord")
                               .field("level", &FrontendLogRecord::level).required()
                               .field("target", &FrontendLogRecord::target).optional()
                               .field("message", &FrontendLogRecord::message).required()
                               .field("fields", &FrontendLogRecord::fields);
  return desc;
}

inline constexpr std::string_view kFrontendLogTarget = "quorvane::frontend";

void log_from_frontend(const FrontendLogRecord& record);

// Registers `log_from_frontend` and `simulate_sentry_panic`.
void register_frontend_logging_commands(shell::Dispatcher& dispatcher);

}  // namespace quorvane::commands
