#pragma once
// Child processes started from an argument vector with posix_spawn, never through a shell.
// Each standard stream is inherited, sent to /dev/null, or connected to a pipe that the
// parent holds. All other descriptors of the parent are closed in the child (close-on-exec).

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvane::platform {

enum class StreamMode { Inherit, Null, Pipe };

// How a child ended: its exit code, or the signal that ended it (then no code).
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;
};

struct SpawnOptions {
  StreamMode stdin_mode = StreamMode::Null;
  StreamMode stdout_mode = StreamMode::Pipe;
  StreamMode stderr_mode = StreamMode::Pipe;
  // Working folder of the child; empty keeps the parent's.
  std::filesystem::path cwd;
  // Full environment ("NAME=value"); unset keeps the parent's.
  std::optional<std::vector<std::string>> env;
  // Looks the program up on PATH when it has no slash.
  bool search_path = true;
};

class Child {
public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps a child that is still running.
  ~Child();

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();

  // Exit status as the shell reports it: the exit code, or 128 + signal number.
  std::expected<int, std::string> wait();
  // Waits like `wait` and tells an exit code apart from an ending by a signal.
  std::expected<ExitStatus, std::string> wait_exit();
  // Waits at most `timeout`; nullopt when still running.
  std::expected<std::optional<int>, std::string> wait_for(std::chrono::milliseconds timeout);
  void kill(int signal_number = 9);

private:
  friend std::expected<Child, std::string> spawn_process(const std::vector<std::string>&,
                                                         const SpawnOptions&);
  void close_fds();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<int> status_;
  // The status word from waitpid, kept beside the shell-style status.
  int raw_status_ = 0;
};

// Makes a write past the file-size limit (RLIMIT_FSIZE) fail with EFBIG, as a full disk
// fails with ENOSPC, instead of ending the whole process with SIGXFSZ: the export or save
// then reports its error and removes its temporary file. Children inherit it, so FFmpeg too
// reports the write it could not finish instead of being killed. Called once at the start of
// main.
void keep_running_past_file_size_limit();

std::expected<Child, std::string> spawn_process(const std::vector<std::string>& argv,
                                                const SpawnOptions& options = {});

struct RunResult {
  // As the shell reports it: the exit code, or 128 + the number of the signal that ended it.
  int exit_code = -1;
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;
  // The same ending told apart: an exit code, or no code and the signal.
  ExitStatus exit_status;
};

// Runs to completion, feeding `input` to standard input and collecting both outputs.
// A child still running after `timeout` is killed and reported with timed_out.
std::expected<RunResult, std::string> run_process(
    const std::vector<std::string>& argv, const std::string& input = {},
    std::chrono::milliseconds timeout = std::chrono::minutes(10), SpawnOptions options = {});

}  // namespace quorvane::platform
