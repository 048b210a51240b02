#include <rtmidi/RtMidi.h>

#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

#include "control_input/midi.h"

namespace quorvane::control_input {
namespace {

void quiet_errors(RtMidiError::Type, const std::string&, void*) {}

// RtMidi writes warnings to standard error unless an error callback is set.
std::unique_ptr<RtMidiIn> open_client(std::string& error) {
  // Without the ALSA sequencer device the library would only print and throw.
  if (::access("/dev/snd/seq", R_OK | W_OK) != 0) {
    error = "ALSA sequencer unavailable";
    return nullptr;
  }
  try {
    auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, "quorvane control input");
    in->setErrorCallback(quiet_errors, nullptr);
    return in;
  } catch (const RtMidiError& e) {
    error = e.getMessage();
    return nullptr;
  }
}

// ALSA names a port "client:port client_number:port_number"; the whole text is unique
// while the port exists and serves as its id, the part before the numbers as its name.
std::string display_name(const std::string& full) {
  const auto space = full.rfind(' ');
  if (space == std::string::npos || space == 0) return full;
  const std::string tail = full.substr(space + 1);
  if (tail.find(':') == std::string::npos) return full;
  return full.substr(0, space);
}

std::expected<std::vector<MidiInputPort>, std::string> list_ports(RtMidiIn& in) {
  std::vector<MidiInputPort> ports;
  const unsigned count = in.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    std::string full;
    try {
      full = in.getPortName(i);
    } catch (const RtMidiError& e) {
      return std::unexpected(e.getMessage());
    }
    if (full.empty()) return std::unexpected(std::string("invalid port"));
    ports.push_back({full, display_name(full)});
  }
  return ports;
}

class RtMidiConnection final : public MidiConnection {
public:
  RtMidiConnection(std::unique_ptr<RtMidiIn> in, MidiMessageCallback callback)
      : in_(std::move(in)), callback_(std::move(callback)) {}
  ~RtMidiConnection() override { close(); }

  // The open's failure text, or nothing once the port is open. With an error callback set
  // the library reports a failed open through it and returns instead of throwing.
  std::optional<std::string> start(unsigned port) {
    in_->setErrorCallback(&RtMidiConnection::on_error, this);
    in_->setCallback(&RtMidiConnection::on_message, this);
    in_->ignoreTypes(true, true, true);
    in_->openPort(port, "quorvane control input");
    in_->setErrorCallback(quiet_errors, nullptr);
    if (in_->isPortOpen()) return std::nullopt;
    return open_error_.empty() ? std::string("could not open the MIDI input port") : open_error_;
  }

  void close() override {
    std::lock_guard lock(mutex_);
    if (!in_) return;
    try {
      in_->closePort();  // joins the library's input thread
      in_->cancelCallback();
    } catch (const RtMidiError&) {
    }
    in_.reset();
  }

private:
  static void on_error(RtMidiError::Type type, const std::string& text, void* self) {
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
    static_cast<RtMidiConnection*>(self)->open_error_ = text;
  }

  static void on_message(double, std::vector<unsigned char>* message, void* self) {
    if (message == nullptr) return;
    static_cast<RtMidiConnection*>(self)->callback_(
        std::span<const std::uint8_t>(message->data(), message->size()));
  }

  std::mutex mutex_;
  std::unique_ptr<RtMidiIn> in_;
  MidiMessageCallback callback_;
  std::string open_error_;
};

class RtMidiBackend final : public MidiBackend {
public:
  std::expected<std::vector<MidiInputPort>, std::string> input_ports() override {
    std::string error;
    auto in = open_client(error);
    if (!in) return std::vector<MidiInputPort>{};
    return list_ports(*in);
  }

  std::expected<std::unique_ptr<MidiConnection>, std::string> connect(
      const std::string& id, MidiMessageCallback callback) override {
    std::string error;
    auto in = open_client(error);
    if (!in) return std::unexpected(error);
    auto ports = list_ports(*in);
    if (!ports) return std::unexpected(ports.error());
    for (unsigned i = 0; i < ports->size(); ++i) {
      if ((*ports)[i].id != id) continue;
      auto connection = std::make_unique<RtMidiConnection>(std::move(in), std::move(callback));
      try {
        if (auto failed = connection->start(i)) return std::unexpected(std::move(*failed));
      } catch (const RtMidiError& e) {
        return std::unexpected(e.getMessage());
      }
      return connection;
    }
    return std::unexpected(std::string("invalid port"));
  }
};

}  // namespace

std::shared_ptr<MidiBackend> system_midi_backend() {
  static const auto backend = std::make_shared<RtMidiBackend>();
  return backend;
}

}  // namespace quorvane::control_input
