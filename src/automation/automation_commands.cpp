/*
 * Connects the front end's commands to the automation bridge. Each handler follows the same path:
 * it reads its arguments from the call one by one, returns the first read error as the command's
 * error, and only then calls the bridge function, whose outcome becomes the reply. The handlers
 * that need the bridge share one AutomationControlState through a captured shared pointer. That
 * state is built once per process, from the default services with their event output redirected to
 * the shell and from the catalogue's method table.
 */
#include "automation/automation_commands.h"

#include "automation/access.h"
#include "automation/catalogue_methods.h"
#include "automation/client_registry.h"
#include "automation/enablement.h"
#include "automation/forwarding.h"
#include "shell/control_input_commands.h"
#include "shell/response_records.h"

namespace quorvane::automation {

namespace {

using JsonResult = std::expected<json::Value, std::string>;

// Turns an outcome without a value into a JSON reply: success becomes JSON null, and a failure
// keeps its error text unchanged.
JsonResult null_or_error(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return json::Value(nullptr);
}

}  // namespace

std::shared_ptr<AutomationControlState> managed_automation_state() {
  // A function-local static is initialised once, even when several threads make the first call
  // together, so all callers get the same state.
  static const std::shared_ptr<AutomationControlState> state = [] {
    auto services = default_automation_services();
    // The emitter has to be replaced before the services are moved into the state. The shell's
    // framework is looked up at each event, not when the state is built.
    services.emit = [](std::string_view event, std::string_view payload) {
      return shell::shell_lifecycle().framework->emit(event, payload, {});
    };
    return std::make_shared<AutomationControlState>(std::move(services), catalogue_automation_methods());
  }();
  return state;
}

// The handlers capture the shared pointer by value, so the state lives at least as long as the
// handlers do.
void register_automation_commands(shell::Dispatcher& dispatcher,
                                  std::shared_ptr<AutomationControlState> state) {
  (void)dispatcher.register_command("get_automation_control_status",
                                    [state](shell::CommandCall&) {
                                      return shell::serialize_automation_control_status(
                                          automation_control_status(*state));
                                    });
  (void)dispatcher.register_command(
      "set_automation_control_enabled", [state](shell::CommandCall& call) -> shell::CommandResult {
        auto enabled = call.boolean("enabled");
        if (!enabled) return std::unexpected(std::move(enabled.error()));
        // This call takes the shared pointer itself, where the other handlers pass a reference to
        // the state. The status it returns is the reply, so the front end needs no second query
        // after switching.
        return shell::serialize_automation_control_status(
            set_automation_control_enabled(state, *enabled));
      });
  (void)dispatcher.register_json("set_mcp_editor_ready", [state](shell::CommandCall& call) -> JsonResult {
    auto ready = call.boolean("ready");
    if (!ready) return std::unexpected(std::move(ready.error()));
    set_mcp_editor_ready(*state, *ready);
    return json::Value(nullptr);
  });
  (void)dispatcher.register_json("pair_mcp_client", [state](shell::CommandCall& call) -> JsonResult {
    auto name = call.text("name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto edit = call.boolean("edit");
    if (!edit) return std::unexpected(std::move(edit.error()));
    // Both folder lists are read before pairing starts, so a malformed list ends the command
    // before any client or file is created.
    auto reads = call.arg<std::vector<std::string>>("readRoots");
    if (!reads) return std::unexpected(std::move(reads.error()));
    auto writes = call.arg<std::vector<std::string>>("writeRoots");
    if (!writes) return std::unexpected(std::move(writes.error()));
    return pair_mcp_client(*state, *name, *edit, *reads, *writes);
  });
  (void)dispatcher.register_json("revoke_mcp_client", [state](shell::CommandCall& call) -> JsonResult {
    auto id = call.text("clientId");
    if (!id) return std::unexpected(std::move(id.error()));
    return null_or_error(revoke_mcp_client(*state, *id));
  });
  (void)dispatcher.register_json("get_mcp_client_config", [state](shell::CommandCall& call) -> JsonResult {
    auto id = call.text("clientId");
    if (!id) return std::unexpected(std::move(id.error()));
    return get_mcp_client_config(*state, *id);
  });
  (void)dispatcher.register_json("get_render_benchmark_build_info", [](shell::CommandCall&) -> JsonResult {
#ifdef NDEBUG
    // The value is fixed when this file is compiled: a build with NDEBUG defined answers false,
    // any other build true.
    constexpr bool debug_assertions = false;
#else
    constexpr bool debug_assertions = true;
#endif
    json::Value v = json::Value::object();
    v["debugAssertions"] = debug_assertions;
    return v;
  });
  (void)dispatcher.register_json("begin_automation_request", [state](shell::CommandCall& call) -> JsonResult {
    auto id = call.text("requestId");
    if (!id) return std::unexpected(std::move(id.error()));
    return null_or_error(begin_automation_request(*state, *id));
  });
  (void)dispatcher.register_json("retain_mcp_job", [state](shell::CommandCall& call) -> JsonResult {
    auto id = call.text("requestId");
    if (!id) return std::unexpected(std::move(id.error()));
    auto job = call.text("jobId");
    if (!job) return std::unexpected(std::move(job.error()));
    return null_or_error(retain_mcp_job(*state, *id, *job));
  });
  (void)dispatcher.register_json("finish_mcp_job", [state](shell::CommandCall& call) -> JsonResult {
    auto job = call.text("jobId");
    if (!job) return std::unexpected(std::move(job.error()));
    return null_or_error(finish_mcp_job(*state, *job));
  });
  (void)dispatcher.register_json("resolve_automation_export_path", [state](shell::CommandCall& call) -> JsonResult {
    auto id = call.text("requestId");
    if (!id) return std::unexpected(std::move(id.error()));
    // For an optional argument, the test catches a failed read only; the value itself is passed on
    // as it was read.
    auto path = call.optional_text("path");
    if (!path) return std::unexpected(std::move(path.error()));
    auto basename = call.optional_text("basename");
    if (!basename) return std::unexpected(std::move(basename.error()));
    auto extension = call.text("extension");
    if (!extension) return std::unexpected(std::move(extension.error()));
    auto out = resolve_automation_export_path(*state, *id, *path, *basename, *extension);
    if (!out) return std::unexpected(std::move(out.error()));
    return json::Value(std::move(*out));
  });
  (void)dispatcher.register_json("automation_control_reply", [state](shell::CommandCall& call) -> JsonResult {
    auto id = call.text("requestId");
    if (!id) return std::unexpected(std::move(id.error()));
    auto result = call.member("result");
    if (!result) return std::unexpected(std::move(result.error()));
    auto error = call.optional_text("error");
    if (!error) return std::unexpected(std::move(error.error()));
    std::optional<json::Value> value;
    // A null pointer leaves the optional empty. Otherwise the JSON it points to is copied, so a
    // pointer to a JSON null still gives an optional that holds a value.
    if (*result != nullptr) value = **result;
    return null_or_error(automation_control_reply(*state, *id, std::move(value), std::move(*error)));
  });
}

}  // namespace quorvane::automation
