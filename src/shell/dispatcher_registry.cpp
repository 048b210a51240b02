#include "shell/dispatcher_registry.h"

#include "shell/control_input_commands.h"

namespace quorvane::shell {

void register_all_commands(Dispatcher& dispatcher) {
  // Each owner adds its registration call here.
  register_shell_lifecycle_commands(dispatcher);
}

}  // namespace quorvane::shell
