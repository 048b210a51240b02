// The front-end commands of the automation bridge, registered with the dispatcher by their
// owner: the status and switch, editor readiness, pairing, the request life cycle and the
// render benchmark's build information.
#pragma once

#include <memory>

#include "automation/control_state.h"
#include "shell/dispatcher.h"

namespace quorvane::automation {

// The process's one bridge state; events go to the web views through the shell's framework.
std::shared_ptr<AutomationControlState> managed_automation_state();

void register_automation_commands(shell::Dispatcher& dispatcher,
                                  std::shared_ptr<AutomationControlState> state);

}  // namespace quorvane::automation
