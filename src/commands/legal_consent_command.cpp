#include "commands/legal_consent_command.h"

#include "commands/legal_consent.h"

namespace quorvane::commands {

void register_legal_consent_commands(shell::Dispatcher& dispatcher) {
  (void)dispatcher.register_json(
      "set_legal_consent",
      [](shell::CommandCall& call) -> std::expected<json::Value, std::string> {
        auto version = call.text("version");
        if (!version) return std::unexpected(std::move(version.error()));
        if (auto stored = set_legal_consent(*version); !stored) {
          return std::unexpected(std::move(stored.error()));
        }
        return json::Value(nullptr);
      });
}

}  // namespace quorvane::commands
