// deps: qv_automation qv_host qv_shell qv_platform
// The automation endpoint side by side with the test host: connection_status over /rpc with a
// new loopback connection per call (as the MCP run mode calls it), against a small command's
// invoke round trip through the test host over a kept-alive connection.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <httplib.h>

#include "automation/client_registry.h"
#include "automation/enablement.h"
#include "host/test_host.h"
#include "shell/invoke_admission.h"

namespace {

using namespace quorvane;

// Does all setup once, ahead of timing: a throwaway folder tree, a paired client, the endpoint
// switched on, and the complete request as one string. Timed calls then only send those bytes to
// `port`. Any step that fails in setup aborts the process, as no call could be measured after it.
struct RpcFixture {
  std::filesystem::path root;
  std::shared_ptr<automation::AutomationControlState> state;
  std::string request;
  std::uint16_t port = 0;

  RpcFixture() {
    // mkdtemp overwrites the six X's in the buffer it is given, so the template has to be a
    // writable string and not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(root / "bin");
    std::ofstream(root / "bin" / "quorvane") << "x";
    auto s = automation::default_automation_services();
    // The lambdas below capture this copy by value, so the services that hold them do not depend
    // on the fixture's own member.
    auto r = root;
    s.app_data_folder = [r]() -> std::expected<std::filesystem::path, std::string> { return r / "data"; };
    s.executable_path = [r]() -> std::expected<std::filesystem::path, std::string> {
      return r / "bin" / "quorvane";
    };
    // Every variable reads as unset, so the caller's environment cannot reach the services through
    // this hook.
    s.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    automation::AutomationMethods m;
    // Accepts whatever method name and parameters it is given and answers with the same tool info.
    m.validate = [](std::string_view, const json::Value&) -> std::expected<automation::ToolInfo, std::string> {
      return automation::ToolInfo{"inspect", false};
    };
    state = std::make_shared<automation::AutomationControlState>(s, m);
    auto paired = automation::pair_mcp_client(*state, "bench", false, {}, {});
    if (!paired) std::abort();
    // The third argument of the paired configuration is the path of a JSON file, which supplies
    // the clientId and token for the headers below.
    const std::string connection_path = (*paired)["config"]["mcpServers"]["quorvane"]["args"][2].get<std::string>();
    std::ifstream in(connection_path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto connection = json::Value::parse(text);
    auto on = automation::set_automation_control_enabled(state, true);
    if (!on) std::abort();
    port = *on->port;
    // Read only after enabling, since the request must name the instance that is now running.
    std::string instance = *(*state->control.lock())->instance_id;
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"connection_status","params":{}})";
    request = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nx-quorvane-instance: " + instance + "\r\nx-quorvane-client: " +
              connection["clientId"].get<std::string>() + "\r\nAuthorization: Bearer " +
              connection["token"].get<std::string>() + "\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // The endpoint goes off before the folder that holds its data is removed. The error code
  // overload keeps a failed removal from throwing out of the destructor.
  ~RpcFixture() {
    (void)automation::set_automation_control_enabled(state, false);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// One call: connect, send, read to the server's close.
bool rpc_call(const RpcFixture& f) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(f.port);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The && chain sends only once connected, and a short send counts as failure. MSG_NOSIGNAL makes
  // a closed peer an error return instead of a SIGPIPE that would end the benchmark.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd, f.request.data(), f.request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(f.request.size());
  char buf[4096];
  std::size_t total = 0;
  bool status_ok = false;
  while (ok) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    // In "HTTP/1.1 200" the status digits sit at offsets 9 to 11, hence the 12-byte minimum. Only
    // the first chunk is examined, which total == 0 identifies.
    if (total == 0 && n >= 12) status_ok = std::string_view(buf + 9, 3) == "200";
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok && status_ok;
}

void BM_RpcConnectionStatus(benchmark::State& state) {
  RpcFixture f;
  for (auto _ : state) {
    if (!rpc_call(f)) state.SkipWithError("call failed");
  }
}
BENCHMARK(BM_RpcConnectionStatus)->Unit(benchmark::kMicrosecond);

const host::StaticPageAssets& blank_page() {
  static const host::StaticPageAssets assets(
      {{"/index.html", "text/html; charset=utf-8", "<!doctype html><title>bench</title>"}},
      "default-src 'self'");
  return assets;
}

// The reference: a small command through the test host, as the dispatch benchmark measures it.
void BM_TestHostSmallCommand(benchmark::State& state) {
  // Declaration order matters: the router refers to the dispatcher, and the server to the router
  // and `announced`. Destruction runs in reverse, so the server goes first.
  shell::Dispatcher dispatcher{shell::DispatcherOptions{4}};
  (void)dispatcher.register_json("log_from_frontend", [](shell::CommandCall& c) {
    return json::Value(c.text("message").value_or(""));
  });
  shell::InvokeRouter router{dispatcher};
  std::ostringstream announced;
  host::TestHost server{[&router](shell::Invoke i) { router.submit(std::move(i)); }, blank_page(),
                        host::TestHostOptions{0, &announced, 16}};
  if (!server.start()) std::abort();
  httplib::Client client("127.0.0.1", server.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{{"x-quorvane-token", server.token_for("main")}};
  for (auto _ : state) {
    auto r = client.Post("/invoke/log_from_frontend", headers, R"({"message":"hi"})", "application/json");
    // r is tested first because it holds no response when the transfer itself failed.
    if (!r || r->status != 200) state.SkipWithError("call failed");
  }
}
BENCHMARK(BM_TestHostSmallCommand)->Unit(benchmark::kMicrosecond);

}  // namespace
