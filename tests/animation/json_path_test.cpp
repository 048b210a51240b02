// Parameter-path writes: channels into arrays and hex strings, index segments, object-to-array
// conversion, created objects, paths that lead nowhere, and the array growth bound.
#include "animation/json_path.h"

#include <gtest/gtest.h>

namespace quorvane::animation {
namespace {

// Cuts the path at every dot and keeps empty segments, so "a..b" gives three parts and an empty
// path gives one empty part. "stops.1.position" becomes "stops", "1" and "position", the segment
// list that set_json_path takes.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  // The condition assigns dot before the body reads it. When no dot is left the loop ends without
  // running its increment, so start still marks the beginning of the tail.
  for (size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1) {
    out.push_back(path.substr(start, dot - start));
  }
  out.push_back(path.substr(start));
  return out;
}

// Each row is a full round trip: parse the document, write one value by path, compare the whole
// result. Rows whose before and after match pin down writes that must change nothing, such as a
// channel of a two-element array or a name that is not hex.
TEST(JsonPath, WritesByPath) {
  struct Case {
    const char* before;
    const char* path;
    const char* value;
    const char* after;
  };
  // Colour channels run from 0 to 255 and are clamped, while alpha runs from 0 to 1 and is scaled:
  // 0.5 × 255 = 127.5, stored as 128, or 80 in hex. Growing an array fills the gap with 1.0, so
  // index 2 of a new array gives [1.0,1.0,7]. A path that goes on below a missing element leaves
  // the array as it was.
  const Case cases[] = {
      {R"({"tint":[10,20,30]})", "tint.$green", "64", R"({"tint":[10,64,30]})"},
      {R"({"tint":[10,20,30]})", "tint.$alpha", "0.5", R"({"tint":[10,20,30]})"},
      {R"({"tint":[10,20,30,255]})", "tint.$alpha", "0.5", R"({"tint":[10,20,30,128]})"},
      {R"({"tint":[10,20,30]})", "tint.$red", "-3", R"({"tint":[0,20,30]})"},
      {R"({"tint":[10,20,30]})", "tint.$red", "300", R"({"tint":[255,20,30]})"},
      {R"({"tint":[10,20]})", "tint.$red", "1", R"({"tint":[10,20]})"},
      {R"({"tint":"#0a0B0c"})", "tint.$red", "255", R"({"tint":"#ff0b0c"})"},
      {R"({"tint":"#0a0B0c"})", "tint.$alpha", "0.5", R"({"tint":"#0a0b0c80"})"},
      {R"({"tint":"#abc"})", "tint.$blue", "0", R"({"tint":"#aabb00"})"},
      {R"({"tint":"#ABCDEF80"})", "tint.$red", "0", R"({"tint":"#00cdef80"})"},
      {R"({"tint":"#12345"})", "tint.$red", "1", R"({"tint":"#12345"})"},
      {R"({"tint":"red"})", "tint.$red", "1", R"({"tint":"red"})"},
      {R"({"tint":"#gg0000"})", "tint.$red", "1", R"({"tint":"#gg0000"})"},
      {R"({"tint":"#000"})", "tint.$red", "\"x\"", R"({"tint":"#000"})"},
      {R"({})", "tint.$red", "1", R"({})"},
      {R"({})", "stops.2", "7", R"({"stops":[1.0,1.0,7]})"},
      {R"({"s":[0.5]})", "s.+3", "7", R"({"s":[0.5,1.0,1.0,7]})"},
      {R"({"stops":[{"position":0}]})", "stops.1.position", "7", R"({"stops":[{"position":0}]})"},
      {R"({"stops":[{"position":0}]})", "stops.0.position", "7", R"({"stops":[{"position":7}]})"},
      {R"({"stops":{"0":{},"1":{"position":0},"x":3}})", "stops.1.position", "7",
       R"({"stops":[{},{"position":7}]})"},
      {R"({"s":{"1":"a","01":"b","+1":"c"}})", "s.0", "7", R"({"s":[7,"a"]})"},
      {R"({"a":5})", "a.b.c", "7", R"({"a":5})"},
      {R"({})", "a.b.c", "7", R"({"a":{"b":{"c":7}}})"},
      {R"({})", "a.-1", "7", R"({"a":{"-1":7}})"},
      {R"({})", "a.b.$red", "7", R"({"a":{}})"},
      {R"({})", "$red", "7", R"({"$red":7})"},
      {R"({"a":"x"})", "a.0", "7", R"({"a":"x"})"},
      // Growth bound: nothing is written and nothing large is made.
      {R"({})", "stops.99999999999", "7", R"({})"},
      {R"({"s":[1]})", "s.65536", "7", R"({"s":[1]})"},
      {R"({"s":{"18446744073709551615":1}})", "s.0", "7",
       R"({"s":{"18446744073709551615":1}})"},
      {R"({"s":{"0":1}})", "s.70000.x", "7", R"({"s":{"0":1}})"},
  };
  for (const Case& c : cases) {
    qj::Value object = qj::Value::parse(c.before);
    set_json_path(object, split(c.path), qj::Value::parse(c.value));
    // The expected text is parsed and dumped as well, so spacing and key layout in the table do
    // not matter.
    const qj::Value expected = qj::Value::parse(c.after);
    EXPECT_EQ(object, expected) << c.before << " " << c.path << " -> " << object.dump();
    // 64.0 and 64 compare equal as JSON numbers: check the written kind where it matters (a
    // channel byte is an integer, which byte-valued colour records read).
    EXPECT_EQ(object.dump(), expected.dump()) << c.path;
  }
}

// Index 65535 needs a length of 65536, which is the bound itself. The table above covers the next
// index, 65536, which is refused.
TEST(JsonPath, GrowthUpToTheBoundStillWrites) {
  qj::Value object = qj::Value::object();
  set_json_path(object, split("s.65535"), 2);
  // Fatal on purpose: the next line reads element 65535, which must exist.
  ASSERT_EQ(object["s"].size(), kMaxPathArrayLength);
  EXPECT_EQ(object["s"][65535], 2);
  set_json_path(object, split("s.65535"), 3);  // within the length: as always
  EXPECT_EQ(object["s"][65535], 3);
}

// A leading plus and leading zeros are accepted, so "7", "+7" and "007" all name index 7.
TEST(JsonPath, IndexKeysAndHexChannels) {
  for (const char* key : {"7", "+7", "007"}) {
    auto r = parse_index_key(key, 1);
    ASSERT_TRUE(r) << key;
    EXPECT_EQ(r->first, 7u);
  }
  // These have no digits, a minus sign, trailing characters, or a value one above the largest
  // 64-bit unsigned number.
  for (const char* key : {"", "+", "-", "-1", "7a", "1.5", "18446744073709551616"}) {
    EXPECT_FALSE(parse_index_key(key, 1)) << key;
  }
  // Short colours are widened by doubling each digit before the channel is replaced: "#a1c"
  // becomes aa, 11, cc, then red 127.5 rounds to 128, written 80.
  EXPECT_EQ(set_hex_color_channel("#abc", 3, 0.5), "#aabbcc80");
  EXPECT_EQ(set_hex_color_channel("#a1c", 0, 127.5), "#8011cc");
  EXPECT_FALSE(set_hex_color_channel("#abc", 0, std::nan("")));
  EXPECT_FALSE(set_hex_color_channel("", 0, 1));
  EXPECT_FALSE(set_hex_color_channel("abc", 0, 1));
}

}  // namespace
}  // namespace quorvane::animation
