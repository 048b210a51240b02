#include "commands/frontend_logging.h"

#include "logging/log.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {
namespace {

logging::Level level_of(FrontendLogLevel level) {
  switch (level) {
    case FrontendLogLevel::trace: return logging::Level::trace;
    case FrontendLogLevel::debug: return logging::Level::debug;
    case FrontendLogLevel::info: return logging::Level::info;
    case FrontendLogLevel::warn: return logging::Level::warn;
    case FrontendLogLevel::error: return logging::Level::error;
  }
  return logging::Level::error;
}

}  // namespace

void log_from_frontend(const FrontendLogRecord& record) {
  const logging::Level level = level_of(record.level);
  if (!logging::log_enabled(level, kFrontendLogTarget)) return;
  const std::string fields = record.fields.is_null() ? std::string("{}") : record.fields.dump();
  const std::string_view module = record.target ? std::string_view(*record.target)
                                                : std::string_view("quorvane::ui");
  logging::log_event(level, kFrontendLogTarget, "frontend log",
                     {{"message", record.message}, {"module", module}, {"fields", fields}});
}

void register_frontend_logging_commands(shell::Dispatcher& dispatcher) {
  (void)dispatcher.register_json(
      "log_from_frontend", [](shell::CommandCall& call) -> std::expected<json::Value, std::string> {
        auto record = call.arg<FrontendLogRecord>("record");
        if (!record) return std::unexpected(std::move(record.error()));
        log_from_frontend(*record);
        return json::Value(nullptr);
      });
  (void)dispatcher.register_json(
      "simulate_sentry_panic",
      [](shell::CommandCall&) -> std::expected<json::Value, std::string> {
        return std::unexpected(
            std::string("simulate_sentry_panic is only enabled in debug builds"));
      });
}

}  // namespace quorvane::commands
