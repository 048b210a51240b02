/*
 * Runs a private PulseAudio server in a temporary folder and points this process's clients at it
 * through environment variables. The constructor starts the server, waits until it answers and
 * only then starts one feeder thread per pipe source; stop() ends the feeders first, then the
 * server, and restores the environment. Tools run against the server either to completion or in
 * the background, through the same spawn helper. The environment is shared by the whole process,
 * so these objects affect all of its PulseAudio clients while they live.
 */
#include "support/pulse_fixture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPiece = std::chrono::milliseconds(10);
// Frames in one 10 ms piece: a rate of 48,000 gives 480.
constexpr uint32_t kPieceFrames = PulseFixture::kPipeRate / 100;
// Further behind than this, the feeder skips ahead instead of writing a burst.
constexpr auto kMostCatchUp = std::chrono::milliseconds(100);

using Env = std::map<std::string, std::string>;

Env current_env() {
  Env env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // Splits at the first equals sign, so a value that contains one stays whole. An entry without
    // one is dropped.
    auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return env;
}

// Owns the strings behind a null-terminated pointer array of the kind posix_spawnp takes. The
// pointers refer into text, so they are good only until text changes or the object goes away.
struct CStrings {
  std::vector<std::string> text;
  std::vector<char*> pointers;
  char** get() {
    pointers.clear();
    for (auto& t : text) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers.data();
  }
};

CStrings env_strings(const Env& env) {
  CStrings out;
  for (const auto& [name, value] : env) out.text.push_back(name + "=" + value);
  return out;
}

// Spawns `argv` with `env`; standard output goes to `out_fd` and standard error to
// `err_fd` (/dev/null when < 0).
pid_t spawn(const std::vector<std::string>& argv, const Env& env, int out_fd, int err_fd) {
  CStrings args{argv, {}};
  CStrings envs = env_strings(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    // The duplicate made by dup2 does not carry the close-on-exec flag, so the child keeps
    // descriptor 1 while the O_CLOEXEC original closes when the program starts.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv.front().c_str(), &actions, nullptr, args.get(), envs.get());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so the message is made from rc and not from
  // errno.
  if (rc != 0) {
    throw std::runtime_error("could not start " + argv.front() + ": " + std::strerror(rc));
  }
  return pid;
}

// Waits for `pid` until `deadline`; true when it ended (status stored).
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    // An error other than an interruption, such as no such child, also counts as ended, since
    // waiting longer could not help. The status then keeps the value the caller gave it.
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// The phase comes from the absolute frame number, so the tone runs on without a jump from one
// piece to the next. At a rate of 48,000, a 1,000 Hz tone reaches its peak at frame 12, a quarter
// of its 48-frame period.
PulseSignal pulse_tone(double hz, float amplitude) {
  return [hz, amplitude](uint64_t frame) {
    double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(frame) /
                   static_cast<double>(PulseFixture::kPipeRate);
    return amplitude * static_cast<float>(std::sin(phase));
  };
}

// Correlates the samples with a cosine and a sine, so the phase of the tone does not matter, and
// divides by the total energy, so its loudness does not either. For a pure sine of amplitude A
// over N samples of whole periods, re² + im² is (N·A/2)² and the energy N·A²/2, which gives 1.
double tone_share(const std::vector<float>& samples, double hz, double rate) {
  double re = 0.0;
  double im = 0.0;
  double energy = 0.0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    re += samples[i] * std::cos(phase);
    im += samples[i] * std::sin(phase);
    energy += static_cast<double>(samples[i]) * samples[i];
  }
  // Silent or empty input would otherwise divide zero by zero.
  if (energy == 0.0) return 0.0;
  return 2.0 * (re * re + im * im) / (static_cast<double>(samples.size()) * energy);
}

PulseSignal pulse_silence() {
  return [](uint64_t) { return 0.0f; };
}

std::string PulseFixture::pipe_source_name(size_t index) {
  // Names count from 1 while indexes count from 0: index 0 is "qv_pipe_1".
  return "qv_pipe_" + std::to_string(index + 1);
}

PulseFixture::PulseFixture(PulseFixtureOptions options) {
  // mkdtemp overwrites the X characters in place, so it needs this writable string, which
  // afterwards holds the real folder name.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvpulse-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error(std::string("could not make the server folder: ") +
                             std::strerror(errno));
  }
  folder_ = tmpl;
  server_ = "unix:" + (folder_ / "native").string();
  std::filesystem::create_directories(folder_ / "config");
  {
    std::ofstream conf(folder_ / "client.conf");
    // Keeps client libraries from starting a server of their own when they cannot connect.
    conf << "autospawn = no\n";
  }

  // With -n the default start-up script is not loaded, so the server has just the modules listed
  // here and no real sound devices from that script.
  std::vector<std::string> argv{"pulseaudio",
                                "-n",
                                "--daemonize=no",
                                "--exit-idle-time=-1",
                                "--use-pid-file=no",
                                "--no-cpu-limit=yes",
                                "--log-target=stderr",
                                "-L",
                                "module-native-protocol-unix auth-anonymous=1 socket=" +
                                    (folder_ / "native").string(),
                                "-L",
                                "module-null-sink sink_name=" + sink_name() +
                                    " sink_properties='device.description=\"Null Output\"'"};
  for (size_t i = 0; i < options.pipe_descriptions.size(); ++i) {
    auto feed = std::make_unique<Feed>();
    feed->fifo = folder_ / ("pipe" + std::to_string(i + 1));
    // A feed starts with silence so that its thread has a signal to call even if the test never
    // sets one.
    feed->signal = pulse_silence();
    argv.push_back("-L");
    argv.push_back("module-pipe-source source_name=" + pipe_source_name(i) +
                   " file=" + feed->fifo.string() +
                   " format=s16le rate=48000 channels=2 source_properties='device.description=\"" +
                   options.pipe_descriptions[i] + "\"'");
    feeds_.push_back(std::move(feed));
  }

  Env server_env = current_env();
  // Inherited bus, display and PulseAudio settings could tie this server to the user's desktop
  // session.
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "DISPLAY",
                           "WAYLAND_DISPLAY", "PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE"}) {
    server_env.erase(name);
  }
  server_env["HOME"] = folder_.string();
  server_env["XDG_CONFIG_HOME"] = (folder_ / "config").string();
  server_env["XDG_RUNTIME_DIR"] = folder_.string();
  server_env["PULSE_RUNTIME_PATH"] = folder_.string();
  server_env["PULSE_STATE_PATH"] = folder_.string();
  // Unsanitized children of a sanitized test process.
  server_env.erase("LD_PRELOAD");

  // If the log cannot be opened, the descriptor is negative and spawn sends the server's output to
  // /dev/null.
  int log_fd = ::open((folder_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      0600);
  try {
    pid_ = spawn(argv, server_env, log_fd, log_fd);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the descriptor and the folder are
    // released here.
    if (log_fd >= 0) ::close(log_fd);
    std::filesystem::remove_all(folder_);
    throw;
  }
  if (log_fd >= 0) ::close(log_fd);

  // This process's clients from now on.
  auto set = [this](const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // An empty optional records that the variable was not set, so that stop() removes it instead
    // of setting it to an empty string.
    saved_env_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    ::setenv(name, value.c_str(), 1);
  };
  set("PULSE_SERVER", server_);
  set("PULSE_CLIENTCONFIG", (folder_ / "client.conf").string());
  set("PULSE_RUNTIME_PATH", folder_.string());
  for (const char* name : {"PULSE_SINK", "PULSE_SOURCE"}) {
    const char* old = std::getenv(name);
    saved_env_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    ::unsetenv(name);
  }

  const auto deadline = Clock::now() + std::chrono::seconds(5);
  bool answered = false;
  while (!answered && Clock::now() < deadline) {
    int status = 0;
    // The server ended early and has now been reaped. Clearing pid_ keeps stop() from signalling a
    // process number that may since belong to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    answered = run_tool({"pactl", "info"}, std::chrono::seconds(2)).exit_code == 0;
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Clients that name no source then record from the first pipe.
  if (answered && !feeds_.empty()) {
    answered = run_tool({"pactl", "set-default-source", pipe_source_name(0)}).exit_code == 0;
  }
  if (!answered) {
    // The log lies in the folder that stop() deletes, so it has to be read first.
    std::string log = server_log();
    stop();
    throw std::runtime_error("the PulseAudio test server did not answer within 5 s:\n" + log);
  }
  // A non-blocking open for writing fails while nobody reads the FIFO, and feed_loop then gives up
  // for good, so the feeders wait until the server has answered.
  for (auto& feed : feeds_) {
    feed->thread = std::thread([this, f = feed.get()] { feed_loop(*f); });
  }
}

PulseFixture::~PulseFixture() { stop(); }

// May run more than once: joined threads, a cleared pid_, an empty saved_env_ and an empty folder_
// are all skipped the second time.
void PulseFixture::stop() {
  stopping_ = true;
  for (auto& feed : feeds_) {
    if (feed->thread.joinable()) feed->thread.join();
  }
  if (pid_ > 0) {
    int status = 0;
    ::kill(pid_, SIGTERM);
    if (!wait_until(pid_, Clock::now() + std::chrono::seconds(2), status)) {
      ::kill(pid_, SIGKILL);
      wait_until(pid_, Clock::now() + std::chrono::seconds(30), status);
    }
    pid_ = -1;
  }
  // Going backwards would let the oldest value win if a name had been saved twice.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->value) {
      ::setenv(it->name.c_str(), it->value->c_str(), 1);
    } else {
      ::unsetenv(it->name.c_str());
    }
  }
  saved_env_.clear();
  if (!folder_.empty()) {
    std::error_code ec;
    // The overload with an error code does not throw when a file cannot be removed, which matters
    // because the destructor calls this.
    std::filesystem::remove_all(folder_, ec);
    folder_.clear();
  }
}

// The new signal takes over at the next piece and is called with the running frame number, not
// from 0. An index without a feed throws std::out_of_range.
void PulseFixture::set_signal(size_t index, PulseSignal signal) {
  Feed& feed = *feeds_.at(index);
  std::lock_guard lock(feed.mutex);
  feed.signal = std::move(signal);
}

void PulseFixture::feed_loop(Feed& feed) {
  // A write to a FIFO whose reader went away answers EPIPE instead of killing the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  // The server holds the FIFO open for reading and writing, so this open never waits.
  int fd = ::open(feed.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  std::array<int16_t, kPieceFrames * PulseFixture::kPipeChannels> piece{};
  uint64_t frame = 0;
  auto due = Clock::now();
  while (!stopping_) {
    auto now = Clock::now();
    if (now - due > kMostCatchUp) due = now;
    // Writes the pieces that have come due: 40 ms behind means five of them, for the times 40, 30,
    // 20, 10 and 0 ms ago.
    while (due <= now && !stopping_) {
      {
        // The lock is held while the signal computes the whole piece, so a signal must not call
        // set_signal for its own feed.
        std::lock_guard lock(feed.mutex);
        for (uint32_t i = 0; i < kPieceFrames; ++i) {
          // Without the clamp, a value above 1.0 would not fit into 16 bits; 1.5 becomes 1.0 and
          // then 32767.
          float value = std::clamp(feed.signal(frame + i), -1.0f, 1.0f);
          auto sample = static_cast<int16_t>(std::lrint(value * 32767.0f));
          piece[2 * i] = sample;
          piece[2 * i + 1] = sample;
        }
      }
      // At most PIPE_BUF bytes: the piece goes in whole or (a full pipe) not at all. The
      // signal moves on only by what went in, so a piece the pipe had no room for is written
      // again next turn: the source reads one unbroken signal, where skipping the piece would
      // cut it with a click.
      ssize_t written = ::write(fd, piece.data(), sizeof(piece));
      if (written == static_cast<ssize_t>(sizeof(piece))) frame += kPieceFrames;
      // The time moves on even when the write failed, so a full pipe leads to a pause and not to a
      // busy loop.
      due += kPiece;
    }
    std::this_thread::sleep_until(due);
  }
  ::close(fd);
}

// Lets a tool reach this server whatever the process environment holds at the moment of the call.
std::vector<std::string> PulseFixture::tool_environment() const {
  Env env = current_env();
  env["PULSE_SERVER"] = server_;
  env["PULSE_CLIENTCONFIG"] = (folder_ / "client.conf").string();
  env["HOME"] = folder_.string();
  env.erase("LD_PRELOAD");
  return env_strings(env).text;
}

namespace {
Env env_from_lines(const std::vector<std::string>& lines) {
  Env env;
  for (const auto& line : lines) {
    auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}
}  // namespace

PulseToolResult PulseFixture::run_tool(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds limit) const {
  const Env env = env_from_lines(tool_environment());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = -1;
  try {
    // Both output streams share one pipe, so error text appears in the result too.
    pid = spawn(argv, env, fds[1], fds[1]);
  } catch (const std::exception& e) {
    ::close(fds[0]);
    ::close(fds[1]);
    // A tool that cannot be started is reported through the result; nothing is thrown.
    return {-1, e.what()};
  }
  ::close(fds[1]);
  PulseToolResult result;
  const auto deadline = Clock::now() + limit;
  bool killed = false;
  for (;;) {
    // Measured afresh on every turn, so a tool that keeps printing cannot stretch its limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(fds[0], buffer, sizeof(buffer));
    // End of file arrives only when the last write end is closed, which is why the parent closed
    // its own copy right after the spawn.
    if (got <= 0) break;
    result.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  // A killed tool is waited for as well, or it would stay behind as a zombie.
  wait_until(pid, Clock::now() + std::chrono::seconds(30), status);
  if (!killed && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// Sets the server address to a socket path in a new, otherwise unused folder, so connecting fails,
// and turns autospawn off so that no server appears there.
NoPulseServer::NoPulseServer() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvnopulse-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error(std::string("could not make a folder: ") + std::strerror(errno));
  }
  folder_ = tmpl;
  {
    std::ofstream conf(folder_ / "client.conf");
    conf << "autospawn = no\n";
  }
  auto set = [this](const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  };
  set("PULSE_SERVER", "unix:" + (folder_ / "native").string());
  set("PULSE_CLIENTCONFIG", (folder_ / "client.conf").string());
}

NoPulseServer::~NoPulseServer() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

PulseToolProcess::PulseToolProcess(const PulseFixture& pulse,
                                   const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("could not make a pipe: ") + std::strerror(errno));
  }
  try {
    // Only standard output is collected; the -1 sends standard error to /dev/null.
    pid_ = spawn(argv, env_from_lines(pulse.tool_environment()), fds[1], -1);
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
  read_fd_ = fds[0];
  // Reads all the time, so the tool never stalls on a full pipe while the test is busy elsewhere.
  reader_ = std::thread([this] {
    char buffer[8192];
    for (;;) {
      ssize_t got = ::read(read_fd_, buffer, sizeof(buffer));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      // Taken after the read, so output() does not have to wait while the tool is quiet.
      std::lock_guard lock(mutex_);
      output_.append(buffer, static_cast<size_t>(got));
    }
  });
}

// The order matters: ending the tool closes its end of the pipe, which lets the reader see the end
// of file and be joined. The descriptor is closed last because the reader uses it until then.
PulseToolProcess::~PulseToolProcess() {
  int status = 0;
  ::kill(pid_, SIGTERM);
  if (!wait_until(pid_, Clock::now() + std::chrono::seconds(2), status)) {
    ::kill(pid_, SIGKILL);
    wait_until(pid_, Clock::now() + std::chrono::seconds(30), status);
  }
  if (reader_.joinable()) reader_.join();
  ::close(read_fd_);
}

std::string PulseToolProcess::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

// Lets a test poll for progress without copying the whole output.
size_t PulseToolProcess::output_size() const {
  std::lock_guard lock(mutex_);
  return output_.size();
}

std::string PulseFixture::server_log() const {
  std::ifstream in(folder_ / "server.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvane::testing
