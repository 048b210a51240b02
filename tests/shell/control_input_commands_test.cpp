// The control-input and life-cycle commands through the dispatcher: argument reading, the
// calling window and a real OSC datagram on loopback.
#include "shell/control_input_commands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "control_input/fake_midi.h"
#include "control_input/osc_packets.h"
#include "shell/invoke_admission.h"
#include "shell/lifecycle_fakes.h"

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;

// Sends one text invoke through the router and turns the asynchronous answer into a return value.
// A command that stays silent for 10 seconds gives the error "no answer" instead of hanging the
// test.
CommandResult call(InvokeRouter& router, std::string name, std::string args,
                   std::string label = "main") {
  // The promise is shared with the resolver, so an answer arriving after the timeout still writes
  // to a live object.
  auto answered = std::make_shared<std::promise<CommandResult>>();
  auto future = answered->get_future();
  router.handle(
      Invoke{std::move(name), std::move(label), std::move(args),
             Resolver([answered](CommandResult r) { answered->set_value(std::move(r)); })});
  if (future.wait_for(10s) != std::future_status::ready) return std::unexpected("no answer");
  return future.get();
}

// Finds a port by letting the system choose: the zeroed `sin_port` asks bind for any free one,
// getsockname reads the choice back, and closing the socket frees it for the code under test.
std::uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The socket address holds the port in network byte order, while the JSON arguments need the
  // host's number.
  return ntohs(addr.sin_port);
}

// Wires the commands to a fake MIDI backend and a fake framework. The router is built on the
// dispatcher, so it is declared after it and destroyed before it.
struct CommandsFixture : ::testing::Test {
  Dispatcher dispatcher{DispatcherOptions{1}};
  InvokeRouter router{dispatcher};
  ShellLifecycle lifecycle;
  std::shared_ptr<testing::FakeFramework> framework = std::make_shared<testing::FakeFramework>();

  CommandsFixture() {
    // The state must be replaced before the commands are registered, because registration receives
    // this pointer; later replacement would leave the commands on the earlier state.
    lifecycle.control_input = std::make_shared<control_input::ControlInputState>(
        control_input::testing::FakeMidi::make());
    lifecycle.framework->bind(framework);
    register_control_input_commands(dispatcher, lifecycle.control_input);
    register_app_exit_commands(dispatcher, lifecycle);
  }
  ~CommandsFixture() override {
    // Intake stops first, then the dispatcher, and the control input last, so that no command
    // still at work can use the state after it has been stopped. The last step also ends a session
    // that a test left running, as the duplicate-port test does.
    router.shutdown();
    dispatcher.shutdown();
    control_input::stop_control_input_state(*lifecycle.control_input);
  }
};

TEST_F(CommandsFixture, StartArgumentsAndRefusals) {
  // Port 0 can be read as a port number, so the command itself refuses it with a plain sentence.
  // 65536 in the list below already fails while the argument is read and gets the `invalid args`
  // prefix.
  EXPECT_EQ(call(router, "start_control_input", R"({"config":{"oscPort":0}})").error(),
            "OSC port must be between 1 and 65535.");
  // A port id of blanks only counts as no selection.
  EXPECT_EQ(call(router, "start_control_input", R"({"config":{"midiPortId":"  "}})").error(),
            "Select an available MIDI input port.");
  EXPECT_EQ(call(router, "start_control_input", R"({"config":{}})").error(),
            "Select a MIDI port or enable an OSC port.");
  // Covers an unknown member, a negative, fractional and too large port, arrays with one and three
  // elements where two are needed, a string, and a missing `config`.
  for (const char* bad :
       {R"({"config":{"oscPort":9000,"channel":1}})", R"({"config":{"oscPort":-1}})",
        R"({"config":{"oscPort":1.5}})", R"({"config":{"oscPort":65536}})", R"({"config":[null]})",
        R"({"config":[null,9000,1]})", R"({"config":"x"})", R"({})"}) {
    auto r = call(router, "start_control_input", bad);
    ASSERT_FALSE(r.has_value()) << bad;
    // Only the start is compared, since the rest of the message depends on the input.
    EXPECT_TRUE(r.error().starts_with("invalid args `config` for command `start_control_input`"))
        << bad << ": " << r.error();
  }
  // The config itself could be read, so the refusal comes from the calling window's label, and it
  // carries no argument prefix.
  EXPECT_EQ(call(router, "start_control_input", R"({"config":{"oscPort":9000}})", "other").error(),
            "Control input is owned by the main editor window.");
}

// A member named twice is an argument error, seen in the argument text, and nothing is bound.
TEST_F(CommandsFixture, DuplicatedOscPortIsRefusedAndBindsNothing) {
  const std::uint16_t first = free_udp_port(), second = free_udp_port();
  // The text is joined by hand because a JSON object value would keep just one of the two members.
  auto r = call(router, "start_control_input",
                "{\"config\":{\"oscPort\":" + std::to_string(first) +
                    ",\"oscPort\":" + std::to_string(second) + "}}");
  EXPECT_EQ(r, std::unexpected(std::string("invalid args `config` for command "
                                           "`start_control_input`: duplicate field `oscPort`")));
  // A null session id shows that the refused start left no session behind.
  EXPECT_EQ((*json::parse(call(router, "get_control_input_status", "{}")->json))["sessionId"],
            nullptr);
  // Binding succeeds only while no other socket holds the port, so this shows that neither number
  // was opened. Each probe socket is closed again, which frees `second` for the start below.
  for (std::uint16_t port : {first, second}) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << port;
    ::close(fd);
  }
  // The same text with one `oscPort` starts a session, so the repeated member alone caused the
  // refusal.
  auto single =
      call(router, "start_control_input", "{\"config\":{\"oscPort\":" + std::to_string(second) + "}}");
  ASSERT_TRUE(single.has_value()) << single.error();
  EXPECT_EQ((*json::parse(single->json))["oscPort"], second);
}

TEST_F(CommandsFixture, ArrayConfigStartsOscSessionAndPollReturnsTheDatagram) {
  const std::uint16_t port = free_udp_port();
  // The array form is read by position: element 0 is `midiPortId` and element 1 is `oscPort`.
  // `[null,port]` therefore means no MIDI port and OSC on `port`, as the status confirms.
  auto started =
      call(router, "start_control_input", "{\"config\":[null," + std::to_string(port) + "]}");
  ASSERT_TRUE(started.has_value()) << started.error();
  auto status = json::parse(started->json);
  const std::string id = (*status)["sessionId"].get<std::string>();
  EXPECT_EQ((*status)["oscPort"], port);
  EXPECT_TRUE((*status)["midiPortId"].is_null());

  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto packet = control_input::testing::osc_int("/quorvane/transport/play", 1);
  ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);

  std::string events = "[]";
  // sendto returns without waiting for the session to take in the datagram, so the poll is
  // repeated up to 200 times with 10 ms pauses, about two seconds plus the calls. If nothing
  // arrives, `events` stays `[]` and the comparison below fails.
  for (int i = 0; i < 200 && events == "[]"; ++i) {
    auto polled = call(router, "poll_control_input", "{\"sessionId\":\"" + id + "\"}");
    ASSERT_TRUE(polled.has_value()) << polled.error();
    events = (*json::parse(polled->json))["events"].dump();
    if (events == "[]") std::this_thread::sleep_for(10ms);
  }
  // The OSC integer 1 comes out as the floating value 1.0, and the first event of a session has
  // sequence 1. The dumped members stand in alphabetical order, which this text comparison relies
  // on.
  EXPECT_EQ(
      events,
      R"([{"event":{"address":"/quorvane/transport/play","kind":"osc","value":1.0},"sequence":1}])");

  EXPECT_EQ(call(router, "discard_control_input_events", "{\"sessionId\":\"" + id + "\"}")->json,
            "1");
  // Stopping answers a cleared status. The raw text is compared here, so the order of its members
  // counts.
  EXPECT_EQ(call(router, "stop_control_input", "{\"sessionId\":\"" + id + "\"}")->json,
            R"({"sessionId":null,"running":false,"midiPortId":null,"oscPort":null,)"
            R"("queuedEvents":0,"droppedEvents":0,"rejectedPackets":0,"error":null})");
  // The id dies with its session: polling it is an error, not an empty list of events.
  EXPECT_EQ(call(router, "poll_control_input", "{\"sessionId\":\"" + id + "\"}").error(),
            "Stale or unavailable control input session.");
  EXPECT_EQ(call(router, "list_control_midi_ports", "{}")->json, "[]");
}

TEST_F(CommandsFixture, ExitAndLivenessCommands) {
  EXPECT_EQ(call(router, "set_app_exit_guard_ready", R"({"ready":true})")->json, "null");
  EXPECT_TRUE(lifecycle.exit_guard->ready.load());
  // The number 1 is not converted to a boolean.
  EXPECT_FALSE(call(router, "set_app_exit_guard_ready", R"({"ready":1})").has_value());
  EXPECT_EQ(call(router, "approve_app_exit", "{}")->json, "null");
  EXPECT_TRUE(lifecycle.exit_guard->approved.load());
  // The fake records each exit code it is given, so one element means that the approval asked for
  // exactly one exit, with code 0.
  EXPECT_EQ(framework->exits(), std::vector<std::int32_t>{0});
  EXPECT_EQ(call(router, "ack_webview_alive", R"({"nonce":7})")->json, "null");
  EXPECT_EQ(lifecycle.webview_health->acknowledged_nonce.load(), 7u);
  EXPECT_TRUE(lifecycle.webview_health->enabled.load());
}

TEST(ShellLifecycleWiring, StartupRegistersTheSharedStateAndHooks) {
  ShellLifecycle lifecycle;
  StartupConfig config = default_startup_config({});
  // Installing must come before the loop, which runs the slots to fill the builder; the app then
  // takes the builder over.
  install_shell_lifecycle(config, lifecycle);
  Builder builder;
  for (auto& slot : config.states)
    if (slot) slot(builder);
  App app(std::move(builder), AppContext{});
  // Pointers are compared, so the app must hold the very objects of `lifecycle`, not equal copies.
  EXPECT_EQ(app.try_state<state::AppExitGuard>(), lifecycle.exit_guard);
  EXPECT_EQ(app.try_state<state::WebviewHealth>(), lifecycle.webview_health);
  EXPECT_EQ(app.try_state<control_input::ControlInputState>(), lifecycle.control_input);
  EXPECT_EQ(app.try_state<EffectsMenuState>(), lifecycle.effects_menu);
  // In slot order: the effects menu comes right after the live render pump's state.
  const auto types = app.states().registered_types();
  const auto pump = std::find(types.begin(), types.end(),
                              "quorvane::shell::LiveRenderPumpRuntimeState");
  ASSERT_NE(pump, types.end());
  // Makes sure there is an entry after the pump's before it is dereferenced.
  ASSERT_NE(pump + 1, types.end());
  EXPECT_EQ(*(pump + 1), "quorvane::shell::EffectsMenuState");

  // A close request of "main" is prevented and becomes an exit request.
  auto framework = std::make_shared<testing::FakeFramework>();
  lifecycle.framework->bind(framework);
  bool prevented = false;
  HeadlessHost::HeadlessWindow main("main");
  config.window_event(
      app, main, WindowEvent{WindowEventKind::close_requested, 0, 0, [&] { prevented = true; }});
  EXPECT_TRUE(prevented);
  // The fake only records the request, so the test delivers the matching exit event itself.
  EXPECT_EQ(framework->exits(), std::vector<std::int32_t>{0});
  // This callback clears the flag that the close request set. A false flag afterwards therefore
  // means that the callback ran and the exit was held back for the clean-up.
  RunEvent exit{RunEventKind::exit_requested, 0, [&] { prevented = false; }};
  config.run_event(app, exit);
  EXPECT_FALSE(prevented);  // not ready: straight to the clean-up task
  // The clean-up runs as a task; without the join, the phase could be read before it reaches Done.
  framework->join_tasks();
  EXPECT_EQ(lifecycle.exit_guard->phase.load(), state::AppExitPhase::Done);
}

// The main page's content process ends (a crash, or the process killed) while the page had
// declared itself ready: a close then ends the editor instead of asking the dead page, whose
// answer would never come, and the liveness watch probes the page without waiting for a focus.
TEST(ShellLifecycleWiring, DeadMainPageNoLongerHoldsTheExit) {
  ShellLifecycle lifecycle;
  StartupConfig config = default_startup_config({});
  install_shell_lifecycle(config, lifecycle);
  Builder builder;
  for (auto& slot : config.states)
    if (slot) slot(builder);
  App app(std::move(builder), AppContext{});
  auto framework = std::make_shared<testing::FakeFramework>();
  lifecycle.framework->bind(framework);
  HeadlessHost::HeadlessWindow main("main");
  HeadlessHost::HeadlessWindow other("realtime-output");

  // The page declared itself ready and answered a ping; a close asks it.
  set_app_exit_guard_ready(*lifecycle.exit_guard, true);
  ack_webview_alive(*lifecycle.webview_health, 0);
  RunEvent asked{RunEventKind::exit_requested, 0, [] {}};
  config.run_event(app, asked);
  // With the guard ready, the exit request turns into a question to the page. It is never answered
  // here, so the exit is still pending when the page dies.
  ASSERT_EQ(framework->sent(), std::vector<std::string>{"quorvane:request-app-exit null -> main"});

  // Another window's content process ending changes nothing.
  config.window_event(app, other, WindowEvent{WindowEventKind::content_process_ended});
  EXPECT_TRUE(lifecycle.exit_guard->ready.load());
  EXPECT_EQ(framework->sent().size(), 1u);

  config.window_event(app, main, WindowEvent{WindowEventKind::content_process_ended});
  // Both flags must fall: `ready` so that later exits skip the question, and `awaiting_front_end`
  // because the question already sent has lost its receiver.
  EXPECT_FALSE(lifecycle.exit_guard->ready.load());
  EXPECT_FALSE(lifecycle.exit_guard->awaiting_front_end.load());
  // The probe's first ping went out at once; answered, its thread ends after its first wait
  // without a reload.
  ASSERT_EQ(framework->sent().size(), 2u);
  EXPECT_EQ(framework->sent()[1], "quorvane:liveness-ping 1 -> *");
  // The nonce matches the ping just recorded, so the probe counts as answered.
  ack_webview_alive(*lifecycle.webview_health, 1);
  const auto bound = std::chrono::steady_clock::now() + 30s;
  // The probe ends on its own thread, so its flag is watched for up to 30 seconds; the check after
  // the loop tells an ended probe from an expired limit.
  while (lifecycle.webview_health->probe_in_flight.load() &&
         std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(lifecycle.webview_health->probe_in_flight.load());
  EXPECT_TRUE(framework->reloaded().empty());

  bool prevented = false;
  config.window_event(
      app, main, WindowEvent{WindowEventKind::close_requested, 0, 0, [&] { prevented = true; }});
  EXPECT_TRUE(prevented);
  // As in the test above, the callback clears the flag, so false means that it was called.
  RunEvent exit{RunEventKind::exit_requested, 0, [&] { prevented = false; }};
  config.run_event(app, exit);
  EXPECT_FALSE(prevented);  // straight to the clean-up task, no second question
  framework->join_tasks();
  EXPECT_EQ(lifecycle.exit_guard->phase.load(), state::AppExitPhase::Done);
  // Still the question and the ping only: the second exit request sent nothing to the page.
  EXPECT_EQ(framework->sent().size(), 2u);
}

}  // namespace
}  // namespace quorvane::shell
