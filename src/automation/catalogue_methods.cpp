/*
 * Adapts the tool catalogue to the function table through which the bridge checks its methods,
 * passing on the catalogue's own error text when validation fails.
 */
#include "automation/catalogue_methods.h"

#include "automation/access.h"
#include "mcp/catalogue.h"

namespace quorvane::automation {

AutomationMethods catalogue_automation_methods() {
  AutomationMethods m;
  m.validate = [](std::string_view method,
                  const json::Value& params) -> std::expected<ToolInfo, std::string> {
    auto tool = mcp::validate_tool_params(method, params);
    if (!tool) return std::unexpected(std::move(tool.error()));
    return ToolInfo{tool->get().scope, tool->get().background};
  };
  // A method that the lookup does not find counts as not background.
  m.is_background = [](std::string_view method) { return mcp::find_background_tool(method) != nullptr; };
  m.check_call = check_call_paths;
  return m;
}

}  // namespace quorvane::automation
