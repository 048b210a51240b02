/*
 * Checks the texture expression language from text to value. Text is compiled to a postfix program
 * or an error message, turned into GPU operations, and run by the CPU evaluator on a set of
 * variable bindings. The helpers eval and error_of wrap that path for the tables of values and
 * messages, and the remaining tests pin the limits, the operation numbers and the noise functions.
 */
#include "effects/procedural_texture/texture_expression.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quorvane::effects;

float eval(const std::string& text, float x = 0.25f, uint32_t seed = 0) {
  auto program = compile_texture_expression(text, "R");
  EXPECT_TRUE(program.has_value()) << text << ": " << program.error();
  // A failed compile has no program to read, so this returns a value that no table expects.
  if (!program) return -999.0f;
  // Channels are bound as fractions of 255: red and alpha read as 1, green as 0 and blue as 0.2.
  const uint8_t px[4] = {255, 0, 51, 255};
  TextureBindings v = texture_bindings(0, 0, 2, 2, px, 1.0f, 0.0f, 0.5f, seed);
  // Set after the bindings are built, so x can take values that no pixel of a 2 x 2 frame has.
  v[kVarX] = x;
  return evaluate_texture_program(texture_gpu_ops(*program), v, seed);
}

std::string error_of(const std::string& text, std::string_view channel = "R") {
  auto program = compile_texture_expression(text, channel);
  // The marker makes an unexpected success show up as a plain text difference.
  return program ? "<compiled>" : program.error();
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TextureExpression, EvaluatesOperatorsAndFunctions) {
  struct Case {
    const char* text;
    float want;
  };
  // Powers group from the right, 2^(3^2) = 512, while minus and division group from the left. A
  // leading minus binds tighter than a power, so -2^2 is 4. The % operator keeps the sign of the
  // dividend, but mod gives 2 for -7 and 3. Division by zero yields 0, halves round to the even
  // neighbour, and smoothstep with equal edges acts as a step.
  const Case cases[] = {
      {"2^3^2", 512.0f},      {"2*3^2", 18.0f},          {"-2^2", 4.0f},
      {"2^-1", 0.5f},         {"10-4-3", 3.0f},          {"8/2/2", 2.0f},
      {"7 % 3", 1.0f},        {"-7 % 3", -1.0f},         {"mod(-7, 3)", 2.0f},
      {"x / 0", 0.0f},        {"round(2.5)", 2.0f},      {"round(-2.5)", -2.0f},
      {"round(3.5)", 4.0f},   {"step(0.5, 0.5)", 1.0f},  {"smoothstep(1, 1, 0.5)", 0.0f},
      {"smoothstep(1, 1, 1)", 1.0f}, {"sin (x) * 0 + 1", 1.0f}, {".5 + 5.", 5.5f},
      {"1e3 - 1E+3", 0.0f},   {"clamp(x, 0.5, 1)", 0.5f}, {"mix(0, 10, x)", 2.5f},
      {"atan2(1, 0)", 1.5707964f}, {"signum(-3) + sign(0)", -1.0f}, {"alpha + r + g", 2.0f},
      {"log10(1000)", 3.0f},  {"+x", 0.25f},
  };
  for (const Case& c : cases) EXPECT_NEAR(eval(c.text), c.want, 1e-5f) << c.text;
  // tanh keeps to -1..1 where both of its exponentials overflow (inf / inf would be NaN).
  const Case steep[] = {{"tanh(0.5)", 0.46211716f},
                        {"tanh(44)", 1.0f},
                        {"tanh(89)", 1.0f},
                        {"tanh(-100)", -1.0f},
                        {"tanh(1e30)", 1.0f}};
  // The largest float is near e^88.7, so 44 still has finite exponentials and 89 does not.
  for (const Case& c : steep) EXPECT_NEAR(eval(c.text), c.want, 1e-5f) << c.text;
}

TEST(TextureExpression, CompileMessages) {
  const std::string p = "Procedural Texture: R expression ";
  const std::string parse = p + "failed to parse \u2014 ";
  struct Case {
    std::string text;
    std::string want;
  };
  // Byte positions count from 0. The argument count is checked before the name, so foo with four
  // arguments is reported for its count. In "2e" the exponent has no digits, so the number ends at
  // 2 and the e is left over. The last row has 65 numbers and 64 additions, 129 operations,
  // without deep nesting.
  const Case cases[] = {
      {"   \t ", p + "is empty"},
      {std::string(4097, '1'), p + "is 4097 bytes; max is 4096"},
      {"sin()", p + "has function `sin` with 0 args (1/2/3 supported)"},
      {"foo(1, 2, 3, 4)", p + "has function `foo` with 4 args (1/2/3 supported)"},
      {"sin x", p + "references unknown variable `sin`"},
      {"a", p + "references unknown variable `a`"},
      {"X", p + "references unknown variable `X`"},
      {"Sin(x)", p + "references unknown 1-arg function `Sin`"},
      {"clamp(x, 0)", p + "references unknown 2-arg function `clamp`"},
      {"pow(x)", p + "references unknown 1-arg function `pow`"},
      {".", parse + "expected number at byte 1"},
      {"2e", parse + "unexpected `e` at byte 1"},
      {"2 3", parse + "unexpected `3` at byte 2"},
      {"(x", parse + "expected `)` at byte 2"},
      {"x)", parse + "unexpected `)` at byte 1"},
      {"x +", parse + "unexpected end of expression at byte 3"},
      {"min(x y)", parse + "expected `,` or `)` at byte 6"},
      {repeat("(", 64) + "1" + repeat(")", 64),
       p + "nesting depth exceeds 64; simplify nested parentheses/functions"},
      {"2" + repeat("^2", 64), p + "nesting depth exceeds 64; simplify nested parentheses/functions"},
      {"1" + repeat("+1", 64), p + "compiles to 129 ops; max is 128"},
  };
  // The text is cut to 40 bytes to keep a failure on the 4097-byte case readable.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text.substr(0, 40);
  EXPECT_EQ(error_of("", "G"), "Procedural Texture: G expression is empty");
}

TEST(TextureExpression, AcceptsLimitsAndTrims) {
  // Trimming also removes the no-break space, which takes two bytes in UTF-8.
  auto one = compile_texture_expression("\u00a0  x \n", "A");
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0], (TextureInstruction{TextureOp::Variable, kVarX, 0.0}));
  std::string long_text = "1" + std::string(4094, ' ') + "1";  // 4096 bytes: "1 ... 1" fails
  EXPECT_NE(error_of(long_text).find("unexpected `1`"), std::string::npos);
  EXPECT_EQ(error_of(std::string(4096, '1')), "<compiled>");
  // One level less than the rejected cases; each chained power counts as a level because it groups
  // from the right.
  EXPECT_EQ(error_of(repeat("(", 63) + "1" + repeat(")", 63)), "<compiled>");
  EXPECT_EQ(error_of("2" + repeat("^2", 63)), "<compiled>");
  EXPECT_EQ(error_of("1" + repeat("+1", 60)), "<compiled>");
}

TEST(TextureExpression, GpuOpcodesAndNoise) {
  auto program = compile_texture_expression("clamp(noise(x, y), perlin(x, y), sin(2))", "R");
  ASSERT_TRUE(program.has_value());
  const auto ops = texture_gpu_ops(*program);
  // Arguments come before their function: x, y, noise, x, y, perlin, 2, sin, clamp.
  ASSERT_EQ(ops.size(), 9u);
  EXPECT_EQ(ops[0].opcode, 1u);
  EXPECT_EQ(ops[1].arg, 1u);
  // Literal numbers are compared on purpose, so that renumbering an operation fails here.
  EXPECT_EQ(ops[2].opcode, 48u + 7u);
  EXPECT_EQ(ops[5].opcode, 48u + 6u);
  EXPECT_EQ(ops[6].value, 2.0f);
  EXPECT_EQ(ops[7].opcode, 16u);
  EXPECT_EQ(ops[8].opcode, 80u);
  // noise is fixed by (a, b, seed) and moves with the seed; perlin stays inside [0, 1].
  EXPECT_EQ(eval("noise(x, 0.5)", 0.3f, 7), eval("noise(x, 0.5)", 0.3f, 7));
  EXPECT_NE(eval("noise(x, 0.5)", 0.3f, 7), eval("noise(x, 0.5)", 0.3f, 8));
  // Negative inputs are included because lattice cells below zero must be handled as well.
  for (float x = -3.0f; x < 3.0f; x += 0.37f) {
    const float v = eval("perlin(x * 3.1, 0.7)", x, 5);
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  EXPECT_EQ(eval("perlin(2, 3)"), 0.5f);  // lattice points have zero offset
  EXPECT_EQ(texture_channel_byte(1.7f), 255);
  EXPECT_EQ(texture_channel_byte(-3.0f), 0);
  // 0.5 * 255 is 127.5, which rounds to 128; truncation would give 127.
  EXPECT_EQ(texture_channel_byte(0.5f), 128);
}

}  // namespace
