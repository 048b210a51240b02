// The reader of the bridge files: what an entry at the connection-file path that exists but
// cannot be opened as a file yields.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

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

}  // namespace
}  // namespace quorvane::mcp
