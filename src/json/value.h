// JSON values as every record reader sees them.
//
// `Value` is the in-memory JSON value (nlohmann::json): an object keeps each key once, in
// ascending byte order of its keys; numbers are unsigned integers (every non-negative
// integer literal), signed integers (negative literals) or finite 64-bit floats.
// `Content` is buffered content: a value taken in whole as it was read, object entries in
// the order read, repeated keys still present. Tagged and untagged unions read from it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/nlohmann.h"

namespace quorvane::json {

using Value = nlohmann::json;

enum class Kind : uint8_t { null, boolean, number, string, array, object };
enum class NumKind : uint8_t { unsigned_int, negative_int, floating };

struct Number {
  NumKind kind = NumKind::unsigned_int;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

struct ContentEntry;

struct Content {
  enum class Type : uint8_t {
    null,
    boolean,
    unsigned_int,
    negative_int,
    floating,
    string,
    seq,
    map
  };
  Type type = Type::null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<Content> seq;
  std::vector<ContentEntry> map;
};

// One object entry of buffered content, shaped like a key/value pair. A named struct rather
// than std::pair, which may not be instantiated while Content is still incomplete.
struct ContentEntry {
  std::string first;
  Content second;
};

// Buffered content holding a copy of a JSON value (object entries in key order).
Content content_from_value(const Value& v);
// The JSON value of buffered content (a repeated key keeps its last value).
Value value_from_content(const Content& c);

}  // namespace quorvane::json
