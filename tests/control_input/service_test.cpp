/*
 * Runs whole control input sessions through the service's functions: start, poll, discard, status
 * and stop. MIDI comes from a fake backend that calls the session's callback on the test's own
 * thread, while OSC travels as real UDP datagrams over loopback and arrives on another thread. OSC
 * tests and those that depend on the session's worker therefore wait on its shared counters and
 * flags before they look at results. The fixture owns one state, which holds at most one session,
 * and stops it after each test.
 */
#include "control_input/service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "control_input/fake_midi.h"
#include "control_input/osc_packets.h"

namespace quorvane::control_input {
namespace {

using testing::FakeMidi;
using testing::Packet;

// A free loopback UDP port (bound once, then released).
std::uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the zero initialisation, which makes bind pick a free one; getsockname
  // then reads back which one it was.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Results are not checked here; the callers wait for the session's counters to show that the
// datagram arrived.
void send_datagram(std::uint16_t port, const Packet& p) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
}

// Checks the predicate about every 5 ms until it holds or the limit passes, so a passing test
// waits hardly longer than it must.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, for a condition that came true during the final sleep.
  return pred();
}

// The backend is declared before the state because the state is initialised from it.
struct ServiceFixture : ::testing::Test {
  std::shared_ptr<FakeMidi> midi = FakeMidi::make();
  ControlInputState state{midi};

  ~ServiceFixture() override { stop_control_input_state(state); }

  // Offers exactly one port, replacing the earlier list, and opens it. ASSERT cannot be used in a
  // function that returns a value, so a failed start is reported by EXPECT and gives an empty id.
  std::string start_midi(const std::string& id = "fake:0") {
    midi->set_ports({{id, "Fake Keys"}});
    auto status = start_control_input(state, "main", {id, std::nullopt});
    EXPECT_TRUE(status.has_value()) << status.error();
    return status ? *status->sessionId : std::string();
  }
  // Needs a session in the state, running or not; after a stop there is nothing to dereference.
  // The lock is held only while the reference is fetched, so the tests read the counters without
  // it.
  ControlInputShared& shared() { return *(*state.session.lock_ignoring_poison())->shared; }
};

TEST_F(ServiceFixture, OscDatagramComesBackAsAnEvent) {
  const std::uint16_t port = free_udp_port();
  auto status = start_control_input(state, "main", {std::nullopt, port});
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_TRUE(status->running);
  EXPECT_EQ(status->oscPort, port);
  EXPECT_EQ(status->midiPortId, std::nullopt);
  ASSERT_EQ(status->sessionId->size(), 36u);
  // In the 36-character text form of a UUID, index 14 is the first digit of the third group, which
  // holds the version.
  EXPECT_EQ((*status->sessionId)[14], '4');

  send_datagram(port, testing::osc_int("/quorvane/transport/play", 1));
  // The datagram is received on another thread, so a poll made at once could still find the queue
  // empty.
  ASSERT_TRUE(eventually([&] { return shared().queued.load() == 1; }));
  auto poll = poll_control_input(state, "main", *status->sessionId);
  ASSERT_TRUE(poll.has_value()) << poll.error();
  // The exact text fixes the field order, null for absent values and 1.0 for an argument sent as
  // an integer. queuedEvents is already 0 because the status is reported after the event has been
  // taken.
  EXPECT_EQ(json::to_text(*poll),
            R"({"sessionId":")" + *status->sessionId +
                R"(","generation":0,"events":[{"sequence":1,"event":{"kind":"osc","address":)"
                R"("/quorvane/transport/play","value":1.0}}],"status":{"sessionId":")" +
                *status->sessionId + R"(","running":true,"midiPortId":null,"oscPort":)" +
                std::to_string(port) +
                R"(,"queuedEvents":0,"droppedEvents":0,"rejectedPackets":0,"error":null}})");
}

TEST_F(ServiceFixture, RefusedDatagramsAreCountedAsRejected) {
  const std::uint16_t port = free_udp_port();
  auto status = start_control_input(state, "main", {std::nullopt, port});
  ASSERT_TRUE(status.has_value()) << status.error();
  send_datagram(port, Packet{});         // length 0
  send_datagram(port, Packet(10, 0));    // not a multiple of 4
  send_datagram(port, Packet(9000, 0));  // over the 8192-byte limit
  // The sizes of the last two differ in purpose: 9000 is divisible by four, so the limit has to
  // catch it, while 12 is a permitted length with no valid content.
  send_datagram(port, Packet(12, 0));    // passes the sizes, refused by the parser
  ASSERT_TRUE(eventually([&] { return shared().rejected.load() == 4; }));
  auto poll = poll_control_input(state, "main", *status->sessionId);
  ASSERT_TRUE(poll.has_value());
  EXPECT_TRUE(poll->events.empty());
  EXPECT_EQ(poll->status.rejectedPackets, 4u);
  // Refused packets are counted, but they do not end the session.
  EXPECT_TRUE(poll->status.running);
}

TEST_F(ServiceFixture, PollDeliversAtMost256WithRisingSequences) {
  const std::string id = start_midi();
  for (int i = 0; i < 300; ++i) {
    // The remainder keeps the data byte within 0 to 127; from i = 128 on, the plain value would be
    // refused by the decoder and fewer than 300 events would be queued.
    ASSERT_TRUE(midi->send({0xB0, static_cast<std::uint8_t>(i % 128), 64}));
  }
  // No waiting is needed, since send runs the callback before it returns. Of the 300 events, 256
  // go out now and 44 stay for the next poll, whose numbering carries on at 257.
  auto first = poll_control_input(state, "main", id);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->events.size(), 256u);
  EXPECT_EQ(first->events.front().sequence, 1u);
  EXPECT_EQ(first->events.back().sequence, 256u);
  EXPECT_EQ(first->status.queuedEvents, 44u);
  auto second = poll_control_input(state, "main", id);
  ASSERT_EQ(second->events.size(), 44u);
  EXPECT_EQ(second->events.front().sequence, 257u);
  EXPECT_EQ(second->events.back().sequence, 300u);
  EXPECT_EQ(second->status.queuedEvents, 0u);
}

TEST_F(ServiceFixture, MidiMessagesBecomeNoteAndControlEvents) {
  const std::string id = start_midi();
  midi->send({0x99, 60, 100});  // note on, 10th channel
  midi->send({0x89, 60, 64});   // note off
  midi->send({0x90, 61, 0});    // note on with velocity 0
  midi->send({0xB3, 7, 127});   // control change
  midi->send({0xC0, 5});        // program change: 2 bytes
  midi->send({0xE0, 0, 64});    // pitch bend
  midi->send({0x90, 0x80, 1});  // data byte out of range
  auto poll = poll_control_input(state, "main", id);
  ASSERT_TRUE(poll.has_value());
  // Joining the events into one text checks their number, order and fields together: seven
  // messages go in and four lines come out.
  std::string events;
  for (const auto& e : poll->events) events += json::to_text(e.event) + "\n";
  EXPECT_EQ(events,
            "{\"kind\":\"midi\",\"channel\":10,\"message\":\"note\",\"number\":60,\"value\":100}\n"
            "{\"kind\":\"midi\",\"channel\":10,\"message\":\"note\",\"number\":60,\"value\":0}\n"
            "{\"kind\":\"midi\",\"channel\":1,\"message\":\"note\",\"number\":61,\"value\":0}\n"
            "{\"kind\":\"midi\",\"channel\":4,\"message\":\"cc\",\"number\":7,\"value\":127}\n");
}

TEST_F(ServiceFixture, OverflowStopsTheSessionWithTheOverflowText) {
  const std::string id = start_midi();
  // One message more than the queue can hold. The result of send is ignored, because the session
  // may stop before the loop is over.
  for (std::size_t i = 0; i < kControlInputQueueCapacity + 1; ++i) midi->send({0x90, 1, 1});
  // Leaves open whether the port is closed after an overflow; what must not happen is that a
  // message is delivered and the session still runs.
  EXPECT_FALSE(midi->send({0x90, 1, 1}) && shared().running.load());
  auto poll = poll_control_input(state, "main", id);
  ASSERT_TRUE(poll.has_value());
  // After an overflow the queued events are thrown away, not delivered, yet a poll with the
  // session's id still works and carries the error.
  EXPECT_TRUE(poll->events.empty());
  EXPECT_FALSE(poll->status.running);
  EXPECT_GE(poll->status.droppedEvents, 1u);
  EXPECT_EQ(poll->status.queuedEvents, 0u);
  EXPECT_EQ(poll->status.error, "Control input queue overflowed; stop and re-enable input.");
  EXPECT_EQ(discard_control_input_events(state, "main", id).error(),
            "Control input is not running; re-enable input first.");
}

TEST_F(ServiceFixture, DiscardMakesQueuedEventsStale) {
  const std::string id = start_midi();
  // The count has to stay within the queue's capacity, otherwise the session would stop and the
  // discard would be refused.
  for (int i = 0; i < 4095; ++i) midi->send({0x90, 1, 1});
  auto generation = discard_control_input_events(state, "main", id);
  ASSERT_EQ(generation.value(), 1u);
  EXPECT_EQ(shared().queued.load(), 0u);
  midi->send({0x90, 2, 2});
  // An entry stamped with the old generation, as if received during the discard.
  push_control_input_event(shared(), 0, ControlInputPayload{MidiPayload{}});
  auto poll = poll_control_input(state, "main", id);
  ASSERT_EQ(poll->events.size(), 1u);
  // Neither the discarded messages nor the stale entry uses up a number, so the first event
  // delivered after the discard has sequence 1.
  EXPECT_EQ(poll->events[0].sequence, 1u);
  EXPECT_EQ(poll->generation, 1u);
}

// The backend lists no ports while the table runs, which is why the id "gone" cannot be found. The
// first row has a usable configuration, so the window name alone is the reason for its refusal.
TEST_F(ServiceFixture, StartRefusalsTable) {
  struct Case {
    const char* window;
    ControlInputConfig config;
    const char* error;
  } cases[] = {
      {"realtime-output",
       {std::nullopt, 9000},
       "Control input is owned by the main editor window."},
      {"main", {std::nullopt, std::nullopt}, "Select a MIDI port or enable an OSC port."},
      {"main", {"  ", std::nullopt}, "Select an available MIDI input port."},
      {"main", {"\xE2\x80\x83", std::nullopt}, "Select an available MIDI input port."},
      {"main", {std::nullopt, 0}, "OSC port must be between 1 and 65535."},
      {"main",
       {"gone", std::nullopt},
       "Selected MIDI input port is unavailable; refresh and reselect it."},
  };
  for (const auto& c : cases) {
    auto r = start_control_input(state, c.window, c.config);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    // A session left behind by a failed start would also make the next row fail, with the demand
    // to stop the current one.
    EXPECT_FALSE(state.session.lock_ignoring_poison()->has_value());
  }
  midi->set_ports({{"fake:0", "Fake"}});
  // The port is listed by now, so the start gets past the lookup and fails in connect. Setting the
  // field without the lock is possible because no worker is running.
  midi->connect_error = "device busy";
  EXPECT_EQ(start_control_input(state, "main", {"fake:0", std::nullopt}).error(),
            "Cannot connect selected MIDI input: device busy");

  // A port in use by someone else.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t taken = ntohs(addr.sin_port);
  // The socket above must stay open until this call returns, since closing it earlier would free
  // the port and let the start succeed.
  auto busy = start_control_input(state, "main", {std::nullopt, taken});
  ::close(fd);
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(busy.error().starts_with("Cannot bind OSC loopback port " + std::to_string(taken) +
                                       ": Address already in use"))
      << busy.error();
  EXPECT_FALSE(state.session.lock_ignoring_poison()->has_value());
}

TEST_F(ServiceFixture, SessionLifecycle) {
  EXPECT_EQ(get_control_input_status(state, "main"), ControlInputStatus{});
  const std::string id = start_midi();
  EXPECT_EQ(start_control_input(state, "main", {"fake:0", std::nullopt}).error(),
            "Stop the current control input session before starting another.");
  ASSERT_TRUE(midi->send({0x90, 1, 1}));
  EXPECT_EQ(poll_control_input(state, "main", id + "x").error(),
            "Stale or unavailable control input session.");
  EXPECT_EQ(shared().queued.load(), 1u);  // a stale poll leaves the queue alone
  EXPECT_EQ(poll_control_input(state, "other", id).error(),
            "Control input is owned by the main editor window.");

  // The selected port goes away: the worker notices within about half a second.
  midi->set_ports({});
  // The limit of five seconds leaves room for several of the worker's checks.
  ASSERT_TRUE(eventually([&] { return !shared().running.load(); }));
  auto status = get_control_input_status(state, "main");
  EXPECT_FALSE(status->running);
  EXPECT_EQ(status->error, "Selected MIDI input disconnected; refresh and reselect it.");
  // A session that ended by itself still occupies the state until it is stopped explicitly.
  EXPECT_EQ(start_control_input(state, "main", {"fake:0", std::nullopt}).error(),
            "Stop the current control input session before starting another.");

  EXPECT_EQ(stop_control_input(state, "main", id), ControlInputStatus{});
  EXPECT_EQ(stop_control_input(state, "main", id).error(),
            "Stale or unavailable control input session.");
  // This also puts the port back into the list, without which the start would be refused. The new
  // session has its own id and numbers its events from 1 again.
  const std::string second = start_midi();
  EXPECT_NE(second, id);
  midi->send({0x90, 1, 1});
  EXPECT_EQ(poll_control_input(state, "main", second)->events.at(0).sequence, 1u);
}

// A port list that cannot be read (another port vanished while it was being listed) is no
// sign that the selected port has gone: the session keeps running and the next readable list
// decides.
TEST_F(ServiceFixture, AnUnreadablePortListDoesNotDisconnectTheSelectedPort) {
  const std::string id = start_midi();
  midi->set_list_error("invalid port");
  // Two checks of the worker (every 500 ms) that each found the list unreadable.
  const std::size_t before = midi->listings();
  ASSERT_TRUE(
      eventually([&] { return midi->listings() >= before + 2 || !shared().running.load(); }));
  // The wait above also ends when the session stops, so a wrong disconnection fails here at once
  // and prints its error.
  ASSERT_TRUE(shared().running.load()) << shared().last_error().value_or("");
  ASSERT_TRUE(midi->send({0x90, 1, 1}));
  auto poll = poll_control_input(state, "main", id);
  ASSERT_TRUE(poll.has_value()) << poll.error();
  EXPECT_TRUE(poll->status.running);
  EXPECT_EQ(poll->status.error, std::nullopt);
  EXPECT_EQ(poll->events.size(), 1u);

  // Readable again and without the port: that is a disconnection.
  midi->set_ports({});
  // Cleared after the ports are emptied, so the first readable list already lacks the port.
  midi->set_list_error(std::nullopt);
  ASSERT_TRUE(eventually([&] { return !shared().running.load(); }));
  EXPECT_EQ(get_control_input_status(state, "main")->error,
            "Selected MIDI input disconnected; refresh and reselect it.");
}

// A state that goes while its OSC session runs (the process ending without the window's
// clean-up) stops the session and joins its worker instead of ending the process.
TEST(ControlInputStateEnd, ARunningSessionIsStoppedWhenTheStateGoes) {
  const std::uint16_t port = free_udp_port();
  // A weak pointer watches the shared data without keeping it alive; it expires once the session
  // and its worker have both let go of it.
  std::weak_ptr<ControlInputShared> shared;
  {
    // No stop is called in this block; the destructor at its end has to do the work.
    ControlInputState state{FakeMidi::make()};
    auto status = start_control_input(state, "main", {std::nullopt, port});
    ASSERT_TRUE(status.has_value()) << status.error();
    shared = (*state.session.lock_ignoring_poison())->shared;
  }
  EXPECT_TRUE(shared.expired());
  // The port is free again.
  auto socket = bind_osc_socket(port);
  EXPECT_TRUE(socket.has_value()) << socket.error();
}

TEST(ControlInputPorts, ListsPortsOrTheEnumerationError) {
  auto midi = FakeMidi::make();
  ControlInputState state{midi};
  EXPECT_EQ(json::to_text(*list_control_midi_ports(state, "main")), "[]");
  midi->set_ports({{"a:0", "A"}, {"b:1", "B"}});
  EXPECT_EQ(json::to_text(*list_control_midi_ports(state, "main")),
            R"([{"id":"a:0","name":"A"},{"id":"b:1","name":"B"}])");
  EXPECT_EQ(list_control_midi_ports(state, "realtime-output").error(),
            "Control input is owned by the main editor window.");
  // Written directly, since no session is running that could be listing ports at the same time.
  midi->list_error = "invalid port";
  EXPECT_EQ(list_control_midi_ports(state, "main").error(),
            "MIDI port changed during enumeration: invalid port");
}

TEST(ControlInputPorts, SystemBackendWithoutSoundDevicesListsNothingAndNeverFails) {
  // Only success is checked, not an empty list, so the test also passes on a machine that has MIDI
  // ports.
  auto ports = system_midi_backend()->input_ports();
  EXPECT_TRUE(ports.has_value());
}

}  // namespace
}  // namespace quorvane::control_input
