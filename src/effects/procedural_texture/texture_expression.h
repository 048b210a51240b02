// The procedural-texture expression language: one formula per output channel, compiled to
// a postfix stack program that the procedural texture GPU pass evaluates per pixel.
//
// Grammar (lowest binding first): "+" "-" (left), "*" "/" "%" (left), "^" (right); prefix
// "-" and "+" apply to the next primary only, so -2^2 is 4. Primaries are parenthesised
// expressions, numbers (no sign; "e" exponents), the variables of `TextureVariable` and
// calls of the one-, two- and three-argument functions listed in texture_expression.cpp.
// Compilation fails with one complete message naming the channel; evaluation never fails
// (near-zero divisors give 0, the stack guards give 0).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::effects {

enum class TextureOp : uint8_t {
  Literal = 0,
  Variable = 1,
  Add = 2,
  Subtract = 3,
  Multiply = 4,
  Divide = 5,
  Remainder = 6,  // truncated: the sign follows the dividend
  Power = 7,
  Negate = 8,
  Call1 = 9,
  Call2 = 10,
  Call3 = 11,
};

struct TextureInstruction {
  TextureOp kind = TextureOp::Literal;
  uint8_t index = 0;     // variable number (Variable) or function number (Call1..Call3)
  double literal = 0.0;  // the number of a Literal
  bool operator==(const TextureInstruction&) const = default;
};

using TextureProgram = std::vector<TextureInstruction>;

inline constexpr size_t kTextureExpressionMaxBytes = 4096;
inline constexpr size_t kTextureProgramMaxOps = 128;
inline constexpr size_t kTextureStackMax = 64;
inline constexpr int kTextureNestingMax = 64;

// Variable numbers, in the order of the evaluator's binding array.
enum TextureVariable : uint8_t {
  kVarX, kVarY, kVarW, kVarH, kVarR, kVarG, kVarB, kVarAlpha,
  kVarScale, kVarPhase, kVarAmount, kVarSeed, kVarPi, kVarTau, kVarE, kTextureVariableCount
};

// Trims `text`, checks it and compiles it; `channel` is "R", "G", "B" or "A".
std::expected<TextureProgram, std::string> compile_texture_expression(std::string_view text,
                                                                      std::string_view channel);

// The text with Unicode white space removed from both ends.
std::string_view trim_texture_expression(std::string_view text);

// One 16-byte operation of the GPU evaluator: opcode = kind for kinds 0..8, 16 + function
// for one-argument calls, 48 + function for two, 80 + function for three.
struct TextureGpuOp {
  uint32_t opcode = 0;
  uint32_t arg = 0;
  float value = 0.0f;
  uint32_t pad = 0;
};
static_assert(sizeof(TextureGpuOp) == 16);

std::vector<TextureGpuOp> texture_gpu_ops(const TextureProgram& program);

// Per-pixel bindings of the variables.
using TextureBindings = std::array<float, kTextureVariableCount>;

// Binds the variables for pixel (column, row) of a width x height frame whose source pixel
// is `rgba`; `phase` is reduced to [0, 1) (non-finite counts as 0).
TextureBindings texture_bindings(uint32_t column, uint32_t row, uint32_t width, uint32_t height,
                                 const uint8_t rgba[4], float scale, float phase, float amount,
                                 uint32_t seed);

// Runs a program in 32-bit floats, as the GPU evaluator does; `seed` feeds noise and perlin.
float evaluate_texture_program(const std::vector<TextureGpuOp>& ops, const TextureBindings& vars,
                               uint32_t seed);

// The four-input hash of noise and perlin (wrap-around u32 arithmetic).
uint32_t texture_hash(uint32_t p, uint32_t q, uint32_t r, uint32_t s);

// A channel value to a byte: non-finite counts as 0, clamp to [0, 1], x 255 + 0.5, truncate.
uint8_t texture_channel_byte(float v);

}  // namespace quorvane::effects
