// GPU failures outside a render command (a failed read-back, an uncaptured device error)
// reach the pages as renderer crash reports once start-up has installed the reporting hook.
#pragma once

#include "commands/render_commands.h"

namespace quorvane::commands {

// Installs the process-wide receiver of the GPU layer's diagnostics: each (target, message)
// becomes a renderer crash report with `source` the target, `error` the message and no stack
// length, sent through `send`. Until it is installed such failures are only logged.
void install_gpu_failure_reporting(EventSender send);

}  // namespace quorvane::commands
