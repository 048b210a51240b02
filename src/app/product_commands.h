#pragma once
// Registers the body of every front-end command with the dispatcher, each from its owner.
#include "shell/dispatcher.h"

namespace quorvane::app {

void register_product_commands(shell::Dispatcher& dispatcher);

}  // namespace quorvane::app
