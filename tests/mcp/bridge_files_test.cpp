// The reader of the bridge files: what an entry at the connection-file path that exists but
// cannot be opened as a file yields.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
}  // namespace quorvane::mcp
