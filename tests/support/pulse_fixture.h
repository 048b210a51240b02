#pragma once
// A private PulseAudio server for tests that need real audio streams on a machine without a
// sound card. It runs in a fresh folder (runtime, state and home), speaks the native protocol
// on a socket in that folder with anonymous access, and has:
//   - one null sink, the default sink ("qv_null"; its monitor is "qv_null.monitor");
//   - pipe sources at 48,000 Hz, stereo, s16le ("qv_pipe_1", "qv_pipe_2", ...), the first
//     the default source, each fed from a FIFO by a thread that writes the source's signal
//     in 10 ms pieces paced by the clock (a pipe source delivers what is written, so the
//     writer keeps real time).
// While the fixture lives, this process's PulseAudio clients reach it through PULSE_SERVER
// (and a client configuration that never spawns a server); the earlier values come back at
// the end. No D-Bus, real device, user's server or settings are touched. The server gets
// SIGTERM at the end, SIGKILL after 2 s, and the folder is removed.
//
// One fixture at a time per process (the client environment is process-wide).
//
// The null sink renders in blocks of up to 2 s until a low-latency stream has joined it, so
// the first audio on its monitor can take up to 2 s to arrive: wait for it with a bound.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace quorvane::testing {

// One sample of a source's signal (both channels) at the given frame of 48,000 Hz.
using PulseSignal = std::function<float(uint64_t frame)>;

PulseSignal pulse_tone(double hz, float amplitude);
PulseSignal pulse_silence();

// The share of a signal's energy at `hz` for samples at `rate` (1 for a pure tone at that
// frequency, near 0 for silence or another tone).
double tone_share(const std::vector<float>& samples, double hz, double rate);

struct PulseFixtureOptions {
  // One pipe source per description, in order; the first is the default source.
  std::vector<std::string> pipe_descriptions{"Test Input", "Test Input"};
};

// What a tool run answered.
struct PulseToolResult {
  int exit_code = -1;  // -1 when the tool did not end normally
  std::string output;  // standard output and standard error together
};

class PulseFixture {
public:
  static constexpr uint32_t kPipeRate = 48000;
  static constexpr uint32_t kPipeChannels = 2;

  // Starts the server and waits (at most 5 s) until `pactl info` answers; throws
  // std::runtime_error with the server's log when it does not.
  explicit PulseFixture(PulseFixtureOptions options = {});
  ~PulseFixture();
  PulseFixture(const PulseFixture&) = delete;
  PulseFixture& operator=(const PulseFixture&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // "unix:<folder>/native".
  const std::string& server() const { return server_; }
  pid_t server_pid() const { return pid_; }
  static std::string sink_name() { return "qv_null"; }
  static std::string sink_monitor_name() { return "qv_null.monitor"; }
  // The name of pipe source `index` (0-based).
  static std::string pipe_source_name(size_t index);
  size_t pipe_count() const { return feeds_.size(); }

  // Replaces what pipe source `index` plays from its next 10 ms piece on.
  void set_signal(size_t index, PulseSignal signal);

  // Runs a PulseAudio tool (pactl, pacat, parec, ...) against this server with the given
  // arguments and a bound on its run time (killed after it), capturing its output.
  PulseToolResult run_tool(const std::vector<std::string>& argv,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // The server's log so far (for failure messages).
  std::string server_log() const;

  // The environment of a tool run against this server ("NAME=value" lines).
  std::vector<std::string> tool_environment() const;

private:
  struct Feed {
    std::filesystem::path fifo;
    std::mutex mutex;
    PulseSignal signal;
    std::thread thread;
  };
  void feed_loop(Feed& feed);
  void stop();

  std::filesystem::path folder_;
  std::string server_;
  pid_t pid_ = -1;
  std::vector<std::unique_ptr<Feed>> feeds_;
  std::atomic<bool> stopping_{false};
  struct SavedEnv {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<SavedEnv> saved_env_;
};

// While it lives, this process's PulseAudio clients find no server (a socket path that does
// not exist, and no spawning); the earlier values come back at the end.
class NoPulseServer {
public:
  NoPulseServer();
  ~NoPulseServer();
  NoPulseServer(const NoPulseServer&) = delete;
  NoPulseServer& operator=(const NoPulseServer&) = delete;

private:
  std::filesystem::path folder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A PulseAudio tool (pacat, parec, ...) running against a fixture's server in the
// background, its standard output collected (standard error dropped). Ends with SIGTERM
// (SIGKILL after 2 s) when dropped.
class PulseToolProcess {
public:
  PulseToolProcess(const PulseFixture& pulse, const std::vector<std::string>& argv);
  ~PulseToolProcess();
  PulseToolProcess(const PulseToolProcess&) = delete;
  PulseToolProcess& operator=(const PulseToolProcess&) = delete;

  // The bytes written to standard output so far.
  std::string output() const;
  size_t output_size() const;

private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  mutable std::mutex mutex_;
  std::string output_;
  std::thread reader_;
};

}  // namespace quorvane::testing
