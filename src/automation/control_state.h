// The managed state of the automation bridge: everything the bridge keeps in memory while
// the editor runs. Filled in by the files beside this one.
#pragma once

namespace quorvane::automation {

struct AutomationControlState;

}  // namespace quorvane::automation
