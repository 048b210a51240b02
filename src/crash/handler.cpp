/*
 * Starts the companion process, connects to it and installs the fatal-signal handler that reports
 * to it. start_crash_handler works in a fixed order: spawn, connect, greet, forward tags, allow
 * tracing, and install the signal actions last. The signal handler takes no arguments of its own,
 * so it finds the connection and the time limit in process-wide atomics, which makes this a
 * one-per-process facility. The returned HandlerGuard owns the connection and the child, and
 * undoes the set-up when it is released.
 */
#include "crash/handler.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include "crash/envelope.h"
#include "crash/protocol.h"

namespace quorvane::crash {
namespace {

// g_previous runs parallel to this array: the action saved at index i belongs to the signal at
// index i.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kAltStackSize = 256 * 1024;

// -1 means there is no companion to tell; the handler then goes straight to restoring the previous
// actions.
std::atomic<int> g_fd{-1};
std::atomic<int> g_dump_timeout_ms{10000};
std::atomic<bool> g_handling{false};
std::atomic<pid_t> g_handling_tid{0};
std::atomic<bool> g_installed{false};
struct sigaction g_previous[std::size(kSignals)];

void restore_previous_handlers() {
  for (size_t i = 0; i < std::size(kSignals); ++i)
    ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

// Called from the signal handler too, so it must stay limited to async-signal-safe calls.
// MSG_NOSIGNAL turns a vanished companion into an error return instead of a SIGPIPE.
bool write_all_raw(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = ::send(fd, c, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w, n -= static_cast<size_t>(w);
  }
  return true;
}

// Runs on the alternate stack; only async-signal-safe calls.
void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  // The first thread to get here reports the crash. If that same thread hits a different fatal
  // signal while reporting, it skips both branches and goes on to restore the previous actions, so
  // a fault inside the handler cannot loop.
  if (!g_handling.exchange(true)) {
    g_handling_tid = self;
    int fd = g_fd.load();
    if (fd >= 0) {
      CrashMessage m;
      m.signal_number = sig;
      m.signal_code = info ? info->si_code : 0;
      m.fault_address = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
      m.thread_id = self;
      if (auto* uc = static_cast<ucontext_t*>(context)) {
        // These are the registers at the point of interruption. They have to be copied here,
        // because by the time the companion traces this thread it is running the handler.
        std::memcpy(m.gregs, uc->uc_mcontext.gregs, sizeof m.gregs);
        if (uc->uc_mcontext.fpregs) {
          std::memcpy(m.fpregs, uc->uc_mcontext.fpregs, sizeof m.fpregs);
          m.has_fpregs = 1;
        }
      }
      if (write_all_raw(fd, &m, sizeof m)) {
        pollfd p{fd, POLLIN, 0};
        // The limit is counted down in steps of 100 ms, so 10000 allows about 100 polls. An
        // interrupted poll also uses up a step, which keeps the wait bounded.
        int left = g_dump_timeout_ms.load();
        while (left > 0) {
          int r = ::poll(&p, 1, 100);
          // Also reached when the companion dies: the closed connection makes the socket readable,
          // read returns 0, and the wait ends early. The byte's value does not matter.
          if (r > 0) {
            char ack;
            ssize_t ignored = ::read(fd, &ack, 1);
            (void)ignored;
            break;
          }
          if (r < 0 && errno != EINTR) break;
          left -= 100;
        }
      }
    }
  } else if (g_handling_tid.load() != self) {
    // Another thread is handling a crash and will end the process.
    for (;;) ::pause();
  }
  // Must come before returning. A faulting instruction then runs again and meets the previous
  // action, by default the end of the process, rather than this handler.
  restore_previous_handlers();
  errno = saved_errno;
  // A signal that was sent (abort, raise, kill) is not raised again by returning; faults are.
  if (!info || info->si_code <= 0) {
    ::syscall(SYS_tgkill, ::getpid(), self, sig);
  }
}

std::expected<int, std::string> connect_socket(const std::filesystem::path& path,
                                               platform::Child& companion,
                                               std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An exact fit is refused as well, because the zeroed address must keep a terminating null byte
  // after the path.
  if (path.native().size() >= sizeof addr.sun_path) {
    return std::unexpected("socket path too long: " + path.string());
  }
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The companion needs time to create its socket after being spawned, so failed attempts are
  // repeated every 10 ms until the deadline. Each attempt uses a fresh socket, and errno is saved
  // before close can change it.
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    int err = errno;
    ::close(fd);
    // A zero timeout only polls the child, so a companion that has already ended is noticed
    // without waiting for the deadline.
    auto state = companion.wait_for(std::chrono::milliseconds(0));
    if (state && *state) return std::unexpected("the crash companion ended early");
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("cannot reach the crash companion: " +
                             std::string(std::strerror(err)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::filesystem::path self_executable() {
  char buf[4096];
  // readlink does not terminate the text, so the returned count sets the length. A failure gives
  // an empty path, which start_crash_handler turns into an error.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buf, static_cast<size_t>(n)));
}

}  // namespace

void ensure_thread_alt_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_sp != nullptr) {
    return;
  }
  // Kept for the life of the thread; a guard page below catches an overflow of the handler.
  size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* mem = ::mmap(nullptr, kAltStackSize + page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return;
  ::mprotect(mem, page, PROT_NONE);
  stack_t ss{};
  // Stacks grow downwards, so the inaccessible page lies at the low end and the usable stack
  // begins one page above it.
  ss.ss_sp = static_cast<char*>(mem) + page;
  ss.ss_size = kAltStackSize;
  ::sigaltstack(&ss, nullptr);
}

// The source is left with fd_ at -1, which makes its release() return at once; otherwise the
// moved-from guard would take down the handler.
HandlerGuard::HandlerGuard(HandlerGuard&& other) noexcept
    : companion_(std::move(other.companion_)),
      fd_(std::exchange(other.fd_, -1)),
      client_(std::exchange(other.client_, nullptr)) {}

HandlerGuard& HandlerGuard::operator=(HandlerGuard&& other) noexcept {
  if (this != &other) {
    release();
    companion_ = std::move(other.companion_);
    fd_ = std::exchange(other.fd_, -1);
    client_ = std::exchange(other.client_, nullptr);
  }
  return *this;
}

HandlerGuard::~HandlerGuard() {
  release();
}

void HandlerGuard::release() {
  // A guard that never connected, or was moved from, has nothing to undo here; its companion_
  // member is still destroyed in the usual way.
  if (fd_ < 0) return;
  // The order matters: tag forwarding stops and the signal actions go back before the descriptor
  // is closed, so neither can write to a closed or reused number.
  if (client_) client_->on_tag({});
  // False when set-up failed after connecting. g_previous holds no saved actions then and must not
  // be applied.
  if (g_installed.exchange(false)) restore_previous_handlers();
  g_fd = -1;
  ::close(fd_);
  fd_ = -1;
  // The companion ends when the connection closes; give it a moment before the Child's
  // own clean-up kills it.
  if (companion_.pid() > 0) (void)companion_.wait_for(std::chrono::milliseconds(2000));
}

std::expected<HandlerGuard, std::string> start_crash_handler(Client* client,
                                                             const HandlerOptions& options) {
  if (g_installed.load()) return std::unexpected(std::string("crash handler already installed"));
  auto folder = socket_folder(options.env);
  if (!folder) return std::unexpected(folder.error());
  // Sixteen hexadecimal digits, one of them the fixed version digit, give 60 random bits while
  // keeping the socket path short.
  std::string name = std::string(kSocketPrefix) + new_event_id().substr(0, 16);
  std::filesystem::path exe = options.executable.empty() ? self_executable() : options.executable;
  if (exe.empty()) return std::unexpected(std::string("cannot find the program's own executable"));

  platform::SpawnOptions spawn;
  spawn.stdin_mode = platform::StreamMode::Null;
  spawn.stdout_mode = platform::StreamMode::Null;
  spawn.stderr_mode = platform::StreamMode::Inherit;
  spawn.search_path = false;
  auto child = platform::spawn_process({exe.string(), std::string(kCompanionFlag), name}, spawn);
  if (!child) return std::unexpected(child.error());

  // From here on the guard owns the child and then the connection, so an early error return cleans
  // up through its destructor.
  HandlerGuard guard;
  guard.companion_ = std::move(*child);
  auto fd = connect_socket(*folder / name, guard.companion_, options.connect_timeout);
  if (!fd) return std::unexpected(fd.error());
  guard.fd_ = *fd;

  HelloMessage hello;
  // The greeting is sent without a client too; its session fields then keep their initial values.
  if (client) {
    const auto& s = client->session();
    std::strncpy(hello.session_id, s.sid.c_str(), sizeof hello.session_id - 1);
    std::strncpy(hello.session_started, s.started.c_str(), sizeof hello.session_started - 1);
  }
  if (!write_all_raw(guard.fd_, &hello, sizeof hello)) {
    return std::unexpected(std::string("cannot talk to the crash companion"));
  }
  if (client) {
    int fd = guard.fd_;
    // Captures the descriptor by value, so it must be removed from the client before that
    // descriptor is closed. Keys and values too long for their fields are cut off, and the last
    // byte of each field is left alone.
    auto forward = [fd](std::string_view key, std::string_view value) {
      TagMessage m;
      std::memcpy(m.key, key.data(), std::min(key.size(), sizeof m.key - 1));
      std::memcpy(m.value, value.data(), std::min(value.size(), sizeof m.value - 1));
      write_all_raw(fd, &m, sizeof m);
    };
    // Tags set before the handler started are sent once here; later ones arrive through the
    // callback.
    for (const auto& [key, value] : client->tags()) forward(key, value);
    client->on_tag(forward);
    guard.client_ = client;
  }
  // Where the kernel restricts tracing to ancestors, name the companion as our tracer.
  ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(guard.companion_.pid()), 0, 0, 0);

  ensure_thread_alt_stack();
  // The handler's state is complete before the first sigaction call, since a crash may arrive
  // right after it.
  g_dump_timeout_ms = static_cast<int>(options.dump_timeout.count());
  g_handling = false;
  g_fd = guard.fd_;
  struct sigaction sa {};
  sa.sa_sigaction = &on_fatal_signal;
  // SA_ONSTACK lets the handler run after a stack overflow, when the normal stack has no room left
  // for it.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &g_previous[i]);
  g_installed = true;
  return guard;
}

HandlerGuard install_crash_handler(Client* client, const HandlerOptions& options) {
  auto guard = start_crash_handler(client, options);
  // Callers can tell this outcome by installed() being false.
  if (!guard) return HandlerGuard{};
  return std::move(*guard);
}

}  // namespace quorvane::crash
