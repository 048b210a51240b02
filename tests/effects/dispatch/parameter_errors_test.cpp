// The parameter-error lines: the whole set by path, their form, and the carried errors.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "effects/dispatch/parameter_errors.h"
#include "effects/dither/dither_parameters.h"
#include "json/record.h"

namespace quorvane::effects {
namespace {

// Pins down the table of error prefixes and the functions that join a prefix to a message. The
// table is first counted by use and checked for form and repeats, then chosen prefixes are
// compared with literal text. After that, real failures from a small local record and from the
// dither parser go through the same joining, so prefix and reader text are also tested together.
TEST(ParameterErrors, TheFullSetByPath) {
  // The numeric value of a line's use is the index here, so the array needs a slot for each use a
  // line can carry; a new enumerator means a larger array.
  size_t counts[4] = {};
  std::set<std::string_view> prefixes;
  for (const ParameterErrorLine& line : parameter_error_lines()) {
    ++counts[static_cast<size_t>(line.use)];
    EXPECT_TRUE(line.prefix.starts_with("Invalid ")) << line.prefix;
    EXPECT_TRUE(line.prefix.ends_with(" parameters: ")) << line.prefix;
    // `insert` reports false in `second` when the prefix is already in the set. The set holds
    // views, not copies, so the prefix text has to outlive the loop.
    EXPECT_TRUE(prefixes.insert(line.prefix).second) << "twice: " << line.prefix;
  }
  // Exact counts, 98 + 9 + 2 + 13 = 122 lines in total: adding or removing a line, or moving one
  // to another use, means changing the number here.
  EXPECT_EQ(counts[static_cast<size_t>(ParameterErrorUse::both)], 98u);
  EXPECT_EQ(counts[static_cast<size_t>(ParameterErrorUse::cpu_visible)], 9u);
  EXPECT_EQ(counts[static_cast<size_t>(ParameterErrorUse::resident)], 2u);
  EXPECT_EQ(counts[static_cast<size_t>(ParameterErrorUse::temporal)], 13u);
  EXPECT_EQ(carried_error_prefixes().size(), 5u);
}

TEST(ParameterErrors, LinesAreThePrefixAndTheReaderText) {
  // The length includes the closing space: 8 for "Invalid ", 6 for "dither" and 13 for "
  // parameters: " make 27.
  EXPECT_EQ(parameter_error_prefix(ParameterError::dither).size(), 27u);
  EXPECT_EQ(parameter_error(ParameterError::dither, "missing field `method`"),
            "Invalid dither parameters: missing field `method`");
  // An empty reader text leaves the prefix alone.
  EXPECT_EQ(parameter_error(ParameterError::bit_crush, ""), "Invalid bit crush parameters: ");
  // The twins differ by path.
  EXPECT_EQ(parameter_error_prefix(ParameterError::reaction_diffusion),
            "Invalid reaction diffusion parameters: ");
  // Only the hyphen tells this prefix from the one above.
  EXPECT_EQ(parameter_error_prefix(ParameterError::reaction_diffusion_resident),
            "Invalid reaction-diffusion parameters: ");
  EXPECT_EQ(parameter_error_prefix(ParameterError::crop_effect),
            "Invalid crop effect parameters: ");
  EXPECT_EQ(parameter_error_prefix(ParameterError::crop_resident), "Invalid crop parameters: ");
  EXPECT_EQ(parameter_error_prefix(ParameterError::ai_media), "Invalid AI media parameters: ");
  EXPECT_EQ(parameter_error_prefix(ParameterError::image_effect),
            "Invalid image effect parameters: ");
  EXPECT_EQ(parameter_error_prefix(ParameterError::temporal_freeze_holdout),
            "Invalid temporal freeze/holdout parameters: ");
  EXPECT_EQ(parameter_error_prefix(ParameterError::sixteen_bit_grid),
            "Invalid 16-bit grid parameters: ");
  EXPECT_EQ(parameter_error_prefix(ParameterError::flow), "Invalid Flow parameters: ");
  // Carried errors have lead texts of their own, outside the "Invalid ... parameters: " form, but
  // the message is appended in the same way.
  EXPECT_EQ(carried_error(CarriedError::glow_gpu, "no adapter"),
            "Glow requires a GPU adapter: no adapter");
  EXPECT_EQ(carried_error(CarriedError::pixel_sort_failed, "boom"),
            "Pixel sort effect failed: boom");
}

struct Probe {
  double amount = 0;
};
// The tag argument carries only the type. The description is a function-local static, built on the
// first call, so the returned reference stays valid.
inline const auto& describe(json::tag<Probe>) {
  static const auto desc = json::record<Probe>("Probe").field("amount", &Probe::amount).required();
  return desc;
}

TEST(ParameterErrors, TheReaderTextIsAppendedWithItsPosition) {
  auto from_text = json::from_text<Probe>(R"({"amount": "x"})");
  ASSERT_FALSE(from_text);
  auto line = translate_parameters_error(from_text.error());
  // The expected text is built from the reader's own error, so its wording may change freely; only
  // the position fragment is fixed below.
  EXPECT_EQ(line, "Invalid translate parameters: " + from_text.error());
  EXPECT_NE(line.find(" at line 1 column "), std::string::npos) << line;

  // An empty object has the right shape but lacks the required field. This value was never parsed
  // from text, and the whole expected line carries no position.
  auto from_value = json::from_value<Probe>(json::Value::object());
  ASSERT_FALSE(from_value);
  EXPECT_EQ(translate_parameters_error(from_value.error()),
            "Invalid translate parameters: missing field `amount`");
}

// Runs the same parser directly and through `read_effect_parameters` on one bad value, so the
// prefix is the only difference allowed between the two errors.
TEST(ParameterErrors, ArmsReadTheirRecordThroughTheirLine) {
  const json::Value bad = {{"method", 5}};
  auto direct = parse_dither_parameters(bad);
  ASSERT_FALSE(direct);
  auto read = read_effect_parameters(
      [](const json::Value& v) { return parse_dither_parameters(v); }, bad, ParameterError::dither);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Invalid dither parameters: " + direct.error());

  // On success the parsed record comes through the wrapper and its fields can be read directly.
  auto good =
      read_effect_parameters([](const json::Value& v) { return parse_dither_parameters(v); },
                             json::Value{{"method", "ordered"}}, ParameterError::dither);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->method, "ordered");
}

}  // namespace
}  // namespace quorvane::effects
