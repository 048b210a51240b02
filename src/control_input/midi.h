#pragma once
// MIDI input as the control-input service uses it: the input ports present now, and a
// connection to one of them that hands every incoming message to a callback until closed.
// `system_midi_backend` serves them through RtMidi over ALSA; tests use a fake source.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvane::control_input {

struct MidiInputPort {
  std::string id;    // stable while the port exists; compared for equality only
  std::string name;  // display name
};

// Called on the MIDI library's thread with the bytes of one message.
using MidiMessageCallback = std::function<void(std::span<const std::uint8_t>)>;

class MidiConnection {
public:
  virtual ~MidiConnection() = default;
  // Stops the callbacks; when it returns no callback runs or will run. Idempotent.
  virtual void close() = 0;
};

class MidiBackend {
public:
  virtual ~MidiBackend() = default;
  // The input ports in the library's order, or the library's error text (a port that went
  // away while it was being read, for example "invalid port").
  virtual std::expected<std::vector<MidiInputPort>, std::string> input_ports() = 0;
  // Opens the port whose id equals `id`; the library's error text on failure.
  virtual std::expected<std::unique_ptr<MidiConnection>, std::string> connect(
      const std::string& id, MidiMessageCallback callback) = 0;
};

// RtMidi over ALSA. Without an ALSA sequencer there are no ports.
std::shared_ptr<MidiBackend> system_midi_backend();

}  // namespace quorvane::control_input
