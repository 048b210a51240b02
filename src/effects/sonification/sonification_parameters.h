// Parameters of the sonification effect, which treats the image's pixel bytes as an audio
// signal, runs it through one audio effect and turns the samples back into pixels.
//
// `effectType` (required) names the audio effect: "echo", "bass", "treble", "phaser",
// "chorus", "flanger", "vibrato", "tremolo", "lowpass", "acrusher", "highpass",
// "distortion", "compressor" or "time_stretch"; the reader takes any text and the effect
// fails on others. Every audio setting is optional (none: the effect's own value) and
// reads null as none. The five unit fields name the unit of `delay`, `depth`, `freq`,
// `frequency` and `speed`: "%" and "percent" are a percentage of the shorter image side,
// "px" a distance in pixels (converted at 44100 Hz), any other text the effect's own unit.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct SonificationParameters {
  std::string effectType;              // required
  std::optional<float> scanDirection;  // degrees; none and 0 keep the stored pixel order
  bool ignoreAlpha = false;
  std::optional<float> phase;                  // cycles
  std::string processingMode = "interleaved";  // "per_channel"; else interleaved
  std::optional<float> inGain;
  std::optional<float> outGain;
  std::optional<float> delay;
  std::optional<float> decay;
  std::optional<float> gain;
  std::optional<float> depth;
  std::optional<float> regen;
  std::optional<float> width;
  std::optional<float> speed;
  std::optional<std::string> shape;  // "triangle"; else sinusoidal
  std::optional<float> freq;
  std::optional<float> levelIn;
  std::optional<float> levelOut;
  std::optional<float> amount;
  std::optional<float> tempo;
  std::optional<float> attack;
  std::optional<float> softKnee;
  std::optional<float> threshold;
  std::optional<float> ratio;
  std::optional<float> makeup;
  std::optional<float> frequency;
  std::optional<float> bits;  // a float, fraction included
  std::optional<float> mix;
  std::string delayUnit = qj::default_unit_percent();
  std::string depthUnit = qj::default_unit_percent();
  std::string freqUnit = qj::default_unit_percent();
  std::string frequencyUnit = qj::default_unit_percent();
  std::string speedUnit = qj::default_unit_percent();
};

inline const auto& describe(qj::tag<SonificationParameters>) {
  using R = SonificationParameters;
  static const auto desc = qj::record<R>("SonificationParameters")
                               .field("effectType", &R::effectType)
                               .required()
                               .field("scanDirection", &R::scanDirection)
                               .field("ignoreAlpha", &R::ignoreAlpha)
                               .field("phase", &R::phase)
                               .field("processingMode", &R::processingMode)
                               .field("inGain", &R::inGain)
                               .field("outGain", &R::outGain)
                               .field("delay", &R::delay)
                               .field("decay", &R::decay)
                               .field("gain", &R::gain)
                               .field("depth", &R::depth)
                               .field("regen", &R::regen)
                               .field("width", &R::width)
                               .field("speed", &R::speed)
                               .field("shape", &R::shape)
                               .field("freq", &R::freq)
                               .field("levelIn", &R::levelIn)
                               .field("levelOut", &R::levelOut)
                               .field("amount", &R::amount)
                               .field("tempo", &R::tempo)
                               .field("attack", &R::attack)
                               .field("softKnee", &R::softKnee)
                               .field("threshold", &R::threshold)
                               .field("ratio", &R::ratio)
                               .field("makeup", &R::makeup)
                               .field("frequency", &R::frequency)
                               .field("bits", &R::bits)
                               .field("mix", &R::mix)
                               .field("delayUnit", &R::delayUnit)
                               .field("depthUnit", &R::depthUnit)
                               .field("freqUnit", &R::freqUnit)
                               .field("frequencyUnit", &R::frequencyUnit)
                               .field("speedUnit", &R::speedUnit);
  return desc;
}

// The record from a JSON object (by key) or array (by position); the first form borrows
// the value, the second takes it over, with the same results and error texts.
std::expected<SonificationParameters, std::string> parse_sonification_parameters(
    const qj::Value& v);
std::expected<SonificationParameters, std::string> parse_sonification_parameters(qj::Value&& v);

// The field that `key` names, as its index 0 to 32, matched exactly; any other key gives
// sonification_ignored_field (33), a key the reader skips.
inline constexpr size_t sonification_ignored_field = 33;
size_t visit_sonification_parameter_field(std::string_view key);

// Whether an audio effect type is one of the fourteen the effect knows.
bool is_sonification_effect_type(std::string_view effect_type);

// Whether a sonification effect may stay on the GPU-resident path: the parameters read and
// their `effectType` is one of the fourteen; a read error only answers no.
bool sonification_can_run_resident(const qj::Value& parameters);

}  // namespace quorvane::effects
