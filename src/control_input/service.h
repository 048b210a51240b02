#pragma once
// The control-input service: MIDI note and controller messages and loopback OSC messages
// become a queue of small control events that the editor page collects by polling.
//
// At most one session exists at a time, held by the managed state `ControlInputState`.
// A session runs from `start_control_input` until it stops by itself (queue overflow, an
// OSC receive error, a vanished MIDI port) or is stopped; a stopped session keeps its
// status until `stop_control_input` removes it. Producers (the thread "control-input",
// which reads the OSC socket and watches the MIDI port, and the MIDI library's callback)
// never take the state lock and never wait on the queue: a full queue stops the session.
// The commands below are the only consumer; they run on the main thread with the state
// locked for their whole work.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/poisonable.h"
#include "control_input/event_queue.h"
#include "control_input/midi.h"
#include "control_input/records.h"

namespace quorvane::control_input {

inline constexpr std::size_t kControlInputQueueCapacity = 4096;
inline constexpr std::size_t kMaxEventsPerPoll = 256;
inline constexpr std::size_t kMaxOscDatagramBytes = 8192;
inline constexpr std::size_t kOscReceiveBufferBytes = 65536;
inline constexpr std::chrono::milliseconds kOscReceiveTimeout{50};
inline constexpr std::chrono::milliseconds kMidiPortCheckInterval{500};

inline constexpr std::string_view kNotMainWindowText =
    "Control input is owned by the main editor window.";
inline constexpr std::string_view kStateUnavailableText = "Control input state unavailable.";
inline constexpr std::string_view kStaleSessionText = "Stale or unavailable control input session.";
inline constexpr std::string_view kQueueOverflowText =
    "Control input queue overflowed; stop and re-enable input.";

// A queued event with the generation current when it was received.
struct QueuedControlEvent {
  std::uint64_t generation = 0;
  ControlInputPayload payload;
};

// What the session shares with its producers.
struct ControlInputShared {
  BoundedQueue<QueuedControlEvent> queue{kControlInputQueueCapacity};
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> running{true};
  std::atomic<bool> overflowed{false};
  std::atomic<std::uint64_t> queued{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> rejected{0};

  // Why the worker stopped; read and written even after a holder failed.
  void set_last_error(std::string text);
  std::optional<std::string> last_error() const;

private:
  mutable std::mutex error_mutex_;
  std::optional<std::string> last_error_;
};

// The producers' single way into the queue; never blocks, never fails.
void push_control_input_event(ControlInputShared& sink, std::uint64_t generation,
                              ControlInputPayload payload);

// The MIDI message callback: 3-byte note-off, note-on and control-change messages become
// "midi" events; everything else is ignored.
void control_midi_callback(ControlInputShared& sink, std::span<const std::uint8_t> message);

// The "osc" events of one datagram, as the worker queues them: the size checks, then the
// parser; a refused datagram raises the rejected-packets counter and queues nothing.
void receive_osc_datagram(ControlInputShared& sink, std::span<const std::uint8_t> datagram);

// A UDP socket bound to 127.0.0.1:port with a 50 ms receive time-out, or the error text.
class OscSocket {
public:
  OscSocket() = default;
  explicit OscSocket(int fd) : fd_(fd) {}
  OscSocket(OscSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OscSocket& operator=(OscSocket&& other) noexcept;
  ~OscSocket();
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};
std::expected<OscSocket, std::string> bind_osc_socket(std::uint16_t port);

struct ControlInputSession {
  std::string id;
  std::optional<std::string> midi_port_id;
  std::optional<std::uint16_t> osc_port;
  std::shared_ptr<ControlInputShared> shared;
  std::unique_ptr<MidiConnection> midi;
  std::thread worker;
  std::uint64_t next_sequence = 1;
};

// The managed state object: a lock around at most one session, and the MIDI library.
struct ControlInputState {
  explicit ControlInputState(std::shared_ptr<MidiBackend> midi_backend = system_midi_backend())
      : midi(std::move(midi_backend)) {}
  // A session still running when the state goes (the process ends without the main window's
  // clean-up) is stopped first: its worker is joined, never left running.
  ~ControlInputState();
  ControlInputState(const ControlInputState&) = delete;
  ControlInputState& operator=(const ControlInputState&) = delete;
  base::Poisonable<std::optional<ControlInputSession>> session;
  std::shared_ptr<MidiBackend> midi;
};

ControlInputStatus control_input_status_snapshot(const ControlInputSession& session);
// Stops the producers (MIDI closed, worker joined) and empties the queue. Idempotent.
void shutdown_control_input_session(ControlInputSession& session);
// Stops and drops a stored session (page reload, main window destroyed).
void stop_control_input_state(ControlInputState& state);

// A random version-4 UUID, lower-case with hyphens.
std::string new_session_id();

// The six commands. `window_label` is the invoking window's label.
std::expected<std::vector<ControlMidiPort>, std::string> list_control_midi_ports(
    ControlInputState& state, std::string_view window_label);
std::expected<ControlInputStatus, std::string> start_control_input(
    ControlInputState& state, std::string_view window_label, const ControlInputConfig& config);
std::expected<ControlInputPoll, std::string> poll_control_input(ControlInputState& state,
                                                                std::string_view window_label,
                                                                std::string_view session_id);
std::expected<std::uint64_t, std::string> discard_control_input_events(
    ControlInputState& state, std::string_view window_label, std::string_view session_id);
std::expected<ControlInputStatus, std::string> stop_control_input(ControlInputState& state,
                                                                  std::string_view window_label,
                                                                  std::string_view session_id);
std::expected<ControlInputStatus, std::string> get_control_input_status(
    ControlInputState& state, std::string_view window_label);

}  // namespace quorvane::control_input
