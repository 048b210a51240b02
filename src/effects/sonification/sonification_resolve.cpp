/*
 * Turns the sonification settings into the numbers one stream needs, then into an FFmpeg filter
 * text or the GPU parameter block. For the GPU, prepare_sonification_gpu_params finds the scan
 * geometry and the samples per pixel, resolve_sonification_parameters converts distances with
 * them, and build_sonification_gpu_params packs the result; the filter text starts from the same
 * resolved record. Defaults are filled in at that last step, so an absent setting stays absent
 * through resolving. Each output keeps its own defaults and limits, so a change to an effect may
 * have to be made in both.
 */
#include "effects/sonification/sonification_resolve.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "effects/runtime/far_length.h"
#include "effects/runtime/units.h"
#include "gpu/sonification/scan_plan.h"

namespace quorvane::effects::sonification {

namespace rt = runtime;

namespace {

// The position is the `mode` word of the GPU block and the case number in
// build_sonification_gpu_params, so the order is fixed: flanger is 4 and chorus 5. Moving a name
// would run another effect's values under it.
constexpr std::array<std::string_view, 14> kEffects = {
    "echo",    "bass",    "treble",  "phaser",     "flanger",  "chorus",     "vibrato",
    "tremolo", "distortion", "acrusher", "time_stretch", "compressor", "highpass", "lowpass"};

// The GPU code of an effect type (its index above), or -1.
int effect_code(std::string_view name) {
  const auto it = std::ranges::find(kEffects, name);
  return it == kEffects.end() ? -1 : static_cast<int>(it - kEffects.begin());
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// Pixels of a value with its unit, or none when the unit names the effect's own unit.
std::optional<float> to_pixels(float v, std::string_view unit, uint32_t width, uint32_t height) {
  if (rt::is_percent_unit(unit)) {
    return v * static_cast<float>(std::min(width, height)) / 100.0f;
  }
  if (unit == "px") return v;
  return std::nullopt;
}

// What a pixel distance becomes: milliseconds, a 0..1 depth, the frequency of a wave whose period
// is that distance, or a filter's cutoff frequency.
enum class Conversion { time, depth_fraction, modulation, cutoff };

// `p` is in pixels and `spp` in samples per pixel. With p = 100 and spp = 4 the distance is 400
// samples: time gives 400 * 1000 / 44100 = 9.07 ms, depth_fraction takes 20 ms as full depth and
// gives 0.45, modulation gives 44100 / 400 = 110.25 Hz and cutoff a quarter of that, 27.56 Hz. The
// two frequencies divide by at least one sample, so a zero or negative distance gives 44100 or
// 11025 Hz and not a division by zero.
float convert(float p, float spp, Conversion kind) {
  switch (kind) {
    case Conversion::time: return (std::max(p, 0.0f) * spp * 1000.0f) / kSampleRate;
    case Conversion::depth_fraction:
      return rt::clamp_range((std::max(p, 0.0f) * spp * 1000.0f) / kSampleRate / 20.0f, 0.0f, 1.0f);
    case Conversion::modulation: return kSampleRate / std::max(std::max(p, 0.001f) * spp, 1.0f);
    case Conversion::cutoff: return 11025.0f / std::max(std::max(p, 0.001f) * spp, 1.0f);
  }
  return p;
}

// A value passes unchanged when the effect has no conversion for the field or the unit is neither
// percent nor "px". Otherwise it goes through pixels: an echo delay of 10 "%" on 1920x1080 is 108
// px, and at 4 samples per pixel 432 samples, or 9.8 ms.
std::optional<float> resolve_field(std::optional<float> value, std::string_view unit,
                                   std::optional<Conversion> kind, uint32_t width,
                                   uint32_t height, float spp) {
  if (!value || !kind) return value;
  const auto px = to_pixels(*value, unit, width, height);
  if (!px) return value;
  return convert(*px, spp, *kind);
}

float clamp_to(float v, float lo, float hi) {
  return std::min(std::max(v, lo), hi);
}

// Plain decimal, the fewest digits that read back as the same float, no ".0".
std::string num(float v) {
  // The fixed format keeps exponents out of the filter text. 128 characters are enough for any
  // finite float: the largest has 39 digits and the smallest fewer than 60 characters.
  char buf[128];
  const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Drops the fraction toward zero before the conversion, so 12.9 becomes 12.
int32_t trunc_i32(float v) {
  return rt::saturate_i32(std::trunc(v));
}

// FFmpeg's echo takes delays of 1 ms (it refuses 0) up to 90 s and decays above 0 up to 1.
constexpr int32_t kEchoDelayMinMs = 1;
constexpr int32_t kEchoDelayMaxMs = 90000;
constexpr float kEchoDecayMin = 0.0001f;
// FFmpeg's chorus sets no bounds of its own and keeps a buffer of delay + depth for every
// voice; both are held to 0..90 s, so that a far larger value neither fails the filter nor
// makes it allocate gigabytes (a delay past the signal's length leaves the wet voice silent
// either way).
constexpr float kChorusTimeMaxMs = 90000.0f;

}  // namespace

bool is_ffmpeg_audio_effect(std::string_view name) {
  return effect_code(name) >= 0;
}

float scan_angle(const SonificationParameters& p) {
  // A direction that is not finite (a number beyond the f32 range reads as an infinity) has
  // no remainder; it scans along the rows, as 0 does, instead of turning the frame by NaN.
  const float d = p.scanDirection.value_or(0.0f);
  if (!std::isfinite(d)) return 0.0f;
  // fmod keeps the sign of its first operand, so -90 stays -90 here and the next line makes it
  // 270. Whole turns such as 720 come out as 0, which prepare_sonification_gpu_params takes as "no
  // rotation".
  float a = std::fmod(d, 360.0f);
  if (a < 0.0f) a += 360.0f;
  return a;
}

// Percent lengths are measured on `width` and `height`, the stored frame, while the phase is
// measured on `scan_width`, the row length after rotation. `samples_per_pixel` has to match the
// stream layout, since it scales both the converted distances and the phase offset.
ResolvedSonificationParameters resolve_sonification_parameters(const SonificationParameters& p,
                                                               uint32_t width, uint32_t height,
                                                               float samples_per_pixel,
                                                               bool alpha_split,
                                                               uint32_t scan_width) {
  ResolvedSonificationParameters r;
  r.effectType = p.effectType;
  r.shape = p.shape;
  const std::string_view t = p.effectType;
  // Gives the conversion only for effects that read the field as a distance. For the others the
  // number is kept whatever its unit says, because resolve_field returns early without a kind.
  const auto when = [&](bool applies, Conversion kind) {
    return applies ? std::optional<Conversion>(kind) : std::nullopt;
  };
  const float spp = samples_per_pixel;
  r.delay = resolve_field(p.delay, p.delayUnit,
                          when(one_of(t, {"echo", "phaser", "chorus", "flanger"}), Conversion::time),
                          width, height, spp);
  // Depth has two meanings: a time for chorus and flanger, a 0..1 strength for vibrato. Tremolo
  // gets no kind, so its depth stays as given even with the default percent unit.
  std::optional<Conversion> depth_kind;
  if (one_of(t, {"chorus", "flanger"})) depth_kind = Conversion::time;
  if (t == "vibrato") depth_kind = Conversion::depth_fraction;
  r.depth = resolve_field(p.depth, p.depthUnit, depth_kind, width, height, spp);
  r.freq = resolve_field(p.freq, p.freqUnit,
                         when(one_of(t, {"vibrato", "tremolo"}), Conversion::modulation), width,
                         height, spp);
  r.speed = resolve_field(p.speed, p.speedUnit,
                          when(one_of(t, {"chorus", "flanger"}), Conversion::modulation), width,
                          height, spp);
  r.frequency = resolve_field(p.frequency, p.frequencyUnit,
                              when(one_of(t, {"lowpass", "highpass"}), Conversion::cutoff), width,
                              height, spp);
  const float phase = p.phase.value_or(0.0f);
  const float f = runtime::wrap_turns(phase);
  r.phaseFraction = f;
  // The offset is a share of one scan row in samples: f = 0.25 on a 1920 pixel row at 4 samples
  // per pixel gives 1920. Only the GPU block carries it; the filter text has no phase.
  r.phaseOffset =
      scan_width == 0 ? 0.0f : std::max(spp, 0.0f) * (static_cast<float>(scan_width) * f);
  r.inGain = p.inGain;
  r.outGain = p.outGain;
  r.decay = p.decay;
  r.gain = p.gain;
  r.regen = p.regen;
  // The effect's own width setting, read by the flanger, and not the frame's `width` parameter.
  r.width = p.width;
  r.levelIn = p.levelIn;
  r.levelOut = p.levelOut;
  r.amount = p.amount;
  r.tempo = p.tempo;
  r.attack = p.attack;
  r.softKnee = p.softKnee;
  r.threshold = p.threshold;
  r.ratio = p.ratio;
  r.makeup = p.makeup;
  r.bits = p.bits;
  r.mix = p.mix;
  r.alphaSplit = alpha_split;
  return r;
}

// Options are written in the order and units FFmpeg reads, with the default in place of an absent
// setting. Aecho and chorus take their values by position, so those parts must keep their order.
std::expected<std::string, std::string> ffmpeg_audio_filter_for_effect(
    const ResolvedSonificationParameters& r) {
  const std::string_view t = r.effectType;
  const auto v = [](std::optional<float> x, float d) { return x.value_or(d); };
  if (t == "echo") {
    // The delay is cut to whole milliseconds before the clamp, so 0.4 ms becomes 0 and is then
    // raised to 1.
    return "aecho=" + num(v(r.inGain, 0.8f)) + ":" + num(v(r.outGain, 0.9f)) + ":" +
           std::to_string(
               std::clamp(trunc_i32(v(r.delay, 1000.0f)), kEchoDelayMinMs, kEchoDelayMaxMs)) +
           ":" + num(clamp_to(v(r.decay, 0.3f), kEchoDecayMin, 1.0f));
  }
  if (t == "bass") return "bass=g=" + num(v(r.gain, 5.0f)) + ":f=110";
  if (t == "treble") return "treble=g=" + num(v(r.gain, 5.0f)) + ":f=5000";
  if (t == "phaser") {
    return "aphaser=in_gain=" + num(v(r.inGain, 0.8f)) + ":out_gain=" + num(v(r.outGain, 0.7f)) +
           ":delay=" + num(clamp_to(v(r.delay, 3.0f), 0.1f, 5.0f)) +
           ":decay=" + num(clamp_to(v(r.decay, 0.4f), 0.0f, 0.99f));
  }
  if (t == "chorus") {
    return "chorus=" + num(v(r.inGain, 0.7f)) + ":" + num(v(r.outGain, 0.9f)) + ":" +
           num(clamp_to(v(r.delay, 55.0f), 0.0f, kChorusTimeMaxMs)) + ":" + num(v(r.decay, 0.4f)) +
           ":" + num(v(r.speed, 0.25f)) + ":" +
           num(clamp_to(v(r.depth, 2.0f), 0.0f, kChorusTimeMaxMs));
  }
  if (t == "flanger") {
    // Maps 0..1 around a neutral 0.5 to the filter's -95..95 percent: 0 gives -95, 0.5 gives 0 and
    // 1 gives 95. An absent setting means no feedback.
    const float regen = r.regen ? (*r.regen - 0.5f) * 190.0f : 0.0f;
    // Held within what the filter accepts: delay 0..30 ms, depth 0..10 ms, speed 0.1..10 Hz.
    return "flanger=delay=" + num(clamp_to(v(r.delay, 0.0f), 0.0f, 30.0f)) +
           ":depth=" + num(clamp_to(v(r.depth, 2.0f), 0.0f, 10.0f)) + ":regen=" + num(regen) +
           ":width=" + num(v(r.width, 71.0f)) +
           ":speed=" + num(clamp_to(v(r.speed, 0.5f), 0.1f, 10.0f)) +
           ":shape=" + (r.shape == "triangle" ? "1" : "0");
  }
  if (t == "vibrato") {
    return "vibrato=f=" + num(clamp_to(v(r.freq, 5.0f), 0.1f, 20000.0f)) +
           ":d=" + num(v(r.depth, 0.5f));
  }
  if (t == "tremolo") {
    return "tremolo=f=" + num(clamp_to(v(r.freq, 5.0f), 0.1f, 20000.0f)) +
           ":d=" + num(clamp_to(v(r.depth, 0.5f), 0.0f, 1.0f));
  }
  if (t == "lowpass") return "lowpass=f=" + num(v(r.frequency, 5000.0f));
  if (t == "highpass") return "highpass=f=" + num(v(r.frequency, 500.0f));
  if (t == "acrusher") {
    return "acrusher=level_in=" + num(clamp_to(v(r.levelIn, 1.0f), 0.015625f, 64.0f)) +
           ":level_out=" + num(clamp_to(v(r.levelOut, 1.0f), 0.015625f, 64.0f)) +
           ":bits=" + num(clamp_to(v(r.bits, 8.0f), 1.0f, 16.0f)) + ":mix=1:mode=lin";
  }
  if (t == "distortion") {
    return "aexciter=level_in=" + num(v(r.levelIn, 1.0f)) + ":level_out=" +
           num(v(r.levelOut, 1.0f)) + ":amount=" + num(v(r.amount, 0.5f));
  }
  if (t == "compressor") {
    // Held within what the filter accepts: attack 0.01..2000 ms, release 0.01..9000 ms, a
    // threshold of at most 0 dB (full scale) and a ratio of 1..20.
    const float attack = clamp_to(r.attack ? *r.attack * 1000.0f : 20.0f, 0.01f, 2000.0f);
    // The decay setting serves as the release time, in seconds: 0.25 gives the same 250 ms as an
    // absent value.
    const float release = clamp_to(r.decay ? *r.decay * 1000.0f : 250.0f, 0.01f, 9000.0f);
    // softKnee counts in tens of dB, so 0.3 is a knee of 3 dB; the default is already in dB and is
    // not multiplied.
    const float knee = r.softKnee ? *r.softKnee * 10.0f : 2.8284202f;
    const float threshold = std::min(v(r.threshold, -20.0f), 0.0f);
    return "acompressor=attack=" + num(attack) + ":release=" + num(release) +
           ":threshold=" + num(threshold) +
           "dB:ratio=" + num(clamp_to(v(r.ratio, 2.0f), 1.0f, 20.0f)) + ":knee=" + num(knee) +
           "dB:makeup=" + num(v(r.makeup, 0.0f)) + "dB";
  }
  if (t == "time_stretch") return "atempo=" + num(clamp_to(v(r.tempo, 0.5f), 0.5f, 2.0f));
  return std::unexpected("Unknown FFmpeg effect type: " + r.effectType);
}

std::expected<gpu::SonificationGpuParams, std::string> build_sonification_gpu_params(
    const ResolvedSonificationParameters& r, uint64_t sample_count) {
  // The block holds the count in 32 bits, so a longer stream is refused here, before the cast
  // below could wrap it to a small number.
  if (sample_count > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(std::string("Sonification shader input is too large"));
  }
  const int code = effect_code(r.effectType);
  if (code < 0) {
    return std::unexpected("Unknown shader sonification effect type: " + r.effectType);
  }
  const auto v = [](std::optional<float> x, float d) { return x.value_or(d); };
  // Six slots whose meaning depends on the effect. Slots that a case does not name are zero, both
  // from this line and after the shorter lists assigned below.
  std::array<float, 6> e{};
  switch (code) {
    case 0: e = {v(r.inGain, 0.8f), v(r.outGain, 0.9f), v(r.delay, 1000.0f), v(r.decay, 0.3f)}; break;
    case 1: e = {v(r.gain, 5.0f), 110.0f}; break;
    case 2: e = {v(r.gain, 5.0f), 5000.0f}; break;
    case 3:
      e = {v(r.inGain, 0.8f), v(r.outGain, 0.7f), clamp_to(v(r.delay, 3.0f), 0.1f, 5.0f),
           clamp_to(v(r.decay, 0.4f), 0.0f, 0.99f)};
      break;
    case 4:
      // Regen goes in as the raw 0..1 setting with 0.5 as neutral, unlike the filter text, which
      // converts it to percent first.
      e = {v(r.delay, 0.0f), v(r.depth, 2.0f), v(r.regen, 0.5f), v(r.width, 71.0f),
           v(r.speed, 0.5f), r.shape == "triangle" ? 1.0f : 0.0f};
      break;
    case 5:
      e = {v(r.inGain, 0.7f), v(r.outGain, 0.9f), v(r.delay, 55.0f), v(r.decay, 0.4f),
           v(r.speed, 0.25f), v(r.depth, 2.0f)};
      break;
    case 6: e = {v(r.freq, 5.0f), v(r.depth, 0.5f)}; break;
    case 7:
      e = {clamp_to(v(r.freq, 5.0f), 0.1f, 20000.0f), clamp_to(v(r.depth, 0.5f), 0.0f, 1.0f)};
      break;
    case 8: e = {v(r.levelIn, 1.0f), v(r.levelOut, 1.0f), v(r.amount, 0.5f)}; break;
    case 9:
      e = {clamp_to(v(r.levelIn, 1.0f), 0.015625f, 64.0f),
           clamp_to(v(r.levelOut, 1.0f), 0.015625f, 64.0f), clamp_to(v(r.bits, 8.0f), 1.0f, 16.0f),
           1.0f};
      break;
    case 10: e = {clamp_to(v(r.tempo, 0.5f), 0.5f, 2.0f)}; break;
    case 11:
      // Attack and release stay in seconds here, where the filter text has milliseconds: 0.02 and
      // 0.25 are its 20 and 250 ms. The knee is in dB in both.
      e = {v(r.attack, 0.02f), v(r.decay, 0.25f), v(r.threshold, -20.0f), v(r.ratio, 2.0f),
           r.softKnee ? *r.softKnee * 10.0f : 2.8284202f, v(r.makeup, 0.0f)};
      break;
    case 12: e = {v(r.frequency, 500.0f)}; break;
    // Code 13, lowpass, lands here. A name added to the end of kEffects would as well until it
    // gets a case of its own.
    default: e = {v(r.frequency, 5000.0f)}; break;
  }
  // An endless value (1e39 in a project reads as infinity, as does a knee whose tenfold
  // overflows) is held to kFarLengthPx, 2^24, which every gain, level, time and frequency of
  // the rack takes as past any signal: an endless decay times a silent sample, a threshold
  // cancelling itself in the gain or an endless knee was not a number and blackened the frame.
  for (float& value : e) value = rt::held_endless(value, rt::kFarLengthPx);
  gpu::SonificationGpuParams block;
  block.sample_count = static_cast<uint32_t>(sample_count);
  block.mode = static_cast<uint32_t>(code);
  block.sample_rate = kSampleRate;
  std::ranges::copy(e, block.values);
  block.phase_offset = std::max(r.phaseOffset, 0.0f);
  return block;
}

std::expected<gpu::SonificationGpuParams, std::string> prepare_sonification_gpu_params(
    const SonificationParameters& p, uint32_t width, uint32_t height) {
  // The name is checked before the geometry, so an unknown effect fails without a scan plan being
  // built.
  if (!is_ffmpeg_audio_effect(p.effectType)) {
    return std::unexpected("Unknown sonification effect type: " + p.effectType);
  }
  const float a = scan_angle(p);
  // Widened before multiplying, so the product of two 32-bit sides cannot overflow.
  uint64_t pixels = uint64_t{width} * height;
  uint32_t scan_width = width;
  // A rotated scan can have another stream length and row length than the stored frame, so both
  // come from the plan. At angle 0 the frame's own size is used.
  if (a != 0.0f) {
    const gpu::SonificationScanPlan plan = gpu::build_sonification_scan_plan(width, height, a);
    pixels = plan.stream_length;
    scan_width = plan.rotated_width;
  }
  // Samples per pixel and the layout word must change together. Interleaved is 4 samples and
  // layout 0; without alpha it is 3 and 1; per channel it is 1 and 2. A distance of 100 px
  // therefore spans 400, 300 or 100 samples.
  uint64_t per_pixel = 4;
  float layout = 0.0f;
  bool alpha_split = false;
  // Tested first, so ignoreAlpha changes nothing in the block when the channels are processed
  // separately.
  if (p.processingMode == "per_channel") {
    per_pixel = 1;
    layout = 2.0f;
  } else if (p.ignoreAlpha) {
    per_pixel = 3;
    layout = 1.0f;
    alpha_split = true;
  }
  // Checked by division, because the product itself could wrap in 64 bits and then pass the 32-bit
  // test in build_sonification_gpu_params.
  if (pixels > std::numeric_limits<uint64_t>::max() / per_pixel) {
    return std::unexpected(std::string("Sonification resident input is too large"));
  }
  const ResolvedSonificationParameters r = resolve_sonification_parameters(
      p, width, height, static_cast<float>(per_pixel), alpha_split, scan_width);
  auto block = build_sonification_gpu_params(r, pixels * per_pixel);
  if (!block) return block;
  // The builder knows neither the layout nor the angle, so both are added once it has succeeded.
  block->layout = layout;
  block->scan_angle = a;
  return block;
}

}  // namespace quorvane::effects::sonification
