// The catalogue read once from its compiled-in document, and the lookups over it.
#include "mcp/catalogue.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace quorvane::mcp {
namespace {

// Thrown from inside the parser callback and caught in parse_without_duplicates. The callback's
// return value can only keep or drop a value, so an exception is what stops the parse and carries
// the repeated name out.
struct DuplicateMember {
  std::string key;
};

// Parses JSON text refusing a repeated member name in any object.
std::expected<json::Value, std::string> parse_without_duplicates(std::string_view text) {
  // One set of names for each object still open, innermost last. A name may therefore recur at
  // another depth or in a sibling: {"a":{"a":1}} passes, while {"a":1,"a":2} fails with "duplicate
  // field `a`".
  std::vector<std::set<std::string>> open_objects;
  auto callback = [&](int, json::Value::parse_event_t event, json::Value& parsed) {
    switch (event) {
      case json::Value::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::Value::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      // A key event comes only between the start and end of its object, so back() has a set to
      // look at and it belongs to the object being read.
      case json::Value::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second) {
          throw DuplicateMember{parsed.get<std::string>()};
        }
        break;
      default:
        break;
    }
    // True keeps each parsed value: the callback only watches and does not filter the document.
    return true;
  };
  try {
    return json::Value::parse(text.begin(), text.end(), callback);
  } catch (const DuplicateMember& d) {
    return std::unexpected("duplicate field `" + d.key + "`");
  } catch (const json::Value::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The words used in error texts. The default case covers signed, unsigned and floating-point
// numbers alike.
const char* type_name(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return "a boolean";
    case json::Value::value_t::string: return "a string";
    case json::Value::value_t::array: return "a sequence";
    case json::Value::value_t::object: return "a map";
    default: return "a number";
  }
}

// For example, 5 where text is wanted gives "invalid type: a number, expected a string"; callers
// append the member name where there is one.
std::string wrong_type(const json::Value& v, std::string_view expected) {
  return "invalid type: " + std::string(type_name(v)) + ", expected " + std::string(expected);
}

// Converts one array element and stops at the first fault. All required members are looked for
// before any type is checked, so a tool lacking `scope` reports that even when its `title` also
// has the wrong type.
std::expected<ToolSpec, std::string> read_tool(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(wrong_type(v, "struct ToolSpec"));
  ToolSpec tool;
  // Returns the error text, or nullopt on success. The key must be present, because operator[] on
  // a const object does not allow a missing one; the loop over required names and the contains
  // test in optional_text see to that.
  auto text = [&](const char* key, std::string& out) -> std::optional<std::string> {
    const auto& m = v[key];
    if (!m.is_string()) return wrong_type(m, "a string") + " for `" + key + "`";
    out = m.get<std::string>();
    return std::nullopt;
  };
  // Only an absent member is skipped. An explicit null is present and not a string, so "title":
  // null is an error.
  auto optional_text = [&](const char* key, std::optional<std::string>& out) -> std::optional<std::string> {
    if (!v.contains(key)) return std::nullopt;
    std::string s;
    if (auto err = text(key, s)) return err;
    out = std::move(s);
    return std::nullopt;
  };
  // The flag picks the required JSON type: true for an object, false for an array. As with
  // optional_text, null is refused rather than treated as absent.
  auto optional_of = [&](const char* key, bool object, std::optional<json::Value>& out) -> std::optional<std::string> {
    if (!v.contains(key)) return std::nullopt;
    const auto& m = v[key];
    if (object ? !m.is_object() : !m.is_array()) {
      return wrong_type(m, object ? "a map" : "a sequence") + " for `" + key + "`";
    }
    out = m;
    return std::nullopt;
  };
  // Must run before the reads below, which index these four members without testing for them.
  for (const char* key : {"name", "inputSchema", "method", "scope"}) {
    if (!v.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");
  }
  if (auto err = text("name", tool.name)) return std::unexpected(*err);
  if (auto err = optional_text("title", tool.title)) return std::unexpected(*err);
  if (auto err = optional_text("description", tool.description)) return std::unexpected(*err);
  if (!v["inputSchema"].is_object()) {
    return std::unexpected(wrong_type(v["inputSchema"], "a map") + " for `inputSchema`");
  }
  tool.input_schema = v["inputSchema"];
  if (auto err = optional_of("outputSchema", true, tool.output_schema)) return std::unexpected(*err);
  if (auto err = optional_of("annotations", true, tool.annotations)) return std::unexpected(*err);
  // Only these five annotation members are checked for type; others are stored as they came.
  // "readOnlyHint": 1 is refused because a number is not a boolean.
  if (tool.annotations) {
    for (const auto& [key, hint] : tool.annotations->items()) {
      if (key == "title" && !hint.is_string()) {
        return std::unexpected(wrong_type(hint, "a string") + " for `annotations.title`");
      }
      if ((key == "readOnlyHint" || key == "destructiveHint" || key == "idempotentHint" ||
           key == "openWorldHint") && !hint.is_boolean()) {
        return std::unexpected(wrong_type(hint, "a boolean") + " for `annotations." + key + "`");
      }
    }
  }
  if (auto err = optional_of("icons", false, tool.icons)) return std::unexpected(*err);
  if (auto err = optional_of("_meta", true, tool.meta)) return std::unexpected(*err);
  if (auto err = text("method", tool.method)) return std::unexpected(*err);
  if (auto err = text("scope", tool.scope)) return std::unexpected(*err);
  // When absent, the record's default of false stands.
  if (v.contains("background")) {
    const auto& b = v["background"];
    if (!b.is_boolean()) return std::unexpected(wrong_type(b, "a boolean") + " for `background`");
    tool.background = b.get<bool>();
  }
  return tool;
}

// The vector is filled inside call_once and not changed afterwards. Concurrent first callers wait
// there until the fill is complete, so lookups need no lock of their own and may hand out pointers
// to elements.
const std::vector<ToolSpec>& loaded_catalogue() {
  static std::once_flag once;
  static std::vector<ToolSpec> tools;
  std::call_once(once, [] {
    auto parsed = parse_tool_catalogue(catalogue_document());
    if (!parsed) {
      // The document is part of the build: only a defective build gets here.
      std::fprintf(stderr, "valid MCP tool definitions: %s\n", parsed.error().c_str());
      std::abort();
    }
    tools = std::move(*parsed);
  });
  return tools;
}

}  // namespace

std::expected<std::vector<ToolSpec>, std::string> parse_tool_catalogue(std::string_view document) {
  auto doc = parse_without_duplicates(document);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_array()) return std::unexpected(wrong_type(*doc, "a sequence"));
  std::vector<ToolSpec> tools;
  tools.reserve(doc->size());
  for (size_t i = 0; i < doc->size(); ++i) {
    auto tool = read_tool((*doc)[i]);
    // The index counts from zero: "tool 2: missing field `scope`" is about the third element. One
    // bad tool rejects the whole document.
    if (!tool) return std::unexpected("tool " + std::to_string(i) + ": " + tool.error());
    tools.push_back(std::move(*tool));
  }
  return tools;
}

std::span<const ToolSpec> tool_catalogue() { return loaded_catalogue(); }

const ToolSpec* find_tool_by_name(std::string_view name) {
  for (const auto& t : loaded_catalogue()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

const ToolSpec* find_tool_by_method(std::string_view method) {
  for (const auto& t : loaded_catalogue()) {
    if (t.method == method) return &t;
  }
  return nullptr;
}

// Differs from find_tool_by_method when several tools share a method: a foreground tool listed
// first is passed over instead of ending the search.
const ToolSpec* find_background_tool(std::string_view method) {
  for (const auto& t : loaded_catalogue()) {
    if (t.method == method && t.background) return &t;
  }
  return nullptr;
}

// Copies the members, so a caller may alter the result without touching the catalogue. A new
// member of ToolSpec stays out of the MCP listing until it is added here.
json::Value mcp_definition(const ToolSpec& tool) {
  json::Value d = json::Value::object();
  d["name"] = tool.name;
  if (tool.title) d["title"] = *tool.title;
  if (tool.description) d["description"] = *tool.description;
  d["inputSchema"] = tool.input_schema;
  if (tool.output_schema) d["outputSchema"] = *tool.output_schema;
  if (tool.annotations) d["annotations"] = *tool.annotations;
  if (tool.icons) d["icons"] = *tool.icons;
  if (tool.meta) d["_meta"] = *tool.meta;
  return d;
}

json::Value list_tool_definitions() {
  json::Value list = json::Value::array();
  for (const auto& t : loaded_catalogue()) list.push_back(mcp_definition(t));
  return list;
}

}  // namespace quorvane::mcp
