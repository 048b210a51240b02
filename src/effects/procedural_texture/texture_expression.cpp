/*
 * Compiles a small arithmetic language into postfix programs for a stack machine, and evaluates
 * such programs on the CPU. compile_texture_expression trims the text, lets Parser emit
 * instructions as it descends, then walks the result to check its stack use. texture_gpu_ops turns
 * the instructions into numbered opcodes, which evaluate_texture_program runs against the values
 * from texture_bindings. The numbers in the function tables, the opcode bases 16, 48 and 80 and
 * the cases of call1, call2 and call3 have to agree, so a change to one needs a change to the
 * others.
 */
#include "effects/procedural_texture/texture_expression.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <utility>

namespace quorvane::effects {
namespace {

// Pairs a name of the language with the number it compiles to: an index into TextureBindings for a
// variable, a case of call1, call2 or call3 for a function.
struct Named {
  std::string_view name;
  uint8_t number;
};

constexpr Named kVariables[] = {
    {"x", kVarX},         {"y", kVarY},         {"w", kVarW},           {"h", kVarH},
    {"r", kVarR},         {"g", kVarG},         {"b", kVarB},           {"alpha", kVarAlpha},
    {"scale", kVarScale}, {"phase", kVarPhase}, {"amount", kVarAmount}, {"seed", kVarSeed},
    {"pi", kVarPi},       {"tau", kVarTau},     {"e", kVarE},
};

// One-argument functions. "sign" and "signum" are two names for the same case.
constexpr Named kFunctions1[] = {
    {"sin", 0},   {"cos", 1},    {"tan", 2},    {"asin", 3},   {"acos", 4},  {"atan", 5},
    {"sinh", 6},  {"cosh", 7},   {"tanh", 8},   {"asinh", 9},  {"acosh", 10}, {"atanh", 11},
    {"sqrt", 12}, {"exp", 13},   {"ln", 14},    {"log10", 15}, {"log2", 16}, {"abs", 17},
    {"floor", 18}, {"ceil", 19}, {"round", 20}, {"sign", 21},  {"signum", 21},
};
// The tables are split by argument count, so "pow" with one argument is reported as an unknown
// 1-arg function.
constexpr Named kFunctions2[] = {
    {"pow", 0}, {"atan2", 1}, {"mod", 2},    {"min", 3},
    {"max", 4}, {"step", 5},  {"perlin", 6}, {"noise", 7},
};
constexpr Named kFunctions3[] = {{"clamp", 0}, {"mix", 1}, {"smoothstep", 2}};

template <size_t N>
const Named* find_name(const Named (&table)[N], std::string_view name) {
  for (const Named& n : table) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

// Number of operands an instruction pops. It then pushes one result, so the stack changes by 1
// minus this value. The default covers the binary operators and Call2.
constexpr int stack_effect(TextureOp k) {
  switch (k) {
    case TextureOp::Literal:
    case TextureOp::Variable: return 0;
    case TextureOp::Negate:
    case TextureOp::Call1: return 1;
    case TextureOp::Call3: return 3;
    default: return 2;
  }
}

// Space between tokens is a narrower set than the one trimmed from the ends: a no-break space is
// dropped at the edge of the text but is an unexpected character inside it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_ident(char c) { return is_ident_start(c) || is_digit(c); }

// Length in bytes of the UTF-8 character that starts at `s[i]` (1 for a stray byte).
size_t utf8_length(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A character cut off by the end of the text is shortened to what is left, so decode and substr
  // stay inside it.
  return std::min(n, s.size() - i);
}

// Code points with the Unicode White_Space property.
bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Joins the payload bits of a character of n bytes: E2 80 89 gives 0x2000 + 0 + 9 = 0x2009, a
// space. Continuation bytes are masked, not checked.
uint32_t decode(std::string_view s, size_t i, size_t n) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
  }
}

// Recursive descent parser that emits code while it reads. Operands go out before their operator,
// so x + y * 2 becomes x, y, 2, Multiply, Add. A parsing method that fails stores its message and
// returns false, and its callers return at once, so the first error is the one reported. The text
// and channel are views that must outlive the parser, and run moves the program out, so a parser
// serves for one run.
class Parser {
 public:
  Parser(std::string_view text, std::string_view channel) : s_(text), channel_(channel) {}

  std::expected<TextureProgram, std::string> run() {
    if (!expression(1, 1)) return std::unexpected(std::move(error_));
    skip_space();
    // Catches text left after a complete expression: "1 2" stops at byte 2, and a surplus closing
    // bracket ends here too.
    if (pos_ < s_.size()) return std::unexpected(unexpected_char());
    return std::move(program_);
  }

 private:
  std::string prefix() const { return fmt::format("Procedural Texture: {} expression ", channel_); }

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool parse_fail(std::string_view detail, size_t at) {
    return fail(fmt::format("{}failed to parse \u2014 {} at byte {}", prefix(), detail, at));
  }
  std::string unexpected_char() const {
    // Quotes the whole UTF-8 character, not one byte of it. Positions count from the start of the
    // trimmed text.
    return fmt::format("{}failed to parse \u2014 unexpected `{}` at byte {}", prefix(),
                       s_.substr(pos_, utf8_length(s_, pos_)), pos_);
  }
  // Bounds the recursion, and with it the call stack. Brackets, function arguments, signs and
  // right operands of operators each go one level deeper.
  bool nesting(int depth) {
    if (depth <= kTextureNestingMax) return true;
    return fail(fmt::format("{}nesting depth exceeds {}; simplify nested parentheses/functions",
                            prefix(), kTextureNestingMax));
  }

  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }
  void emit(TextureOp k, uint8_t index = 0, double literal = 0.0) {
    program_.push_back({k, index, literal});
  }

  static int level(char c) {
    switch (c) {
      case '+': case '-': return 1;
      case '*': case '/': case '%': return 2;
      case '^': return 3;
      // Level 0 marks a character that is no binary operator and so ends the expression.
      default: return 0;
    }
  }
  static TextureOp binary_op(char c) {
    switch (c) {
      case '+': return TextureOp::Add;
      case '-': return TextureOp::Subtract;
      case '*': return TextureOp::Multiply;
      case '/': return TextureOp::Divide;
      case '%': return TextureOp::Remainder;
      default: return TextureOp::Power;
    }
  }

  // Precedence climbing: operators of `min_level` and above continue this expression.
  bool expression(int depth, int min_level) {
    if (!nesting(depth) || !unary(depth)) return false;
    for (;;) {
      skip_space();
      if (pos_ >= s_.size()) return true;
      const char c = s_[pos_];
      const int lv = level(c);
      // A weaker operator is left to the caller: in r * g + b the call that reads g stops at "+",
      // so Multiply is emitted before b is read.
      if (lv == 0 || lv < min_level) return true;
      ++pos_;
      // "^" is right-associative: its right operand may continue with "^".
      if (!expression(depth + 1, lv == 3 ? 3 : lv + 1)) return false;
      // Emitting before the loop goes on groups equal levels to the left: 8 - 3 - 2 becomes 8, 3,
      // Subtract, 2, Subtract and gives 3.
      emit(binary_op(c));
    }
  }

  // The operand of a sign is another unary, not an expression, so a sign binds tighter than "^":
  // -2^2 is (-2)^2, which is 4.
  bool unary(int depth) {
    if (!nesting(depth)) return false;
    skip_space();
    if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+')) {
      const bool negate = s_[pos_] == '-';
      ++pos_;
      if (!unary(depth + 1)) return false;
      // A plus sign emits nothing, though it uses up a nesting level.
      if (negate) emit(TextureOp::Negate);
      return true;
    }
    return primary(depth);
  }

  bool primary(int depth) {
    skip_space();
    if (pos_ >= s_.size()) return parse_fail("unexpected end of expression", s_.size());
    const char c = s_[pos_];
    if (c == '(') {
      ++pos_;
      // Brackets start again at the weakest level and emit no code; the order of the instructions
      // already expresses the grouping.
      if (!expression(depth + 1, 1)) return false;
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != ')') return parse_fail("expected `)`", pos_);
      ++pos_;
      return true;
    }
    if (is_digit(c) || c == '.') return number();
    if (is_ident_start(c)) return identifier(depth);
    return fail(unexpected_char());
  }

  // Accepts forms such as 1, 1., .5 and 2e-3. A point with no digit on either side is an error.
  bool number() {
    const size_t start = pos_;
    if (s_[pos_] == '.') {
      ++pos_;
      if (pos_ >= s_.size() || !is_digit(s_[pos_])) return parse_fail("expected number", pos_);
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    } else {
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
      if (pos_ < s_.size() && s_[pos_] == '.') {
        ++pos_;
        while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
      }
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      size_t p = pos_ + 1;
      if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
      // The exponent is taken only if a digit follows, otherwise pos_ stays at the "e": "2e"
      // yields 2, and the "e" is then reported as unexpected.
      if (p < s_.size() && is_digit(s_[p])) {
        while (p < s_.size() && is_digit(s_[p])) ++p;
        pos_ = p;
      }
    }
    // Copied because strtod needs a terminated string, which a view into the text does not
    // provide.
    const std::string token(s_.substr(start, pos_ - start));
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);  // overflow gives infinity
    // If strtod stops early, as it does at the point under a C locale with a decimal comma, the
    // number is refused instead of being cut short.
    if (end != token.c_str() + token.size()) {
      return fail(fmt::format("{}failed to parse \u2014 invalid number `{}` (invalid float literal)",
                              prefix(), token));
    }
    emit(TextureOp::Literal, 0, value);
    return true;
  }

  // The next character after the name decides its meaning: with "(" it is a function, otherwise a
  // variable. So "sin" alone is reported as an unknown variable. Spaces may stand before the
  // bracket.
  bool identifier(int depth) {
    const size_t start = pos_;
    while (pos_ < s_.size() && is_ident(s_[pos_])) ++pos_;
    const std::string_view name = s_.substr(start, pos_ - start);
    skip_space();
    if (pos_ >= s_.size() || s_[pos_] != '(') {
      const Named* v = find_name(kVariables, name);
      if (v == nullptr) return fail(fmt::format("{}references unknown variable `{}`", prefix(), name));
      emit(TextureOp::Variable, v->number);
      return true;
    }
    ++pos_;
    size_t count = 0;
    skip_space();
    // Empty brackets are let through with a count of 0 so that the message below can name the
    // function.
    if (pos_ < s_.size() && s_[pos_] == ')') {
      ++pos_;
    } else {
      for (;;) {
        // Every argument leaves one value, so at the call they lie on the stack in order with the
        // last on top. A trailing comma fails here, as an expression must follow it.
        if (!expression(depth + 1, 1)) return false;
        ++count;
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == ')') {
          ++pos_;
          break;
        }
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        return parse_fail("expected `,` or `)`", pos_);
      }
    }
    if (count == 0 || count > 3) {
      return fail(fmt::format("{}has function `{}` with {} args (1/2/3 supported)", prefix(), name,
                              count));
    }
    const Named* f = count == 1   ? find_name(kFunctions1, name)
                     : count == 2 ? find_name(kFunctions2, name)
                                  : find_name(kFunctions3, name);
    if (f == nullptr) {
      return fail(fmt::format("{}references unknown {}-arg function `{}`", prefix(), count, name));
    }
    // Relies on Call1, Call2 and Call3 being consecutive enum values: two arguments give Call1 +
    // 1.
    emit(static_cast<TextureOp>(static_cast<int>(TextureOp::Call1) + static_cast<int>(count) - 1),
         f->number);
    return true;
  }

  std::string_view s_;
  std::string_view channel_;
  size_t pos_ = 0;
  TextureProgram program_;
  std::string error_;
};

}  // namespace

// Returns a view into the given text without Unicode white space at either end, so the text must
// outlive the result. A text of spaces alone gives an empty view.
std::string_view trim_texture_expression(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t n = utf8_length(text, begin);
    if (!is_unicode_space(decode(text, begin, n))) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the first byte of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const size_t n = utf8_length(text, start);
    // The length told by the first byte must reach exactly to the end; a malformed tail fails this
    // and is kept.
    if (start + n != end || !is_unicode_space(decode(text, start, n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::expected<TextureProgram, std::string> compile_texture_expression(std::string_view text,
                                                                      std::string_view channel) {
  const std::string_view t = trim_texture_expression(text);
  const auto prefix = fmt::format("Procedural Texture: {} expression ", channel);
  if (t.empty()) return std::unexpected(prefix + "is empty");
  // The limit counts bytes after trimming, and is applied before parsing so that an oversized text
  // costs no work.
  if (t.size() > kTextureExpressionMaxBytes) {
    return std::unexpected(
        fmt::format("{}is {} bytes; max is {}", prefix, t.size(), kTextureExpressionMaxBytes));
  }
  auto program = Parser(t, channel).run();
  if (!program) return program;
  if (program->size() > kTextureProgramMaxOps) {
    return std::unexpected(fmt::format("{}compiles to {} ops; max is {}", prefix, program->size(),
                                       kTextureProgramMaxOps));
  }
  // Follows the stack without computing values: x, y, 2, Multiply, Add goes through depths 1, 2,
  // 3, 2, 1, so the largest is 3.
  size_t depth = 0;
  size_t largest = 0;
  const auto too_deep = [&] {
    return std::unexpected(
        fmt::format("{}needs stack depth {}; max is {}", prefix, largest, kTextureStackMax));
  };
  for (const TextureInstruction& ins : *program) {
    if (largest > kTextureStackMax) return too_deep();
    const auto k = static_cast<size_t>(stack_effect(ins.kind));
    // Has to come before the subtraction, since depth is unsigned and would wrap.
    if (depth < k) return std::unexpected(prefix + "has invalid stack shape");
    depth = depth - k + 1;
    largest = std::max(largest, depth);
  }
  // The test in the loop sees the depth left by earlier instructions, so the last one needs this
  // check.
  if (largest > kTextureStackMax) return too_deep();
  if (depth != 1) {
    return std::unexpected(fmt::format("{}leaves {} values on the stack", prefix, depth));
  }
  return program;
}

std::vector<TextureGpuOp> texture_gpu_ops(const TextureProgram& program) {
  std::vector<TextureGpuOp> ops;
  ops.reserve(program.size());
  for (const TextureInstruction& ins : program) {
    TextureGpuOp op;
    const auto kind = static_cast<uint32_t>(ins.kind);
    // Calls are moved to a base for their argument count: "min", number 3 of Call2, becomes 51.
    // The bases are 32 apart, so the one- and two-argument tables can hold numbers up to 31 before
    // they run into the next family. Other kinds use their enum value as opcode, which ties the
    // enum's order to the tests in evaluate_texture_program.
    switch (ins.kind) {
      case TextureOp::Call1: op.opcode = 16 + ins.index; break;
      case TextureOp::Call2: op.opcode = 48 + ins.index; break;
      case TextureOp::Call3: op.opcode = 80 + ins.index; break;
      default: op.opcode = kind; break;
    }
    if (ins.kind == TextureOp::Variable) op.arg = ins.index;
    if (ins.kind == TextureOp::Literal) op.value = static_cast<float>(ins.literal);
    ops.push_back(op);
  }
  return ops;
}

// Mixes four words into one. The unsigned products wrap modulo 2^32, which the mixing depends on;
// signed types would overflow. Four zeros hash to 0. The last word separates the users: perlin
// passes 1 and noise passes 0.
uint32_t texture_hash(uint32_t p, uint32_t q, uint32_t r, uint32_t s) {
  uint32_t v = p * 0x27d4eb2du + q * 0x165667b1u + r * 0x9e3779b9u + s * 0x85ebca6bu;
  v ^= v >> 15;
  v *= 0x85ebca6bu;
  v ^= v >> 13;
  v *= 0xc2b2ae35u;
  v ^= v >> 16;
  return v;
}

TextureBindings texture_bindings(uint32_t column, uint32_t row, uint32_t width, uint32_t height,
                                 const uint8_t rgba[4], float scale, float phase, float amount,
                                 uint32_t seed) {
  TextureBindings v{};
  // Samples at pixel centres: in a width of 4, column 0 gives 0.125 and column 3 gives 0.875. The
  // lower bound of 1 avoids dividing by zero.
  v[kVarX] = (static_cast<float>(column) + 0.5f) / static_cast<float>(std::max(width, 1u));
  v[kVarY] = (static_cast<float>(row) + 0.5f) / static_cast<float>(std::max(height, 1u));
  v[kVarW] = static_cast<float>(width);
  v[kVarH] = static_cast<float>(height);
  // Relies on the red, green, blue and alpha slots being consecutive.
  for (int c = 0; c < 4; ++c) v[kVarR + c] = static_cast<float>(rgba[c]) / 255.0f;
  v[kVarScale] = scale;
  // Repeats the wrap of procedural_texture_block; the two have to change together to give the same
  // phase.
  float p = std::isfinite(phase) ? std::fmod(phase, 1.0f) : 0.0f;
  if (p < 0.0f) p += 1.0f;
  if (p >= 1.0f) p = 0.0f;
  v[kVarPhase] = p;
  v[kVarAmount] = amount;
  // A float holds whole numbers exactly up to 16777216 and may round larger seeds, so the noise
  // functions take the integer seed separately.
  v[kVarSeed] = static_cast<float>(seed);
  v[kVarPi] = 3.141592653589793f;
  v[kVarTau] = 6.283185307179586f;
  v[kVarE] = 2.718281828459045f;
  return v;
}

namespace {

constexpr float kNearZero = 1e-12f;

// A divisor near zero gives 0 instead of infinity or NaN.
float safe_div(float a, float b) { return std::fabs(b) < kNearZero ? 0.0f : a / b; }

// Gradient noise: the four corners of the cell around (a, b) each contribute the dot product of a
// hashed unit gradient and the offset from that corner, blended along x and then y. The same
// inputs and seed give the same value.
float perlin(float a, float b, uint32_t seed) {
  constexpr float s = 0.7071067811865476f;
  constexpr float gx[8] = {1, -1, 0, 0, s, -s, s, -s};
  constexpr float gy[8] = {0, 0, 1, -1, s, s, -s, -s};
  const float fx0 = std::floor(a);
  const float fy0 = std::floor(b);
  const auto x0 = static_cast<int32_t>(fx0);
  const auto y0 = static_cast<int32_t>(fy0);
  const float dx = a - fx0;
  const float dy = b - fy0;
  const auto corner = [&](int32_t ox, int32_t oy) {
    // The low three bits pick one of the eight directions in gx and gy.
    const uint32_t h = texture_hash(static_cast<uint32_t>(x0 + ox), static_cast<uint32_t>(y0 + oy),
                                    seed, 1) & 7u;
    return gx[h] * (dx - static_cast<float>(ox)) + gy[h] * (dy - static_cast<float>(oy));
  };
  // Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope at both ends, so neighbouring cells join
  // without a crease.
  const auto fade = [](float t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); };
  const auto lerp = [](float p, float q, float t) { return p + (q - p) * t; };
  const float u = fade(dx);
  const float n = lerp(lerp(corner(0, 0), corner(1, 0), u), lerp(corner(0, 1), corner(1, 1), u),
                       fade(dy));
  // Moves the range from +-s to 0..1. At whole-number coordinates the noise is 0, so the result is
  // 0.5.
  return (n / s + 1.0f) * 0.5f;
}

float call1(uint32_t f, float a) {
  switch (f) {
    case 0: return std::sin(a);
    case 1: return std::cos(a);
    case 2: return std::tan(a);
    case 3: return std::asin(a);
    case 4: return std::acos(a);
    case 5: return std::atan(a);
    case 6: return (std::exp(a) - std::exp(-a)) * 0.5f;
    case 7: return (std::exp(a) + std::exp(-a)) * 0.5f;
    case 8:
      // Beyond |a| = 44 the quotient is already +-1; past 88.7 inf / inf would be NaN.
      if (std::fabs(a) > 44.0f) return a > 0.0f ? 1.0f : -1.0f;
      return safe_div((std::exp(a) - std::exp(-a)) * 0.5f, (std::exp(a) + std::exp(-a)) * 0.5f);
    case 9: return std::log(a + std::sqrt(a * a + 1.0f));
    case 10: {
      // Inputs below 1 count as 1 and give 0, where the true function has no real value.
      const float m = std::max(a, 1.0f);
      return std::log(m + std::sqrt(std::max(m * m - 1.0f, 0.0f)));
    }
    case 11: {
      // Held just inside +-1, where the result would be infinite; an input of 1 gives about 7.25.
      const float m = std::clamp(a, -0.999999f, 0.999999f);
      return 0.5f * std::log((1.0f + m) / (1.0f - m));
    }
    // A negative input gives NaN here, as in the logarithms. If it reaches the end of the program,
    // texture_channel_byte turns it into 0.
    case 12: return std::sqrt(a);
    case 13: return std::exp(a);
    case 14: return std::log(a);
    case 15: return std::log(a) / std::log(10.0f);
    case 16: return std::log2(a);
    case 17: return std::fabs(a);
    case 18: return std::floor(a);
    case 19: return std::ceil(a);
    case 20: return std::nearbyint(a);  // halves to even under the default rounding mode
    case 21: return a > 0.0f ? 1.0f : a < 0.0f ? -1.0f : 0.0f;
    default: return 0.0f;
  }
}

float call2(uint32_t f, float a, float b, uint32_t seed) {
  switch (f) {
    case 0: return std::pow(a, b);
    case 1: return std::atan2(a, b);
    // Floors the quotient, so the result takes the sign of b: mod(-1, 3) is 2, while the %
    // operator gives -1.
    case 2: return std::fabs(b) < kNearZero ? 0.0f : a - b * std::floor(a / b);
    case 3: return std::min(a, b);
    case 4: return std::max(a, b);
    // The first argument is the edge, and a value equal to it gives 1.
    case 5: return b < a ? 0.0f : 1.0f;
    case 6: return perlin(a, b, seed);
    case 7: {
      // Points in the same 1/65536 square share a value. The largest hashes round up to 2^32 as
      // floats, so the result can be exactly 1.
      const auto xi = static_cast<int32_t>(std::floor(a * 65536.0f));
      const auto yi = static_cast<int32_t>(std::floor(b * 65536.0f));
      const uint32_t h = texture_hash(static_cast<uint32_t>(xi), static_cast<uint32_t>(yi), seed, 0);
      return static_cast<float>(h) / 4294967296.0f;
    }
    default: return 0.0f;
  }
}

float call3(uint32_t f, float a, float b, float c) {
  switch (f) {
    // The upper bound is applied last and wins if the bounds are crossed: clamp(5, 8, 3) is 3.
    // std::clamp does not allow crossed bounds.
    case 0: return std::min(std::max(a, b), c);
    case 1: return a * (1.0f - c) + b * c;
    case 2: {
      // Edges that coincide would divide by zero, so the curve becomes a step at a. Otherwise
      // edges 0 and 4 with c = 1 give t = 0.25 and 0.15625.
      if (std::fabs(b - a) < kNearZero) return c < a ? 0.0f : 1.0f;
      const float t = std::clamp((c - a) / (b - a), 0.0f, 1.0f);
      return t * t * (3.0f - 2.0f * t);
    }
    default: return 0.0f;
  }
}

}  // namespace

// Runs one channel's opcodes for one pixel and returns the top of the stack, or 0 for an empty
// program. A push onto a full stack is dropped and a pop from an empty one gives 0, so an
// unchecked program stays within the array.
float evaluate_texture_program(const std::vector<TextureGpuOp>& ops, const TextureBindings& vars,
                               uint32_t seed) {
  std::array<float, kTextureStackMax> stack{};
  size_t sp = 0;
  const auto push = [&](float v) {
    if (sp < stack.size()) stack[sp++] = v;
  };
  const auto pop = [&] { return sp == 0 ? 0.0f : stack[--sp]; };
  for (const TextureGpuOp& op : ops) {
    const uint32_t o = op.opcode;
    if (o == 0) {
      push(op.value);
    } else if (o == 1) {
      push(op.arg < vars.size() ? vars[op.arg] : 0.0f);
    } else if (o >= 2 && o <= 7) {
      // The right operand was pushed last and comes off first; swapping these two pops would
      // reverse a - b and a / b.
      const float b = pop();
      const float a = pop();
      switch (o) {
        case 2: push(a + b); break;
        case 3: push(a - b); break;
        case 4: push(a * b); break;
        case 5: push(safe_div(a, b)); break;
        // Truncates the quotient, so the result keeps the sign of a: -7 % 3 is -1.
        case 6: push(std::fabs(b) < kNearZero ? 0.0f : a - b * std::trunc(a / b)); break;
        default: push(std::pow(a, b)); break;
      }
    } else if (o == 8) {
      push(-pop());
    } else if (o >= 80) {
      // The call families are tested from the highest base down, so a lower bound is enough for
      // each. Opcodes 9 to 15 match no branch and leave the stack unchanged.
      const float c = pop();
      const float b = pop();
      const float a = pop();
      push(call3(o - 80, a, b, c));
    } else if (o >= 48) {
      const float b = pop();
      const float a = pop();
      push(call2(o - 48, a, b, seed));
    } else if (o >= 16) {
      push(call1(o - 16, pop()));
    }
  }
  return sp == 0 ? 0.0f : stack[sp - 1];
}

uint8_t texture_channel_byte(float v) {
  // NaN and both infinities become 0, so positive infinity gives black and not 255. This has to
  // precede the clamp, which would let NaN through to the integer cast.
  if (!std::isfinite(v)) v = 0.0f;
  v = std::clamp(v, 0.0f, 1.0f);
  // Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, and 1 gives 255.
  return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

}  // namespace quorvane::effects
