/*
 * Answers MCP requests for tools, prompts and resources, partly from constant data and partly by
 * asking the editor. Listings and prompts are built at once from the catalogue and the tables
 * here. Tool calls and resource reads are checked first and then forwarded over the bridge; the
 * completion callback moves along with the request and receives the reply once it has been
 * reshaped for MCP. A malformed request or a failed resource read ends in an RpcError, while an
 * error the editor returns for a tool call becomes an ordinary result marked isError.
 */
#include "mcp/server_handler.h"

#include <array>
#include <utility>

#include "mcp/catalogue.h"

namespace quorvane::mcp {
namespace {

// Invalid UTF-8 is replaced instead of throwing, so a reply holding such bytes can still be
// written out.
std::string compact(const json::Value& v) {
  return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

json::Value text_item(std::string text) {
  return json::Value{{"type", "text"}, {"text", std::move(text)}};
}

// False both for an absent member and for one of another type. The value must be an object, which
// callers test first.
bool is_string_member(const json::Value& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string();
}

// Absent is fine, but an explicit null is not: it is found and is no string.
bool optional_string_member(const json::Value& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() || it->is_string();
}

// The reader of one resource-contents object: a uri with either text or a base64 blob.
std::expected<void, std::string> check_resource_contents(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(std::string("resource contents must be an object"));
  if (!is_string_member(v, "uri"))
    return std::unexpected(std::string("resource contents need a string uri"));
  if (!optional_string_member(v, "mimeType"))
    return std::unexpected(std::string("resource contents have a mimeType that is no string"));
  // One string of the two is enough. The blob's text is not decoded here.
  if (!is_string_member(v, "text") && !is_string_member(v, "blob"))
    return std::unexpected(std::string("resource contents need a string text or blob"));
  return {};
}

// The reader of one content item of a tool result.
std::expected<void, std::string> check_content_item(const json::Value& v) {
  // The object test has to come first, as the member lookup is meant for objects only.
  if (!v.is_object() || !is_string_member(v, "type"))
    return std::unexpected(std::string("a content item must be an object with a string type"));
  const std::string type = v["type"].get<std::string>();
  if (type == "text") {
    if (!is_string_member(v, "text"))
      return std::unexpected(std::string("a text content item needs a string text"));
  } else if (type == "image" || type == "audio") {
    if (!is_string_member(v, "data") || !is_string_member(v, "mimeType"))
      return std::unexpected("an " + type + " content item needs string data and mimeType");
  } else if (type == "resource") {
    auto it = v.find("resource");
    if (it == v.end()) return std::unexpected(std::string("a resource content item needs a resource"));
    // An embedded resource has the same shape as an artifact reply in read_resource, so both use
    // one reader.
    return check_resource_contents(*it);
  } else if (type == "resource_link") {
    if (!is_string_member(v, "uri") || !is_string_member(v, "name"))
      return std::unexpected(std::string("a resource link needs a string uri and name"));
  } else {
    return std::unexpected("unknown content item type " + type);
  }
  return {};
}

// `closing` is used only when takes_goal is set; get_prompt sends a fixed text for the others.
struct PromptRow {
  std::string_view name;
  std::string_view description;
  bool takes_goal;
  std::string_view closing;
};

constexpr std::array<PromptRow, 3> kPrompts{{
    {"iterate_on_look", "Inspect, edit and visually verify a composition.", true,
     "Report what changed."},
    {"author_effect_preset", "Create a reusable preset from a verified look.", true,
     "Save the verified result as a named preset using create_preset."},
    {"benchmark_current_stack",
     "Measure the current stack's rendering with the runtime diagnostics.", false, ""},
}};

// Ends in a space because the row's closing sentence is appended directly to it.
constexpr std::string_view kGoalBody =
    "Read the current project and relevant effect details. Make targeted undoable edits with "
    "expectedRevision and operationId. Capture a preview and inspect the pixels. Ask before "
    "replacing unsaved work. ";
constexpr std::string_view kBenchmarkText =
    "Read status and the current project, capture a preview for correctness, run_perf_probe, and "
    "report measured timings and settings.";

// Ties a public uri to the editor method that supplies its content; read_resource calls that
// method with empty parameters.
struct ResourceRow {
  std::string_view uri, name, method;
};
constexpr std::array<ResourceRow, 5> kResources{{
    {"quorvane://project/current", "Current project", "get_project_snapshot"},
    {"quorvane://effects/catalog", "Effect catalog", "get_effect_catalog"},
    {"quorvane://presets", "Preset library", "get_presets"},
    {"quorvane://render/last-metrics", "Render metrics", "get_render_metrics"},
    {"quorvane://artifacts", "Generated output index", "list_artifacts"},
}};
constexpr std::string_view kArtifactPrefix = "quorvane://artifacts/";

// -32602 is the JSON-RPC code for invalid params; -32601 and -32603 below are method not found and
// internal error.
RpcError invalid_params(std::string message) { return RpcError{-32602, std::move(message)}; }

}  // namespace

McpBridgeHandler::McpBridgeHandler(std::filesystem::path connection_file, BridgeClient& bridge,
                                   std::string version)
    : connection_file_(std::move(connection_file)), bridge_(bridge), version_(std::move(version)) {}

// An empty object under a capability announces it without any of its optional features.
json::Value McpBridgeHandler::server_info() const {
  return json::Value{
      {"protocolVersion", kServerProtocolVersion},
      {"capabilities",
       {{"tools", json::Value::object()},
        {"resources", json::Value::object()},
        {"prompts", json::Value::object()}}},
      {"serverInfo", {{"name", "quorvane"}, {"version", version_}}},
      {"instructions", kServerInstructions},
  };
}

// Must name the same methods as the branches of handle, so a new method has to be added in both
// places.
bool McpBridgeHandler::serves(std::string_view method) {
  return method == "tools/list" || method == "tools/call" || method == "prompts/list" ||
         method == "prompts/get" || method == "resources/list" || method == "resources/read";
}

// Each branch either calls done at once or moves it on, so it must not be used after the chain.
void McpBridgeHandler::handle(std::string_view method, const json::Value& params,
                              HandlerDone done) {
  if (method == "tools/list") {
    done(json::Value{{"tools", list_tool_definitions()}});
  } else if (method == "tools/call") {
    call_tool(params, std::move(done));
  } else if (method == "prompts/list") {
    done(list_prompts());
  } else if (method == "prompts/get") {
    done(get_prompt(params));
  } else if (method == "resources/list") {
    done(list_resources());
  } else if (method == "resources/read") {
    read_resource(params, std::move(done));
  } else {
    done(std::unexpected(RpcError{-32601, std::string(method)}));
  }
}

// The code is the text before the first colon: "INVALID_ARGUMENTS: 5 is not one of 1 or 2" gives
// INVALID_ARGUMENTS, with the whole text as message. Without a colon the whole text serves as
// both. The error sits under "data", where a successful result has its value.
json::Value McpBridgeHandler::failed_tool_result(const std::string& text) {
  const auto colon = text.find(':');
  const std::string code = colon == std::string::npos ? text : text.substr(0, colon);
  json::Value error{{"code", code}, {"message", text}};
  return json::Value{
      {"content", json::Value::array({text_item(text)})},
      {"structuredContent", {{"data", {{"error", std::move(error)}}}}},
      {"isError", true},
  };
}

// Wraps the editor's value as {"data": value} and sends it twice, as structured content and as the
// same JSON in a text item.
HandlerResult McpBridgeHandler::tool_result(json::Value value) {
  std::optional<json::Value> image;
  if (value.is_object()) {
    // The image is taken out before the value is serialised; otherwise its data would also appear
    // in the text item and the structured content.
    if (auto it = value.find("_mcpImage"); it != value.end()) {
      image = std::move(*it);
      value.erase(it);
    }
  }
  json::Value structured = json::Value::object();
  structured["data"] = std::move(value);
  json::Value content = json::Value::array({text_item(compact(structured))});
  if (image) {
    // An item of the wrong shape fails the whole call instead of being left out of the result.
    if (auto ok = check_content_item(*image); !ok) return std::unexpected(RpcError{-32603, ok.error()});
    content.push_back(std::move(*image));
  }
  return json::Value{
      {"content", std::move(content)},
      {"structuredContent", std::move(structured)},
      {"isError", false},
  };
}

void McpBridgeHandler::call_tool(const json::Value& params, HandlerDone done) {
  if (!params.is_object() || !is_string_member(params, "name"))
    return done(std::unexpected(invalid_params("tools/call needs a tool name")));
  const ToolSpec* tool = find_tool_by_name(params["name"].get_ref<const std::string&>());
  if (tool == nullptr) return done(std::unexpected(invalid_params("Unknown quorvane tool")));
  json::Value arguments = json::Value::object();
  // Absent and null arguments both become {}, which is still validated, so a tool with required
  // parameters reports the missing one.
  if (auto it = params.find("arguments"); it != params.end() && !it->is_null()) {
    if (!it->is_object())
      return done(std::unexpected(invalid_params("tools/call arguments must be an object")));
    arguments = *it;
  }
  // The method comes from a catalogue entry, so the lookup inside succeeds and only a schema or
  // argument error can arise. Nothing is forwarded in that case.
  if (auto checked = validate_tool_params(tool->method, arguments); !checked)
    return done(std::unexpected(invalid_params(checked.error())));
  bridge_.forward_to_editor(connection_file_, tool->method, arguments,
                            [done = std::move(done)](BridgeResult result) {
                              if (!result) return done(failed_tool_result(result.error()));
                              done(tool_result(std::move(*result)));
                            });
}

void McpBridgeHandler::read_resource(const json::Value& params, HandlerDone done) {
  if (!params.is_object() || !is_string_member(params, "uri"))
    return done(std::unexpected(invalid_params("resources/read needs a uri")));
  const std::string uri = params["uri"].get<std::string>();
  std::string method;
  json::Value call_params = json::Value::object();
  const bool artifact = uri.size() >= kArtifactPrefix.size() && uri.starts_with(kArtifactPrefix);
  if (artifact) {
    method = "read_artifact";
    call_params["name"] = uri.substr(kArtifactPrefix.size());
  } else {
    for (const auto& row : kResources)
      if (uri == row.uri) method = row.method;
    // An empty method means no row matched, since every row in the table names one.
    if (method.empty()) return done(std::unexpected(invalid_params("Unknown resource")));
  }
  bridge_.forward_to_editor(
      connection_file_, method, call_params,
      [done = std::move(done), uri, artifact](BridgeResult result) {
        if (!result) return done(std::unexpected(RpcError{-32603, result.error()}));
        json::Value entry;
        if (artifact) {
          // An artifact reply must already be a resource-contents object and is passed through
          // whole. Other replies are plain JSON and are wrapped below as text under the requested
          // uri.
          if (auto ok = check_resource_contents(*result); !ok)
            return done(std::unexpected(RpcError{-32603, ok.error()}));
          entry = std::move(*result);
        } else {
          entry = json::Value{{"uri", uri}, {"mimeType", "application/json"}, {"text", compact(*result)}};
        }
        done(json::Value{{"contents", json::Value::array({std::move(entry)})}});
      });
}

json::Value list_prompts() {
  json::Value prompts = json::Value::array();
  for (const auto& p : kPrompts) {
    json::Value o{{"name", p.name}, {"description", p.description}};
    // A prompt without a goal has no "arguments" member at all, rather than an empty list.
    if (p.takes_goal)
      o["arguments"] = json::Value::array({json::Value{{"name", "goal"}, {"required", true}}});
    prompts.push_back(std::move(o));
  }
  return json::Value{{"prompts", std::move(prompts)}};
}

HandlerResult get_prompt(const json::Value& params) {
  // A missing name, a name that is no string and an unlisted name all give the same "Unknown
  // prompt" error.
  if (!params.is_object() || !is_string_member(params, "name"))
    return std::unexpected(invalid_params("Unknown prompt"));
  const std::string& name = params["name"].get_ref<const std::string&>();
  const PromptRow* row = nullptr;
  for (const auto& p : kPrompts)
    if (name == p.name) row = &p;
  if (row == nullptr) return std::unexpected(invalid_params("Unknown prompt"));
  std::string text;
  // Arguments sent to a prompt that takes no goal are ignored, not refused.
  if (!row->takes_goal) {
    text = kBenchmarkText;
  } else {
    auto args = params.find("arguments");
    if (args == params.end() || !args->is_object() || !is_string_member(*args, "goal"))
      return std::unexpected(invalid_params("goal is required"));
    // The goal is copied in verbatim on its own first line, followed by the shared body and the
    // prompt's closing sentence.
    text = "Creative goal: ";
    text += (*args)["goal"].get_ref<const std::string&>();
    text += '\n';
    text += kGoalBody;
    text += row->closing;
  }
  json::Value message{{"role", "user"}, {"content", text_item(std::move(text))}};
  return json::Value{{"messages", json::Value::array({std::move(message)})}};
}

// Lists the fixed table only. Single artifacts are not listed here, though read_resource accepts
// their uris.
json::Value list_resources() {
  json::Value resources = json::Value::array();
  for (const auto& r : kResources)
    resources.push_back(json::Value{{"uri", r.uri}, {"name", r.name}, {"mimeType", "application/json"}});
  return json::Value{{"resources", std::move(resources)}};
}

}  // namespace quorvane::mcp
