/*
 * Builds the glyph tiles that the ASCII effect draws from. `build_ascii_atlas` resolves the cell
 * and gap into a tile size, picks the ramp and its font, rasterises one tile per character and
 * last applies the weight, which works on finished coverage. The ramp's script alone decides
 * between the built-in font and an installed one. Script fonts sit in a mutex-guarded cache shared
 * by all threads; nothing else is kept between calls.
 */
#include "effects/ascii/ascii_atlas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include "assets/system_fonts.h"
#include "base/unicode_text.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {
namespace {

struct NamedSet {
  std::string_view name;
  std::u32string_view chars;
  AsciiScript script;
};

using S = AsciiScript;
constexpr std::u32string_view kStandard = U" .:-=+*#%@";

// Each set starts with a blank, U+0020 or U+3000, so its first tile stays empty. Position is the
// brightness order, so inserting or moving a character changes which luminance picks it. Only the
// last five sets carry a script and so look for an installed font.
constexpr NamedSet kSets[] = {
    {"ascii", kStandard, S::none},
    {"ascii_long",
     U" .'`^\",:;Il!i~+_-?][}{1)(|\\/tfjrxnuvczXYUJCLQ0OZmwqpdbkhao*#MW&8%B@$", S::none},
    {"detailed",
     U" .'`^\",:;Il!i><~+_-?][}{1)(|/tfjrxnuvczXYUJCLQ0OZmwqpdbkhao*#MW&8%B@$", S::none},
    {"minimal", U" .oO@", S::none},
    {"punctuation", U" .,:;!|?$@", S::none},
    {"digits", U" 1234567890", S::none},
    {"hex", U" 123456789ABCDEF", S::none},
    {"binary", U" 01", S::none},
    {"blocks", U" \u2591\u2592\u2593\u2588", S::none},
    {"cp437", U" .\u00B7\u2591\u2592\u2593\u2588", S::none},
    {"blocks_horizontal", U" \u2581\u2582\u2583\u2584\u2585\u2586\u2587\u2588", S::none},
    {"blocks_vertical", U" \u258F\u258E\u258D\u258C\u258B\u258A\u2589\u2588", S::none},
    {"dots", U" \u00B7\u2219\u2022\u25CF", S::none},
    {"circles", U" \u00B7\u2218\u25CB\u25CC\u25CD\u25C9\u25CF", S::none},
    {"squares", U" \u25AB\u25A1\u25A3\u25A4\u25A6\u25A5\u25A9\u25A0", S::none},
    {"symbols", U" \u00B7\u25CB\u25C9\u25CF\u25C6\u25A0\u2588", S::none},
    {"stars", U" \u00B7\u2727\u2726\u2736\u2739\u2605", S::none},
    {"lines_cross", U" \u253C\u256C\u2573\u271A", S::none},
    {"lines_vertical", U" \u2502\u2503\u2551", S::none},
    {"lines_horizontal", U" \u2500\u2501\u2550", S::none},
    {"braille", U" \u2801\u2803\u2807\u2847\u284F\u285F\u287F\u28FF", S::none},
    {"dice", U" \u2680\u2681\u2682\u2683\u2684\u2685", S::none},
    {"cards", U" \u2667\u2662\u2661\u2664\u2663\u2666\u2665\u2660", S::none},
    {"music", U" \u266A\u266B\u2669\u266C\u266D\u266E\u266F", S::none},
    {"chinese",
     U"\u3000\u4E00\u4E8C\u4E09\u5341\u4E01\u738B\u7530\u56DE\u753B\u56FD\u66F8\u5716\u9F8D\u9B31",
     S::chinese},
    {"japanese",
     U"\u3000\u30FB\u30FC\u30CE\u4E8C\u4E09\u5341\u65E5\u76EE\u7530\u756A\u66F8\u8A9E\u9B31",
     S::japanese},
    {"korean", U"\u3000\uC774\uAC00\uB294\uB85C\uBC29\uAFC8\uC30D\uBE75\uCF85", S::korean},
    {"hindi", U"\u3000\u0964\u0902\u0915\u0917\u091A\u0924\u092A\u092C\u092E\u0936\u0939",
     S::hindi},
    {"arabic", U"\u3000.\u0627\u0649\u0631\u0646\u0645\u0647\u0639\u0635\u0636\u0634\u062E",
     S::arabic},
};

bool in(char32_t c, char32_t lo, char32_t hi) {
  return c >= lo && c <= hi;
}

// Names are tried in array order, so an earlier family wins when several are installed.
constexpr std::array<std::string_view, 9> kChineseFamilies = {
    "PingFang SC",      "Hiragino Sans GB", "Songti SC",    "STSong",           "Microsoft YaHei",
    "SimSun",           "Noto Sans CJK SC", "Noto Sans SC", "Noto Serif CJK SC"};
constexpr std::array<std::string_view, 7> kJapaneseFamilies = {
    "Hiragino Sans", "Hiragino Kaku Gothic Pro", "Yu Gothic",   "Meiryo",
    "MS Gothic",     "Noto Sans CJK JP",         "Noto Sans JP"};
constexpr std::array<std::string_view, 6> kKoreanFamilies = {
    "Apple SD Gothic Neo", "AppleGothic", "Malgun Gothic", "Noto Sans CJK KR", "Noto Sans KR",
    "Gulim"};
constexpr std::array<std::string_view, 6> kHindiFamilies = {
    "Devanagari Sangam MN", "Kohinoor Devanagari", "ITF Devanagari", "Nirmala UI", "Mangal",
    "Noto Sans Devanagari"};
constexpr std::array<std::string_view, 8> kArabicFamilies = {
    "Geeza Pro", "Al Bayan", "Baghdad", "Damascus", "Arabic Typesetting", "Tahoma",
    "Noto Sans Arabic", "Noto Naskh Arabic"};

std::span<const std::string_view> families_of(AsciiScript s) {
  switch (s) {
    case S::chinese: return kChineseFamilies;
    case S::japanese: return kJapaneseFamilies;
    case S::korean: return kKoreanFamilies;
    case S::hindi: return kHindiFamilies;
    case S::arabic: return kArabicFamilies;
    default: return {};
  }
}

// Null means that no family was both found and parsed; the caller then takes the built-in font. A
// font that fails to parse does not end the search.
std::shared_ptr<const runtime::ParsedFont> find_script_font(AsciiScript script) {
  if (!quorvane::assets::system_font_cache()) return nullptr;
  for (std::string_view family : families_of(script)) {
    auto found = quorvane::assets::find_system_font(family, false, 400);
    if (!found || !found->has_value()) continue;
    auto parsed = runtime::ParsedFont::parse(std::move((*found)->data), (*found)->index);
    if (parsed) return *parsed;
  }
  return nullptr;
}

// Rounded half away from zero, saturated into the integer type.
template <class Int>
Int rounded(float v) {
  // Casting an out-of-range float straight to an integer is undefined behaviour, and the callers
  // clamp only afterwards.
  return runtime::saturate_cast<Int>(std::round(v));
}

}  // namespace

// Kana and Hangul decide at once, while Han characters are only noted, because Japanese text uses
// them too: U+65E5 followed by U+306E sets `han` first but returns Japanese. Otherwise the whole
// text is read, and Devanagari wins over Arabic, Arabic over Han.
AsciiScript detect_ascii_script(std::u32string_view chars) {
  bool devanagari = false, arabic = false, han = false;
  for (char32_t c : chars) {
    if (in(c, 0x3040, 0x30FF) || in(c, 0x31F0, 0x31FF)) return S::japanese;
    if (in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F) || in(c, 0xAC00, 0xD7AF)) return S::korean;
    devanagari |= in(c, 0x0900, 0x097F);
    arabic |= in(c, 0x0600, 0x06FF) || in(c, 0x0750, 0x077F) || in(c, 0x08A0, 0x08FF) ||
              in(c, 0xFB50, 0xFDFF) || in(c, 0xFE70, 0xFEFF);
    han |= in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) || in(c, 0xF900, 0xFAFF) ||
           in(c, 0x20000, 0x2A6DF);
  }
  if (devanagari) return S::hindi;
  if (arabic) return S::arabic;
  if (han) return S::chinese;
  return S::none;
}

AsciiRamp ascii_ramp(std::string_view ramp, std::string_view charset) {
  if (ramp == "custom") {
    std::u32string chars = base::decode_utf8_lossy(charset);
    // Keeps the ramp at one character or more, so the atlas has at least one tile.
    if (chars.empty()) chars.push_back(U' ');
    AsciiScript script = detect_ascii_script(chars);
    return AsciiRamp{std::move(chars), script};
  }
  for (const NamedSet& set : kSets) {
    if (set.name == ramp) return AsciiRamp{std::u32string(set.chars), set.script};
  }
  return AsciiRamp{std::u32string(kStandard), S::none};
}

// The search runs unlocked so that font parsing does not block other threads. Two threads may then
// search for the same script; the later store replaces the earlier, whose font lives on through
// its shared pointer. The fallback is cached too, so a script without a usable font is not
// searched again for later atlases.
std::shared_ptr<const runtime::ParsedFont> ascii_font_for_script(AsciiScript script) {
  static std::mutex mutex;
  static std::map<AsciiScript, std::shared_ptr<const runtime::ParsedFont>> cache;
  if (script == S::none) return runtime::embedded_mono_font();
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(script); it != cache.end()) return it->second;
  }
  auto font = find_script_font(script);  // searched and parsed outside the lock
  if (!font) font = runtime::embedded_mono_font();
  std::lock_guard lock(mutex);
  cache[script] = font;
  return font;
}

AsciiGlyphAtlas build_ascii_atlas(const AsciiParameters& params, uint32_t width, uint32_t height) {
  AsciiGlyphAtlas atlas;
  const float size =
      runtime::resolve_percent_length(params.cellSize, params.cellSizeUnit, width, height);
  const uint32_t cell = std::clamp<uint32_t>(rounded<uint32_t>(size), 3, 256);
  const float gap_px =
      runtime::resolve_percent_length(params.cellGap, params.cellGapUnit, width, height);
  const int32_t icell = static_cast<int32_t>(cell);
  // The upper limit of cell - 1 leaves a tile of at least one pixel; the lower limit allows twice
  // the cell. With a cell of 10, a gap of 3 gives t = 7 and offset 1, and a gap of -3 gives t = 13
  // and offset -1, as the division truncates towards zero.
  const int32_t gap = std::clamp(rounded<int32_t>(gap_px), -icell, icell - 1);
  const uint32_t t = static_cast<uint32_t>(std::max(icell - gap, 1));
  atlas.cell = cell;
  atlas.glyph_w = atlas.glyph_h = t;
  atlas.glyph_offset = gap / 2;
  atlas.gamma = std::max(params.gamma, 0.0f);
  // `std::max` returns a NaN first argument unchanged, and NaN is unequal to itself, so it ends as
  // 0 here.
  if (!(atlas.gamma == atlas.gamma)) atlas.gamma = 0.0f;
  atlas.color_mode = params.colorMode == "color";

  const AsciiRamp ramp = ascii_ramp(params.ramp, params.charset);
  const size_t n = ramp.chars.size();
  atlas.num_chars = static_cast<uint32_t>(n);
  const size_t tile = size_t{t} * t;
  atlas.coverage.assign(n * tile, 0);

  const auto font = ramp.script == S::none ? runtime::embedded_mono_font()
                                           : ascii_font_for_script(ramp.script);
  const float A = static_cast<float>(font->ascender());
  const float D = static_cast<float>(font->descender());
  const float span = A - D > 0.0f ? A - D : 1.0f;
  // Ascender to descender fills 95 percent of the tile, but at least two pixels: t = 20 gives s =
  // 19.
  const float s = std::max(0.95f * static_cast<float>(t), 2.0f);
  const float scale = s / span;
  const float baseline = A * scale;
  for (size_t k = 0; k < n; ++k) {
    const char32_t c = ramp.chars[k];
    if (c == U' ' || c == U'\u3000') continue;
    const uint32_t glyph = font->glyph_index(c);
    const float advance = static_cast<float>(font->advance(glyph)) * scale;
    // Centres the glyph by its advance; one wider than the tile starts at the left edge.
    const float x = std::max(0.0f, (static_cast<float>(t) - advance) / 2.0f);
    font->draw_glyph(glyph, scale, x, baseline,
                     std::span<uint8_t>(atlas.coverage.data() + k * tile, tile), t, t);
  }

  // Weight: lighter scales the coverage, bolder dilates it once or twice.
  const float wgt = std::min(std::max(params.fontWeight, 100.0f), 900.0f);
  // Maps 400 to 0, 900 to 1 and 100 to -0.6; close to 0 the coverage stays as drawn.
  const float a = std::clamp((wgt - 400.0f) / 500.0f, -0.6f, 1.0f);
  if (std::fabs(a) >= 0.01f) {
    if (a < 0.0f) {
      const float f = std::min(1.0f, std::max(0.25f, 1.0f + a));
      for (uint8_t& v : atlas.coverage) {
        v = static_cast<uint8_t>(std::clamp(std::round(v * f), 0.0f, 255.0f));
      }
    } else {
      // Weights above 725 split the strength over two passes: 900 gives two at e = 0.5, 700 gives
      // one at e = 0.6.
      const int passes = a > 0.65f ? 2 : 1;
      const float e = std::min(a / static_cast<float>(passes), 1.0f);
      std::vector<uint8_t> prev(tile);
      for (size_t k = 0; k < n; ++k) {
        uint8_t* cur = atlas.coverage.data() + k * tile;
        for (int p = 0; p < passes; ++p) {
          // Reading `cur` directly would let pixels already thickened spread further within the
          // same pass.
          std::copy(cur, cur + tile, prev.begin());
          for (uint32_t y = 0; y < t; ++y) {
            for (uint32_t x = 0; x < t; ++x) {
              uint8_t m = 0;
              // The 3x3 window is cut at the tile's edges, so no coverage leaks in from another
              // character's tile.
              for (uint32_t yy = y > 0 ? y - 1 : 0; yy <= std::min(y + 1, t - 1); ++yy) {
                for (uint32_t xx = x > 0 ? x - 1 : 0; xx <= std::min(x + 1, t - 1); ++xx) {
                  m = std::max(m, prev[size_t{yy} * t + xx]);
                }
              }
              const float v = prev[size_t{y} * t + x];
              // Moves the pixel part of the way to the window's maximum: v = 0, m = 200, e = 0.6
              // gives 120.
              cur[size_t{y} * t + x] =
                  static_cast<uint8_t>(std::clamp(std::round(v + (m - v) * e), 0.0f, 255.0f));
            }
          }
        }
      }
    }
  }
  return atlas;
}

}  // namespace quorvane::effects
