/*
 * Registers one command whose handler resolves the log folder through the environment lookup at
 * each call and answers it as a JSON string.
 */
#include "commands/log_directory.h"

#include <utility>

#include "json/value.h"
#include "logging/init.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

// The handler takes `env` by move and owns it, so the lookup lives as long as the handler does.
void register_log_directory_command(shell::Dispatcher& dispatcher, platform::EnvLookup env) {
  (void)dispatcher.register_command("get_log_directory",
                                    [env = std::move(env)](shell::CommandCall&) -> shell::CommandResult {
                                      // The answer's writer replaces what is not UTF-8.
                                      return shell::Answer::from_value(
                                          json::Value(logging::resolve_log_directory(env).string()));
                                    });
}

}  // namespace quorvane::commands
