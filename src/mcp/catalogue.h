// The tool catalogue: the 104 tools an automation client may call, written once as the JSON
// document catalogue.json beside this header and compiled into the program. Both run modes
// (the editor's /rpc endpoint and the MCP server) read it through these functions; it is
// parsed once per process, on first use, and read-only from then on, so references into it
// stay valid until the process ends.
//
// A tool's `name` is "quorvane_" followed by its `method`; the endpoint is called with the
// method, MCP clients with the name. `method`, `scope` and `background` never leave the
// process: `mcp_definition` gives the MCP tool definition without them.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quorvane::mcp {

struct ToolSpec {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  json::Value input_schema;                  // "inputSchema", an object
  std::optional<json::Value> output_schema;  // "outputSchema", an object
  std::optional<json::Value> annotations;    // "annotations", an object
  std::optional<json::Value> icons;          // "icons", an array, passed through
  std::optional<json::Value> meta;           // "_meta", an object, passed through
  std::string method;
  std::string scope;        // "inspect" or "edit"
  bool background = false;  // the tool starts a background job

  // A tool is an edit tool exactly when its scope is "edit"; any other value is inspection.
  bool is_edit() const { return scope == "edit"; }
};

// The compiled-in catalogue document (a JSON array of tool objects).
std::string_view catalogue_document();

// Reads a catalogue document: a JSON array of tool objects, whitespace only after it. A member
// given twice (at any depth), a missing required member or a member of the wrong JSON type is
// an error; members the record does not know are ignored.
std::expected<std::vector<ToolSpec>, std::string> parse_tool_catalogue(std::string_view document);

// Every tool in catalogue order. Parses the compiled-in document on first use (once, under a
// once-only guard); a defective document ends the process with "valid MCP tool definitions…".
std::span<const ToolSpec> tool_catalogue();

// The first tool whose name, or method, equals the text byte for byte; nullptr when none.
const ToolSpec* find_tool_by_name(std::string_view name);
const ToolSpec* find_tool_by_method(std::string_view method);

// The first tool with this method and `background` true; nullptr when none.
const ToolSpec* find_background_tool(std::string_view method);

// The MCP tool definition of a tool: name, title, description, inputSchema, outputSchema,
// annotations, icons and _meta (absent members omitted), nothing else.
json::Value mcp_definition(const ToolSpec& tool);

// The listing: the MCP tool definitions of every tool, as an array in catalogue order.
json::Value list_tool_definitions();

// Checks a call: the method must be in the catalogue ("METHOD_NOT_FOUND: Unknown quorvane
// command <method>") and `params` must satisfy its input schema, compiled afresh on every
// call ("INVALID_ARGUMENTS: <one violation>"; "Invalid command schema: <why>" for a schema
// that does not compile). The caller chooses what to pass when a request has no params.
std::expected<std::reference_wrapper<const ToolSpec>, std::string> validate_tool_params(
    std::string_view method, const json::Value& params);

// The same check against any schema: "Invalid command schema: <why>" when it does not
// compile, "INVALID_ARGUMENTS: <one violation>" when the value breaks it.
std::expected<void, std::string> check_against_schema(const json::Value& schema, const json::Value& value);

}  // namespace quorvane::mcp
