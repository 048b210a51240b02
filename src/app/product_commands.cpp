#include "app/product_commands.h"

#include "commands/frontend_logging.h"
#include "shell/dispatcher_registry.h"

namespace quorvane::app {

void register_product_commands(shell::Dispatcher& dispatcher) {
  shell::register_all_commands(dispatcher);  // the shell's own commands
  commands::register_frontend_logging_commands(dispatcher);
}

}  // namespace quorvane::app
