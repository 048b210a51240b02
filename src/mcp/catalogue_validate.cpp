// validate_tool_params: the check of a call's parameters against its tool's input schema.
//
// The schema is compiled on every call into a private tree (regular expressions through
// PCRE2 in UTF mode), then the parameters are checked against it, stopping at the first
// violation. The keywords are those of JSON Schema draft 2020-12 that the catalogue uses:
// type, properties, required, additionalProperties, enum, const, minimum, maximum,
// minLength, maxLength, pattern, items, minItems, maxItems, uniqueItems, maxProperties,
// dependentRequired, if/then/else and allOf; annotations (description, title, ...) are
// ignored. Another validation keyword makes the schema fail to compile rather than be
// silently skipped. Equality (enum, const, uniqueItems) is JSON equality, where 1 equals
// 1.0; a float with zero fraction is an integer; lengths count code points.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "mcp/catalogue.h"

namespace quorvane::mcp {
namespace {

using Value = json::Value;
using Error = std::optional<std::string>;

// One bit per type name, so a list of types fits in the single byte Node::types. ["string","null"]
// becomes 32 | 1 = 33.
enum TypeBit : uint8_t {
  t_null = 1,
  t_boolean = 2,
  t_object = 4,
  t_array = 8,
  t_number = 16,
  t_string = 32,
  t_integer = 64,
};

// Matches the exact lower-case names; nullopt makes compile reject the schema with "is not a valid
// type".
std::optional<TypeBit> type_bit(std::string_view name) {
  if (name == "null") return t_null;
  if (name == "boolean") return t_boolean;
  if (name == "object") return t_object;
  if (name == "array") return t_array;
  if (name == "number") return t_number;
  if (name == "string") return t_string;
  if (name == "integer") return t_integer;
  return std::nullopt;
}

// PCRE2 allocates its own objects, so they must go back through its own free functions. These
// deleters let unique_ptr do that on every return path.
struct PcreCodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct PcreMatchFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// A compiled schema. The raw pointers and string views refer into the schema value it was compiled
// from, so that value must outlive the node and stay unchanged. A null pointer, an empty optional
// or an empty list means the keyword is absent, and types == 0 means any type is accepted.
struct Node {
  bool is_bool = false;
  bool bool_value = true;
  uint8_t types = 0;
  const Value* type_names = nullptr;  // the "type" keyword as written
  const Value* const_value = nullptr;
  const Value* enum_values = nullptr;
  const Value* minimum = nullptr;
  const Value* maximum = nullptr;
  std::optional<uint64_t> min_length, max_length, min_items, max_items, max_properties;
  const std::string* pattern_text = nullptr;
  // Owned by the node, unlike pattern_text, which borrows the schema's string for use in the error
  // message.
  std::unique_ptr<pcre2_code, PcreCodeFree> pattern;
  // The order comes from JSON objects iterating in ascending key order, and check_object depends
  // on it for its binary search.
  std::vector<std::pair<std::string_view, Node>> properties;  // ascending keys
  const Value* required = nullptr;
  std::unique_ptr<Node> additional;
  std::unique_ptr<Node> items;
  bool unique_items = false;
  const Value* dependent_required = nullptr;
  std::unique_ptr<Node> if_node, then_node, else_node;
  std::vector<Node> all_of;
};

// Prints a value on one line for messages. The replace handler substitutes invalid UTF-8, where
// the default handler would throw while an error is being reported.
std::string compact(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

// 3 and 3.0 are integral, 3.5 is not. The isfinite test is needed because truncating infinity
// gives infinity again, which would otherwise compare equal.
bool is_integral(const Value& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  double f = v.get<double>();
  return std::isfinite(f) && std::trunc(f) == f;
}

// Numbers as long double: exact for every 64-bit integer and every double.
long double as_long_double(const Value& v) {
  // Unsigned has to be tested first, since is_number_integer is true for unsigned values too. Read
  // as int64_t, a value above 2^63 - 1 would turn negative.
  if (v.is_number_unsigned()) return static_cast<long double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<long double>(v.get<int64_t>());
  return static_cast<long double>(v.get<double>());
}

// Recursive, so that the numeric rule also holds inside containers: [1] equals [1.0]. Strings,
// booleans and null fall through to the library's own comparison.
bool json_equal(const Value& a, const Value& b) {
  // Comes before the type comparison because 1 and 1.0 are stored as different types and would be
  // called unequal there.
  if (a.is_number() && b.is_number()) return as_long_double(a) == as_long_double(b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Value::value_t::object: {
      // With equal sizes and unique keys, finding each key of a in b proves that the key sets are
      // the same, so b needs no pass of its own.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_equal(*it, *other)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx). "é" is C3 A9: C3
// counts, A9 & C0 is 80 and does not, so the length is 1.
size_t code_points(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A keyword in this list is refused before compile looks at its handlers, so adding support for
// one means removing it here as well. A key that is neither listed nor handled passes as an
// annotation.
bool is_validation_keyword_we_lack(std::string_view key) {
  static constexpr std::string_view unsupported[] = {
      "$ref", "$dynamicRef", "anyOf", "oneOf", "not", "prefixItems", "contains", "minContains",
      "maxContains", "patternProperties", "propertyNames", "minProperties", "dependentSchemas",
      "dependencies", "exclusiveMinimum", "exclusiveMaximum", "multipleOf",
      "unevaluatedItems", "unevaluatedProperties"};
  return std::find(std::begin(unsupported), std::end(unsupported), key) != std::end(unsupported);
}

std::expected<uint64_t, std::string> read_count(const Value& v, std::string_view key) {
  // is_integral goes first and turns away non-numbers, so the conversions see numbers only. The
  // upper bound lies just under 2^64 (about 1.845e19), which keeps the cast in range. 5 and 5.0
  // both give 5; -1, 2.5 and "5" are errors.
  if (is_integral(v) && as_long_double(v) >= 0 && as_long_double(v) <= 1.8e19L) {
    return static_cast<uint64_t>(as_long_double(v));
  }
  return std::unexpected(compact(v) + " is not a valid value of `" + std::string(key) +
                         "` (a non-negative integer)");
}

std::expected<Node, std::string> compile(const Value& s);

// Node cannot contain a Node by value, so single subschemas are held by pointer. This wraps
// compile for them and passes its error on unchanged.
std::expected<std::unique_ptr<Node>, std::string> compile_ptr(const Value& s) {
  auto n = compile(s);
  if (!n) return std::unexpected(n.error());
  return std::make_unique<Node>(std::move(*n));
}

// Turns a schema into a Node, calling itself for subschemas, and returns the first problem met in
// key order. All shape checks on keyword values happen here, so check can read those values
// without testing them again.
std::expected<Node, std::string> compile(const Value& s) {
  Node n;
  // A boolean is a complete schema: true accepts every value and false accepts none.
  if (s.is_boolean()) {
    n.is_bool = true;
    n.bool_value = s.get<bool>();
    return n;
  }
  if (!s.is_object()) return std::unexpected(compact(s) + " is not a schema (an object or a boolean)");
  for (auto it = s.begin(); it != s.end(); ++it) {
    const std::string& key = it.key();
    const Value& v = *it;
    if (is_validation_keyword_we_lack(key)) {
      return std::unexpected("unsupported keyword `" + key + "`");
    } else if (key == "type") {
      // Adds one type name to the mask; used for the single-string form and for each entry of the
      // array form.
      auto add = [&](const Value& name) -> Error {
        auto bit = name.is_string() ? type_bit(name.get_ref<const std::string&>()) : std::nullopt;
        if (!bit) return compact(name) + " is not a valid type";
        n.types |= *bit;
        return std::nullopt;
      };
      if (v.is_array()) {
        // An empty list would leave types at 0, which check takes as no restriction at all.
        if (v.empty()) return std::unexpected("`type` lists no type");
        for (const auto& name : v) {
          if (auto err = add(name)) return std::unexpected(*err);
        }
      } else if (auto err = add(v)) {
        return std::unexpected(*err);
      }
      // Kept beside the mask so that an error can show the names as the schema wrote them. It is
      // set whenever types is non-zero, and check dereferences it on that condition.
      n.type_names = &v;
    } else if (key == "const") {
      n.const_value = &v;
    } else if (key == "enum") {
      if (!v.is_array()) return std::unexpected(compact(v) + " is not a valid value of `enum` (an array)");
      n.enum_values = &v;
    } else if (key == "minimum" || key == "maximum") {
      if (!v.is_number()) {
        return std::unexpected(compact(v) + " is not a valid value of `" + key + "` (a number)");
      }
      (key == "minimum" ? n.minimum : n.maximum) = &v;
    } else if (key == "minLength" || key == "maxLength" || key == "minItems" || key == "maxItems" ||
               key == "maxProperties") {
      // The five counts share one reader and differ only in the field they fill.
      auto c = read_count(v, key);
      if (!c) return std::unexpected(c.error());
      if (key == "minLength") n.min_length = *c;
      if (key == "maxLength") n.max_length = *c;
      if (key == "minItems") n.min_items = *c;
      if (key == "maxItems") n.max_items = *c;
      if (key == "maxProperties") n.max_properties = *c;
    } else if (key == "pattern") {
      if (!v.is_string()) return std::unexpected(compact(v) + " is not a valid value of `pattern` (a string)");
      const auto& text = v.get_ref<const std::string&>();
      int code = 0;
      PCRE2_SIZE offset = 0;
      // As in ECMA-262 regular expressions, "$" matches at the end of the text only (PCRE2
      // would also match before a final line feed, letting "x.qvane\n" pass "\.qvane$").
      pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                     PCRE2_UTF | PCRE2_DOLLAR_ENDONLY, &code, &offset, nullptr);
      // On failure no code object exists; the library's text for the error code goes into the
      // message.
      if (!re) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        return std::unexpected(compact(v) + " is not a valid regular expression: " +
                               reinterpret_cast<const char*>(message));
      }
      // From here the node frees the compiled expression.
      n.pattern.reset(re);
      n.pattern_text = &text;
    } else if (key == "properties") {
      if (!v.is_object()) return std::unexpected(compact(v) + " is not a valid value of `properties` (an object)");
      n.properties.reserve(v.size());
      for (auto p = v.begin(); p != v.end(); ++p) {
        // Subschemas are compiled even if no call ever supplies the property, so a defect in one
        // fails every call to the tool.
        auto sub = compile(*p);
        if (!sub) return std::unexpected(sub.error());
        n.properties.emplace_back(p.key(), std::move(*sub));
      }
    } else if (key == "required") {
      // Checking for strings here is what allows check_object to call get_ref on each name, which
      // would throw on another type.
      if (!v.is_array() || !std::all_of(v.begin(), v.end(), [](const Value& x) { return x.is_string(); })) {
        return std::unexpected(compact(v) + " is not a valid value of `required` (an array of strings)");
      }
      n.required = &v;
    } else if (key == "dependentRequired") {
      // An object whose members are arrays of strings. check_object relies on both levels, for the
      // same get_ref reason as `required`.
      bool ok = v.is_object();
      if (ok) {
        for (const auto& names : v) {
          ok = ok && names.is_array() &&
               std::all_of(names.begin(), names.end(), [](const Value& x) { return x.is_string(); });
        }
      }
      if (!ok) return std::unexpected(compact(v) + " is not a valid value of `dependentRequired`");
      n.dependent_required = &v;
    } else if (key == "uniqueItems") {
      if (!v.is_boolean()) return std::unexpected(compact(v) + " is not a valid value of `uniqueItems` (a boolean)");
      // An explicit false leaves the node as if the keyword were absent.
      n.unique_items = v.get<bool>();
    } else if (key == "additionalProperties" || key == "items" || key == "if" || key == "then" ||
               key == "else") {
      // `then` and `else` must be valid schemas even without an `if`, but check consults them only
      // when if_node is set.
      auto sub = compile_ptr(v);
      if (!sub) return std::unexpected(sub.error());
      if (key == "additionalProperties") n.additional = std::move(*sub);
      if (key == "items") n.items = std::move(*sub);
      if (key == "if") n.if_node = std::move(*sub);
      if (key == "then") n.then_node = std::move(*sub);
      if (key == "else") n.else_node = std::move(*sub);
    } else if (key == "allOf") {
      if (!v.is_array() || v.empty()) return std::unexpected(compact(v) + " is not a valid value of `allOf`");
      for (const auto& sub_schema : v) {
        auto sub = compile(sub_schema);
        if (!sub) return std::unexpected(sub.error());
        n.all_of.push_back(std::move(*sub));
      }
    }
    // Every other keyword is an annotation (description, title, $comment, ...).
  }
  return n;
}

// plural(1, "item", "items") is "1 item"; 0 and 2 give "0 items" and "2 items".
std::string plural(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// An integer satisfies both "number" and "integer". A float satisfies "integer" only with a zero
// fraction: under the mask 64, 3.0 matches and 3.5 does not.
bool type_matches(uint8_t types, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return types & t_null;
    case Value::value_t::boolean: return types & t_boolean;
    case Value::value_t::object: return types & t_object;
    case Value::value_t::array: return types & t_array;
    case Value::value_t::string: return types & t_string;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return (types & t_number) || ((types & t_integer) && is_integral(v));
    default: return false;
  }
}

// Up to three choices are written out, as in "a", "b" or "c". With five, the first two are
// followed by "or 3 other candidates". An empty enum takes the short branch, so the indexing of
// allowed[0] and allowed[1] always has elements to read.
std::string enum_message(const Value& v, const Value& allowed) {
  std::string m = compact(v) + " is not one of ";
  size_t count = allowed.size();
  if (count <= 3) {
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) m += (i + 1 == count) ? " or " : ", ";
      m += compact(allowed[i]);
    }
  } else {
    m += compact(allowed[0]) + ", " + compact(allowed[1]) + " or " + std::to_string(count - 2) +
         " other candidates";
  }
  return m;
}

// Searches anywhere in the text, so a pattern without "^" may match in the middle. PCRE2 reports
// no match and its errors alike as negative numbers, so an error while matching, such as text that
// is not valid UTF-8, counts as a mismatch.
bool pattern_matches(const Node& n, const std::string& s) {
  std::unique_ptr<pcre2_match_data, PcreMatchFree> md(
      pcre2_match_data_create_from_pattern(n.pattern.get(), nullptr));
  int rc = pcre2_match(n.pattern.get(), reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0,
                       md.get(), nullptr);
  return rc >= 0;
}

Error check(const Node& n, const Value& v);

// Tests the size and the required names before looking into any member, so a missing property is
// reported ahead of a bad value in another one.
Error check_object(const Node& n, const Value& v) {
  if (n.max_properties && v.size() > *n.max_properties) {
    return compact(v) + " has more than " + plural(*n.max_properties, "property", "properties");
  }
  if (n.required) {
    for (const auto& name : *n.required) {
      if (!v.contains(name.get_ref<const std::string&>())) return compact(name) + " is a required property";
    }
  }
  if (n.dependent_required) {
    for (auto it = n.dependent_required->begin(); it != n.dependent_required->end(); ++it) {
      // A rule applies only when its own key is present. With {"a":["b"]}, {} passes and {"a":1}
      // fails for want of "b".
      if (!v.contains(it.key())) continue;
      for (const auto& name : *it) {
        if (!v.contains(name.get_ref<const std::string&>())) return compact(name) + " is a required property";
      }
    }
  }
  // Names refused by `additionalProperties`: false are gathered so that one message lists them
  // all. A declared property with a bad value still returns at once, before that message is built.
  // The views point at the keys of v.
  std::vector<std::string_view> unexpected;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // Finds the first declared key not less than this one; it is a match only if equal, hence the
    // second comparison below.
    auto p = std::lower_bound(n.properties.begin(), n.properties.end(), std::string_view(it.key()),
                              [](const auto& entry, std::string_view key) { return entry.first < key; });
    if (p != n.properties.end() && p->first == it.key()) {
      if (auto err = check(p->second, *it)) return err;
    } else if (n.additional) {
      // Only a plain false is collected. Any other subschema, true included, is run on the value
      // and gives its own message.
      if (n.additional->is_bool && !n.additional->bool_value) {
        unexpected.push_back(it.key());
      } else if (auto err = check(*n.additional, *it)) {
        return err;
      }
    }
  }
  if (!unexpected.empty()) {
    std::string m = "Additional properties are not allowed (";
    for (size_t i = 0; i < unexpected.size(); ++i) {
      if (i > 0) m += ", ";
      m += "'" + std::string(unexpected[i]) + "'";
    }
    m += unexpected.size() == 1 ? " was unexpected)" : " were unexpected)";
    return m;
  }
  return std::nullopt;
}

// The counts come first, then uniqueness, then the elements in order.
Error check_array(const Node& n, const Value& v) {
  if (n.min_items && v.size() < *n.min_items) return compact(v) + " has less than " + plural(*n.min_items, "item", "items");
  if (n.max_items && v.size() > *n.max_items) return compact(v) + " has more than " + plural(*n.max_items, "item", "items");
  if (n.unique_items) {
    // Compares every pair once, n(n-1)/2 comparisons in the worst case: 6 for 4 items, 4950 for
    // 100.
    for (size_t i = 0; i < v.size(); ++i) {
      for (size_t j = i + 1; j < v.size(); ++j) {
        if (json_equal(v[i], v[j])) return compact(v) + " has non-unique elements";
      }
    }
  }
  if (n.items) {
    for (const auto& element : v) {
      if (auto err = check(*n.items, element)) return err;
    }
  }
  return std::nullopt;
}

// Returns nullopt when the value satisfies the node, otherwise the first violation. A keyword for
// another kind of value has no effect: `minimum` says nothing about a string, so only `type` can
// turn the string away.
Error check(const Node& n, const Value& v) {
  if (n.is_bool) {
    if (n.bool_value) return std::nullopt;
    return "False schema does not allow " + compact(v);
  }
  // Skipped for a mask of 0, which no value could match. It precedes the other keywords so that a
  // value of the wrong type is reported as such.
  if (n.types && !type_matches(n.types, v)) {
    if (n.type_names->is_string()) return compact(v) + " is not of type " + compact(*n.type_names);
    std::string m = compact(v) + " is not of types ";
    for (size_t i = 0; i < n.type_names->size(); ++i) {
      if (i > 0) m += ", ";
      m += compact((*n.type_names)[i]);
    }
    return m;
  }
  if (n.const_value && !json_equal(*n.const_value, v)) return compact(*n.const_value) + " was expected";
  if (n.enum_values &&
      std::none_of(n.enum_values->begin(), n.enum_values->end(), [&](const Value& e) { return json_equal(e, v); })) {
    return enum_message(v, *n.enum_values);
  }
  if (v.is_number()) {
    // Both limits are inclusive. Comparing as long double avoids rounding a large integer to a
    // double first.
    if (n.minimum && as_long_double(v) < as_long_double(*n.minimum)) {
      return compact(v) + " is less than the minimum of " + compact(*n.minimum);
    }
    if (n.maximum && as_long_double(v) > as_long_double(*n.maximum)) {
      return compact(v) + " is greater than the maximum of " + compact(*n.maximum);
    }
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // Counting walks the whole string, so it is done only when a length limit exists.
    if (n.min_length || n.max_length) {
      size_t length = code_points(s);
      if (n.min_length && length < *n.min_length) {
        return compact(v) + " is shorter than " + plural(*n.min_length, "character", "characters");
      }
      if (n.max_length && length > *n.max_length) {
        return compact(v) + " is longer than " + plural(*n.max_length, "character", "characters");
      }
    }
    if (n.pattern && !pattern_matches(n, s)) return compact(v) + " does not match \"" + *n.pattern_text + "\"";
  } else if (v.is_array()) {
    if (auto err = check_array(n, v)) return err;
  } else if (v.is_object()) {
    if (auto err = check_object(n, v)) return err;
  }
  // The violation found by `if` is thrown away; it only selects the branch. check returns an empty
  // optional on success, so !check(...) means the condition held.
  if (n.if_node) {
    if (!check(*n.if_node, v)) {
      if (n.then_node) {
        if (auto err = check(*n.then_node, v)) return err;
      }
    } else if (n.else_node) {
      if (auto err = check(*n.else_node, v)) return err;
    }
  }
  // Each part is checked against the same whole value, in addition to the keywords beside `allOf`.
  for (const auto& sub : n.all_of) {
    if (auto err = check(sub, v)) return err;
  }
  return std::nullopt;
}

}  // namespace

// The compiled tree borrows from schema and is dropped on return, so the caller need only keep
// schema alive for the call. The two prefixes separate a defective schema from a bad value.
std::expected<void, std::string> check_against_schema(const json::Value& schema, const json::Value& value) {
  auto compiled = compile(schema);
  if (!compiled) return std::unexpected("Invalid command schema: " + compiled.error());
  if (auto err = check(*compiled, value)) return std::unexpected("INVALID_ARGUMENTS: " + *err);
  return {};
}

std::expected<std::reference_wrapper<const ToolSpec>, std::string> validate_tool_params(
    std::string_view method, const json::Value& params) {
  const ToolSpec* tool = find_tool_by_method(method);
  if (!tool) return std::unexpected("METHOD_NOT_FOUND: Unknown quorvane command " + std::string(method));
  // The text already carries its prefix from check_against_schema, so it is passed on as it is.
  if (auto checked = check_against_schema(tool->input_schema, params); !checked) {
    return std::unexpected(checked.error());
  }
  // Refers to the catalogue's own element, not to a copy.
  return std::cref(*tool);
}

}  // namespace quorvane::mcp
