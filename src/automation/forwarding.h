// The hand-over of a call to the front end: the call is recorded as pending under a fresh
// request id, announced with the event "quorvane:automation-request", and its caller waits
// for the front end's reply (automation_control_reply) up to the method's time limit. Before
// and while it works, the front end may ask whether the request is still current
// (begin_automation_request).
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "automation/control_state.h"
#include "json/value.h"

namespace quorvane::automation {

inline constexpr std::string_view kAutomationRequestEvent = "quorvane:automation-request";
inline constexpr std::string_view kRequestTimeout =
    "REQUEST_TIMEOUT: Result unknown; do not repeat with a new operationId";
inline constexpr std::string_view kEditorNotReady =
    "EDITOR_NOT_READY: Complete quorvane startup and account or consent prompts";

// The time a forwarded call of `method` may wait for the front end.
std::chrono::milliseconds automation_request_timeout(std::string_view method,
                                                     const json::Value& params);

// The wall clock in Unix milliseconds `limit` from now (saturating).
std::expected<std::uint64_t, std::string> unix_time_ms_after(std::chrono::milliseconds limit);

// Whether a recorded request may still proceed: unexpired, the same bridge instance still on,
// the editor ready and the client still allowed this method.
std::expected<void, std::string> check_automation_request_current(
    AutomationControlState& state, const PendingAutomationRequest& record);

// The re-check of a recorded request against the client's current record and the catalogue.
std::expected<void, std::string> authorize_client_for_method(
    AutomationControlState& state, const PendingAutomationRequest& record);

std::expected<AutomationReply, std::string> forward_automation_request(
    AutomationControlState& state, const Client& client, const std::string& instance_id,
    const std::string& method, const json::Value& params);

// How long a retained background job stays current.
inline constexpr std::chrono::seconds kBackgroundJobLifetime{21600};

// Adds result["_mcpImage"], a PNG preview scaled to fit 1024 x 1024, of the image file named
// by the result's string member "path"; other results are left alone.
std::expected<void, std::string> attach_capture_image(json::Value& result);

// Front-end commands.
std::expected<void, std::string> begin_automation_request(AutomationControlState& state,
                                                          std::string_view request_id);
std::expected<void, std::string> automation_control_reply(AutomationControlState& state,
                                                          std::string_view request_id,
                                                          std::optional<json::Value> result,
                                                          std::optional<std::string> error);

// Keeps a pending request of a background method current for six hours under `job_id`.
std::expected<void, std::string> retain_mcp_job(AutomationControlState& state,
                                                std::string_view request_id, std::string_view job_id);
// Drops a job; an unknown id is no error.
std::expected<void, std::string> finish_mcp_job(AutomationControlState& state, std::string_view job_id);

}  // namespace quorvane::automation
