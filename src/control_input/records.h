/*
 * Defines the values that cross the command interface of the control-input service: the
 * configuration that starts a session, the events and status that a poll returns, and the MIDI
 * port list. Each struct is paired with a `describe` overload that binds its members to JSON
 * names, so a renamed or added member has to be changed in both places. Events nest: a poll holds
 * numbered events, each event a payload, and each payload either an OSC or a MIDI message.
 */
#pragma once
// The control-input service's JSON records, each described once for the reading engine.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.h"

namespace quorvane::control_input {

// The argument "config" of start_control_input: an object with only these two members, or
// the array [midiPortId, oscPort].
struct ControlInputConfig {
  // Absent means no MIDI input. A present id must not be blank, and it is matched by equality
  // against the listed ports when a session starts.
  std::optional<std::string> midiPortId;
  // Absent means no OSC input. The type allows 0, but `start_control_input` refuses it, and it
  // also refuses a configuration with both members absent.
  std::optional<std::uint16_t> oscPort;
};

// The overload is chosen by the `json::tag` argument, which carries no data. The descriptor is a
// function-local static: it is built on the first call and the same object is returned afterwards.
// The other overloads here work the same way.
inline const auto& describe(json::tag<ControlInputConfig>) {
  static const auto desc = json::record<ControlInputConfig>("ControlInputConfig")
                               .field("midiPortId", &ControlInputConfig::midiPortId)
                               .optional()
                               .field("oscPort", &ControlInputConfig::oscPort)
                               .optional()
                               .deny_unknown_fields();
  return desc;
}

// Holds the full address, prefix included. The argument is widened to double, so on a control
// address integer 1 and float 1.0 both arrive as 1.0.
struct OscPayload {
  std::string address;
  double value = 0.0;
};

enum class MidiMessageKind : std::uint8_t { note, cc };

// A note-off is not a kind of its own: it arrives as a `note` with value 0, just like a note-on
// with velocity 0.
struct MidiPayload {
  std::uint8_t channel = 1;  // 1..16
  MidiMessageKind message = MidiMessageKind::note;
  std::uint8_t number = 0;  // 0..127
  std::uint8_t value = 0;   // 0..127, the raw data byte
};

// The alternative held decides the kind; a default-constructed payload holds an empty
// `OscPayload`, the first alternative.
struct ControlInputPayload {
  std::variant<OscPayload, MidiPayload> value;
};

inline const auto& describe(json::tag<OscPayload>) {
  static const auto desc = json::record<OscPayload>("OscPayload")
                               .field("address", &OscPayload::address)
                               .required()
                               .field("value", &OscPayload::value)
                               .required();
  return desc;
}

inline const auto& describe(json::tag<MidiMessageKind>) {
  // The names stand in the order of the enumerators, so both lists have to change together.
  static const auto desc = json::enumeration<MidiMessageKind>({"note", "cc"});
  return desc;
}

inline const auto& describe(json::tag<MidiPayload>) {
  static const auto desc = json::record<MidiPayload>("MidiPayload")
                               .field("channel", &MidiPayload::channel)
                               .required()
                               .field("message", &MidiPayload::message)
                               .required()
                               .field("number", &MidiPayload::number)
                               .required()
                               .field("value", &MidiPayload::value)
                               .required();
  return desc;
}

inline const auto& describe(json::tag<ControlInputPayload>) {
  static const auto desc =
      json::tagged<ControlInputPayload>("ControlInputPayload", "kind", &ControlInputPayload::value)
          .variant<OscPayload>("osc", "Osc")
          .variant<MidiPayload>("midi", "Midi");
  return desc;
}

// `sequence` is assigned when a poll takes the event off the queue, not when the input arrives, so
// entries skipped as outdated use up no number.
struct ControlInputEvent {
  std::uint64_t sequence = 0;
  ControlInputPayload event;
};

inline const auto& describe(json::tag<ControlInputEvent>) {
  static const auto desc = json::record<ControlInputEvent>("ControlInputEvent")
                               .field("sequence", &ControlInputEvent::sequence)
                               .required()
                               .field("event", &ControlInputEvent::event)
                               .required();
  return desc;
}

// The default value is also the answer when no session exists: not running, all counters zero and
// every optional empty. A stopped session that has not been removed still reports its id, counters
// and error.
struct ControlInputStatus {
  std::optional<std::string> sessionId;
  bool running = false;
  std::optional<std::string> midiPortId;
  std::optional<std::uint16_t> oscPort;
  // A momentary count that producers and polls change concurrently; it can briefly include an
  // event still being pushed.
  std::uint64_t queuedEvents = 0;
  // Events refused by a full queue. The first refusal stops the session, so input arriving after
  // it is ignored without being counted.
  std::uint64_t droppedEvents = 0;
  // Counts whole datagrams, not messages: one bad message in a bundle of ten adds 1, and none of
  // the ten is delivered.
  std::uint64_t rejectedPackets = 0;
  std::optional<std::string> error;

  bool operator==(const ControlInputStatus&) const = default;
};

inline const auto& describe(json::tag<ControlInputStatus>) {
  static const auto desc = json::record<ControlInputStatus>("ControlInputStatus")
                               .field("sessionId", &ControlInputStatus::sessionId)
                               .field("running", &ControlInputStatus::running)
                               .field("midiPortId", &ControlInputStatus::midiPortId)
                               .field("oscPort", &ControlInputStatus::oscPort)
                               .field("queuedEvents", &ControlInputStatus::queuedEvents)
                               .field("droppedEvents", &ControlInputStatus::droppedEvents)
                               .field("rejectedPackets", &ControlInputStatus::rejectedPackets)
                               .field("error", &ControlInputStatus::error);
  return desc;
}

// `events` is empty whenever `status` is not running or carries an error. `generation` rises by
// one with each discard, so a caller can compare it with the number that the discard returned.
struct ControlInputPoll {
  std::string sessionId;
  std::uint64_t generation = 0;
  std::vector<ControlInputEvent> events;
  ControlInputStatus status;
};

inline const auto& describe(json::tag<ControlInputPoll>) {
  static const auto desc = json::record<ControlInputPoll>("ControlInputPoll")
                               .field("sessionId", &ControlInputPoll::sessionId)
                               .field("generation", &ControlInputPoll::generation)
                               .field("events", &ControlInputPoll::events)
                               .field("status", &ControlInputPoll::status);
  return desc;
}

struct ControlMidiPort {
  std::string id;
  std::string name;
};

inline const auto& describe(json::tag<ControlMidiPort>) {
  static const auto desc = json::record<ControlMidiPort>("ControlMidiPort")
                               .field("id", &ControlMidiPort::id)
                               .required()
                               .field("name", &ControlMidiPort::name)
                               .required();
  return desc;
}

}  // namespace quorvane::control_input
