#pragma once
// `get_log_directory`: where the daily log files go, as a JSON string (the user's local
// application-data folder joined with "quorvane" and "logs", else "./quorvane_logs"). Bytes
// of the path that are no UTF-8 are answered as U+FFFD.

#include "platform/folders.h"

namespace quorvane::shell {
class Dispatcher;
}

namespace quorvane::commands {

void register_log_directory_command(shell::Dispatcher& dispatcher,
                                    platform::EnvLookup env = platform::process_env());

}  // namespace quorvane::commands
