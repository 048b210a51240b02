// Every tool's input schema against ajv (its draft 2020-12 build, run by Node): ajv compiles
// each schema, and for every tool generated parameters, valid and invalid for each keyword
// (limits, types, required members, undeclared members, enum, const, pattern, if/then,
// dependentRequired, maps and lists), get the same verdict from both validators.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "mcp/catalogue.h"
#include "test_paths.h"

namespace quorvane::mcp {
namespace {

using json::Value;
using Ptr = Value::json_pointer;
using Emit = std::function<void(const Value&)>;

// Counts units, not bytes: repeat("é", 3) has three characters but six bytes.
std::string repeat(std::string_view unit, uint64_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (uint64_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Skips "null" in a list of types, so ["null", "string"] gives "string"; a list with nothing else
// gives "null". A schema with no type gives an empty name, which valid_for then handles as an
// object.
std::string first_type(const Value& s) {
  if (!s.contains("type")) return "";
  if (s["type"].is_string()) return s["type"];
  for (const auto& t : s["type"]) {
    if (t != "null") return t;
  }
  return "null";
}

// Declared ahead because complete_object and valid_for call each other.
Value valid_for(const Value& s, int variant = 0);

// Adds what an object's dependentRequired and if/then ask for, given the members it has.
void complete_object(Value& obj, const Value& s) {
  // A member added in one pass can ask for another, so the rules are applied again; four passes
  // bound the work and therefore the length of chain that is sure to be completed.
  for (int round = 0; round < 4; ++round) {
    auto need = [&](const std::string& name) {
      // Members already present are kept, and a name without a declared schema is skipped since
      // there is nothing to build it from.
      if (!obj.contains(name) && s.contains("properties") && s["properties"].contains(name)) {
        obj[name] = valid_for(s["properties"][name]);
      }
    };
    if (s.contains("dependentRequired")) {
      for (auto it = s["dependentRequired"].begin(); it != s["dependentRequired"].end(); ++it) {
        if (obj.contains(it.key())) {
          for (const auto& n : *it) need(n);
        }
      }
    }
    std::vector<Value> conditions;
    // The schema itself is stored because its own "if" and "then" sit at the top level, giving it
    // the same shape as an entry of allOf.
    if (s.contains("if")) conditions.push_back(s);
    if (s.contains("allOf")) {
      for (const auto& c : s["allOf"]) conditions.push_back(c);
    }
    for (const auto& c : conditions) {
      // Expects each condition to compare members with a const under "if" and to list names under
      // "then.required"; these keys are read without a check. Each member is tested alone, so one
      // match is enough to add the names.
      for (auto it = c["if"]["properties"].begin(); it != c["if"]["properties"].end(); ++it) {
        if (obj.contains(it.key()) && obj[it.key()] == (*it)["const"]) {
          for (const auto& n : c["then"]["required"]) need(n);
        }
      }
    }
  }
}

std::string valid_string(const Value& s, int variant) {
  if (s.contains("pattern")) {
    // Patterns are recognised by their text, not interpreted. A schema with a new pattern fails
    // the test here until a sample is added for it.
    const std::string& p = s["pattern"];
    if (p == "\\.qvane$") return "/tmp/out" + std::to_string(variant) + ".qvane";
    // The two samples cover both lengths, six digits and eight.
    if (p.starts_with("^#")) return variant ? "#0a1b2c3d" : "#a0b1c2";
    ADD_FAILURE() << "no sample for the pattern " << p;
  }
  uint64_t min = s.value("minLength", uint64_t{0});
  // At least one character even when the minimum is zero. The variant is appended, so 2 gives
  // "a2", and a maxLength of 1 then cuts that back to "a".
  std::string v = repeat("a", std::max<uint64_t>(min, 1));
  if (variant) v += std::to_string(variant);
  if (s.contains("maxLength")) v.resize(std::min<size_t>(v.size(), s["maxLength"].get<uint64_t>()));
  return v;
}

Value valid_for(const Value& s, int variant) {
  if (s.is_boolean()) return nullptr;
  if (s.contains("const")) return s["const"];
  // The variant wraps round the list: with three values, variant 4 picks index 1.
  if (s.contains("enum")) return s["enum"][static_cast<size_t>(variant) % s["enum"].size()];
  std::string t = first_type(s);
  if (t == "string") return valid_string(s, variant);
  if (t == "integer" || t == "number") {
    // A limit is itself a valid value, so it is used as it stands and the variant is ignored. A
    // negative maximum is used the same way, because zero would be above it.
    if (s.contains("minimum")) return s["minimum"];
    if (s.contains("maximum") && s["maximum"].get<double>() < 0) return s["maximum"];
    return variant;
  }
  if (t == "boolean") return true;
  if (t == "null") return nullptr;
  if (t == "array") {
    Value a = Value::array();
    uint64_t n = s.value("minItems", uint64_t{0});
    // The index serves as the variant, so that plain string elements differ: "a", "a1", "a2".
    for (uint64_t i = 0; i < n; ++i) a.push_back(valid_for(s.value("items", Value::object()), static_cast<int>(i)));
    return a;
  }
  Value o = Value::object();
  if (s.contains("required")) {
    // Only required members go in, which keeps the base call small; mutate_object adds the
    // optional ones in turn.
    for (const auto& name : s["required"]) o[name.get<std::string>()] = valid_for(s["properties"][name.get<std::string>()]);
  }
  complete_object(o, s);
  return o;
}

// A value that breaks the schema's enum or const while keeping its type.
Value outside(const Value& v) {
  // A first letter in lower case becomes upper case ("clip" gives "Clip"), which also catches a
  // comparison that ignores case. Other text gets an "x" at the end.
  if (v.is_string()) {
    std::string s = v;
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 32);
    else s += "x";
    return s;
  }
  // Numbers move by 0.3, and values of other types are replaced by a string.
  if (v.is_number()) return v.get<double>() + 0.3;
  return "other";
}

// Declared ahead because the array and object functions below call it for nested schemas.
void mutate(const Value& root, const Ptr& at, const Value& s, const Emit& emit);

// Emits a whole call with a single place changed, so a difference in verdict points at that place.
// An empty pointer replaces the call itself.
void with(const Value& root, const Ptr& at, const Value& v, const Emit& emit) {
  Value copy = root;
  copy[at] = v;
  emit(copy);
}

void mutate_number(const Value& root, const Ptr& at, const Value& s, const Emit& emit) {
  for (const char* key : {"minimum", "maximum"}) {
    if (!s.contains(key)) continue;
    double limit = s[key];
    // The second letter tells "minimum" from "maximum" and gives the direction that leaves the
    // range. For a minimum of 1 the values tried are 1, 1.0, 0.0 and 0.5.
    double out = key[1] == 'i' ? -1 : 1;
    with(root, at, s[key], emit);
    with(root, at, Value(limit), emit);  // the limit written as a float
    with(root, at, limit + out, emit);
    with(root, at, limit + out * 0.5, emit);
    if (s[key].is_number_integer()) {
      if (s[key].is_number_unsigned()) {
        // The step is repeated in integers because a double cannot hold every whole number above
        // 2^53, so a large limit plus one could round back to the limit. A minimum of zero is left
        // out, as an unsigned step down would wrap.
        uint64_t u = s[key];
        if (key[1] == 'a') with(root, at, u + 1, emit);
        else if (u > 0) with(root, at, u - 1, emit);
      }
    }
  }
  // JSON Schema counts 2.0 as an integer, so the two values separate a check of the value from a
  // check of how it is written.
  with(root, at, 2.0, emit);
  with(root, at, 2.5, emit);
}

void mutate_string(const Value& root, const Ptr& at, const Value& s, const Emit& emit) {
  if (s.contains("minLength")) {
    uint64_t n = s["minLength"];
    // Lengths count characters. With a minimum of 3, two of these letters must be refused although
    // they take four bytes, so a validator counting bytes would give itself away.
    with(root, at, repeat("é", n), emit);
    if (n > 0) with(root, at, repeat("é", n - 1), emit);
  }
  if (s.contains("maxLength")) {
    uint64_t n = s["maxLength"];
    with(root, at, repeat("a", n), emit);
    with(root, at, repeat("a", n + 1), emit);
    // The emoji takes four bytes in UTF-8 and two units in UTF-16, so n of them fit only if code
    // points are counted. The bound keeps schemas with large limits from producing huge calls.
    if (n <= 4096) {
      with(root, at, repeat("😀", n), emit);
      with(root, at, repeat("é", n + 1), emit);
    }
  }
  if (s.contains("pattern")) {
    // Edges of both patterns: wrong case, too few or odd digits, and spaces outside the text. The
    // samples ending in a newline matter because in some regex engines "$" also matches just
    // before a final newline.
    for (const char* sample : {"", "#abc", "#ABCDEF", "#abcdef0", "x.qvane", "x.QVANE", "x.qvane ",
                               " #abcdef", "x.qvane\n", "#abcdef\n"}) {
      with(root, at, sample, emit);
    }
  }
}

void mutate_array(const Value& root, const Ptr& at, const Value& s, const Emit& emit) {
  const Value items = s.value("items", Value::object());
  auto of_size = [&](uint64_t n) {
    Value a = Value::array();
    for (uint64_t i = 0; i < n; ++i) a.push_back(valid_for(items, static_cast<int>(i)));
    with(root, at, a, emit);
  };
  uint64_t min = s.value("minItems", uint64_t{0});
  // Guarded because min is unsigned and zero minus one would ask for a huge array.
  if (min > 0) of_size(min - 1);
  of_size(min + 1);
  if (s.contains("maxItems")) {
    of_size(s["maxItems"]);
    of_size(s["maxItems"].get<uint64_t>() + 1);
  }
  // Two equal elements, to compare how both validators treat duplicates.
  Value twice = Value::array({valid_for(items), valid_for(items)});
  with(root, at, twice, emit);
  // One element, then each keyword of the element's schema.
  Value base = root;
  Value a = base[at];
  // The pointer to element 0 used below needs an element to exist, so an empty array gets a valid
  // one.
  if (a.empty()) a.push_back(valid_for(items));
  base[at] = a;
  emit(base);
  mutate(base, at / 0, items, emit);
}

void mutate_object(const Value& root, const Ptr& at, const Value& s, const Emit& emit) {
  const Value& obj = root[at];
  Value props = s.value("properties", Value::object());
  if (s.contains("required")) {
    for (const auto& name : s["required"]) {
      Value copy = root;
      // Drops one required member at a time and leaves the others in place, so a refusal can come
      // from that member.
      copy[at].erase(name.get<std::string>());
      emit(copy);
    }
  }
  {
    Value copy = root;
    // The verdict depends on whether the schema allows extra members; what matters is that both
    // validators agree.
    copy[at]["zzUndeclared"] = 1;
    emit(copy);
  }
  if (s.contains("additionalProperties") && s["additionalProperties"].is_object()) {
    const Value& each = s["additionalProperties"];
    // One value of each JSON type for a map entry, whichever type the map's schema asks for.
    for (const Value& bad : {Value(nullptr), Value::object(), Value::array(), Value(1.5), Value("s"), Value(true)}) {
      Value copy = root;
      copy[at]["k"] = bad;
      emit(copy);
    }
    if (s.contains("maxProperties")) {
      // Adds as many entries as the limit allows, then one more.
      for (uint64_t n : {s["maxProperties"].get<uint64_t>(), s["maxProperties"].get<uint64_t>() + 1}) {
        Value copy = root;
        for (uint64_t i = 0; i < n; ++i) copy[at]["k" + std::to_string(i)] = valid_for(each);
        emit(copy);
      }
    }
  }
  if (s.contains("dependentRequired")) {
    for (auto it = s["dependentRequired"].begin(); it != s["dependentRequired"].end(); ++it) {
      Value copy = root;
      copy[at][it.key()] = valid_for(props[it.key()]);
      // Emitted twice, first with the depending members possibly missing and then with them filled
      // in, so the rule is seen both broken and kept.
      emit(copy);
      complete_object(copy[at], s);
      emit(copy);
    }
  }
  std::vector<Value> conditions;
  if (s.contains("if")) conditions.push_back(s);
  if (s.contains("allOf")) {
    for (const auto& c : s["allOf"]) conditions.push_back(c);
  }
  for (const auto& c : conditions) {
    for (auto it = c["if"]["properties"].begin(); it != c["if"]["properties"].end(); ++it) {
      Value copy = root;
      // Sets the value that triggers the condition, then removes what the condition asks for. The
      // first call breaks the rule and the second is the same call completed.
      copy[at][it.key()] = (*it)["const"];
      for (const auto& n : c["then"]["required"]) copy[at].erase(n.get<std::string>());
      emit(copy);
      complete_object(copy[at], s);
      emit(copy);
    }
  }
  // Each declared member, present and valid, then each keyword of its schema.
  for (auto it = props.begin(); it != props.end(); ++it) {
    Value base = root;
    // An optional member is added together with whatever it requires, so that later verdicts turn
    // on its own value and not on a missing companion.
    if (!obj.contains(it.key())) {
      base[at][it.key()] = valid_for(*it);
      complete_object(base[at], s);
    }
    emit(base);
    mutate(base, at / it.key(), *it, emit);
  }
}

void mutate(const Value& root, const Ptr& at, const Value& s, const Emit& emit) {
  // A boolean or empty schema has no keywords to probe, which also ends the descent.
  if (!s.is_object() || s.empty()) return;
  // One value of each JSON type, with both a whole and a fractional number, so at least some have
  // the wrong type for a typed schema.
  for (const Value& other : {Value(nullptr), Value(true), Value(7), Value(1.5), Value("x"), Value::array(), Value::object()}) {
    with(root, at, other, emit);
  }
  if (s.contains("const")) {
    with(root, at, s["const"], emit);
    with(root, at, outside(s["const"]), emit);
  }
  if (s.contains("enum")) {
    for (const auto& e : s["enum"]) with(root, at, e, emit);
    with(root, at, outside(s["enum"][0]), emit);
  }
  std::string t = first_type(s);
  bool several = s.contains("type") && s["type"].is_array();
  if (t == "integer" || t == "number") mutate_number(root, at, s, emit);
  // In a list of types "string" may come after another type that first_type returned, so the
  // list's text is searched as well and the string cases are not lost.
  if (t == "string" || (several && s["type"].dump().find("string") != std::string::npos)) mutate_string(root, at, s, emit);
  if (t == "array") mutate_array(root, at, s, emit);
  // Members are erased and added through the pointer, which needs an object at that place in the
  // base call.
  if (t == "object" && root[at].is_object()) mutate_object(root, at, s, emit);
}

std::filesystem::path make_temp_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "qv-mcp-ajv-XXXXXX").string();
  // mkdtemp replaces the X characters inside t itself, so t holds the real folder name afterwards.
  EXPECT_NE(mkdtemp(t.data()), nullptr);
  return t;
}

TEST(CatalogueAgainstAjv, EverySchemaCompilesAndEveryGeneratedCallGetsAjvsVerdict) {
  const char* node = std::getenv("QV_NODE");
  ASSERT_NE(node, nullptr) << "QV_NODE names the node executable";
  auto tools = tool_catalogue();
  Value schemas = Value::array();
  Value cases = Value::array();
  // Runs in step with cases: the same index is the same call in both, and in the verdicts that
  // come back.
  std::vector<std::string> ours;  // "" when accepted
  for (size_t i = 0; i < tools.size(); ++i) {
    schemas.push_back(tools[i].input_schema);
    const ToolSpec& tool = tools[i];
    // Stores the call and our verdict together, which keeps the two lists aligned. Our validator
    // looks the tool up by method, while ajv gets the schema taken from the catalogue.
    Emit emit = [&](const Value& params) {
      cases.push_back(Value::array({i, params}));
      auto r = validate_tool_params(tool.method, params);
      ours.push_back(r ? "" : r.error());
    };
    Value base = valid_for(tool.input_schema);
    // Emitted before any mutation, so the first case stored for a tool is its unchanged base call;
    // the check near the end relies on this.
    emit(base);
    mutate(base, Ptr(), tool.input_schema, emit);
  }
  auto dir = make_temp_dir();
  {
    // The inner block closes the file, so all its content is on disk before node starts to read
    // it.
    std::ofstream in(dir / "in.json", std::ios::binary);
    in << Value{{"schemas", schemas}, {"cases", cases}}.dump();
  }
  std::string command = std::string("'") + node + "' '" QV_SOURCE_DIR "/tests/mcp/ajv_oracle.mjs' '" +
                        (dir / "in.json").string() + "' '" + (dir / "out.json").string() + "'";
  // A failed run returns here, before the folder is removed, so in.json is left to run again by
  // hand.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream out_file(dir / "out.json", std::ios::binary);
  std::stringstream text;
  text << out_file.rdbuf();
  Value out = Value::parse(text.str());
  std::filesystem::remove_all(dir);

  for (size_t i = 0; i < tools.size(); ++i) {
    EXPECT_TRUE(out["compileErrors"][i].is_null()) << tools[i].name << ": " << out["compileErrors"][i];
  }
  // Has to hold before verdicts are matched with calls by index.
  ASSERT_EQ(out["verdicts"].size(), ours.size());
  size_t valid = 0, mismatches = 0;
  std::vector<size_t> valid_per_tool(tools.size()), invalid_per_tool(tools.size());
  for (size_t c = 0; c < ours.size(); ++c) {
    bool ajv_valid = out["verdicts"][c];
    size_t tool = cases[c][0];
    (ajv_valid ? valid_per_tool : invalid_per_tool)[tool] += 1;
    valid += ajv_valid;
    // The counter goes up on each mismatch, while the limit applies just to the printed ones: with
    // 50 mismatches, 20 are shown and 50 are counted.
    if (ajv_valid != ours[c].empty() && ++mismatches <= 20) {
      std::string params = cases[c][1].dump();
      if (params.size() > 300) params = params.substr(0, 300) + "...";
      ADD_FAILURE() << tools[tool].name << " " << params << ": ajv says " << (ajv_valid ? "valid" : "invalid")
                    << ", ours " << (ours[c].empty() ? "valid" : ours[c]);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  for (size_t i = 0; i < tools.size(); ++i) {
    // The generated base call of every tool is valid, and every tool gets refused calls.
    EXPECT_TRUE(out["verdicts"][std::distance(cases.begin(), std::find_if(cases.begin(), cases.end(),
                [&](const Value& c) { return c[0] == i; }))].get<bool>()) << tools[i].name;
    // Guards against a generator that stopped producing useful calls: each tool needs at least six
    // refused and two accepted, or agreement would prove little.
    EXPECT_GT(invalid_per_tool[i], 5u) << tools[i].name;
    EXPECT_GT(valid_per_tool[i], 1u) << tools[i].name;
  }
  RecordProperty("cases", std::to_string(ours.size()));
  RecordProperty("valid", std::to_string(valid));
  std::printf("%zu generated calls, %zu valid\n", ours.size(), valid);
}

}  // namespace
}  // namespace quorvane::mcp
