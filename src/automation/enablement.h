// Switching AI control on and off: the installation's lock file instance.lock (an exclusive
// lock that only one process holds), the listening socket on 127.0.0.1 with a port the system
// picks, the discovery file instance.json that tells the MCP run mode where to call, the
// listener thread, and the status record the settings screen shows.
//
// The discovery file is published only once the listener thread runs, and a failed switch-on
// leaves no new discovery file behind.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "automation/control_state.h"
#include "shell/response_records.h"

namespace quorvane::automation {

inline constexpr std::string_view kInstanceBusy =
    "INSTANCE_BUSY: AI control is already running in another window of this installation";

std::expected<shell::AutomationControlStatus, std::string> automation_control_status(
    AutomationControlState& state);

// Switches the bridge on or off; answers the status after the change. `state` is shared with
// the listener and connection threads.
std::expected<shell::AutomationControlStatus, std::string> set_automation_control_enabled(
    const std::shared_ptr<AutomationControlState>& state, bool enabled);

// Switches off the bridge of the instance `instance_id` if it is still the running one (used
// when the listener cannot go on).
void disable_automation_instance(AutomationControlState& state, const std::string& instance_id);

void set_mcp_editor_ready(AutomationControlState& state, bool ready);

}  // namespace quorvane::automation
