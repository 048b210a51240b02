/*
 * Binds the control records to the JSON engine: the readers pick the record type and the input
 * form, and the describe functions of the header decide members, tags and strictness. A reader
 * answers either a complete record or an error text. Two parsers work on bare names instead and
 * turn a position in a name list into an enumerator. The writers append to the caller's output, so
 * several records can go into one document.
 */
#include "project/control.h"

#include <cmath>

namespace quorvane::project {

std::expected<ControlTarget, std::string> deserialize_control_target(std::string_view text) {
  return qj::from_text<ControlTarget>(text);
}
std::expected<ControlTarget, std::string> deserialize_control_target(const qj::Value& v) {
  return qj::from_value<ControlTarget>(v);
}
// The named parameter is an lvalue, so without std::move the call would take the borrowed form.
std::expected<ControlTarget, std::string> deserialize_control_target(qj::Value&& v) {
  return qj::from_value<ControlTarget>(std::move(v));
}
std::expected<TransportAction, std::string> deserialize_transport_action(const qj::Content& c) {
  return qj::from_content<TransportAction>(c);
}

std::expected<ControlTargetKind, std::string> parse_control_target_kind(const qj::Value& v) {
  auto in = qj::make_value_input(v);
  size_t i = 0;
  if (!qj::read_variant_identifier(describe(qj::tag<ControlTargetKind>{}).info(), i, *in))
    return std::unexpected(std::move(in->error));
  // The cast relies on describe listing the names in enumerator order: "transport" is at 1, which
  // is ControlTargetKind::transport.
  return static_cast<ControlTargetKind>(i);
}

std::expected<ControlNumericRange, std::string> deserialize_control_numeric_range(
    std::string_view text) {
  return qj::from_text<ControlNumericRange>(text);
}
std::expected<ControlNumericRange, std::string> deserialize_control_numeric_range(
    const qj::Value& v) {
  return qj::from_value<ControlNumericRange>(v);
}
std::expected<ControlNumericRange, std::string> deserialize_control_numeric_range(qj::Value&& v) {
  return qj::from_value<ControlNumericRange>(std::move(v));
}
std::expected<std::optional<ControlNumericRange>, std::string> parse_control_binding_range(
    const qj::Value& v) {
  return qj::from_value<std::optional<ControlNumericRange>>(v);
}

std::expected<std::optional<ControlMidiSource>, std::string> parse_control_midi_source(
    const qj::Value& v) {
  return qj::from_value<std::optional<ControlMidiSource>>(v);
}
// Stricter than the binding's reader: mode "absolute" with message "note" fails here, while
// parse_control_midi_source takes it.
std::expected<std::optional<MidiInputSource>, std::string> parse_midi_input_source(
    const qj::Value& v) {
  return qj::from_value<std::optional<MidiInputSource>>(v);
}
std::expected<MidiSourceMode, std::string> parse_midi_source_mode(std::string_view name) {
  const auto& info = describe(qj::tag<MidiSourceMode>{}).info();
  int i = info.lookup(name);
  // A negative index means the name is not in the list; it must be caught before the cast, which
  // would make an invalid enumerator of it. "switch" gives 3, the enumerator switch_mode.
  if (i < 0) return std::unexpected(info.unknown(name));
  return static_cast<MidiSourceMode>(i);
}

std::expected<std::optional<MidiInputConfiguration>, std::string>
deserialize_midi_input_configuration(const qj::Value& v) {
  return qj::from_value<std::optional<MidiInputConfiguration>>(v);
}
// Null gives none, but once an object is present both "inputRange" and "range" are required; only
// "source" may be left out.
std::expected<std::optional<OscInputConfiguration>, std::string>
deserialize_osc_input_configuration(const qj::Value& v) {
  return qj::from_value<std::optional<OscInputConfiguration>>(v);
}
std::expected<std::optional<PresetParameterRange>, std::string> deserialize_preset_parameter_range(
    const qj::Value& v) {
  return qj::from_value<std::optional<PresetParameterRange>>(v);
}
// None and an empty list stay distinct: null gives none, [] gives a list without values.
std::expected<std::optional<std::vector<ControlChoiceValue>>, std::string>
deserialize_control_choice_values(const qj::Value& v) {
  return qj::from_value<std::optional<std::vector<ControlChoiceValue>>>(v);
}
std::expected<std::optional<std::vector<ControlChoiceValue>>, std::string>
deserialize_control_choice_values(const qj::Content& c) {
  return qj::from_content<std::optional<std::vector<ControlChoiceValue>>>(c);
}

std::expected<std::vector<ControlBinding>, std::string> read_control_bindings(
    std::string_view text) {
  return qj::from_text<std::vector<ControlBinding>>(text);
}
// The list itself is not optional, and one binding that fails to read fails the whole list.
std::expected<std::vector<ControlBinding>, std::string> read_control_bindings(const qj::Value& v) {
  return qj::from_value<std::vector<ControlBinding>>(v);
}
std::expected<std::vector<ControlBinding>, std::string> read_control_bindings(qj::Value&& v) {
  return qj::from_value<std::vector<ControlBinding>>(std::move(v));
}

void write_control_target(const ControlTarget& target, qj::Output& out) {
  qj::write_to(target, out);
}
void write_control_numeric_range(const ControlNumericRange& range, qj::Output& out) {
  qj::write_to(range, out);
}
qj::Value control_numeric_range_to_value(const ControlNumericRange& range) {
  return qj::to_value(range);
}
// The active alternative decides the members: "sensitivity" is written for the relative mode
// alone.
void write_control_midi_source(const ControlMidiSource& source, qj::Output& out) {
  qj::write_to(source, out);
}
void write_midi_input_source(const MidiInputSource& source, qj::Output& out) {
  qj::write_to(source, out);
}
void write_osc_input_range(const OscInputRange& range, qj::Output& out) {
  qj::write_to(range, out);
}

}  // namespace quorvane::project
