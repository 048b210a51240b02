// The engine rules of tuples, flattened members, variant identifiers and sampling.
#include <gtest/gtest.h>

#include <tuple>

#include "json/record.h"

namespace rules {

namespace qj = quorvane::json;

// Used inside Input, where its keys have no object of their own.
struct Level {
  std::string id;
  float gain = 0;
  bool operator==(const Level&) const = default;
};
inline const auto& describe(qj::tag<Level>) {
  static const auto desc = qj::record<Level>("Level")
                               .field("id", &Level::id)
                               .required()
                               .field("gain", &Level::gain)
                               .required();
  return desc;
}
struct Input {
  std::string path;
  std::optional<double> clip;
  Level level;
  bool operator==(const Input&) const = default;
};
// flatten() places `id` and `gain` directly beside `path`, so the JSON has no "level" key. Level's
// own rules still hold, and a missing `gain` is an error of the whole Input.
inline const auto& describe(qj::tag<Input>) {
  static const auto desc = qj::record<Input>("Input")
                               .field("path", &Input::path)
                               .required()
                               .field("clip", &Input::clip)
                               .field("level", &Input::level)
                               .flatten();
  return desc;
}
struct Size {
  std::tuple<uint32_t, uint32_t> resolution;
  bool operator==(const Size&) const = default;
};
inline const auto& describe(qj::tag<Size>) {
  static const auto desc = qj::record<Size>("Size").field("resolution", &Size::resolution);
  return desc;
}
enum class Mode : uint8_t { one, two };
inline const auto& describe(qj::tag<Mode>) {
  static const auto desc = qj::enumeration<Mode>({"one", "two"});
  return desc;
}

// The two routes have separate messages because the text reader adds a position, and may even meet
// a different fault first.
struct Outcome {
  std::string json;
  std::string value_error;  // "" reads
  std::string text_error;
};

// Runs the same JSON through a parsed value and straight from text. The parsed route needs
// well-formed JSON, so faults in these cases must be faults of the record and not of the syntax.
template <class T>
void expect_outcomes(const std::vector<Outcome>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = qj::from_value<T>(*qj::parse(c.json));
    auto t = qj::from_text<T>(c.json);
    EXPECT_EQ(v ? std::string() : v.error(), c.value_error);
    EXPECT_EQ(t ? std::string() : t.error(), c.text_error);
  }
}

// With an element too many, the value route knows the full length of 3, while the text route takes
// its two numbers and stumbles on the surplus one at column 26. In [-1] the bad element is
// reported before the missing one.
TEST(TupleMember, ReadsExactlyItsSize) {
  expect_outcomes<Size>({
      {R"({"resolution":[1920,1080]})", "", ""},
      {R"({"resolution":[1920]})", "invalid length 1, expected a tuple of size 2",
       "invalid length 1, expected a tuple of size 2 at line 1 column 20"},
      {R"({"resolution":[1920,1080,1]})", "invalid length 3, expected fewer elements in array",
       "trailing characters at line 1 column 26"},
      {R"({"resolution":[-1]})", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {R"({"resolution":5})", "invalid type: integer `5`, expected a tuple of size 2",
       "invalid type: integer `5`, expected a tuple of size 2 at line 1 column 15"},
  });
  EXPECT_EQ(qj::to_text(Size{{3, 4}}), R"({"resolution":[3,4]})");
}

// Keys unknown to Input are kept until its object ends, so errors in Level carry the column of the
// closing brace. With both `id` and `gain` wrong the routes differ: a parsed object is walked in
// key order and fails on `gain`, the text in written order and fails on `id`.
TEST(FlattenedMember, IsReadFromTheKeysSetAsideAfterTheOwnMembers) {
  expect_outcomes<Input>({
      {R"({"gain":1,"id":"a","path":"p","other":[]})", "", ""},
      // The enclosing record's own members are settled first.
      {R"({"gain":"x","id":"a"})", "missing field `path`",
       "missing field `path` at line 1 column 21"},
      {R"({"path":"p","id":7,"gain":"x"})", "invalid type: string \"x\", expected f32",
       "invalid type: integer `7`, expected a string at line 1 column 30"},
      {R"({"path":"p","id":"a"})", "missing field `gain`",
       "missing field `gain` at line 1 column 21"},
      {R"(["p",null,"a",1])", "invalid type: sequence, expected struct Input",
       "invalid type: sequence, expected struct Input at line 1 column 1"},
  });
  // Both `id` keys are set aside, and the repeat comes to light when Level is read, at the closing
  // brace in column 39.
  EXPECT_EQ(qj::from_text<Input>(R"({"path":"p","id":"a","gain":1,"id":"b"})").error(),
            "duplicate field `id` at line 1 column 39");
  Input in{"p", std::nullopt, {"a", 0.5f}};
  // Text written from the record keeps the order of declaration, with Level's fields in the place
  // of `level`; going through a Value sorts the keys.
  EXPECT_EQ(qj::to_text(in), R"({"path":"p","clip":null,"id":"a","gain":0.5})");
  EXPECT_EQ(qj::to_text(qj::to_value(in)), R"({"clip":null,"gain":0.5,"id":"a","path":"p"})");
}

TEST(VariantIdentifier, TakesOnlyAName) {
  const auto& info = describe(qj::tag<Mode>{}).info();
  auto read = [&](const qj::Value& v) -> std::string {
    auto in = qj::make_value_input(v);
    // Starts outside the two valid indexes, so a read that succeeds without setting it would show
    // up as "9".
    size_t i = 9;
    if (!qj::read_variant_identifier(info, i, *in)) return in->error;
    return std::to_string(i);
  };
  // The result is the position in the list of names, and letter case counts.
  EXPECT_EQ(read("two"), "1");
  EXPECT_EQ(read("Two"), "unknown variant `Two`, expected `one` or `two`");
  EXPECT_EQ(read(1), "invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(read(qj::Value::object({{"one", nullptr}})),
            "invalid type: map, expected variant identifier");
}

// Comparing the record with its own written and reread text also demands that floats and doubles
// survive the trip exactly.
TEST(Sampling, GivesTheSameValidRecordForTheSameSeed) {
  for (uint64_t seed = 1; seed < 40; ++seed) {
    const Input a = qj::sample<Input>(seed);
    EXPECT_TRUE(a == qj::sample<Input>(seed));
    auto back = qj::from_text<Input>(qj::to_text(a, qj::Layout::indented));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_TRUE(*back == a);
  }
  // A sampler that ignored its seed would pass the loop above, but not this.
  EXPECT_FALSE(qj::sample<Input>(1) == qj::sample<Input>(2));
}

}  // namespace rules
