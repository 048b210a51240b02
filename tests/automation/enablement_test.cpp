// Switching AI control on and off: the status, the discovery file, the installation lock
// across processes, and what a switch-off ends.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "automation/json_rpc.h"
#include "bridge_fixture.h"

// These tests drive the on/off switch of AI control both inside this process and from child
// processes. In-process tests work on a Bridge, switch it, then look at the returned status, the
// discovery file, the queued page events and the answers of real HTTP calls. Cross-process tests
// start this same test program again with a filter for one helper test and an extra environment
// variable naming the shared folder; the helper does its work and reports through its exit code or
// a result file. In an ordinary run that variable is unset and the helpers skip themselves.
extern char** environ;

namespace quorvane::automation::test {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The test program run again as a second editor process that tries to switch on over the
// same application-data folder and executable; its exit code tells the outcome.
constexpr const char* kHelperVariable = "QV_AUTOMATION_SECOND_PROCESS";

// Runs `program` (a copy of this test program) with one test selected and one more variable.
int run_helper(const std::string& program, const std::string& test, const std::string& variable) {
  const std::string filter = "--gtest_filter=" + test;
  // The strings live in env_text and args_text, and the pointer arrays are filled once those
  // vectors are complete. Taking data() while the vector still grows would leave dangling pointers
  // when it reallocates.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(variable);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_text = {program, filter};
  std::vector<char*> argv;
  for (auto& s : args_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns an error number directly, so anything but 0 means that no child exists to
  // wait for.
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which none of the helpers uses as an exit code, so a crash
  // cannot pass for an expected outcome.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Hands the bridge's root to the child, so both processes compete for the same installation.
int run_second_process(const Bridge& b) {
  return run_helper(std::filesystem::read_symlink("/proc/self/exe").string(),
                    "AutomationEnableHelper.SwitchOnInAnotherProcess",
                    std::string(kHelperVariable) + "=" + b.root().string());
}

TEST(AutomationEnableHelper, SwitchOnInAnotherProcess) {
  const char* root = std::getenv(kHelperVariable);
  if (root == nullptr) GTEST_SKIP() << "runs only as the second process of the lock test";
  AutomationServices s = default_automation_services();
  const std::filesystem::path r = root;
  // The lambdas copy the path, so the services stay usable wherever the state keeps them. The data
  // folder and the executable path must both match the first process, or the child would take a
  // different lock.
  s.app_data_folder = [r]() -> std::expected<std::filesystem::path, std::string> { return r / "data"; };
  s.executable_path = [r]() -> std::expected<std::filesystem::path, std::string> {
    return r / "bin" / "quorvane";
  };
  // Reports every variable as unset, so settings on the machine running the tests cannot change
  // the outcome.
  s.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto state = std::make_shared<AutomationControlState>(s, test_methods());
  auto on = set_automation_control_enabled(state, true);
  // 0 means switched on, 3 means the installation was busy, and 4 is any other failure, so the
  // lock test cannot mistake an unrelated error for a held lock.
  int code = on ? 0 : (on.error() == kInstanceBusy ? 3 : 4);
  (void)set_automation_control_enabled(state, false);
  // Ends the process at once with this code; returning would let the test framework choose the
  // exit code instead.
  std::_Exit(code);
}

// The test program started from ROOT/bin/quorvane, a copy of itself, which it then replaces
// with a new file or removes, as an update does while the editor runs; then it
// switches AI control off with the running program's own executable path and writes the
// status's discovery path, or "error: " and the error text, to ROOT/result.
constexpr const char* kChangedProgramVariable = "QV_AUTOMATION_CHANGED_PROGRAM";

TEST(AutomationEnableHelper, SwitchOffFromAChangedProgramFile) {
  const char* given = std::getenv(kChangedProgramVariable);
  if (given == nullptr) GTEST_SKIP() << "runs only as the changed program of its test";
  const std::string text = given;  // ROOT:how
  // Splitting at the last colon keeps a root that itself contains one: "/tmp/a:b:kept" gives
  // "/tmp/a:b" and "kept".
  const std::filesystem::path root = text.substr(0, text.rfind(':'));
  const std::string how = text.substr(text.rfind(':') + 1);
  const auto program = root / "bin" / "quorvane";
  std::error_code ec;
  // Linux lets a running program's file be unlinked while the process goes on. Replacing also
  // starts with this removal: the file may be a hard link to the test program, and writing in
  // place would aim at that shared content.
  if (how != "kept" && !std::filesystem::remove(program, ec)) std::_Exit(5);
  if (how == "replaced" && !(std::ofstream(program) << "new")) std::_Exit(5);
  // Unlike the other helper, this one leaves executable_path at its default, since looking up the
  // running program after its file changed is what is being tested.
  AutomationServices s = default_automation_services();
  s.app_data_folder = [root]() -> std::expected<std::filesystem::path, std::string> { return root / "data"; };
  s.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto state = std::make_shared<AutomationControlState>(s, test_methods());
  auto off = set_automation_control_enabled(state, false);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before _Exit skips the remaining cleanup.
  std::ofstream(root / "result") << (off ? off->discovery_path : "error: " + off.error());
  std::_Exit(0);
}

// A link to this test program (a copy where links cannot be made).
void place_test_program(const std::filesystem::path& target) {
  // Resolves the link first, so that the hard link is made to the program file and not to the
  // /proc entry.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  std::error_code ec;
  std::filesystem::create_hard_link(self, target, ec);
  // Hard links cannot cross file systems, and the temporary folder may be on another one than the
  // build.
  if (ec) std::filesystem::copy_file(self, target);
}

TEST(AutomationEnable, SwitchOffAnswersAfterTheProgramFileChanged) {
  struct Case {
    const char* how;
    bool answers;  // else the executable path's own failure
  };
  for (const Case& c : {Case{"kept", true}, Case{"replaced", true}, Case{"removed", false}}) {
    SCOPED_TRACE(c.how);
    testing::TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "bin");
    place_test_program(tmp.path() / "bin" / "quorvane");
    // The installation id is computed from the text of the path, so both sides need the same
    // spelling with symbolic links resolved. This has to happen before the helper runs, because
    // canonical needs an existing file and the "removed" case deletes it.
    const auto program = std::filesystem::canonical(tmp.path() / "bin" / "quorvane");
    ASSERT_EQ(run_helper(program.string(), "AutomationEnableHelper.SwitchOffFromAChangedProgramFile",
                         std::string(kChangedProgramVariable) + "=" + tmp.path().string() + ":" + c.how),
              0);
    // For "replaced" the id must still come from the plain path, although Linux marks the link of
    // a running program whose file was unlinked with " (deleted)".
    const auto installation = tmp.path() / "data" / "mcp" / uuid_v5_url(program.string());
    EXPECT_EQ(read_file(tmp.path() / "result"),
              c.answers ? (installation / "instance.json").string() : "error: No such file or directory");
  }
}

// Switches on with the editor ready; the port and instance id.
std::pair<std::uint16_t, std::string> switch_on_ready(Bridge& b) {
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns one.
  EXPECT_TRUE(set_automation_control_enabled(b.state, true));
  set_mcp_editor_ready(*b.state, true);
  return running(b);
}

TEST(AutomationEnable, StatusOnTwiceAndOff) {
  Bridge b;
  auto off = automation_control_status(*b.state);
  ASSERT_TRUE(off) << off.error();
  EXPECT_TRUE(off->available);
  EXPECT_FALSE(off->enabled);
  EXPECT_FALSE(off->port);
  EXPECT_FALSE(off->url);
  const std::filesystem::path discovery = off->discovery_path;
  EXPECT_EQ(discovery.filename(), "instance.json");

  auto on = set_automation_control_enabled(b.state, true);
  ASSERT_TRUE(on) << on.error();
  ASSERT_TRUE(on->port);
  EXPECT_EQ(*on->url, "http://127.0.0.1:" + std::to_string(*on->port) + "/rpc");
  const std::string published = read_file(discovery);
  // Switching on again must leave the running instance alone: the port stays, and the file, which
  // holds the instance id, is unchanged byte for byte.
  auto again = set_automation_control_enabled(b.state, true);
  EXPECT_EQ(again->port, on->port);
  EXPECT_EQ(read_file(discovery), published);

  const auto run = running(b);
  const std::uint16_t port = run.first;
  const std::string instance = run.second;
  EXPECT_EQ(published, "{\"instanceId\":\"" + instance + "\",\"pid\":" + std::to_string(::getpid()) +
                           ",\"url\":\"http://127.0.0.1:" + std::to_string(port) +
                           "/rpc\",\"version\":\"1.4.3\"}");

  // Takes the events queued so far, so the stop event found below belongs to this switch-off.
  b.take_events();
  auto down = set_automation_control_enabled(b.state, false);
  ASSERT_TRUE(down);
  EXPECT_FALSE(down->enabled);
  EXPECT_FALSE(down->port);
  EXPECT_EQ(down->discovery_path, discovery.string());
  EXPECT_FALSE(std::filesystem::exists(discovery));
  auto lock = discovery;
  lock.replace_extension("lock");
  // The empty lock file stays after the switch-off, so its presence alone does not mean that the
  // installation is held.
  EXPECT_TRUE(std::filesystem::exists(lock));
  EXPECT_EQ(std::filesystem::file_size(lock), 0u);
  // The wait is just 1 ms because the event should already be queued when the switch-off returns.
  auto ev = b.next_event("quorvane:mcp-stop", std::chrono::milliseconds(1));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->payload, json::Value::object());
  // Off while off still tells the page.
  ASSERT_TRUE(set_automation_control_enabled(b.state, false));
  EXPECT_TRUE(b.next_event("quorvane:mcp-stop", std::chrono::milliseconds(1)));
}

TEST(AutomationEnable, ASecondProcessIsBusyUntilTheFirstSwitchesOff) {
  Bridge b;
  ASSERT_TRUE(set_automation_control_enabled(b.state, true));
  EXPECT_EQ(run_second_process(b), 3);
  ASSERT_TRUE(set_automation_control_enabled(b.state, false));
  EXPECT_EQ(run_second_process(b), 0);
}

TEST(AutomationEnable, AListenerThatCannotStartLeavesNoNewDiscoveryFile) {
  Bridge b;
  auto discovery = automation_control_status(*b.state)->discovery_path;
  // Marks the file with known text. Finding it intact later shows that a failed start neither
  // overwrites nor deletes what was there.
  std::ofstream(discovery) << "former";
  b.state->services.start_listener = [](std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  auto on = set_automation_control_enabled(b.state, true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "Resource temporarily unavailable");
  EXPECT_EQ(read_file(discovery), "former");
  EXPECT_FALSE(automation_control_status(*b.state)->enabled);
  // The lock was released: switching on works once the thread can start.
  b.state->services.start_listener = nullptr;
  // An empty start_listener is accepted and the listener starts without the replacement.
  EXPECT_TRUE(set_automation_control_enabled(b.state, true));
}

TEST(AutomationEnable, SwitchingOffCancelsAWaitingCallAndEmptiesTheRetryCache) {
  Bridge b;
  auto client = pair(b);
  const auto [port, instance] = switch_on_ready(b);
  {
    PageStandIn page(b, echo_params);
    auto done = http_exchange(port, post("/rpc", call_headers(port, instance, client),
                                         R"({"jsonrpc":"2.0","id":1,"method":"add_effect","params":{"operationId":"done"}})"));
    ASSERT_EQ(done->status, 200);
  }
  // Makes sure there is an entry to lose; without it the final count of 0 would prove nothing.
  ASSERT_EQ(b.state->retries.lock().value()->size(), 1u);
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"add_effect","params":{"operationId":"op"}})";
  std::optional<HttpAnswer> answer;
  // The exchange blocks until an answer comes, so it needs its own thread while this one switches
  // off.
  std::thread agent([&, port = port, instance = instance] { answer = http_exchange(port, post("/rpc", call_headers(port, instance, client), body)); });
  // Once the request is announced it has reached the bridge. Switching off earlier could close the
  // listener before the call arrived.
  ASSERT_TRUE(b.next_event("quorvane:automation-request"));
  ASSERT_TRUE(set_automation_control_enabled(b.state, false));
  // Joining comes before reading answer, which the other thread writes without a lock.
  agent.join();
  ASSERT_TRUE(answer);
  // The cancellation travels as a JSON-RPC error inside an ordinary HTTP 200 answer.
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body["error"]["message"], "CONTROL_STOPPED: Request cancelled");
  // The cancelled call itself may be stored as it ends; what came before is gone.
  EXPECT_EQ(b.state->retries.lock().value()->count(client.id + ":done"), 0u);
}

TEST(AutomationEnable, EditorNotReadyCancelsPendingWork) {
  Bridge b;
  auto client = pair(b);
  const auto [port, instance] = switch_on_ready(b);
  std::optional<HttpAnswer> answer;
  std::thread agent([&, port = port, instance = instance] {
    answer = http_exchange(port, post("/rpc", call_headers(port, instance, client),
                                 R"({"jsonrpc":"2.0","id":1,"method":"get_document","params":{}})"));
  });
  ASSERT_TRUE(b.next_event("quorvane:automation-request"));
  // Unlike a switch-off, this leaves the listener running, which is why the second call below
  // still gets an HTTP answer.
  set_mcp_editor_ready(*b.state, false);
  agent.join();
  EXPECT_EQ(answer->body["error"]["message"], "CONTROL_STOPPED: Request cancelled");
  EXPECT_TRUE(b.next_event("quorvane:mcp-stop", std::chrono::milliseconds(1)));
  // While not ready, calls are refused before anything reaches the page.
  auto refused = http_exchange(port, post("/rpc", call_headers(port, instance, client),
                                     R"({"jsonrpc":"2.0","id":2,"method":"get_document","params":{}})"));
  // This refusal is an HTTP 400 whose "error" is a plain string, whereas the cancelled call above
  // had an error object with a "message".
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body["error"],
            "EDITOR_NOT_READY: Complete quorvane startup and account or consent prompts");
}

}  // namespace
}  // namespace quorvane::automation::test
