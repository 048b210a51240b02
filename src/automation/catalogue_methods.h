// The method table of the running bridge, taken from the tool catalogue: which methods exist,
// their scope and background flag, and the check of their params.
#pragma once

#include "automation/control_state.h"

namespace quorvane::automation {

// `validate` looks the method up in the catalogue and checks the params against its input
// schema; `check_call` checks the client's folders; `is_background` reads the catalogue's
// background flag.
AutomationMethods catalogue_automation_methods();

}  // namespace quorvane::automation
