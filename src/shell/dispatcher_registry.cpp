#include "shell/dispatcher_registry.h"

namespace quorvane::shell {

void register_all_commands(Dispatcher& dispatcher) {
  // No owner has registered its bodies yet; each arm answers command_waiting_error.
  (void)dispatcher;
}

}  // namespace quorvane::shell
