/*
 * Runs at most one control-input session, fed by a MIDI callback and by a worker thread that reads
 * OSC datagrams from a loopback socket. Both producers put payloads into the bounded queue of the
 * `ControlInputShared` they hold, and polls from the window "main" take them out in batches.
 * Producers never take the state lock, so a command can hold it while it waits for them to finish.
 * A failure clears `running`; the next command that looks at the session releases its thread and
 * connection but leaves the session in place, so its error stays readable until it is stopped and
 * a new one can start.
 */
#include "control_input/service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "control_input/osc_parser.h"

namespace quorvane::control_input {
namespace {

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Unicode white space, as the "blank MIDI port id" check counts it.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes just enough UTF-8 to recognize white space: C2 A0 gives 0xA0, a no-break space, and
// moves on two bytes. Empty text counts as blank. A lead byte without enough bytes after it is
// taken by its own value, which is not a space.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t cp = b;
    std::size_t len = 1;
    if (b >= 0xF0 && i + 3 < text.size()) {
      len = 4;
      cp = (b & 0x07u) << 18 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12 |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6 |
           (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
    } else if (b >= 0xE0 && i + 2 < text.size()) {
      len = 3;
      cp = (b & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    } else if (b >= 0xC0 && i + 1 < text.size()) {
      len = 2;
      cp = (b & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
    }
    if (!is_unicode_space(cp)) return false;
    i += len;
  }
  return true;
}

// Lowers `queued` once per entry removed, keeping the counter in step with the queue. It empties
// the queue for good only once the producers have stopped.
void drain_queue(ControlInputShared& shared) {
  while (shared.queue.try_pop()) shared.queued.fetch_sub(1, std::memory_order_acq_rel);
}

// The body of the thread "control-input".
void control_input_service_loop(std::shared_ptr<ControlInputShared> sink, OscSocket socket,
                                std::optional<std::string> midi_port_id,
                                std::shared_ptr<MidiBackend> midi) {
  std::vector<std::uint8_t> buffer(kOscReceiveBufferBytes);
  auto deadline = std::chrono::steady_clock::now() + kMidiPortCheckInterval;
  while (sink->running.load(std::memory_order_acquire)) {
    // Without an OSC port the sleep paces the loop. With one, the receive timeout does, so
    // `running` is looked at again about once per timeout in both cases.
    if (!socket.is_open()) {
      std::this_thread::sleep_for(kOscReceiveTimeout);
    } else {
      const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), MSG_TRUNC);
      if (n < 0) {
        const int err = errno;
        // A timeout or an interrupted call is the normal idle case and goes on to the port check;
        // any other error ends the session.
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
          // The text is stored before `running` is cleared, so a reader that sees the session
          // stopped also finds the reason.
          sink->set_last_error("OSC input stopped: " + os_error_text(err));
          sink->running.store(false, std::memory_order_release);
        }
      } else {
        // MSG_TRUNC gives the datagram's real length, so an oversized one is refused whole.
        const auto length = static_cast<std::size_t>(n);
        if (length > buffer.size()) {
          sink->rejected.fetch_add(1, std::memory_order_acq_rel);
        } else {
          receive_osc_datagram(*sink, std::span<const std::uint8_t>(buffer.data(), length));
        }
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (midi_port_id && midi) {
        // A listing that failed (another port went away while it was being read) says
        // nothing about the selected port: it is looked for again at the next check.
        if (auto ports = midi->input_ports()) {
          bool present = false;
          for (const auto& p : *ports) present = present || p.id == *midi_port_id;
          if (!present) {
            sink->set_last_error("Selected MIDI input disconnected; refresh and reselect it.");
            sink->running.store(false, std::memory_order_release);
          }
        }
      }
      // Counted from `now`, which was taken before the listing, so the time the listing needs is
      // part of the interval.
      deadline = now + kMidiPortCheckInterval;
    }
  }
}

std::expected<void, std::string> check_window(std::string_view window_label) {
  if (window_label != "main") return fail(kNotMainWindowText);
  return {};
}

using Locked = base::Poisonable<std::optional<ControlInputSession>>::Guard;

// The guard is handed to the caller, and the lock lasts as long as the caller keeps it. The
// session commands hold it until they return, so a start, poll or stop cannot interleave with
// another.
std::expected<Locked, std::string> lock_state(ControlInputState& state) {
  auto guard = state.session.lock(kStateUnavailableText);
  if (!guard) return fail(kStateUnavailableText);
  return std::move(*guard);
}

// Returns null both when there is no session and when the id belongs to an earlier one. The
// pointer is valid only while the guard is held and the session stays in place.
ControlInputSession* current_session(Locked& guard, std::string_view session_id) {
  if (!guard->has_value() || (*guard)->id != session_id) return nullptr;
  return &**guard;
}

ControlInputStatus idle_status() {
  return {};
}

}  // namespace

// The mutex is needed because the worker writes the text while a command may be reading it.
void ControlInputShared::set_last_error(std::string text) {
  std::lock_guard lock(error_mutex_);
  last_error_ = std::move(text);
}

std::optional<std::string> ControlInputShared::last_error() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

// May run on the MIDI thread and on the worker at the same time. It never waits for room: the
// first event that does not fit ends the session, so a consumer never goes on with a gap in its
// input.
void push_control_input_event(ControlInputShared& sink, std::uint64_t generation,
                              ControlInputPayload payload) {
  if (!sink.running.load(std::memory_order_acquire)) return;
  // Counted before the push. Otherwise a poll could remove the entry and subtract first, taking
  // the unsigned counter below zero.
  sink.queued.fetch_add(1, std::memory_order_acq_rel);
  switch (sink.queue.try_push({generation, std::move(payload)})) {
    case PushResult::queued:
      return;
    case PushResult::full:
      sink.queued.fetch_sub(1, std::memory_order_acq_rel);
      sink.dropped.fetch_add(1, std::memory_order_acq_rel);
      // Set before `running` is cleared, so whoever sees the session stopped also sees the
      // overflow as the cause.
      sink.overflowed.store(true, std::memory_order_release);
      sink.running.store(false, std::memory_order_release);
      return;
    case PushResult::closed:
      sink.queued.fetch_sub(1, std::memory_order_acq_rel);
      sink.running.store(false, std::memory_order_release);
      return;
  }
}

// Turns a channel message into a payload: 93 3C 64 (hex) becomes a note on channel 4, number 60,
// value 100. Anything but a three-byte note-off, note-on or control change is ignored without
// being counted as rejected.
void control_midi_callback(ControlInputShared& sink, std::span<const std::uint8_t> message) {
  if (message.size() != 3 || message[1] >= 0x80 || message[2] >= 0x80) return;
  const std::uint8_t status = message[0];
  MidiPayload midi;
  if (status >= 0x80 && status <= 0x8F) {
    midi.message = MidiMessageKind::note;
    // The release velocity in the third byte is dropped, so a release always reads as 0.
    midi.value = 0;
  } else if (status >= 0x90 && status <= 0x9F) {
    midi.message = MidiMessageKind::note;
    midi.value = message[2];
  } else if (status >= 0xB0 && status <= 0xBF) {
    midi.message = MidiMessageKind::cc;
    midi.value = message[2];
  } else {
    return;
  }
  midi.channel = static_cast<std::uint8_t>((status & 0x0F) + 1);
  midi.number = message[1];
  push_control_input_event(sink, sink.generation.load(std::memory_order_acquire),
                           ControlInputPayload{midi});
}

void receive_osc_datagram(ControlInputShared& sink, std::span<const std::uint8_t> datagram) {
  // Read once, before parsing, so all messages of a datagram share one generation, and a discard
  // that happens meanwhile outdates them together.
  const std::uint64_t generation = sink.generation.load(std::memory_order_acquire);
  // Also covers the zero-length datagram, for which `recv` returns 0.
  if (datagram.empty() || datagram.size() > kMaxOscDatagramBytes || datagram.size() % 4 != 0) {
    sink.rejected.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  auto messages = parse_osc_control_packet(datagram);
  if (!messages) {
    sink.rejected.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  // If the queue fills partway, the rest is ignored: with three free places and nobody polling,
  // ten messages give three queued, one dropped and six ignored.
  for (auto& m : *messages) {
    push_control_input_event(sink, generation,
                             ControlInputPayload{OscPayload{std::move(m.address), m.value}});
  }
}

// Closes the descriptor it held before taking the other one and leaves -1 behind, so each
// descriptor has one owner and is closed once.
OscSocket& OscSocket::operator=(OscSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OscSocket::~OscSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<OscSocket, std::string> bind_osc_socket(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return std::unexpected("Cannot bind OSC loopback port " + std::to_string(port) + ": " +
                           os_error_text(errno));
  }
  // Takes ownership at once, so every return below closes the descriptor.
  OscSocket socket(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // The loopback address accepts datagrams from this machine only.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected("Cannot bind OSC loopback port " + std::to_string(port) + ": " +
                           os_error_text(errno));
  }
  timeval tv{};
  // Only the microseconds are filled in, so `kOscReceiveTimeout` must stay below one second.
  // Without a timeout `recv` could block forever, and joining the worker would hang.
  tv.tv_usec = static_cast<suseconds_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(kOscReceiveTimeout).count());
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return socket;
}

ControlInputStatus control_input_status_snapshot(const ControlInputSession& session) {
  const ControlInputShared& s = *session.shared;
  ControlInputStatus status;
  status.sessionId = session.id;
  // Read before the error: once this shows the session stopped, the cause stored ahead of it is
  // visible too.
  status.running = s.running.load(std::memory_order_acquire);
  status.midiPortId = session.midi_port_id;
  status.oscPort = session.osc_port;
  status.queuedEvents = s.queued.load(std::memory_order_acquire);
  status.droppedEvents = s.dropped.load(std::memory_order_acquire);
  status.rejectedPackets = s.rejected.load(std::memory_order_acquire);
  // An overflow hides any other stored error.
  if (s.overflowed.load(std::memory_order_acquire)) {
    status.error = std::string(kQueueOverflowText);
  } else {
    status.error = s.last_error();
  }
  return status;
}

// The order matters: clearing `running` lets the worker leave its loop, closing the connection
// waits for the last MIDI callback, and the join waits for the worker. Only then is no producer
// left, so the drain leaves the queue empty. Calling it again is harmless, since the connection is
// gone and the thread is no longer joinable. The id, counters and error survive.
void shutdown_control_input_session(ControlInputSession& session) {
  session.shared->running.store(false, std::memory_order_release);
  if (session.midi) {
    session.midi->close();
    session.midi.reset();
  }
  if (session.worker.joinable()) session.worker.join();
  drain_queue(*session.shared);
}

ControlInputState::~ControlInputState() { stop_control_input_state(*this); }

void stop_control_input_state(ControlInputState& state) {
  // Goes ahead even if the lock is poisoned, because destroying a session whose thread is still
  // joinable would terminate the process.
  auto guard = state.session.lock_ignoring_poison();
  if (guard->has_value()) {
    shutdown_control_input_session(**guard);
    guard->reset();
  }
}

// Builds a random version 4 UUID. Bytes 6 and 8 give up some bits to the version and variant
// marks: 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8. Dashes before bytes 4, 6, 8 and 10 give
// groups of 8-4-4-4-12 digits, 36 characters in all.
std::string new_session_id() {
  std::uint8_t b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    // A short or interrupted read only leaves the loop to ask for the remaining bytes.
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(hex[b[i] >> 4]);
    id.push_back(hex[b[i] & 0x0F]);
  }
  return id;
}

// Does not take the state lock, so ports can be listed while a session runs or another command is
// busy.
std::expected<std::vector<ControlMidiPort>, std::string> list_control_midi_ports(
    ControlInputState& state, std::string_view window_label) {
  if (auto ok = check_window(window_label); !ok) return std::unexpected(ok.error());
  auto ports = state.midi->input_ports();
  if (!ports) return std::unexpected("MIDI port changed during enumeration: " + ports.error());
  std::vector<ControlMidiPort> out;
  out.reserve(ports->size());
  for (auto& p : *ports) out.push_back({std::move(p.id), std::move(p.name)});
  return out;
}

std::expected<ControlInputStatus, std::string> start_control_input(
    ControlInputState& state, std::string_view window_label, const ControlInputConfig& config) {
  if (auto ok = check_window(window_label); !ok) return std::unexpected(ok.error());
  auto guard = lock_state(state);
  if (!guard) return std::unexpected(guard.error());
  Locked& locked = *guard;
  // A session that has failed still counts until it is stopped, so its error cannot be overwritten
  // unseen by a new start.
  if (locked->has_value())
    return fail("Stop the current control input session before starting another.");
  if (!config.midiPortId && !config.oscPort)
    return fail("Select a MIDI port or enable an OSC port.");
  if (config.midiPortId && is_blank(*config.midiPortId))
    return fail("Select an available MIDI input port.");
  if (config.oscPort && *config.oscPort == 0) return fail("OSC port must be between 1 and 65535.");

  OscSocket socket;
  if (config.oscPort) {
    // Bound before MIDI is touched, so a port already in use fails the start with nothing to undo.
    auto bound = bind_osc_socket(*config.oscPort);
    if (!bound) return std::unexpected(bound.error());
    socket = std::move(*bound);
  }

  ControlInputSession session;
  session.id = new_session_id();
  session.midi_port_id = config.midiPortId;
  session.osc_port = config.oscPort;
  session.shared = std::make_shared<ControlInputShared>();

  if (config.midiPortId) {
    auto ports = state.midi->input_ports();
    bool found = false;
    // A failed listing leaves `found` false and is reported as an unavailable port.
    if (ports) {
      for (const auto& p : *ports) found = found || p.id == *config.midiPortId;
    }
    if (!found) {
      shutdown_control_input_session(session);
      return fail("Selected MIDI input port is unavailable; refresh and reselect it.");
    }
    auto connection = state.midi->connect(
        *config.midiPortId, [sink = session.shared](std::span<const std::uint8_t> message) {
          control_midi_callback(*sink, message);
        });
    if (!connection) {
      shutdown_control_input_session(session);
      return std::unexpected("Cannot connect selected MIDI input: " + connection.error());
    }
    session.midi = std::move(*connection);
  }

  try {
    // The worker gets its own references and owns the socket, so it never touches `state`. The
    // socket is closed when the loop returns, which means the port is free again once the thread
    // has been joined.
    session.worker = std::thread([sink = session.shared, socket = std::move(socket),
                                  port = session.midi_port_id, midi = state.midi]() mutable {
      ::pthread_setname_np(::pthread_self(), "control-input");
      try {
        control_input_service_loop(std::move(sink), std::move(socket), std::move(port),
                                   std::move(midi));
      } catch (...) {
        // A failure of the worker ends it; the session reads as stopped.
      }
    });
  } catch (const std::system_error& e) {
    shutdown_control_input_session(session);
    return std::unexpected("Cannot start control input worker: " + os_error_text(e.code().value()));
  }

  locked->emplace(std::move(session));
  return control_input_status_snapshot(**locked);
}

std::expected<ControlInputPoll, std::string> poll_control_input(ControlInputState& state,
                                                                std::string_view window_label,
                                                                std::string_view session_id) {
  if (auto ok = check_window(window_label); !ok) return std::unexpected(ok.error());
  auto guard = lock_state(state);
  if (!guard) return std::unexpected(guard.error());
  ControlInputSession* session = current_session(*guard, session_id);
  if (session == nullptr) return fail(kStaleSessionText);
  // Stays valid across the shutdowns below, which do not release `session->shared`.
  ControlInputShared& shared = *session->shared;

  // Drains the queue as well, so events left over from a stopped session are never delivered.
  if (!shared.running.load(std::memory_order_acquire)) shutdown_control_input_session(*session);

  ControlInputPoll poll;
  poll.events.reserve(kMaxEventsPerPoll);
  if (shared.running.load(std::memory_order_acquire)) {
    const std::uint64_t current = shared.generation.load(std::memory_order_acquire);
    // Outdated entries count towards the limit too, so a poll can return fewer events than the
    // maximum while more are waiting.
    for (std::size_t taken = 0; taken < kMaxEventsPerPoll; ++taken) {
      auto entry = shared.queue.try_pop();
      if (!entry) break;
      shared.queued.fetch_sub(1, std::memory_order_acq_rel);
      if (entry->generation != current) continue;
      poll.events.push_back({session->next_sequence++, std::move(entry->payload)});
    }
  }
  poll.status = control_input_status_snapshot(*session);
  // The session may have failed while events were being taken. The batch is then thrown away, and
  // the status is read again after the shutdown so that it shows the final counters.
  if (!poll.status.running || poll.status.error) {
    poll.events.clear();
    shutdown_control_input_session(*session);
    poll.status = control_input_status_snapshot(*session);
  }
  poll.sessionId = session->id;
  poll.generation = shared.generation.load(std::memory_order_acquire);
  return poll;
}

std::expected<std::uint64_t, std::string> discard_control_input_events(
    ControlInputState& state, std::string_view window_label, std::string_view session_id) {
  if (auto ok = check_window(window_label); !ok) return std::unexpected(ok.error());
  auto guard = lock_state(state);
  if (!guard) return std::unexpected(guard.error());
  ControlInputSession* session = current_session(*guard, session_id);
  if (session == nullptr) return fail(kStaleSessionText);
  ControlInputShared& shared = *session->shared;
  if (!shared.running.load(std::memory_order_acquire)) {
    shutdown_control_input_session(*session);
    return fail("Control input is not running; re-enable input first.");
  }
  // Raised before the queue is emptied: an event that a producer tagged with the old number but
  // pushes late is skipped by the next poll. If the generation was 4, the caller gets 5.
  const std::uint64_t generation = shared.generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  // Bounded by the capacity, so producers that keep pushing cannot hold the command here.
  for (std::size_t taken = 0; taken < kControlInputQueueCapacity; ++taken) {
    if (!shared.queue.try_pop()) break;
    shared.queued.fetch_sub(1, std::memory_order_acq_rel);
  }
  return generation;
}

std::expected<ControlInputStatus, std::string> stop_control_input(ControlInputState& state,
                                                                  std::string_view window_label,
                                                                  std::string_view session_id) {
  if (auto ok = check_window(window_label); !ok) return std::unexpected(ok.error());
  auto guard = lock_state(state);
  if (!guard) return std::unexpected(guard.error());
  if (current_session(*guard, session_id) == nullptr) return fail(kStaleSessionText);
  Locked& locked = *guard;
  // Moved out and the slot emptied first, so the state is free for a new start whatever the
  // shutdown does. The lock is still held until the worker has been joined.
  ControlInputSession session = std::move(**locked);
  locked->reset();
  shutdown_control_input_session(session);
  return idle_status();
}

std::expected<ControlInputStatus, std::string> get_control_input_status(
    ControlInputState& state, std::string_view window_label) {
  if (auto ok = check_window(window_label); !ok) return std::unexpected(ok.error());
  auto guard = lock_state(state);
  if (!guard) return std::unexpected(guard.error());
  Locked& locked = *guard;
  if (!locked->has_value()) return idle_status();
  ControlInputSession& session = **locked;
  // Releases the thread and connection of a failed session but keeps the session, so repeated
  // calls go on reporting the same error.
  if (!session.shared->running.load(std::memory_order_acquire))
    shutdown_control_input_session(session);
  return control_input_status_snapshot(session);
}

}  // namespace quorvane::control_input
