/*
 * Waits on a Unix socket for one editor process, collects its tags and, when it reports a crash,
 * dumps its memory state and sends a report. run_crash_reporter_server creates the socket,
 * accept_peer admits only a matching peer, and serve reads packets until a crash message or the
 * end of the connection. After a crash message the editor waits for a one-byte answer, so serve
 * answers on success and failure alike, and does so before it builds the report.
 */
#include "crash/companion.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "base/atomic_file.h"
#include "crash/client.h"
#include "crash/envelope.h"
#include "crash/minidump.h"
#include "crash/protocol.h"

namespace quorvane::crash {
namespace {

constexpr auto kWaitForEditor = std::chrono::seconds(30);

// The companion's only diagnostics: one line on standard error.
void note(const CrashReportingConfig& config, std::string_view text) {
  config.messages("[crash] " + std::string(text));
}

// Receives one message into `buf`; its length, 0 at the end of the connection.
size_t receive(int fd, void* buf, size_t size) {
  for (;;) {
    ssize_t r = ::recv(fd, buf, size, 0);
    if (r < 0 && errno == EINTR) continue;
    // An error other than EINTR also gives 0, so serve treats a failed read as the end of the
    // connection.
    return r > 0 ? static_cast<size_t>(r) : 0;
  }
}

std::expected<int, std::string> listen_on(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The >= keeps one byte for the terminator, which comes from the zeroed addr and not from the
  // memcpy. With Linux's 108-byte sun_path, a 107-byte path fits and a 108-byte path is refused.
  if (path.native().size() >= sizeof addr.sun_path) {
    return std::unexpected("socket path too long: " + path.string());
  }
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  // SOCK_SEQPACKET keeps message boundaries, so one receive yields one whole packet and serve
  // needs no framing.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  ::unlink(path.c_str());  // a stale socket of an earlier run in our private folder
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    // The error text is taken before close, which may change errno.
    std::string err = std::strerror(errno);
    ::close(fd);
    return std::unexpected("cannot listen on " + path.string() + ": " + err);
  }
  return fd;
}

// Tells the crashed editor how its dump went; it ends once it has the answer.
void answer_crash(const Peer& peer, char answer) {
  (void)::send(peer.fd, &answer, 1, MSG_NOSIGNAL);
}

int serve(const Peer& peer, const CrashReportingConfig& config, Client& client) {
  // Room for both structs together, so an oversized packet is not cut down to the exact size of a
  // crash or tag message.
  alignas(8) char buf[sizeof(CrashMessage) + sizeof(TagMessage)];
  auto hello = read_hello_packet(std::span<const char>(buf, receive(peer.fd, buf, sizeof buf)));
  if (!hello) return 0;

  std::map<std::string, std::string> tags;
  CrashMessage crash;
  for (;;) {
    size_t n = receive(peer.fd, buf, sizeof buf);
    if (n == 0) return 0;  // the editor ended normally
    auto packet = read_editor_packet(std::span<const char>(buf, n));
    if (auto* tag = std::get_if<TagMessage>(&packet)) {
      // A later value for the same key replaces the earlier one; a packet that is neither a tag
      // nor a crash is skipped.
      tags[tag->key] = tag->value;
    } else if (auto* c = std::get_if<CrashMessage>(&packet)) {
      crash = *c;
      break;
    }
  }
  // The pid comes from the socket's credentials, not from anything the editor wrote in a message.
  auto dump = capture_minidump(peer.pid, crash);
  if (!dump) {
    answer_crash(peer, kDumpFailed);
    note(config, "cannot dump the crashed process: " + dump.error());
    return 0;
  }

  // The editor hears "done" only once the dump survives this process: complete, flushed and
  // under its final name.
  std::string event_id = new_event_id();
  // The event id also names the file, so a local dump can be matched to its report.
  std::string file_name = event_id + ".dmp";
  std::expected<void, std::string> written;
  if (auto folder = crash_folder(config.env); folder) {
    written = base::atomic_write_file(*folder / file_name, std::string_view(*dump),
                                       base::AtomicWriteOptions{.mode = 0600});
  } else {
    written = std::unexpected(folder.error());
  }
  answer_crash(peer, written ? kDumpDone : kDumpFailed);
  if (!written) note(config, written.error());

  // A failed write does not stop the report: the dump is still in memory and is attached from
  // there.
  if (client.has_endpoint()) {
    const ClientOptions& o = client.options();
    Envelope env(*o.dsn, event_id);
    env.item("event", event_payload(o, event_id, "fatal", {}, tags, true));
    env.attachment(file_name, "event.minidump", *dump);
    // An empty session id in the hello means there is no session to mark as crashed.
    if (hello->session_id[0] != '\0') {
      SessionUpdate s;
      s.sid = hello->session_id;
      s.started = hello->session_started;
      s.status = "crashed";
      s.errors = 1;
      env.item("session", session_payload(o, s));
    }
    client.send_envelope(env.bytes());
  }
  client.close(std::chrono::milliseconds(client.options().shutdown_timeout_ms));
  return 0;
}

}  // namespace

// On success the caller owns the returned descriptor; every refusal after the accept closes it
// here. Without expected_pid, any process of the same user is admitted.
std::expected<Peer, std::string> accept_peer(int listen_fd, std::chrono::milliseconds timeout,
                                             std::optional<pid_t> expected_pid) {
  pollfd p{listen_fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::unexpected(std::string("no editor connected"));
  if (r < 0) return std::unexpected(std::string("poll: ") + std::strerror(errno));
  int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string("accept: ") + std::strerror(errno));
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    std::string err = std::strerror(errno);
    ::close(fd);
    return std::unexpected("cannot read the peer's credentials: " + err);
  }
  if (cred.uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected("refused a connection from user " + std::to_string(cred.uid));
  }
  if (expected_pid && cred.pid != *expected_pid) {
    ::close(fd);
    return std::unexpected("refused a connection from process " + std::to_string(cred.pid));
  }
  return Peer{fd, cred.pid, cred.uid};
}

int run_crash_reporter_server(std::string_view name, const CrashReportingConfig& config) {
  // The name becomes the last component of the socket path, so it is checked before the path is
  // built.
  if (!valid_connection_name(name)) {
    note(config, "invalid connection name");
    return 1;
  }
  auto folder = socket_folder(config.env);
  if (!folder) {
    note(config, folder.error());
    return 1;
  }
  std::filesystem::path path = *folder / std::string(name);
  auto listen_fd = listen_on(path);
  if (!listen_fd) {
    note(config, listen_fd.error());
    return 1;
  }
  // The client of this process's start-up when one is bound, else one made here, once: its
  // endpoint rule (and any message about SENTRY_DSN) runs once per process.
  std::unique_ptr<Client> own_client;
  Client* client_ptr = current_client();
  if (client_ptr == nullptr) {
    own_client = std::make_unique<Client>(resolve_client_options(config));
    client_ptr = own_client.get();
  }
  Client& client = *client_ptr;
  pid_t parent = ::getppid();
  auto deadline = std::chrono::steady_clock::now() + kWaitForEditor;
  std::expected<Peer, std::string> peer = std::unexpected(std::string());
  for (;;) {
    // The 30 seconds cover the whole loop, not each attempt: a connection refused after 12 seconds
    // leaves 18 for the next.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    peer = accept_peer(*listen_fd, left, parent);
    if (peer) break;
    note(config, peer.error());
    // This text must match the time-out error of accept_peer. Other errors, such as a refused
    // peer, go round again for the time left.
    if (peer.error() == "no editor connected") break;
  }
  ::close(*listen_fd);
  ::unlink(path.c_str());
  // Running out of time without an editor is a normal end with code 0; code 1 is kept for set-up
  // failures.
  if (!peer) return 0;
  int code = serve(*peer, config, client);
  ::close(peer->fd);
  return code;
}

}  // namespace quorvane::crash
