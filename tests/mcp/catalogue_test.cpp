// The tool catalogue: its contents and conventions, the lookups, the reading rules of the
// document and the messages of the parameter check.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "mcp/catalogue.h"

namespace quorvane::mcp {
namespace {

using json::Value;

// Whether a schema, or one below it, uses one of the keywords (member names under
// "properties" are names, not keywords).
bool uses_keyword(const Value& s, std::initializer_list<const char*> keywords) {
  // A boolean schema, or a string inside `required`, has no members to search; this also ends the
  // recursion.
  if (!s.is_object()) return false;
  for (auto it = s.begin(); it != s.end(); ++it) {
    for (const char* k : keywords) {
      if (it.key() == k) return true;
    }
    // Only the values are searched here, since the keys are names chosen by the tool.
    // {"properties":{"format":{"type":"string"}}} gives false, while
    // {"properties":{"a":{"format":"x"}}} gives true.
    if (it.key() == "properties") {
      for (const auto& member : *it) {
        if (uses_keyword(member, keywords)) return true;
      }
    } else if (it->is_object() && uses_keyword(*it, keywords)) {
      // The object under any other key is read as a schema itself, so its own keys count as
      // keywords, even when the key is `const`.
      return true;
    } else if (it->is_array()) {
      // Covers lists of schemas such as `allOf`. Elements that are not objects, like the strings
      // of `required`, return false at the top of the function.
      for (const auto& sub : *it) {
        if (uses_keyword(sub, keywords)) return true;
      }
    }
  }
  return false;
}

TEST(Catalogue, HoldsTheToolsInCatalogueOrderWithTheirConventions) {
  auto tools = tool_catalogue();
  // Must stop the test on a mismatch: the lines below index element 42 and take the first and last
  // elements.
  ASSERT_EQ(tools.size(), 104u);
  EXPECT_EQ(tools.front().name, "quorvane_status");
  EXPECT_EQ(tools[42].name, "quorvane_connection_status");
  EXPECT_EQ(tools.back().name, "quorvane_set_camera_output");

  // Sets drop duplicates, so comparing their sizes with the number of tools at the end proves that
  // no name or method occurs twice.
  std::set<std::string> names, methods, background;
  // `inspect` and `edit` split the tools in two (29 + 75 = 104); `described`, `bounded` and
  // `no_pair` split the same tools in three (42 + 59 + 3 = 104). A tool that moves between groups
  // changes two of the counts.
  size_t inspect = 0, edit = 0, described = 0, bounded = 0, no_pair = 0;
  // One output schema is shared by all tools: an object whose single, required member `data` may
  // hold any value.
  const Value output = Value::parse(
      R"({"type":"object","properties":{"data":{}},"required":["data"],"additionalProperties":false})");
  for (const auto& t : tools) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.name, "quorvane_" + t.method);
    names.insert(t.name);
    methods.insert(t.method);
    (t.is_edit() ? edit : inspect) += 1;
    if (t.background) {
      background.insert(t.name);
      // Work in the background is allowed only for tools of the edit kind; a background tool that
      // merely inspects fails here.
      EXPECT_TRUE(t.is_edit());
    }
    const Value& in = t.input_schema;
    EXPECT_EQ(in["type"], "object");
    EXPECT_EQ(in["additionalProperties"], false);
    EXPECT_TRUE(in["required"].is_array());
    EXPECT_FALSE(uses_keyword(in, {"$schema", "$ref", "default", "format"}));
    const Value& props = in["properties"];
    // `operationId` alone decides the group: absent, present with a description, or present
    // without one. The last two groups differ in the exact schema of the `expectedRevision` that
    // goes with it.
    if (!props.contains("operationId")) {
      no_pair += 1;
    } else if (props["operationId"].contains("description")) {
      described += 1;
      // The whole value is compared, so this group must have no `maximum`. That is why `status`
      // accepts 9007199254740992 in the message cases below while `connection_status` refuses it.
      EXPECT_EQ(props["expectedRevision"], Value::parse(R"({"type":"integer","minimum":0,
        "description":"Reject the operation if the current project revision has changed."})"));
    } else {
      bounded += 1;
      // 9007199254740991 is 2^53 - 1, the top of the range in which a double holds every integer
      // exactly.
      EXPECT_EQ(props["expectedRevision"],
                Value::parse(R"({"type":"integer","minimum":0,"maximum":9007199254740991})"));
    }
    // Both members of the pair stay optional: a caller may leave them out of any call.
    for (const auto& r : in["required"]) {
      EXPECT_NE(r, "operationId");
      EXPECT_NE(r, "expectedRevision");
    }
    // Asserted, not just expected, because the optional is dereferenced on the next line; the same
    // holds for the annotations below.
    ASSERT_TRUE(t.output_schema);
    EXPECT_EQ(*t.output_schema, output);
    ASSERT_TRUE(t.annotations);
    // The hint must be the exact opposite of `is_edit()`, so a tool whose scope changes needs its
    // annotation changed with it.
    EXPECT_EQ((*t.annotations)["readOnlyHint"], !t.is_edit());
    EXPECT_EQ((*t.annotations)["openWorldHint"], false);
    EXPECT_FALSE(t.annotations->contains("title"));
    EXPECT_FALSE(t.title);

    // The definition shown to clients is built from the spec but leaves out the members that only
    // serve the program's own routing of calls.
    Value def = mcp_definition(t);
    for (const char* hidden : {"method", "scope", "background"}) EXPECT_FALSE(def.contains(hidden));
    EXPECT_EQ(def["name"], t.name);
    EXPECT_EQ(def["inputSchema"], t.input_schema);
  }
  Value listing = list_tool_definitions();
  ASSERT_EQ(listing.size(), 104u);
  // The listing must keep the order of the catalogue, since entries are matched by index. The size
  // check above keeps `tools[i]` in range.
  for (size_t i = 0; i < listing.size(); ++i) EXPECT_EQ(listing[i], mcp_definition(tools[i]));
  EXPECT_EQ(names.size(), 104u);
  EXPECT_EQ(methods.size(), 104u);
  EXPECT_EQ(inspect, 29u);
  EXPECT_EQ(edit, 75u);
  // Sets are compared whole, so both an added and a removed background tool fail. The order
  // written here does not matter.
  EXPECT_EQ(background, (std::set<std::string>{"quorvane_export_animation_file", "quorvane_import_creative_asset",
                                                "quorvane_generate_creative_asset", "quorvane_run_smart_mask",
                                                "quorvane_apply_creative_asset"}));
  EXPECT_EQ(described, 42u);
  EXPECT_EQ(bounded, 59u);
  EXPECT_EQ(no_pair, 3u);
  for (const char* name : {"quorvane_probe_render_benchmark_correctness", "quorvane_list_artifacts",
                           "quorvane_read_artifact"}) {
    // Together with the count of 3 above, this fixes exactly which tools lack the pair.
    EXPECT_FALSE(find_tool_by_name(name)->input_schema["properties"].contains("operationId")) << name;
  }
}

// The usual inspecting tool is idempotent and not destructive, the usual edit destructive and not
// idempotent. The test gathers the tools that depart from this and compares them with a fixed list
// or count, so a new departure has to be entered here on purpose. It dereferences the annotations,
// whose presence the test above asserts.
TEST(Catalogue, AnnotationDeparturesAreThoseOfTheirTools) {
  std::set<std::string> not_idempotent_inspect, not_destructive_edit, idempotent_edit;
  for (const auto& t : tool_catalogue()) {
    const Value& a = *t.annotations;
    if (!t.is_edit()) {
      // No departure is allowed for this hint: an inspecting tool is never marked destructive.
      EXPECT_EQ(a["destructiveHint"], false) << t.name;
      if (a["idempotentHint"] == false) not_idempotent_inspect.insert(t.name);
    } else {
      if (a["destructiveHint"] == false) not_destructive_edit.insert(t.name);
      if (a["idempotentHint"] == true) idempotent_edit.insert(t.name);
    }
  }
  EXPECT_EQ(not_idempotent_inspect, (std::set<std::string>{"quorvane_render_preview", "quorvane_capture_preview_image",
                                                            "quorvane_capture_animation_frame"}));
  // Only the number of these tools is fixed, not their names.
  EXPECT_EQ(not_destructive_edit.size(), 19u);
  EXPECT_EQ(idempotent_edit, (std::set<std::string>{"quorvane_probe_render_benchmark_correctness"}));
}

TEST(Catalogue, DocumentIsCrLfTextEndingInALineBreak) {
  std::string_view doc = catalogue_document();
  // Also keeps `front()` below from being called on an empty view.
  ASSERT_GT(doc.size(), 100000u);
  EXPECT_EQ(doc.front(), '[');
  // The closing bracket must stand directly before the line break, so a blank line or trailing
  // space at the end fails too.
  EXPECT_TRUE(doc.ends_with("]\r\n"));
  for (size_t i = 0; i < doc.size(); ++i) {
    if (doc[i] == '\n') {
      // `i > 0` has to come first: it keeps a line feed at byte 0 from reading before the start.
      // The assertion stops at the first bad byte, so a file with plain line feeds gives one
      // failure and not thousands.
      ASSERT_TRUE(i > 0 && doc[i - 1] == '\r') << "bare line feed at byte " << i;
    }
  }
}

TEST(Catalogue, IsLoadedOnceForEveryThread) {
  // Sized before the threads start and never resized after, so each thread can write its own
  // element without a lock.
  std::vector<const ToolSpec*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // `i` is captured by value, because the loop changes it while earlier threads may not have run
    // yet.
    threads.emplace_back([&seen, i] { seen[i] = tool_catalogue().data(); });
  }
  // The joins must come before the comparison: they end the writes and make them visible to this
  // thread.
  for (auto& t : threads) t.join();
  // Equal addresses show that each thread got the same storage, not merely a catalogue with equal
  // contents.
  for (const ToolSpec* p : seen) EXPECT_EQ(p, tool_catalogue().data());
}

TEST(Catalogue, LookupsCompareNamesAndMethodsByteForByte) {
  ASSERT_NE(find_tool_by_name("quorvane_add_effect"), nullptr);
  EXPECT_EQ(find_tool_by_name("quorvane_add_effect")->method, "add_effect");
  // Pointers are compared: both lookups must lead to the same entry, not to copies of it.
  EXPECT_EQ(find_tool_by_method("add_effect"), find_tool_by_name("quorvane_add_effect"));
  // Neither case nor a trailing space is forgiven, and the full tool name is not accepted where a
  // method is wanted.
  for (const char* unknown : {"Add_effect", "add_effect ", "", "quorvane_add_effect"}) {
    EXPECT_EQ(find_tool_by_method(unknown), nullptr) << unknown;
  }
  EXPECT_EQ(find_tool_by_name("add_effect"), nullptr);
  EXPECT_NE(find_background_tool("run_smart_mask"), nullptr);
  // A null result has two meanings here: `add_effect` exists but does not run in the background,
  // and `nothing` does not exist at all.
  EXPECT_EQ(find_background_tool("add_effect"), nullptr);
  EXPECT_EQ(find_background_tool("nothing"), nullptr);
}

TEST(Catalogue, ReadingRulesOfTheDocument) {
  const std::string good =
      R"({"name":"n","method":"m","scope":"edit","inputSchema":{"type":"object"},"extra":[1]})";
  // White space after the closing bracket is accepted, and the unknown member `extra` is ignored.
  auto ok = parse_tool_catalogue("[" + good + "]\r\n \t");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 1u);
  // An absent `background` reads as false, yet an explicit null is an error, as a case below
  // shows. An absent description is likewise no error.
  EXPECT_FALSE((*ok)[0].background);
  EXPECT_FALSE((*ok)[0].description);

  struct Bad {
    std::string document;
    std::string error;
  };
  // Each document has one flaw, so the expected message does not depend on the order of the
  // checks. Flaws inside an entry are reported with its index, as in `tool 0:`; a duplicate field
  // and a wrong outermost type carry no index.
  const Bad cases[] = {
      {R"([{"name":"n","name":"o","method":"m","scope":"edit","inputSchema":{}}])", "duplicate field `name`"},
      {R"([{"method":"m","scope":"edit","inputSchema":{}}])", "tool 0: missing field `name`"},
      {R"([{"name":"n","method":"m","inputSchema":{}}])", "tool 0: missing field `scope`"},
      {R"([{"name":"n","method":"m","scope":"edit","inputSchema":{},"background":null}])",
       "tool 0: invalid type: null, expected a boolean for `background`"},
      {R"([{"name":"n","method":"m","scope":"edit","inputSchema":[]}])",
       "tool 0: invalid type: a sequence, expected a map for `inputSchema`"},
      {R"([{"name":"n","method":"m","scope":"edit","inputSchema":{},"annotations":{"readOnlyHint":1}}])",
       "tool 0: invalid type: a number, expected a boolean for `annotations.readOnlyHint`"},
      {R"([{"name":7,"method":"m","scope":"edit","inputSchema":{}}])",
       "tool 0: invalid type: a number, expected a string for `name`"},
      {R"({"name":"n"})", "invalid type: a map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = parse_tool_catalogue(c.document);
    ASSERT_FALSE(r) << c.document;
    EXPECT_EQ(r.error(), c.error);
  }
  // Text after the array and an array cut off after a comma must both fail; the wording of these
  // errors is left open.
  EXPECT_FALSE(parse_tool_catalogue("[] x"));
  EXPECT_FALSE(parse_tool_catalogue("[" + good + ","));
}

// `params` is JSON text. `error` is the complete message with its leading code, unlike in
// `SchemaCase` below, where the test adds the code.
struct MessageCase {
  const char* method;
  const char* params;
  const char* error;  // nullptr: accepted
};

// Each case runs the whole check: the method is looked up first, then the parameters are checked
// against that tool's own input schema. The same input can therefore pass for one tool and fail
// for another: an empty `operationId` is accepted by `status` and refused by `get_effect_details`.
TEST(Catalogue, ValidationMessagesOfCalls) {
  // Some cases belong together. `set_canvas` wants `width` and `height` both or neither. What
  // `edit_mask` requires depends on `action`: `settings` and `add_effect` each need a further
  // member, `attach` none. 3.0 counts as an integer, 1.5 does not. Unexpected members are listed
  // in sorted order, so `foo`, `bar` is reported as 'bar', 'foo'. A long list of choices is cut to
  // two and a count: five scales read as 0.1, 0.25 or 3 other candidates.
  const MessageCase cases[] = {
      {"Status", "{}", "METHOD_NOT_FOUND: Unknown quorvane command Status"},
      {"status ", "{}", "METHOD_NOT_FOUND: Unknown quorvane command status "},
      {"", "{}", "METHOD_NOT_FOUND: Unknown quorvane command "},
      {"quorvane_status", "{}", "METHOD_NOT_FOUND: Unknown quorvane command quorvane_status"},
      {"status", "null", R"(INVALID_ARGUMENTS: null is not of type "object")"},
      {"render_preview", "null", R"(INVALID_ARGUMENTS: null is not of type "object")"},
      {"status", R"({"foo":1})", "INVALID_ARGUMENTS: Additional properties are not allowed ('foo' was unexpected)"},
      {"status", R"({"foo":1,"bar":2})",
       "INVALID_ARGUMENTS: Additional properties are not allowed ('bar', 'foo' were unexpected)"},
      {"get_effect_details", R"({"endpointId":"blur","operationId":""})",
       R"(INVALID_ARGUMENTS: "" is shorter than 1 character)"},
      {"status", R"({"operationId":""})", nullptr},
      {"status", R"({"expectedRevision":-1})", "INVALID_ARGUMENTS: -1 is less than the minimum of 0"},
      {"status", R"({"expectedRevision":1.5})", R"(INVALID_ARGUMENTS: 1.5 is not of type "integer")"},
      {"status", R"({"expectedRevision":3.0})", nullptr},
      {"status", R"({"expectedRevision":9007199254740992})", nullptr},
      {"connection_status", R"({"expectedRevision":9007199254740992})",
       "INVALID_ARGUMENTS: 9007199254740992 is greater than the maximum of 9007199254740991"},
      {"connection_status", R"({"expectedRevision":9007199254740991})", nullptr},
      {"set_canvas", R"({"width":100})", R"(INVALID_ARGUMENTS: "height" is a required property)"},
      {"set_canvas", R"({"height":100})", R"(INVALID_ARGUMENTS: "width" is a required property)"},
      {"set_canvas", R"({"anchor":"cc","background":null})", nullptr},
      {"render_preview", R"({"scale":0.3})", "INVALID_ARGUMENTS: 0.3 is not one of 0.1, 0.25 or 3 other candidates"},
      {"render_preview", R"({"scale":1.0})", nullptr},
      {"set_preview_mode", R"({"mode":"x"})", R"(INVALID_ARGUMENTS: "x" is not one of "still", "animation" or "realtime")"},
      {"edit_control_mapping", R"({"action":"Add"})", R"(INVALID_ARGUMENTS: "Add" is not one of "add", "update" or "remove")"},
      {"new_project", R"({"width":1,"height":1,"background":"#abc"})",
       R"(INVALID_ARGUMENTS: "#abc" does not match "^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$")"},
      {"new_project", R"({"width":1,"height":1,"background":7})",
       R"(INVALID_ARGUMENTS: 7 is not of types "string", "null")"},
      {"save_project", R"({"path":"/a/b.QVANE"})", R"(INVALID_ARGUMENTS: "/a/b.QVANE" does not match "\.qvane$")"},
      // "$" is the end of the text only, not also the place before a final line feed.
      {"save_project", R"({"path":"/a/b.qvane\n"})", R"(INVALID_ARGUMENTS: "/a/b.qvane\n" does not match "\.qvane$")"},
      {"remove_layers", R"({"ids":[]})", "INVALID_ARGUMENTS: [] has less than 1 item"},
      {"remove_layers", R"({"ids":["a","a"]})", R"(INVALID_ARGUMENTS: ["a","a"] has non-unique elements)"},
      {"set_keyframe", R"({"effectId":"e","parameterPath":"p","time":0,"value":1,"bezier":[0,0,0]})",
       "INVALID_ARGUMENTS: [0,0,0] has less than 4 items"},
      {"set_keyframe", R"({"effectId":"e","parameterPath":"p","time":0,"value":1,"bezier":[0,0,0,0,0]})",
       "INVALID_ARGUMENTS: [0,0,0,0,0] has more than 4 items"},
      {"set_keyframe", R"({"effectId":"e","parameterPath":"p","time":0,"value":null})",
       R"(INVALID_ARGUMENTS: null is not of types "number", "boolean", "string")"},
      {"edit_mask", R"({"id":"a","action":"settings"})", R"(INVALID_ARGUMENTS: "settings" is a required property)"},
      {"edit_mask", R"({"id":"a","action":"add_effect"})", R"(INVALID_ARGUMENTS: "endpointId" is a required property)"},
      {"edit_mask", R"({"id":"a","action":"attach"})", nullptr},
      {"probe_render_benchmark_correctness", R"({"frameNumber":0,"scale":2})", "INVALID_ARGUMENTS: 1 was expected"},
      {"probe_render_benchmark_correctness", R"({"frameNumber":0,"operationId":"x"})",
       "INVALID_ARGUMENTS: Additional properties are not allowed ('operationId' was unexpected)"},
      {"probe_render_benchmark_correctness",
       R"({"frameNumber":0,"marker":{"kind":"binary-luma-v1","x":0,"y":0,"cellWidth":1,"cellHeight":1,"bits":16,"low":16,"high":235,"bitOrder":"msb-first"}})",
       R"(INVALID_ARGUMENTS: "lsb-first" was expected)"},
      {"apply_driver",
       R"({"effectId":"e","parameterPath":"p","presetType":"t","startTime":0,"endTime":1,"parameters":{"a":null}})",
       R"(INVALID_ARGUMENTS: null is not of types "number", "boolean", "string")"},
      {"generate_creative_asset", R"({"input":{"operation":"image_generate","modelId":"m","prompt":""}})",
       R"(INVALID_ARGUMENTS: "maxCredits" is a required property)"},
      {"generate_creative_asset",
       R"({"input":{"operation":"image_generate","modelId":"m","prompt":""},"maxCredits":1000001})",
       "INVALID_ARGUMENTS: 1000001 is greater than the maximum of 1000000"},
      {"generate_creative_asset",
       R"({"input":{"operation":"image_generate","modelId":"m","prompt":"","numImages":17},"maxCredits":1})",
       "INVALID_ARGUMENTS: 17 is greater than the maximum of 16"},
      {"apply_creative_asset", R"({"source":"stock","id":true})", R"(INVALID_ARGUMENTS: true is not of types "string", "number")"},
      {"read_artifact", R"({"name":""})", R"(INVALID_ARGUMENTS: "" is shorter than 1 character)"},
      {"set_timeline", R"({"frameStep":2.5})", R"(INVALID_ARGUMENTS: 2.5 is not of type "integer")"},
      {"set_audio_controls", R"({"musicCategory":"Jazz"})",
       R"(INVALID_ARGUMENTS: "Jazz" is not one of "auto", "electronic" or 10 other candidates)"},
  };
  for (const auto& c : cases) {
    Value params = Value::parse(c.params);
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    auto r = validate_tool_params(c.method, params);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      // Success hands back the tool that was found, so a caller needs no second lookup.
      EXPECT_EQ(r->get().method, c.method);
    }
  }
}

// Which of the violations is reported is deliberately not fixed here; the test only demands that
// exactly one message comes back.
TEST(Catalogue, ACallWithSeveralViolationsGetsOneMessage) {
  auto r = validate_tool_params("new_project", Value::parse(R"({"width":0,"height":"x","foo":1})"));
  ASSERT_FALSE(r);
  // Searching backwards from position 0 can match only at position 0, so this tests that the text
  // starts with the code.
  EXPECT_EQ(r.error().rfind("INVALID_ARGUMENTS: ", 0), 0u);
  // The search starts at 1 to pass over the code at the front; another hit would mean that several
  // messages had been joined.
  EXPECT_EQ(r.error().find("INVALID_ARGUMENTS", 1), std::string::npos);
}

// `error` is written without the INVALID_ARGUMENTS code, which the loop adds; nullptr again means
// accepted.
struct SchemaCase {
  const char* schema;
  const char* value;
  const char* error;
};

// Lengths count code points, not bytes or UTF-16 units. "é" takes two bytes in UTF-8 but is one
// character, so it fails a `minLength` of 2. "😀😀" takes eight bytes, or four UTF-16 units, and
// still passes a `maxLength` of 2.
TEST(Catalogue, KeywordMessagesAndCountsOfCodePoints) {
  // Numbers are compared by value, also inside arrays and objects: 1.0 matches an enum's 1, and
  // [1,1.0] has a duplicate, though the message prints each number as written. For `if`, {"k":2}
  // fails the `const` of 1, so `else` applies and `y` is required. A schema with an unsupported
  // keyword is refused even where the keyword would let everything through, as `anyOf` with an
  // empty schema would.
  const SchemaCase cases[] = {
      {R"({"maxProperties":1})", R"({"a":1,"b":2})", R"({"a":1,"b":2} has more than 1 property)"},
      {R"({"maxProperties":2})", R"({"a":1,"b":2,"c":3})", R"({"a":1,"b":2,"c":3} has more than 2 properties)"},
      {R"({"maxItems":1})", "[1,2]", "[1,2] has more than 1 item"},
      {R"({"minItems":2})", "[1]", "[1] has less than 2 items"},
      {R"({"minLength":2})", R"("é")", R"("é" is shorter than 2 characters)"},
      {R"({"maxLength":1})", R"("ab")", R"("ab" is longer than 1 character)"},
      {R"({"maxLength":3})", R"("ééé")", nullptr},
      {R"({"maxLength":2})", R"("😀😀")", nullptr},
      {R"({"maxLength":2})", R"("😀😀😀")", R"("😀😀😀" is longer than 2 characters)"},
      {R"({"maximum":1.5})", "2", "2 is greater than the maximum of 1.5"},
      {R"({"minimum":0.001})", "0", "0 is less than the minimum of 0.001"},
      {R"({"enum":["a"]})", R"("b")", R"("b" is not one of "a")"},
      {R"({"enum":["a","b"]})", R"("c")", R"("c" is not one of "a" or "b")"},
      {R"({"enum":[1,2,3,4]})", "5", "5 is not one of 1, 2 or 2 other candidates"},
      {R"({"enum":[[1,{"a":1}]]})", R"([1.0,{"a":1.0}])", nullptr},
      {R"({"const":{"a":[1]}})", R"({"a":[2]})", R"({"a":[1]} was expected)"},
      {R"({"uniqueItems":true})", "[1,1.0]", "[1,1.0] has non-unique elements"},
      {R"({"uniqueItems":true})", R"([{"a":1},{"a":2}])", nullptr},
      {R"({"pattern":"^\\p{L}+$"})", R"("héllo")", nullptr},
      {R"({"pattern":"^.$"})", R"("😀")", nullptr},
      {R"({"type":"integer"})", "9007199254740993", nullptr},
      {R"({"type":"integer"})", "1e300", nullptr},
      {R"({"type":"integer"})", "0.5", R"(0.5 is not of type "integer")"},
      {R"({"type":["integer","null"]})", R"("x")", R"("x" is not of types "integer", "null")"},
      {R"({"additionalProperties":{"type":"number"}})", R"({"a":"x"})", R"("x" is not of type "number")"},
      {R"({"properties":{"a":false}})", R"({"a":1})", "False schema does not allow 1"},
      {R"({"if":{"properties":{"k":{"const":1}}},"then":{"required":["x"]},"else":{"required":["y"]}})",
       R"({"k":2})", R"("y" is a required property)"},
      {R"({"allOf":[{"minimum":1},{"maximum":2}]})", "3", "3 is greater than the maximum of 2"},
      {R"({"type":"strng"})", "1", R"(Invalid command schema: "strng" is not a valid type)"},
      {R"({"pattern":"("})", R"("x")", "Invalid command schema: \"(\" is not a valid regular expression: missing closing parenthesis"},
      {R"({"minLength":-1})", R"("x")", "Invalid command schema: -1 is not a valid value of `minLength` (a non-negative integer)"},
      {R"({"anyOf":[{}]})", "1", "Invalid command schema: unsupported keyword `anyOf`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " " + c.value);
    auto r = check_against_schema(Value::parse(c.schema), Value::parse(c.value));
    if (c.error) {
      ASSERT_FALSE(r);
      std::string expected = c.error;
      // A fault in the schema is not the caller's, so its message carries no INVALID_ARGUMENTS
      // code and is compared as it stands.
      if (!expected.starts_with("Invalid command schema")) expected = "INVALID_ARGUMENTS: " + expected;
      EXPECT_EQ(r.error(), expected);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

}  // namespace
}  // namespace quorvane::mcp
