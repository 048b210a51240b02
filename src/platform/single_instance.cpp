/*
 * Passes command-line arguments from a new process to one already running, over a Unix socket. The
 * sender encodes the arguments, connects, checks the peer's user, sends the message and waits for
 * one byte in answer. On the other side start takes the lock, replaces the socket file and starts
 * a thread that serves one connection after another, decoding each message and giving it to the
 * handler. Both sides share the same read and write helpers, which work against a fixed point in
 * time instead of a timeout per call.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "base/unique_fd.h"
#include "platform/temp_root.h"

namespace quorvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno itself, so it has to run before another call can change it.
std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

using Fd = base::UniqueFd;

// Most significant byte first: 300 is written as the bytes 0, 0, 1, 44.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

std::uint32_t get_u32(const char* p) {
  // Read as unsigned, because a byte of 128 or more in a signed char would turn negative and spoil
  // the higher bits.
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& folder) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (folder / kInstanceSocketName).string();
  // A path exactly as long as the field is refused too, since the ending null byte copied below
  // needs a place.
  if (path.size() >= sizeof addr.sun_path) {
    return std::unexpected("instance socket path is too long: " + path);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Never negative, because poll takes a negative timeout as waiting without limit.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits until `fd` is ready for `events` or the deadline passes.
std::expected<void, std::string> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The time left is worked out again on each pass, so interruptions by signals do not push the
    // deadline back.
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("poll"));
    if (n == 0) return std::unexpected(std::string("timed out"));
    // A hang-up or socket error also counts as ready; the recv or send that follows then reports
    // it.
    return {};
  }
}

// A stream may deliver a message in pieces: 10 bytes can arrive as 4 and then 6, and `done` marks
// where the next piece goes. A size of zero succeeds without waiting.
std::expected<void, std::string> read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    if (auto ready = wait_for(fd, POLLIN, deadline); !ready) return ready;
    const ssize_t got = ::recv(fd, out + done, size - done, 0);
    // Readiness can be gone by the time of the call, so on a non-blocking socket this goes back to
    // waiting.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got < 0) return std::unexpected(errno_text("recv"));
    if (got == 0) return std::unexpected(std::string("the peer closed the connection early"));
    done += static_cast<std::size_t>(got);
  }
  return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (auto ready = wait_for(fd, POLLOUT, deadline); !ready) return ready;
    // MSG_NOSIGNAL makes a closed peer show up as an EPIPE error instead of a SIGPIPE that could
    // end the process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (sent < 0) return std::unexpected(errno_text("send"));
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// True when the process at the other end runs as this user.
std::expected<bool, std::string> peer_is_same_user(int fd) {
  // The kernel fills in these credentials, so they do not depend on what the peer sends.
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
    return std::unexpected(errno_text("SO_PEERCRED"));
  }
  return cred.uid == ::geteuid();
}

}  // namespace

std::expected<std::filesystem::path, std::string> instance_channel_folder(const EnvLookup& env) {
  std::filesystem::path parent;
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && (*runtime)[0] == '/') {
    parent = *runtime;
  } else {
    auto root = temp_root(env);
    if (!root) return std::unexpected(std::move(root.error()));
    parent = std::move(*root);
  }
  std::filesystem::path folder = parent / kAppIdentifier;
  // The folder normally remains from an earlier run, so EEXIST is fine. The mode given here has no
  // effect on an existing folder, which is why the check below runs in both cases.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(errno_text("cannot create " + folder.string()));
  }
  if (auto ok = check_private_folder(folder); !ok) return std::unexpected(std::move(ok.error()));
  return folder;
}

std::expected<std::string, std::string> encode_instance_message(const std::vector<std::string>& args) {
  // Counts the header and a length before each argument: "a.mp4" and "-v" need 4 + (4 + 5) + (4 +
  // 2) = 19 bytes, and the header then holds 15. No arguments give a header of 0 alone.
  std::size_t total = 4;
  for (const auto& a : args) total += 4 + a.size();
  if (total > kMaxInstanceMessage) {
    return std::unexpected("the arguments are longer than " + std::to_string(kMaxInstanceMessage) + " bytes");
  }
  std::string out;
  out.reserve(total);
  put_u32(out, static_cast<std::uint32_t>(total - 4));
  for (const auto& a : args) {
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  return out;
}

// Undoes encode_instance_message: a body of 15 bytes gives a length of 5, "a.mp4", a length of 2
// and "-v", and is then used up. An empty body gives an empty list, and an argument of length 0 is
// kept as an empty string.
std::expected<std::vector<std::string>, std::string> decode_instance_message(std::string_view body) {
  std::vector<std::string> args;
  while (!body.empty()) {
    if (body.size() < 4) return std::unexpected(std::string("an argument's length is cut short"));
    const std::uint32_t size = get_u32(body.data());
    body.remove_prefix(4);
    // Tested before substr, which would quietly shorten the argument instead of reporting the
    // broken message.
    if (size > body.size()) return std::unexpected(std::string("an argument runs past the message"));
    args.emplace_back(body.substr(0, size));
    body.remove_prefix(size);
  }
  return args;
}

std::expected<InstanceHandOff, std::string> hand_off_to_running_instance(
    const std::filesystem::path& folder, const std::vector<std::string>& args,
    std::chrono::milliseconds deadline_after) {
  // One deadline covers connecting, sending and waiting for the answer together.
  const auto deadline = Clock::now() + deadline_after;
  // Encoded before connecting, so arguments over the limit fail without disturbing the running
  // instance.
  auto message = encode_instance_message(args);
  if (!message) return std::unexpected(std::move(message.error()));
  auto addr = socket_address(folder);
  if (!addr) return std::unexpected(std::move(addr.error()));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(errno_text("socket"));
  // Within the deadline too: a listener that takes no connections (its queue full) answers
  // EAGAIN to a connect that does not wait, and a waiting one would wait for ever.
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    if (errno == EINTR) continue;
    if (errno == ENOENT || errno == ECONNREFUSED) return InstanceHandOff::no_listener;
    if (errno != EAGAIN) return std::unexpected(errno_text("connect"));
    // The queue is full here, so it tries again after a pause of at most 10 ms; poll without
    // descriptors merely sleeps.
    const int left = remaining_ms(deadline);
    if (left == 0) {
      return std::unexpected(std::string("the running instance did not take the connection in time"));
    }
    ::poll(nullptr, 0, std::min(left, 10));
  }
  // Checked before the first byte is sent, so the arguments do not reach a process of another
  // user.
  auto same = peer_is_same_user(fd.get());
  if (!same) return std::unexpected(std::move(same.error()));
  if (!*same) return std::unexpected(std::string("the instance socket belongs to another user"));
  if (auto sent = write_all(fd.get(), *message, deadline); !sent) {
    return std::unexpected("couldn't send the arguments: " + sent.error());
  }
  // The listener sends this byte after its handler has returned, so a slow handler uses up the
  // deadline here. The byte's value is not looked at.
  char ack = 0;
  if (auto got = read_exact(fd.get(), &ack, 1, deadline); !got) {
    return std::unexpected("the running instance did not answer: " + got.error());
  }
  return InstanceHandOff::delivered;
}

// What the listener's thread works with. The fields the thread uses are set before it starts and
// stay unchanged while it runs, so they are read without a mutex.
struct InstanceListener::Impl {
  Fd lock;
  Fd listen;
  Fd wake_read, wake_write;
  std::filesystem::path socket_path;
  Handler handler;
  Refused refused;
  std::chrono::milliseconds read_deadline{};
  std::thread thread;

  void refuse(std::string_view why) const {
    if (refused) refused(why);
  }

  // Handles one connection. A refusal returns without the answering byte, so the sender sees the
  // connection close and reports an error.
  void serve(int client) const {
    auto same = peer_is_same_user(client);
    if (!same) return refuse(same.error());
    if (!*same) return refuse("a process of another user connected");
    // Without non-blocking mode a recv could wait past the deadline.
    if (::fcntl(client, F_SETFL, O_NONBLOCK) != 0) return refuse(errno_text("fcntl"));
    // Header and body share this deadline, so a peer that sends slowly byte by byte cannot hold up
    // the queue for longer.
    const auto deadline = Clock::now() + read_deadline;
    char header[4];
    if (auto got = read_exact(client, header, sizeof header, deadline); !got) return refuse(got.error());
    const std::uint32_t size = get_u32(header);
    // The limit counts the 4 header bytes, so a body may have 65532 at most. The test comes before
    // the buffer is allocated, since the length is whatever the peer claims.
    if (size > kMaxInstanceMessage - 4) return refuse("a message longer than the limit");
    std::string body(size, '\0');
    if (auto got = read_exact(client, body.data(), body.size(), deadline); !got) return refuse(got.error());
    auto args = decode_instance_message(body);
    if (!args) return refuse(args.error());
    // Runs before the answer, so the byte confirms that the handler has returned. If the deadline
    // has passed by then, write_all still sends when the socket has room at once.
    if (handler) handler(std::move(*args));
    (void)write_all(client, "\x01", deadline);
  }

  void run() const {
    for (;;) {
      // The second entry is the wake pipe: the destructor writes to it, which ends a wait that
      // otherwise has no time limit.
      pollfd fds[2] = {{listen.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents != 0)) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Fd client(::accept4(listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      serve(client.get());
    }
  }
};

InstanceListener::InstanceListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  // The thread takes the plain pointer to the Impl, whose address stays the same on the heap; the
  // destructor joins the thread before the Impl goes away.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

InstanceListener::~InstanceListener() {
  (void)::write(impl_->wake_write.get(), "x", 1);
  // A connection being served is finished first, so this can take as long as its read deadline and
  // handler. The socket file is removed after that, while the Impl still holds the lock; otherwise
  // the file of a newly started listener could be deleted.
  if (impl_->thread.joinable()) impl_->thread.join();
  ::unlink(impl_->socket_path.c_str());
}

std::expected<std::unique_ptr<InstanceListener>, std::string> InstanceListener::start(
    const std::filesystem::path& folder, Handler handler, Refused refused,
    std::chrono::milliseconds read_deadline) {
  auto impl = std::make_unique<Impl>();
  auto addr = socket_address(folder);
  if (!addr) return std::unexpected(std::move(addr.error()));
  impl->socket_path = addr->sun_path;
  const std::filesystem::path lock_path = folder / "instance.lock";
  // The lock file is left in place when the listener ends; what counts is the flock on it, which
  // the system drops when the process ends, even after a crash. O_NOFOLLOW makes the open fail if
  // the name is a symbolic link.
  impl->lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!impl->lock) return std::unexpected(errno_text("cannot open " + lock_path.string()));
  // LOCK_NB returns at once instead of waiting for the other listener to end.
  if (::flock(impl->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(std::string("another instance listens already"));
    return std::unexpected(errno_text("cannot lock " + lock_path.string()));
  }
  // Under the lock nobody listens: a socket file still there was left by an ended process.
  if (::unlink(impl->socket_path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(errno_text("cannot remove " + impl->socket_path.string()));
  }
  impl->listen = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listen) return std::unexpected(errno_text("socket"));
  // Needs the path to be free, as bind fails on an existing file, so the unlink has to come before
  // it.
  if (::bind(impl->listen.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return std::unexpected(errno_text("cannot bind " + impl->socket_path.string()));
  }
  // Up to about 16 connections wait here while the thread serves another one.
  if (::listen(impl->listen.get(), 16) != 0) return std::unexpected(errno_text("listen"));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
  impl->wake_read = Fd(wake[0]);
  impl->wake_write = Fd(wake[1]);
  // Has to be done before the constructor below, which starts the thread that uses these fields.
  impl->handler = std::move(handler);
  impl->refused = std::move(refused);
  impl->read_deadline = read_deadline;
  // The constructor is private, so make_unique cannot call it.
  return std::unique_ptr<InstanceListener>(new InstanceListener(std::move(impl)));
}

}  // namespace quorvane::platform
