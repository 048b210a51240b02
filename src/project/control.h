// Control records of the project: what a MIDI or OSC control drives (`ControlTarget`), the
// range it is mapped onto (`ControlNumericRange`), where its value comes from (the MIDI
// sources, `ControlOscSource`, `OscInputRange`), the inputs of a preset instance, and the
// control binding that ties them together.
//
// Every record is described once for the JSON engine and read from manifest text, from a
// borrowed or an owned JSON value and from buffered content with the same members and texts
// (qj::from_text / qj::from_value / qj::from_content); the writers write through any
// qj::Output, so the compact and the indented layout of the document writer give the same
// members in declaration order.
//
// The tagged records (`ControlTarget` by "kind", the MIDI sources by "mode") read their tag
// wherever it stands and also read the array form [tag, members...]; the tag is written first.
// `MidiInputSource` is read strictly: a member its mode does not name fails, and its absolute
// and relative modes take only the message "cc".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.h"
#include "records/field_writers.h"

namespace quorvane::project {

namespace qj = quorvane::json;

using records::ControlNumericRange;
using records::ControlOscSource;

// One value of a choice parameter: a number (tried first) or a text.
struct ControlChoiceValue {
  std::variant<double, std::string> value;
  bool operator==(const ControlChoiceValue&) const = default;
};
inline const auto& describe(qj::tag<ControlChoiceValue>) {
  static const auto desc =
      qj::untagged<ControlChoiceValue>("ControlChoiceValue", &ControlChoiceValue::value)
          .alt<double>()
          .alt<std::string>();
  return desc;
}

// ---------------------------------------------------------------------------------------
// Target.

enum class TransportAction : uint8_t {
  playPause,
  play,
  pause,
  stop,
  previousFrame,
  nextFrame,
  start,
  end,
  loop
};
inline const auto& describe(qj::tag<TransportAction>) {
  static const auto desc = qj::enumeration<TransportAction>(
      {"playPause", "play", "pause", "stop", "previousFrame", "nextFrame", "start", "end", "loop"});
  return desc;
}

// The two kinds of target, the value of "kind".
enum class ControlTargetKind : uint8_t { parameter, transport };
inline const auto& describe(qj::tag<ControlTargetKind>) {
  static const auto desc = qj::enumeration<ControlTargetKind>({"parameter", "transport"});
  return desc;
}

struct ParameterTarget {
  std::string effectId;
  std::string parameterPath;
  std::optional<std::vector<ControlChoiceValue>> valueOptions;  // absent or null: none
  bool operator==(const ParameterTarget&) const = default;
};
inline const auto& describe(qj::tag<ParameterTarget>) {
  using R = ParameterTarget;
  static const auto desc = qj::record<R>("ParameterTarget")
                               .field("effectId", &R::effectId)
                               .required()
                               .field("parameterPath", &R::parameterPath)
                               .required()
                               .field("valueOptions", &R::valueOptions)
                               .omit_none();
  return desc;
}

struct TransportTarget {
  TransportAction action = TransportAction::playPause;
  bool operator==(const TransportTarget&) const = default;
};
inline const auto& describe(qj::tag<TransportTarget>) {
  static const auto desc = qj::record<TransportTarget>("TransportTarget")
                               .field("action", &TransportTarget::action)
                               .required();
  return desc;
}

struct ControlTarget {
  std::variant<ParameterTarget, TransportTarget> value;
  ControlTargetKind kind() const { return static_cast<ControlTargetKind>(value.index()); }
  bool operator==(const ControlTarget&) const = default;
};
inline const auto& describe(qj::tag<ControlTarget>) {
  static const auto desc = qj::tagged<ControlTarget>("ControlTarget", "kind", &ControlTarget::value)
                               .variant<ParameterTarget>("parameter", "Parameter")
                               .variant<TransportTarget>("transport", "Transport");
  return desc;
}

// ---------------------------------------------------------------------------------------
// MIDI sources.

enum class MidiMessageKind : uint8_t { cc, note };
enum class MidiCcMessageKind : uint8_t { cc };
enum class MidiSourceMode : uint8_t { absolute, relative, button, switch_mode };
inline const auto& describe(qj::tag<MidiMessageKind>) {
  static const auto desc = qj::enumeration<MidiMessageKind>({"cc", "note"});
  return desc;
}
inline const auto& describe(qj::tag<MidiCcMessageKind>) {
  static const auto desc = qj::enumeration<MidiCcMessageKind>({"cc"});
  return desc;
}
inline const auto& describe(qj::tag<MidiSourceMode>) {
  static const auto desc =
      qj::enumeration<MidiSourceMode>({"absolute", "relative", "button", "switch"});
  return desc;
}

// The members of one mode: channel, message, number, and the sensitivity of the relative
// mode. `Strict` refuses members the mode does not name.
template <MidiSourceMode Mode, class Message, bool Strict>
struct MidiModeFields {
  static constexpr bool relative = Mode == MidiSourceMode::relative;
  uint8_t channel = 0;
  Message message{};
  uint8_t number = 0;
  double sensitivity = 0;  // relative mode only
  bool operator==(const MidiModeFields&) const = default;
};
template <MidiSourceMode Mode, class Message, bool Strict>
const auto& describe(qj::tag<MidiModeFields<Mode, Message, Strict>>) {
  using R = MidiModeFields<Mode, Message, Strict>;
  static const auto desc = [] {
    auto d = qj::record<R>("MidiModeFields")
                 .field("channel", &R::channel)
                 .required()
                 .field("message", &R::message)
                 .required()
                 .field("number", &R::number)
                 .required();
    if constexpr (R::relative) d.field("sensitivity", &R::sensitivity).required();
    if constexpr (Strict) d.deny_unknown_fields();
    return d;
  }();
  return desc;
}

template <class AbsoluteMessage, bool Strict>
using MidiSourceVariant =
    std::variant<MidiModeFields<MidiSourceMode::absolute, AbsoluteMessage, Strict>,
                 MidiModeFields<MidiSourceMode::relative, AbsoluteMessage, Strict>,
                 MidiModeFields<MidiSourceMode::button, MidiMessageKind, Strict>,
                 MidiModeFields<MidiSourceMode::switch_mode, MidiMessageKind, Strict>>;

// The `midi` of a control binding.
struct ControlMidiSource {
  MidiSourceVariant<MidiMessageKind, false> value;
  MidiSourceMode mode() const { return static_cast<MidiSourceMode>(value.index()); }
  bool operator==(const ControlMidiSource&) const = default;
};
// The `source` of a preset instance's MIDI input.
struct MidiInputSource {
  MidiSourceVariant<MidiCcMessageKind, true> value;
  MidiSourceMode mode() const { return static_cast<MidiSourceMode>(value.index()); }
  bool operator==(const MidiInputSource&) const = default;
};

template <class U>
auto describe_midi_source(std::string_view name) {
  using V = decltype(U::value);
  return qj::tagged<U>(name, "mode", &U::value)
      .template variant<std::variant_alternative_t<0, V>>("absolute", "Absolute")
      .template variant<std::variant_alternative_t<1, V>>("relative", "Relative")
      .template variant<std::variant_alternative_t<2, V>>("button", "Button")
      .template variant<std::variant_alternative_t<3, V>>("switch", "Switch");
}
inline const auto& describe(qj::tag<ControlMidiSource>) {
  static const auto desc = describe_midi_source<ControlMidiSource>("ControlMidiSource");
  return desc;
}
inline const auto& describe(qj::tag<MidiInputSource>) {
  static const auto desc = describe_midi_source<MidiInputSource>("MidiInputSource");
  return desc;
}

// ---------------------------------------------------------------------------------------
// OSC range, preset inputs, preset parameter range.

struct OscInputRange {
  double min = 0;
  double max = 0;
  bool operator==(const OscInputRange&) const = default;
};
inline const auto& describe(qj::tag<OscInputRange>) {
  static const auto desc = qj::record<OscInputRange>("OscInputRange")
                               .field("min", &OscInputRange::min)
                               .required()
                               .field("max", &OscInputRange::max)
                               .required();
  return desc;
}

// The `midiInput` of a preset instance; unlike a binding's, its `range` refuses null.
struct MidiInputConfiguration {
  std::optional<MidiInputSource> source;
  ControlNumericRange range;
  bool operator==(const MidiInputConfiguration&) const = default;
};
inline const auto& describe(qj::tag<MidiInputConfiguration>) {
  using R = MidiInputConfiguration;
  static const auto desc = qj::record<R>("MidiInputConfiguration")
                               .field("source", &R::source)
                               .omit_none()
                               .field("range", &R::range)
                               .required();
  return desc;
}

struct OscInputConfiguration {
  std::optional<ControlOscSource> source;
  OscInputRange inputRange;
  ControlNumericRange range;
  bool operator==(const OscInputConfiguration&) const = default;
};
inline const auto& describe(qj::tag<OscInputConfiguration>) {
  using R = OscInputConfiguration;
  static const auto desc = qj::record<R>("OscInputConfiguration")
                               .field("source", &R::source)
                               .omit_none()
                               .field("inputRange", &R::inputRange)
                               .required()
                               .field("range", &R::range)
                               .required();
  return desc;
}

// The `parameterRange` of a preset instance; the bounds are not compared.
struct PresetParameterRange {
  std::optional<double> min;
  std::optional<double> max;
  bool operator==(const PresetParameterRange&) const = default;
};
inline const auto& describe(qj::tag<PresetParameterRange>) {
  using R = PresetParameterRange;
  static const auto desc = qj::record<R>("PresetParameterRange")
                               .field("min", &R::min)
                               .omit_none()
                               .field("max", &R::max)
                               .omit_none();
  return desc;
}

// ---------------------------------------------------------------------------------------
// Binding.

struct ControlBinding {
  std::string id;
  bool enabled = false;
  ControlTarget target;
  std::optional<ControlNumericRange> range;
  std::optional<ControlMidiSource> midi;
  std::optional<ControlOscSource> osc;
  bool operator==(const ControlBinding&) const = default;
};
inline const auto& describe(qj::tag<ControlBinding>) {
  using R = ControlBinding;
  static const auto desc = qj::record<R>("ControlBinding")
                               .field("id", &R::id)
                               .required()
                               .field("enabled", &R::enabled)
                               .required()
                               .field("target", &R::target)
                               .required()
                               .field("range", &R::range)
                               .omit_none()
                               .field("midi", &R::midi)
                               .omit_none()
                               .field("osc", &R::osc)
                               .omit_none();
  return desc;
}

// ---------------------------------------------------------------------------------------
// Readers named by their callers. Null gives none where the record is optional.

std::expected<ControlTarget, std::string> deserialize_control_target(std::string_view text);
std::expected<ControlTarget, std::string> deserialize_control_target(const qj::Value& v);
std::expected<ControlTarget, std::string> deserialize_control_target(qj::Value&& v);
// The "action" of a transport target as held in buffered content.
std::expected<TransportAction, std::string> deserialize_transport_action(const qj::Content& c);
// The value of "kind": a string naming the kind ("variant identifier" for any other type).
std::expected<ControlTargetKind, std::string> parse_control_target_kind(const qj::Value& v);

std::expected<ControlNumericRange, std::string> deserialize_control_numeric_range(
    std::string_view text);
std::expected<ControlNumericRange, std::string> deserialize_control_numeric_range(
    const qj::Value& v);
std::expected<ControlNumericRange, std::string> deserialize_control_numeric_range(qj::Value&& v);
// The `range` of a control binding: null gives none.
std::expected<std::optional<ControlNumericRange>, std::string> parse_control_binding_range(
    const qj::Value& v);

std::expected<std::optional<ControlMidiSource>, std::string> parse_control_midi_source(
    const qj::Value& v);
std::expected<std::optional<MidiInputSource>, std::string> parse_midi_input_source(
    const qj::Value& v);
// The mode named by the text of a "mode" string.
std::expected<MidiSourceMode, std::string> parse_midi_source_mode(std::string_view name);

std::expected<std::optional<MidiInputConfiguration>, std::string>
deserialize_midi_input_configuration(const qj::Value& v);
std::expected<std::optional<OscInputConfiguration>, std::string>
deserialize_osc_input_configuration(const qj::Value& v);
std::expected<std::optional<PresetParameterRange>, std::string> deserialize_preset_parameter_range(
    const qj::Value& v);
std::expected<std::optional<std::vector<ControlChoiceValue>>, std::string>
deserialize_control_choice_values(const qj::Value& v);
std::expected<std::optional<std::vector<ControlChoiceValue>>, std::string>
deserialize_control_choice_values(const qj::Content& c);

// The "controlBindings" list from manifest text, an owned value or a borrowed value.
std::expected<std::vector<ControlBinding>, std::string> read_control_bindings(
    std::string_view text);
std::expected<std::vector<ControlBinding>, std::string> read_control_bindings(const qj::Value& v);
std::expected<std::vector<ControlBinding>, std::string> read_control_bindings(qj::Value&& v);

// Writers for the document writer, in the output's layout.
void write_control_target(const ControlTarget& target, qj::Output& out);
void write_control_numeric_range(const ControlNumericRange& range, qj::Output& out);
// The range as a JSON value; a bound that is not finite becomes null.
qj::Value control_numeric_range_to_value(const ControlNumericRange& range);
void write_control_midi_source(const ControlMidiSource& source, qj::Output& out);
void write_midi_input_source(const MidiInputSource& source, qj::Output& out);
void write_osc_input_range(const OscInputRange& range, qj::Output& out);

}  // namespace quorvane::project
