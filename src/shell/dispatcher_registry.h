// The editor's composition of the command table: every owner's registration, in one place.
#pragma once

#include "shell/dispatcher.h"

namespace quorvane::shell {

// Registers every command body and inline service the editor has. Each owner adds one call
// of its own registration function here.
void register_all_commands(Dispatcher& dispatcher);

}  // namespace quorvane::shell
