#include "effects/image_correction/image_correction_fused.h"

#include <immintrin.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"

// Results must equal the scalar kernels' to the bit: no multiply-add contraction (the
// AVX-512 instruction sets bring fused multiply-add).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#else
#pragma GCC optimize("fp-contract=off")
#endif

// The vectors never cross a call (every helper is inlined), so the ABI of passing them
// without the wider instruction sets does not arise.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quorvane::effects {

FusedCorrection::FusedCorrection() {
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < 256; ++v) {
      tone_tables[c][v] = static_cast<uint8_t>(v);
      tone_words[c][v] = static_cast<uint32_t>(v) << (8 * c);
    }
  }
}

void FusedCorrection::add_tone(const ToneTable& table, uint8_t selector) {
  if (selector > 3) return;
  for (int c = 0; c < 3; ++c) {
    if (selector != 0 && selector != c + 1) continue;
    ToneTable& t = tone_tables[c];
    for (uint8_t& v : t) v = table[v];
  }
  tone = false;
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < 256; ++v) {
      tone = tone || tone_tables[c][v] != v;
      tone_words[c][v] = static_cast<uint32_t>(tone_tables[c][v]) << (8 * c);
    }
  }
}

void FusedCorrection::add_curves(const ToneTable& table, uint8_t selector) {
  if (selector != 4) return add_tone(table, selector);
  curves_luminance = true;
  curves_table = table;
  for (int v = 0; v < 256; ++v) curves_floats[v] = table[v];
}

bool FusedCorrection::empty() const {
  return !tone && !curves_luminance && !shadows_highlights && !channel_mixer && !black_and_white &&
         !hue_saturation && !color_balance && !selective_color && !vibrance && !photo_filter;
}

// Keyed by r + g + b of a black-and-white result: `out` holds the colour the later stages
// make of the colour with that key, `in` that colour itself (or kNoColour; used while the
// table is built, to make sure no two colours share a key). Colours are packed
// r | g << 8 | b << 16.
struct FusedCorrection::TailTable {
  static constexpr uint32_t kNoColour = 0xffffffffu;
  std::array<uint32_t, 768> in;
  alignas(64) std::array<uint32_t, 768> out;
  // Channel c of out[key] in byte [c][key], for look-ups by byte permutes.
  alignas(64) std::array<std::array<uint8_t, 768>, 3> bytes;
};

namespace {

// Channel `c` of the black-and-white result of grey value `g` with a tint (as the kernels
// compute it).
uint8_t tinted_channel(const BlackAndWhiteValues& v, int c, float g) {
  const float t = v.tint_strength;
  return runtime::to_byte(v.tint[c] * (g / 255.0f) * t + (1.0f - t) * g);
}

// The black-and-white result of grey value `g` (as the kernels compute it), packed.
uint32_t black_and_white_colour(const BlackAndWhiteValues& v, float g) {
  const float t = v.tint_strength;
  if (!(t > 0.0f)) return runtime::to_byte(g) * 0x010101u;
  uint32_t packed = 0;
  for (int c = 0; c < 3; ++c) packed |= static_cast<uint32_t>(tinted_channel(v, c, g)) << (8 * c);
  return packed;
}

float float_of_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t bits_of_float(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// The smallest of the bits (lo, hi] of non-negative floats at which `reached` holds, where
// it does not hold at lo, holds at hi and never stops holding as the float grows. The search
// gallops out from `guess` and then bisects, so a good guess takes a few steps.
template <class Reached>
uint32_t first_reached(uint32_t lo, uint32_t hi, uint32_t guess, Reached reached) {
  guess = std::clamp(guess, lo + 1, hi);
  if (reached(float_of_bits(guess))) {
    hi = guess;
    for (uint32_t step = 1; hi - lo > step; step *= 2) {
      const uint32_t below = hi - step;
      if (!reached(float_of_bits(below))) {
        lo = below;
        break;
      }
      hi = below;
    }
  } else {
    lo = guess;
    for (uint32_t step = 1; hi - lo > step; step *= 2) {
      const uint32_t above = lo + step;
      if (reached(float_of_bits(above))) {
        hi = above;
        break;
      }
      lo = above;
    }
  }
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (reached(float_of_bits(mid))) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

uint32_t colour_sum(uint32_t c) {
  return (c & 255) + ((c >> 8) & 255) + ((c >> 16) & 255);
}

// Every colour black and white can produce, in order of growing grey: grey values run over
// 0..255 (a NaN gives black, as grey 0 does), and each channel of the result never
// decreases as grey grows, so the colours form a chain along which r + g + b strictly grows.
// Without a tint the chain is the 256 greys. With one, the colour changes exactly where a
// channel reaches a next value: each of those greys is searched for, starting from where
// the channel's line puts it.
std::vector<uint32_t> black_and_white_colours(const BlackAndWhiteValues& v) {
  std::vector<uint32_t> chain;
  if (!(v.tint_strength > 0.0f)) {
    for (uint32_t k = 0; k < 256; ++k) chain.push_back(k * 0x010101u);
    return chain;
  }
  const uint32_t zero = bits_of_float(0.0f);
  const uint32_t top = bits_of_float(255.0f);
  std::vector<uint32_t> steps;  // the greys (as bits) where some channel grows
  for (int c = 0; c < 3; ++c) {
    const int first = tinted_channel(v, c, 0.0f);
    const int last = tinted_channel(v, c, 255.0f);
    if (last <= first) continue;
    // The channel grows about linearly from `first` at grey 0 to `last` at 255.
    const float slope = static_cast<float>(last - first) / 255.0f;
    uint32_t lo = zero;
    for (int k = first + 1; k <= last; ++k) {
      const float guess = std::clamp((static_cast<float>(k - first) - 0.5f) / slope, 0.0f, 255.0f);
      const uint32_t at = first_reached(lo, top, bits_of_float(guess),
                                        [&](float g) { return tinted_channel(v, c, g) >= k; });
      steps.push_back(at);
      lo = at - 1;  // below the next value too
    }
  }
  std::sort(steps.begin(), steps.end());
  steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  chain.push_back(black_and_white_colour(v, 0.0f));
  for (uint32_t g : steps) chain.push_back(black_and_white_colour(v, float_of_bits(g)));
  return chain;
}

}  // namespace

namespace {
void build_mix_table(const FusedCorrection& fc, float* table);

// The mix table of the last band values it was made for: a record whose other stages change
// (a drag on another slider, the frames of a video) finds it made. Without `make`, only a
// table already made is handed out.
std::shared_ptr<const FusedCorrection::MixTable> mix_table_for(const FusedCorrection& fc,
                                                               bool make) {
  static std::mutex mutex;
  static std::array<float, 6> last_bands;
  static std::shared_ptr<const FusedCorrection::MixTable> last;
  const std::array<float, 6>& bands = fc.black_and_white_values.bands;
  {
    std::lock_guard lock(mutex);
    if (last != nullptr && std::memcmp(last_bands.data(), bands.data(), sizeof bands) == 0) {
      return last;
    }
  }
  if (!make) return nullptr;
  auto table = std::make_shared<FusedCorrection::MixTable>();
  build_mix_table(fc, table->data());
  std::lock_guard lock(mutex);
  last_bands = bands;
  last = table;
  return table;
}
}  // namespace

namespace {

// The table of the stages after black and white (see FusedCorrection::TailTable), or null
// when the colours black and white makes do not form a chain.
std::shared_ptr<const FusedCorrection::TailTable> make_tail_table(const FusedCorrection& fc) {
  using TailTable = FusedCorrection::TailTable;
  auto table = std::make_shared<TailTable>();
  table->in.fill(TailTable::kNoColour);
  table->out.fill(0);
  const std::vector<uint32_t> chain = black_and_white_colours(fc.black_and_white_values);
  std::vector<uint8_t> px;
  for (uint32_t c : chain) {
    uint32_t& slot = table->in[colour_sum(c)];
    if (slot != TailTable::kNoColour && slot != c) return nullptr;  // not a chain
    slot = c;
    px.insert(px.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
  }
  // The later stages through their own kernels.
  if (fc.hue_saturation) hue_saturation_kernel(px, fc.hue_saturation_values);
  if (fc.color_balance) color_balance_kernel(px, fc.color_balance_values);
  if (fc.selective_color) selective_color_kernel(px, fc.selective_color_values);
  if (fc.vibrance) vibrance_kernel(px, fc.vibrance_values);
  if (fc.photo_filter) photo_filter_kernel(px, fc.photo_filter_values);
  for (size_t i = 0; i < chain.size(); ++i) {
    table->out[colour_sum(chain[i])] =
        px[i * 4] | (uint32_t{px[i * 4 + 1]} << 8) | (uint32_t{px[i * 4 + 2]} << 16);
  }
  for (int c = 0; c < 3; ++c) {
    for (size_t k = 0; k < 768; ++k)
      table->bytes[c][k] = static_cast<uint8_t>(table->out[k] >> (8 * c));
  }
  return table;
}

// Everything the tail table depends on: black and white's values and the later stages that
// run with theirs, as floats (the flags as 0 and 1).
std::vector<float> tail_key(const FusedCorrection& fc) {
  std::vector<float> key;
  const BlackAndWhiteValues& bw = fc.black_and_white_values;
  key.insert(key.end(), bw.bands.begin(), bw.bands.end());
  key.push_back(bw.tint_strength);
  key.insert(key.end(), bw.tint.begin(), bw.tint.end());
  key.push_back(fc.hue_saturation);
  if (fc.hue_saturation) {
    const HueSaturationValues& v = fc.hue_saturation_values;
    key.insert(key.end(), {v.hue_shift, v.saturation_factor, v.lightness});
  }
  key.push_back(fc.color_balance);
  if (fc.color_balance) {
    const ColorBalanceValues& v = fc.color_balance_values;
    for (const ColorBalanceBand* b : {&v.shadows, &v.midtones, &v.highlights}) {
      key.insert(key.end(), {b->cyanRed, b->magentaGreen, b->yellowBlue});
    }
    key.insert(key.end(), {v.preserve_luminosity ? 1.0f : 0.0f, v.scale});
  }
  key.push_back(fc.selective_color);
  if (fc.selective_color) {
    const SelectiveColorParameters& v = fc.selective_color_values;
    for (const SelectiveBand* b : {&v.reds, &v.yellows, &v.greens, &v.cyans, &v.blues, &v.magentas,
                                   &v.whites, &v.neutrals, &v.blacks}) {
      key.insert(key.end(), {b->cyan, b->magenta, b->yellow, b->black});
    }
  }
  key.push_back(fc.vibrance);
  if (fc.vibrance)
    key.insert(key.end(), {fc.vibrance_values.vibrance, fc.vibrance_values.saturation_factor});
  key.push_back(fc.photo_filter);
  if (fc.photo_filter) {
    const PhotoFilterValues& v = fc.photo_filter_values;
    key.insert(key.end(),
               {v.density, v.tint[0], v.tint[1], v.tint[2], v.preserve_luminosity ? 1.0f : 0.0f});
  }
  return key;
}

// The tail table of the last values it was made for (compared bit for bit): a record whose
// earlier stages change (a drag on the exposure, the frames of a video) finds it made.
std::shared_ptr<const FusedCorrection::TailTable> tail_table_for(const FusedCorrection& fc) {
  static std::mutex mutex;
  static std::vector<float> last_key;
  static std::shared_ptr<const FusedCorrection::TailTable> last;
  std::vector<float> key = tail_key(fc);
  {
    std::lock_guard lock(mutex);
    if (!last_key.empty() && last_key.size() == key.size() &&
        std::memcmp(last_key.data(), key.data(), key.size() * sizeof(float)) == 0) {
      return last;
    }
  }
  auto table = make_tail_table(fc);
  std::lock_guard lock(mutex);
  last_key = std::move(key);
  last = table;
  return table;
}

}  // namespace

void FusedCorrection::finish(size_t pixels) {
  tail.reset();
  mix_table.reset();
  if (!black_and_white) return;
  // Making the table costs about what weighing as many pixels as it has entries does.
  mix_table = mix_table_for(*this, pixels >= std::tuple_size_v<MixTable>);
  if (!hue_saturation && !color_balance && !selective_color && !vibrance && !photo_filter) return;
  tail = tail_table_for(*this);
}

namespace {

// ---------------------------------------------------------------------------------------
// Constants derived once per run. Each is the value the scalar kernel computes from the
// same inputs with the same operations.

struct SelectiveApply {
  int band;                            // 0..5 hue bands, 6 blacks, 7 neutrals, 8 whites
  float cyan, magenta, yellow, black;  // band value / 100
};

struct Derived {
  const FusedCorrection* fc = nullptr;
  const FusedCorrection::TailTable* tail = nullptr;
  const float* bw_mix_table = nullptr;
  bool tone = false;  // the tone tables apply (fc->tone)
  bool float_stages = false;
  bool mix_row[3] = {true, true, true};  // the mixer's output row changes its channel
  // Every mixer weight 0 or within 2^-60..1e35 in magnitude: a row's sum of products of
  // bytes and weights is then finite, and 0 or at least 2^-83 in magnitude (each product is
  // a multiple of 2^-83, and so is their rounded sum), where Lanes::over() divides exactly.
  bool mix_finite = false;
  // shadows/highlights
  float sh_highlights = 0, sh_shadows = 0;  // highlights * 0.7, shadows * 0.8
  // channel mixer: weights and constant * 2.55 per output row (mono in row 3)
  float mix[4][4] = {};
  // black and white: the band values (and two unused lanes), and whether only the two
  // bands around each hue need weighing (every band value finite: a zero weight then adds
  // nothing)
  float bw_one_minus_t = 1;
  typedef float BandVector __attribute__((vector_size(32)));
  BandVector bw_band_vector = {};
  bool bw_two_bands = false;
  // Every band value 0 or within 2^-30..1e35 in magnitude: the weighed grey is then finite,
  // and 0 or at least 2^-81 in magnitude, where Lanes::over() divides exactly (see derive()).
  bool bw_finite = false;
  // hue/saturation
  bool hs_fast_wrap = true;
  // colour balance
  float cb[3][3] = {};  // shadows, midtones, highlights x (cyanRed, magentaGreen, yellowBlue)
  // selective colour: the bands to apply, in order
  SelectiveApply sc[9] = {};
  int sc_count = 0;
  bool sc_tonal = false;  // some of blacks, neutrals, whites apply
  // photo filter
  float pf_mul[3] = {1, 1, 1};
};

// `v` is 0 or lies within smallest..1e35 in magnitude.
bool divides_exactly(float v, float smallest) {
  return v == 0.0f || (std::fabs(v) >= smallest && std::fabs(v) <= 1e35f);
}

bool selective_band_zero(const SelectiveBand& b) {
  return b.cyan == 0.0f && b.magenta == 0.0f && b.yellow == 0.0f && b.black == 0.0f;
}

Derived derive(const FusedCorrection& fc) {
  Derived d;
  d.fc = &fc;
  d.tail = fc.tail.get();
  d.tone = fc.tone;
  d.float_stages = fc.curves_luminance || fc.shadows_highlights || fc.channel_mixer ||
                   fc.black_and_white || fc.hue_saturation || fc.color_balance ||
                   fc.selective_color || fc.vibrance || fc.photo_filter;
  d.sh_highlights = fc.shadows_highlights_values.highlights * 0.7f;
  d.sh_shadows = fc.shadows_highlights_values.shadows * 0.8f;
  const ChannelMixerParameters& m = fc.channel_mixer_values;
  const ChannelMixerOutput* rows[4] = {&m.outputRed, &m.outputGreen, &m.outputBlue, &m.outputMono};
  for (int i = 0; i < 4; ++i) {
    d.mix[i][0] = rows[i]->red;
    d.mix[i][1] = rows[i]->green;
    d.mix[i][2] = rows[i]->blue;
    d.mix[i][3] = rows[i]->constant * 2.55f;
  }
  // A row sums three products of a byte and a weight: below 3 * 255 * 1e35 in magnitude.
  d.mix_finite = true;
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k)
      d.mix_finite = d.mix_finite && divides_exactly(d.mix[i][k], 0x1p-60f);
  }
  for (int c = 0; c < 3; ++c) {
    bool passes = d.mix[c][3] == 0.0f;
    for (int k = 0; k < 3; ++k) passes = passes && d.mix[c][k] == (k == c ? 100.0f : 0.0f);
    // (x * 100) / 100 is x for a whole number x 0..255, and x * 0 adds a zero.
    d.mix_row[c] = !passes;
  }
  if (fc.mix_table != nullptr) d.bw_mix_table = fc.mix_table->data();
  d.bw_one_minus_t = 1.0f - fc.black_and_white_values.tint_strength;
  // The band mix weighs the bands with weights of at most 1 each, so with every band within
  // +-1e35 it stays within +-6e35 and the weighed grey (at most 255 times the mix) is finite.
  // A weight that is not 0 is at least 2^-27 (1 - d / 60 is 0 or at least 2^-24, divided by
  // a sum of at most 6), so a weighed band of at least 2^-30 is at least 2^-57, a multiple of
  // 2^-80, and so is the mix; times the half sum of two channels (0 or at least 0.5) that
  // is 0 or at least 2^-81.
  d.bw_two_bands = true;
  d.bw_finite = true;
  for (int i = 0; i < 6; ++i) {
    const float band = fc.black_and_white_values.bands[i];
    d.bw_band_vector[i] = band;
    d.bw_two_bands = d.bw_two_bands && std::isfinite(band);
    d.bw_finite = d.bw_finite && divides_exactly(band, 0x1p-30f);
  }
  // fmod(h + shift, 360) for h in [0, 360) is one exact subtraction of 360 or nothing
  // while |shift| <= 300; beyond that every pixel takes the library's fmod.
  const float shift = fc.hue_saturation_values.hue_shift;
  d.hs_fast_wrap = std::fabs(shift) <= 300.0f;
  const ColorBalanceValues& cb = fc.color_balance_values;
  const ColorBalanceBand* cbands[3] = {&cb.shadows, &cb.midtones, &cb.highlights};
  for (int i = 0; i < 3; ++i) {
    d.cb[i][0] = cbands[i]->cyanRed;
    d.cb[i][1] = cbands[i]->magentaGreen;
    d.cb[i][2] = cbands[i]->yellowBlue;
  }
  // A band of zeros adds (w * 0) * x to each ink: nothing, as long as no ink can grow to
  // infinity. With every value within +-1000 an ink stays below 11^9, so such bands are
  // left out; otherwise all nine run as in the scalar kernel.
  const SelectiveColorParameters& sp = fc.selective_color_values;
  const SelectiveBand* sbands[9] = {&sp.reds,     &sp.yellows, &sp.greens,   &sp.cyans, &sp.blues,
                                    &sp.magentas, &sp.blacks,  &sp.neutrals, &sp.whites};
  bool bounded = true;
  for (const SelectiveBand* b : sbands) {
    for (float v : {b->cyan, b->magenta, b->yellow, b->black}) {
      bounded = bounded && std::fabs(v) <= 1000.0f;
    }
  }
  for (int i = 0; i < 9; ++i) {
    if (bounded && selective_band_zero(*sbands[i])) continue;
    d.sc[d.sc_count++] = {i, sbands[i]->cyan / 100.0f, sbands[i]->magenta / 100.0f,
                          sbands[i]->yellow / 100.0f, sbands[i]->black / 100.0f};
    if (i >= 6) d.sc_tonal = true;
  }
  const PhotoFilterValues& pf = fc.photo_filter_values;
  const float dens = pf.density;
  for (int c = 0; c < 3; ++c) d.pf_mul[c] = (1.0f - dens) + dens * pf.tint[c] / 255.0f;
  return d;
}

// ---------------------------------------------------------------------------------------
// The vector code, one instance per lane count. Every helper is forced inline so that it
// is compiled for the instruction set of the entry point that uses it.

#define QV_VINLINE [[gnu::always_inline]] inline

// One instance of the vector code per instruction set, each in its own namespace so that no
// inline function compiled for a wider set is shared with the baseline.
namespace fused_sse2 {
#define QV_LANES 4
#include "effects/image_correction/image_correction_fused_lanes.inc"
#undef QV_LANES
}  // namespace fused_sse2

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace fused_avx2 {
#define QV_LANES 8
#include "effects/image_correction/image_correction_fused_lanes.inc"
#undef QV_LANES
}  // namespace fused_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push( \
    __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi")
#endif
namespace fused_avx512 {
#define QV_LANES 16
#include "effects/image_correction/image_correction_fused_lanes.inc"
#undef QV_LANES
}  // namespace fused_avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#undef QV_VINLINE

void run_baseline(const Derived& d, const uint8_t* in, uint8_t* out, size_t n) {
  fused_sse2::Lanes::run(d, in, out, n);
}

__attribute__((target("avx2"))) void run_avx2(const Derived& d, const uint8_t* in, uint8_t* out,
                                              size_t n) {
  fused_avx2::Lanes::run(d, in, out, n);
}

__attribute__((target("avx2"))) void build_mix_table_avx2(const Derived& d, float* table, int first,
                                                          int end) {
  fused_avx2::Lanes::build_mix_table(d, table, first, end);
}

__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi"))) void
build_mix_table_avx512(const Derived& d, float* table, int first, int end) {
  fused_avx512::Lanes::build_mix_table(d, table, first, end);
}

__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi"))) void run_avx512(
    const Derived& d, const uint8_t* in, uint8_t* out, size_t n) {
  fused_avx512::Lanes::run(d, in, out, n);
}

// In blocks on the pool: every entry is the same whichever block makes it.
void build_mix_table(const FusedCorrection& fc, float* table) {
  const Derived d = derive(fc);
  const SimdLevel level = best_simd_level();
  runtime::parallel_ranges(FusedCorrection::kMixPerChannel, 4096, [&](size_t first, size_t end) {
    const int f = static_cast<int>(first), e = static_cast<int>(end);
    switch (level) {
      case SimdLevel::avx512:
        return build_mix_table_avx512(d, table, f, e);
      case SimdLevel::avx2:
        return build_mix_table_avx2(d, table, f, e);
      case SimdLevel::baseline:
        break;
    }
    fused_sse2::Lanes::build_mix_table(d, table, f, e);
  });
}

template <class Sse2, class Avx2, class Avx512>
void at_level(SimdLevel level, Sse2 sse2, Avx2 avx2, Avx512 avx512) {
  switch (level) {
    case SimdLevel::avx512:
      return avx512();
    case SimdLevel::avx2:
      return avx2();
    case SimdLevel::baseline:
      break;
  }
  sse2();
}

__attribute__((target("avx2"))) void to_bytes_avx2(const float* in, float* out, size_t n) {
  fused_avx2::Lanes::to_bytes(in, out, n);
}
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi"))) void to_bytes_avx512(
    const float* in, float* out, size_t n) {
  fused_avx512::Lanes::to_bytes(in, out, n);
}
__attribute__((target("avx2"))) void divide_avx2(int c, const float* in, float* out, size_t n) {
  fused_avx2::Lanes::divide(c, in, out, n);
}
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi"))) void divide_avx512(
    int c, const float* in, float* out, size_t n) {
  fused_avx512::Lanes::divide(c, in, out, n);
}

}  // namespace

void vector_to_bytes(const float* in, float* out, size_t n, SimdLevel level) {
  at_level(
      level, [&] { fused_sse2::Lanes::to_bytes(in, out, n); }, [&] { to_bytes_avx2(in, out, n); },
      [&] { to_bytes_avx512(in, out, n); });
}

void vector_divide(int c, const float* in, float* out, size_t n, SimdLevel level) {
  at_level(
      level, [&] { fused_sse2::Lanes::divide(c, in, out, n); }, [&] { divide_avx2(c, in, out, n); },
      [&] { divide_avx512(c, in, out, n); });
}

void run_fused_correction(const FusedCorrection& fc, const uint8_t* in, uint8_t* out, size_t pixels,
                          SimdLevel level) {
  const Derived d = derive(fc);
  switch (level) {
    case SimdLevel::avx512:
      return run_avx512(d, in, out, pixels);
    case SimdLevel::avx2:
      return run_avx2(d, in, out, pixels);
    case SimdLevel::baseline:
      break;
  }
  run_baseline(d, in, out, pixels);
}

}  // namespace quorvane::effects
