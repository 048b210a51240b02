// The reader of the bridge files: what an entry at the connection-file path that exists but
// cannot be opened as a file yields; and the peer that a request may be sent to.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "json/value.h"
#include "mcp/bridge_client.h"

namespace quorvane::mcp {
namespace {

namespace fs = std::filesystem;

TEST(BridgeFiles, AnEntryThatIsNoRegularFileIsInvalidAndAMissingOneUnavailable) {
  const fs::path dir = fs::temp_directory_path() / ("qv-mcp-files-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A socket exists at the path but cannot be opened for reading.
  const fs::path socket_path = dir / "connection.json";
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  EXPECT_EQ(read_connection_file(socket_path).error(), kInvalidConnectionFile);
  EXPECT_EQ(read_discovery_file(socket_path).error(), kInvalidConnectionFile);
  EXPECT_EQ(read_connection_file(dir / "absent.json").error(), kConnectionUnavailable);

  ::close(s);
  fs::remove_all(dir);
}

// A path with a NUL byte names no file the system can look at: the file named by the text
// before the NUL is not read in its place.
TEST(BridgeFiles, APathWithANulByteIsUnavailableAndNotCutShort) {
  struct Dir {
    fs::path path = fs::temp_directory_path() / ("qv-mcp-nul-" + std::to_string(::getpid()));
    Dir() {
      fs::remove_all(path);
      fs::create_directories(path);
    }
    ~Dir() { fs::remove_all(path); }
  } scratch;
  const fs::path& dir = scratch.path;
  const fs::path discovery = dir / "instance.json";
  std::ofstream(discovery) << R"({"instanceId":"i","pid":1,"url":"http://127.0.0.1:9/rpc"})";
  const fs::path connection = dir / "connection.json";
  std::ofstream(connection) << R"({"clientId":"c","token":"t","discoveryPath":"x"})";
  ASSERT_TRUE(read_discovery_file(discovery).has_value());
  ASSERT_TRUE(read_connection_file(connection).has_value());

  for (const char* tail : {"", "x", "/../instance.json"}) {
    const fs::path cut_discovery(discovery.native() + std::string(1, '\0') + tail);
    const fs::path cut_connection(connection.native() + std::string(1, '\0') + tail);
    const auto d = read_discovery_file(cut_discovery);
    ASSERT_FALSE(d.has_value()) << "tail " << tail;
    EXPECT_EQ(d.error(), kConnectionUnavailable) << "tail " << tail;
    const auto c = read_connection_file(cut_connection);
    ASSERT_FALSE(c.has_value()) << "tail " << tail;
    EXPECT_EQ(c.error(), kConnectionUnavailable) << "tail " << tail;
  }
}


// A listener on the editor's port in another process: it reports on `report` whether any byte
// of a request reached it and, when one did, answers like the editor. `uid` is the user it
// listens as.
pid_t start_listener(uid_t uid, int& port_out, int& report) {
  int ports[2], reports[2];
  if (::pipe(ports) != 0 || ::pipe(reports) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    ::close(ports[0]);
    ::close(reports[0]);
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s, 1) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ::_exit(3);
    const int port = ntohs(addr.sin_port);
    if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(4);
    const int c = ::accept(s, nullptr, nullptr);
    char buf[4096];
    const ssize_t n = c < 0 ? 0 : ::read(c, buf, sizeof buf);
    const char got = n > 0 ? 1 : 0;
    if (got) {
      static constexpr char kReply[] =
          "HTTP/1.1 200 OK\r\nContent-Length: 35\r\nConnection: close\r\n\r\n"
          "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":7}";
      (void)!::write(c, kReply, sizeof kReply - 1);
    }
    (void)!::write(reports[1], &got, 1);
    ::_exit(0);
  }
  ::close(ports[1]);
  ::close(reports[1]);
  report = reports[0];
  const bool read = pid > 0 && ::read(ports[0], &port_out, sizeof port_out) == sizeof port_out;
  ::close(ports[0]);
  return read ? pid : -1;
}

// The port that a discovery file names is only a number: an editor that has ended leaves its
// file behind, and any user of the machine may then listen on that port. The request, with
// the client's token, goes only to a socket of the client's own user; another user's listener
// is sent nothing and the call fails as when no editor runs.
TEST(BridgeFiles, TheRequestGoesOnlyToAListenerOfTheSameUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "listening as another user needs root";
  struct Case {
    const char* what;
    uid_t uid;
    bool reached;
  };
  const Case cases[] = {{"another user", 65534, false}, {"the same user", ::geteuid(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = fs::temp_directory_path() / ("qv-mcp-peer-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    int port = 0, report = -1;
    struct Child {
      pid_t pid;
      ~Child() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    } child{start_listener(c.uid, port, report)};
    ASSERT_GT(child.pid, 0);
    std::ofstream(dir / "instance.json")
        << R"({"instanceId":"i","url":"http://127.0.0.1:)" << port << R"(/rpc"})";
    std::ofstream(dir / "connection.json")
        << R"({"clientId":"c","token":"secret-token","discoveryPath":")"
        << (dir / "instance.json").string() << R"("})";

    asio::io_context io;
    auto client = BridgeClient::create(io);
    ASSERT_TRUE(client) << client.error();
    std::optional<BridgeResult> result;
    (*client)->forward_to_editor(dir / "connection.json", "status", json::Value::object(),
                                 [&](BridgeResult r) { result = std::move(r); });
    io.run();
    ASSERT_TRUE(result.has_value());
    char reached = 2;
    EXPECT_EQ(::read(report, &reached, 1), 1);
    EXPECT_EQ(reached, c.reached ? 1 : 0);
    if (c.reached) {
      ASSERT_TRUE(result->has_value()) << result->error();
      EXPECT_EQ(**result, json::Value(7));
    } else {
      ASSERT_FALSE(result->has_value());
      EXPECT_EQ(result->error(), kAppUnavailable);
    }
    ::close(report);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace quorvane::mcp
