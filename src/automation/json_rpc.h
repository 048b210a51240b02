// JSON-RPC handling of the /rpc endpoint: the envelope, connection_status, the request gate
// that lets one call other than connection_status run at a time (others are refused as busy,
// never queued), the retry cache of operations by operationId, the method's authorisation and
// the response text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "automation/control_state.h"
#include "json/value.h"

namespace quorvane::automation {

inline constexpr std::string_view kBusy = "BUSY: Another MCP request is running; retry shortly";
inline constexpr std::string_view kOperationConflict =
    "OPERATION_CONFLICT: operationId already used with different arguments";
inline constexpr std::size_t kRetryCacheCapacity = 256;

// Either the JSON-RPC response text (sent with 200) or a refusal text (sent with 400).
std::expected<std::string, std::string> handle_automation_rpc(std::string_view body,
                                                              AutomationControlState& state,
                                                              const Client& client,
                                                              const std::string& instance_id);

std::string build_rpc_response(const json::Value& id, const AutomationReply& reply);

// JSON values compared as values: objects by members in any order, arrays element by
// element, and an integer never equal to a floating-point number (1 and 1.0 differ).
bool json_values_equal(const json::Value& a, const json::Value& b);

// The method check before a call is handed over: the catalogue, the edit right of the
// authenticated client, the program's further checks, and for load_project the look into the
// project archive (check_mcp_project_source).
std::expected<void, std::string> authorize_automation_method(AutomationControlState& state,
                                                             const Client& client,
                                                             std::string_view method,
                                                             const json::Value& params);

}  // namespace quorvane::automation
