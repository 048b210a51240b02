/*
 * Starts programs with posix_spawn and follows each through a Child, which owns the process id and
 * the parent's pipe ends. spawn_process sets up the pipes and signal state and fills the Child;
 * run_process builds on it with one poll loop that feeds the input and gathers both outputs before
 * it waits. The first waitpid that succeeds in wait or wait_for stores the status, and later calls
 * answer from that copy, because a process can be reaped just once. A Child dropped earlier kills
 * and reaps its process.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace quorvane::platform {
namespace {

std::string errno_text(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// An exit code of 3 gives 3, and an ending by signal 9 gives 128 + 9 = 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Takes the descriptor by reference and leaves -1 behind, so closing it a second time does nothing
// and cannot hit a reused number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// The source is left with pid -1 and no descriptors, so its destructor neither kills the moved
// process nor closes its pipes.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)), err_(std::exchange(other.err_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      raw_status_(std::exchange(other.raw_status_, 0)) {}

Child& Child::operator=(Child&& other) noexcept {
  // Without this check a self-move would kill the very child it should keep.
  if (this != &other) {
    // Assigning over a child that is still running kills and reaps that child first. The rebuild
    // below relies on the move constructor being noexcept, since a throw would leave a destroyed
    // object behind.
    this->~Child();
    new (this) Child(std::move(other));
  }
  return *this;
}

Child::~Child() {
  close_fds();
  // Once a status is stored the process has been reaped and the system may give its number to
  // another one, so no signal may be sent then.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
  }
}

void Child::close_fds() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

void Child::close_stdin() { close_fd(in_); }

std::expected<int, std::string> Child::wait() {
  if (status_) return *status_;
  // The check also keeps waitpid from seeing -1, which would wait for any child of this process.
  if (pid_ <= 0) return std::unexpected(std::string("no child process"));
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno_text("waitpid failed", errno));
  }
  status_ = decode_status(st);
  raw_status_ = st;
  return *status_;
}

std::expected<ExitStatus, std::string> Child::wait_exit() {
  auto waited = wait();
  if (!waited) return std::unexpected(std::move(waited.error()));
  // Needs the raw word: an exit code of 137 and an ending by signal 9 both look like 137 in the
  // value from wait.
  if (WIFSIGNALED(raw_status_)) return ExitStatus{std::nullopt, WTERMSIG(raw_status_)};
  return ExitStatus{*waited, 0};
}

std::expected<std::optional<int>, std::string> Child::wait_for(std::chrono::milliseconds timeout) {
  if (status_) return std::optional<int>(*status_);
  if (pid_ <= 0) return std::unexpected(std::string("no child process"));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls with growing pauses: 200, 400, 800 microseconds and so on up to 12800, then 20000 each
  // time. A short run is noticed quickly and a long one costs little.
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = decode_status(st);
      raw_status_ = st;
      return std::optional<int>(*status_);
    }
    if (r < 0 && errno != EINTR) return std::unexpected(errno_text("waitpid failed", errno));
    // Tested after waitpid, so a timeout of zero still checks the child once and returns without
    // sleeping.
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<int>();
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

void Child::kill(int signal_number) {
  // Without the pid test, a Child that holds no process would pass -1 to kill, which signals every
  // process this user may signal.
  if (pid_ > 0 && !status_) ::kill(pid_, signal_number);
}

void keep_running_past_file_size_limit() {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
}

std::expected<Child, std::string> spawn_process(const std::vector<std::string>& argv,
                                                const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(std::string("no program to start"));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Frees the file actions on the early returns below as well as at the end.
  struct ActionsGuard {
    posix_spawn_file_actions_t* a;
    ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
  } actions_guard{&actions};

  // Pipes: parent ends are close-on-exec so no other child inherits them.
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  auto close_all = [&] {
    for (auto& p : pipes) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  const StreamMode modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == StreamMode::Pipe) {
      if (::pipe2(pipes[i], O_CLOEXEC) != 0) {
        // Saved first because the close calls in close_all may change errno.
        int e = errno;
        close_all();
        return std::unexpected(errno_text("cannot create a pipe", e));
      }
      // The child reads its standard input from the pipe's first end and writes its outputs to the
      // second. The copy that dup2 makes at 0, 1 or 2 is not close-on-exec, so it survives into
      // the new program. Inherit adds no action at all.
      const int child_end = i == 0 ? pipes[i][0] : pipes[i][1];
      posix_spawn_file_actions_adddup2(&actions, child_end, i);
    } else if (modes[i] == StreamMode::Null) {
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child. SIGXFSZ is not in the set, which lets the setting from
  // keep_running_past_file_size_limit carry over.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  // The child starts with no signal blocked, whatever the calling thread has blocked.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer to the caller's strings, which outlive the spawn call; the list must end
  // with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  // A list that is set but empty gives the child an empty environment, not the parent's.
  if (options.env) {
    for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char** env = options.env ? envp.data() : environ;

  pid_t pid = -1;
  const bool use_path = options.search_path && argv[0].find('/') == std::string::npos;
  // Both calls return the error number instead of setting errno, so the message below is built
  // from rc.
  int rc = use_path ? ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), env)
                    : ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), env);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_all();
    return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(rc));
  }

  Child child;
  child.pid_ = pid;
  if (modes[0] == StreamMode::Pipe) {
    // The parent must drop its copies of the child's ends. If it kept the write end of an output
    // pipe, reading that pipe would never reach end of file.
    close_fd(pipes[0][0]);
    child.in_ = std::exchange(pipes[0][1], -1);
  }
  if (modes[1] == StreamMode::Pipe) {
    close_fd(pipes[1][1]);
    child.out_ = std::exchange(pipes[1][0], -1);
  }
  if (modes[2] == StreamMode::Pipe) {
    close_fd(pipes[2][1]);
    child.err_ = std::exchange(pipes[2][0], -1);
  }
  return child;
}

std::expected<RunResult, std::string> run_process(const std::vector<std::string>& argv,
                                                  const std::string& input,
                                                  std::chrono::milliseconds timeout,
                                                  SpawnOptions options) {
  options.stdin_mode = input.empty() ? StreamMode::Null : StreamMode::Pipe;
  options.stdout_mode = StreamMode::Pipe;
  options.stderr_mode = StreamMode::Pipe;
  auto spawned = spawn_process(argv, options);
  if (!spawned) return std::unexpected(spawned.error());
  Child child = std::move(*spawned);

  // A child that exits before reading all its input must not kill us with SIGPIPE: block it
  // on this thread while feeding, then discard any that became pending.
  struct SigpipeBlock {
    sigset_t set, old;
    SigpipeBlock() {
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    // Pending signals are taken while SIGPIPE is still blocked; restoring the old mask first would
    // deliver them.
    ~SigpipeBlock() {
      timespec zero{0, 0};
      while (sigtimedwait(&set, nullptr, &zero) > 0) {}
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
  } sigpipe_block;

  RunResult result;
  size_t written = 0;
  int in = child.stdin_fd();
  // A blocking write of a large input could stall while the child itself waits for its full output
  // pipe to be read, and neither side would move.
  if (in >= 0) ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
  int out = child.stdout_fd();
  int err = child.stderr_fd();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (out >= 0 || err >= 0 || in >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (in >= 0) fds[n++] = {in, POLLOUT, 0};
    if (out >= 0) fds[n++] = {out, POLLIN, 0};
    if (err >= 0) fds[n++] = {err, POLLIN, 0};
    // One poll lasts at most a second: with 600000 ms left it waits up to 1000 ms, then the loop
    // works out the time again.
    int pr = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("poll failed", errno));
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in) {
        ssize_t w = ::write(in, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Closing the pipe after the last byte gives the child its end of input. A failed write,
        // such as when the child has closed its end, stops the feeding but not the reading of its
        // outputs.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          child.close_stdin();
          in = -1;
        }
        continue;
      }
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out ? result.stdout_text : result.stderr_text).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        // Just the local copy is cleared to end the polling; the Child still owns the descriptor
        // and closes it later.
        if (fds[i].fd == out) out = -1; else err = -1;
      }
    }
  }
  // Output read before the timeout stays in the result, and the wait below then reaps the killed
  // child.
  if (result.timed_out) child.kill();
  auto code = child.wait();
  if (!code) return std::unexpected(code.error());
  result.exit_code = *code;
  // Answered from the wait above, without another waitpid.
  if (auto status = child.wait_exit()) result.exit_status = *status;
  return result;
}

}  // namespace quorvane::platform
