/*
 * Runs FFmpeg filters over blocks of float samples and keeps one started process ready for the
 * next call. A pooled run first empties the shared slot under its mutex, keeps what it found if
 * the filter string is equal, and otherwise starts a process itself. It then launches a detached
 * thread to refill the slot and only afterwards pumps its samples, so the replacement starts up
 * while this run works. Both run functions end in the same pump, which feeds standard input,
 * drains the two output pipes and turns the exit code and any error into one result.
 */
#include "effects/sonification/ffmpeg_pool.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/unicode_text.h"
#include "effects/runtime/module_frame.h"
#include "logging/log.h"
#include "video/sidecar.h"

namespace quorvane::effects::sonification {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quorvane::ffmpeg_pool";
// Distance in bytes between two cancellation checks: a block of 150000 bytes is checked at 0,
// 65536 and 131072.
constexpr size_t kChunk = 65536;
std::atomic<uint64_t> g_started{0};

std::string errno_text(int err) {
  return std::strerror(err);
}

// Blocks SIGPIPE on this thread while it writes to a child that may have exited, so the
// write fails with EPIPE instead of ending the editor.
class SigpipeBlock {
public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  // The order matters. A failed write leaves SIGPIPE pending on this thread, and restoring the old
  // mask first would deliver it. The zero timeout makes sigtimedwait return at once, with the
  // signal number while one is pending and -1 when none is left, which ends the loop.
  ~SigpipeBlock() {
    timespec zero{0, 0};
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {}
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
  sigset_t set_{}, old_{};
};

// What a reader thread hands back. `error` is a failed read and `crashed` is an exception, such as
// running out of memory while the buffer grows; pump reports the two with different texts.
struct ReadResult {
  std::vector<uint8_t> bytes;
  std::optional<std::string> error;
  bool crashed = false;
};

// Reads until every write end of the pipe is closed, which shows as a read of 0 bytes. It is the
// body of a thread, so the catch-all is required: an exception leaving a thread function would
// terminate the whole process.
ReadResult read_to_end(int fd) {
  ReadResult r;
  try {
    uint8_t buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof(buf));
      // An interrupted read has lost nothing and is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.error = errno_text(errno);
        break;
      }
      if (n == 0) break;
      r.bytes.insert(r.bytes.end(), buf, buf + n);
    }
  } catch (...) {
    r.crashed = true;
  }
  return r;
}

// The first write error, or none.
std::optional<std::string> write_all(int fd, std::span<const uint8_t> bytes, bool cancellable,
                                     bool& cancelled) {
  size_t done = 0;
  while (done < bytes.size()) {
    // On cancellation the return value is empty, just as on success, so the caller must look at
    // `cancelled` before it treats the write as complete.
    if (cancellable && runtime::is_render_cancelled()) {
      cancelled = true;
      return std::nullopt;
    }
    const size_t end = std::min(bytes.size(), done + kChunk);
    // A pipe may accept fewer bytes than offered, so the inner loop continues from `done` until
    // the chunk is through.
    while (done < end) {
      const ssize_t n = ::write(fd, bytes.data() + done, end - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_text(errno);
      done += static_cast<size_t>(n);
    }
  }
  return std::nullopt;
}

std::string trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Writes the samples on this thread while two threads drain standard output and standard
// error, then judges the outcome.
std::expected<std::vector<uint8_t>, std::string> pump(WarmFfmpegProcess& process,
                                                      std::span<const uint8_t> samples,
                                                      bool cancellable) {
  platform::Child& child = process.child;
  // These outlive both threads, which write to them by reference. They may be read only after the
  // joins.
  ReadResult out, err;
  std::thread out_reader, err_reader;
  try {
    // The readers must run before the first write. FFmpeg produces output while it still takes
    // input, so with nobody draining its pipes it would block on a full one, stop reading, and
    // leave the write below waiting for good.
    out_reader = std::thread([&] { out = read_to_end(child.stdout_fd()); });
    err_reader = std::thread([&] { err = read_to_end(child.stderr_fd()); });
  } catch (const std::system_error& e) {
    child.kill();  // ends the pipes, so a reader already started finishes
    if (out_reader.joinable()) out_reader.join();
    return std::unexpected(std::string("Failed to start FFmpeg reader thread: ") + e.what());
  }
  bool cancelled = false;
  std::optional<std::string> write_error;
  {
    // The scope covers just the writing, so the signal mask is back to its former state before the
    // child is closed, killed or waited for.
    SigpipeBlock block;
    write_error = write_all(child.stdin_fd(), samples, cancellable, cancelled);
  }
  // End of input is what lets FFmpeg flush its filters and exit; without it the readers would
  // never see the end of their pipes.
  child.close_stdin();
  if (cancelled) {
    // Killing comes before the joins because it closes the child's ends of the pipes, which is
    // what makes both readers return.
    child.kill();
    out_reader.join();
    err_reader.join();
    (void)child.wait();
    return std::unexpected(runtime::render_cancelled_error("sonification cancelled"));
  }
  out_reader.join();
  err_reader.join();
  if (out.crashed) return std::unexpected(std::string("Stdout reader thread panicked"));
  if (out.error) return std::unexpected("Failed to read FFmpeg output: " + *out.error);
  if (err.crashed) return std::unexpected(std::string("Stderr reader thread panicked"));
  std::string stderr_text(err.bytes.begin(), err.bytes.end());
  // Diagnostic text that is not valid UTF-8 is dropped whole, so the messages below then carry no
  // FFmpeg text.
  if (!base::is_valid_utf8(stderr_text)) stderr_text.clear();
  auto code = child.wait();
  if (!code) return std::unexpected("Failed to wait for FFmpeg: " + code.error());
  // The code appears in messages in the form "Some(1)".
  const std::string exit = "Some(" + std::to_string(*code) + ")";
  // A write error is judged before the exit code, so it fails the run even when FFmpeg exits with
  // 0. If FFmpeg left any text besides white space, that text is included, since it tells more
  // than a bare broken pipe.
  if (write_error) {
    const std::string trimmed = trim(stderr_text);
    if (!trimmed.empty()) {
      return std::unexpected("FFmpeg rejected input (write failed: " + *write_error +
                             ") \u2014 exit " + exit + "\nFilter: " + process.filter +
                             "\nStderr: " + trimmed);
    }
    return std::unexpected("Failed to write to FFmpeg: " + *write_error +
                           " (filter: " + process.filter + ")");
  }
  if (*code != 0) {
    return std::unexpected("FFmpeg failed with exit code: " + exit + "\nFilter: " +
                           process.filter + "\nError: " + stderr_text);
  }
  return std::move(out.bytes);
}

}  // namespace

// The slot is shared rather than owned outright because a detached pre-start thread may still hold
// it after the pool is gone. A process parked that late is destroyed with the last reference to
// the slot.
FfmpegPool::FfmpegPool() : warm_(std::make_shared<WarmSlot>()) {}

FfmpegPool::~FfmpegPool() {
  std::unique_ptr<WarmFfmpegProcess> held;
  {
    std::lock_guard lock(warm_->mutex);
    held = std::move(warm_->process);
    held.reset();  // killed and reaped on the destroying thread
  }
}

std::optional<fs::path> FfmpegPool::configured_ffmpeg_path() const {
  std::lock_guard lock(binary_mutex_);
  return binary_;
}

// Both mutexes stay held through the change, in the order binary then warm. Taking them the other
// way round elsewhere could deadlock.
void FfmpegPool::set_configured_ffmpeg_path(const fs::path& path) {
  std::lock_guard binary_lock(binary_mutex_);
  if (binary_ && video::same_path_components(*binary_, path)) return;
  std::lock_guard warm_lock(warm_->mutex);
  // The held process was started for the previous path, so a later call must not pick it up.
  if (warm_->process) retire_warm_ffmpeg_process(std::move(warm_->process));
  binary_ = path;
}

std::optional<std::string> FfmpegPool::warm_filter() const {
  std::lock_guard lock(warm_->mutex);
  if (!warm_->process) return std::nullopt;
  return warm_->process->filter;
}

int FfmpegPool::warm_pid() const {
  std::lock_guard lock(warm_->mutex);
  return warm_->process ? static_cast<int>(warm_->process->child.pid()) : -1;
}

FfmpegPool& shared_ffmpeg_pool() {
  static auto* pool = new FfmpegPool();  // lives as long as the process and its threads
  return *pool;
}

// Position counts on an FFmpeg command line: the format options before "-i" describe the input,
// those after it the output. Both sides use f32le, so the result can be read back as floats.
std::vector<std::string> ffmpeg_audio_filter_arguments(const std::string& filter) {
  return {"-hide_banner", "-loglevel", "error", "-y",     "-f",     "f32le",
          "-ar",          "44100",     "-ac",   "1",      "-i",     "pipe:0",
          "-af",          filter,      "-f",    "f32le",  "pipe:1"};
}

std::expected<std::unique_ptr<WarmFfmpegProcess>, std::string> spawn_ffmpeg_audio_filter_process(
    const fs::path& ffmpeg, const std::string& filter) {
  std::vector<std::string> argv{ffmpeg.string()};
  for (std::string& a : ffmpeg_audio_filter_arguments(filter)) argv.push_back(std::move(a));
  platform::SpawnOptions options;
  options.stdin_mode = platform::StreamMode::Pipe;
  options.stdout_mode = platform::StreamMode::Pipe;
  options.stderr_mode = platform::StreamMode::Pipe;
  options.search_path = false;
  auto child = platform::spawn_process(argv, options);
  // Counted as soon as the start succeeds, so a process given up below for lack of a pipe is
  // included. Relaxed order is enough because no other data depends on the counter.
  if (child) g_started.fetch_add(1, std::memory_order_relaxed);
  if (!child) return std::unexpected("Failed to spawn FFmpeg: " + child.error());
  if (child->stdin_fd() < 0) return std::unexpected(std::string("Failed to open FFmpeg stdin"));
  if (child->stdout_fd() < 0) return std::unexpected(std::string("Failed to open FFmpeg stdout"));
  if (child->stderr_fd() < 0) return std::unexpected(std::string("Failed to open FFmpeg stderr"));
  auto process = std::make_unique<WarmFfmpegProcess>();
  process->child = std::move(*child);
  process->filter = filter;
  return process;
}

uint64_t ffmpeg_processes_started() {
  return g_started.load(std::memory_order_relaxed);
}

void retire_warm_ffmpeg_process(std::unique_ptr<WarmFfmpegProcess> process) {
  if (!process) return;
  WarmFfmpegProcess* raw = process.release();
  // If the thread cannot be created its body never runs, so exactly one of the two deletes
  // happens.
  try {
    std::thread([raw] { delete raw; }).detach();
  } catch (const std::system_error&) {
    delete raw;  // no thread to spare: destroyed here instead
  }
}

void spawn_ffmpeg_warm_process(fs::path ffmpeg, std::string filter,
                               std::shared_ptr<WarmSlot> slot) {
  // Starting happens before the lock is taken, so runs that need the slot do not wait for it.
  auto process = spawn_ffmpeg_audio_filter_process(ffmpeg, filter);
  if (!process) {
    logging::log_event(logging::Level::warn, kLogTarget, "background warm-process spawn failed",
                       {{"error", process.error()}, {"filter", filter}});
    return;
  }
  std::lock_guard lock(slot->mutex);
  if (!slot->process) {
    slot->process = std::move(*process);
  } else {
    // Another thread filled the slot in the meantime; its process stays, and this one is handed
    // off without waiting for its end under the lock.
    retire_warm_ffmpeg_process(std::move(*process));
  }
}

std::expected<std::vector<uint8_t>, std::string> run_ffmpeg_audio_filter(
    FfmpegPool& pool, const std::string& filter, std::span<const uint8_t> samples) {
  const std::shared_ptr<WarmSlot> slot = pool.slot();
  std::unique_ptr<WarmFfmpegProcess> process;
  {
    std::lock_guard lock(slot->mutex);
    // The slot is emptied whether or not the filter matches. Taking the process out under the lock
    // gives it to one caller only, and a process with another filter is of no use to this call.
    std::unique_ptr<WarmFfmpegProcess> held = std::move(slot->process);
    if (held && held->filter == filter) {
      process = std::move(held);
    } else if (held) {
      retire_warm_ffmpeg_process(std::move(held));
    }
  }
  if (!process) {
    // The path is needed here only when no held process matched.
    const auto path = pool.configured_ffmpeg_path();
    if (!path) return std::unexpected(std::string("FFmpeg path not configured for warm pool"));
    auto fresh = spawn_ffmpeg_audio_filter_process(*path, filter);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    process = std::move(*fresh);
  }
  bool refill = false;
  {
    std::lock_guard lock(slot->mutex);
    // This saves a needless start when another caller has refilled the slot already. It is only a
    // hint, as the slot can fill right after the lock is released; the pre-start thread checks
    // again before parking.
    refill = !slot->process;
  }
  if (refill) {
    if (auto path = pool.configured_ffmpeg_path()) {
      try {
        std::thread(spawn_ffmpeg_warm_process, std::move(*path), filter, slot).detach();
      } catch (const std::system_error&) {
        // No pre-start: the next call starts a process of its own.
      }
    }
  }
  // `process` stays owned here, so it is destroyed on return whatever the outcome. A process
  // serves one run, because closing its input ends it.
  return pump(*process, samples, true);
}

std::expected<std::vector<uint8_t>, std::string> run_ffmpeg_audio_filter_once(
    const fs::path& ffmpeg, const std::string& filter, std::span<const uint8_t> samples) {
  auto process = spawn_ffmpeg_audio_filter_process(ffmpeg, filter);
  if (!process) return std::unexpected(std::move(process.error()));
  return pump(**process, samples, false);
}

}  // namespace quorvane::effects::sonification
