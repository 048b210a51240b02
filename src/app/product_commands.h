#pragma once
// Registers the body of every front-end command with the dispatcher, each from its owner.
#include "shell/dispatcher.h"

namespace quorvane::app {

void register_product_commands(shell::Dispatcher& dispatcher);

// Ends the work that commands left running on threads of their own (video prefetch readers,
// desktop captures) and waits for it; the process calls it on its way out, after the
// dispatcher stopped taking calls.
void stop_product_workers();

}  // namespace quorvane::app
