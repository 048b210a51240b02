/*
 * Carries formatted log lines to their outputs: daily files, the console or an in-memory record.
 * For files, a sink formats the event and pushes the line to a bounded queue, and a background
 * thread swaps out the whole queue, writes it through the line output and flushes. The daily
 * writer buffers lines and changes file when the UTC day changes, pruning old files before each
 * open. It takes no lock itself, so calls to it must not overlap; the queue's single thread
 * provides that.
 */
#include "logging/writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/unicode_text.h"

namespace quorvane::logging {
namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;

// Rounds down rather than toward zero, so times before 1970 get their own day: -1 us gives day -1,
// not day 0.
std::int64_t utc_day(std::chrono::system_clock::time_point t) {
  std::int64_t us =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  return us >= 0 ? us / kMicrosPerDay : (us - kMicrosPerDay + 1) / kMicrosPerDay;
}

// One write may take only part of the bytes, so the rest is offered again; an interrupted call is
// repeated. After another error, part of the text may already be in the file.
bool write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creation time in nanoseconds when the file system records it, else the change time.
std::int64_t creation_ns(const std::filesystem::path& p) {
  struct statx sx {};
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_CTIME, &sx) == 0) {
    const auto& t = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_ctime;
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
  }
  return 0;
}

}  // namespace

// With prefix "quorvane" and suffix "log" this gives a name like "quorvane.2026-03-09.log".
std::string daily_file_name(std::string_view prefix, std::string_view suffix,
                            std::chrono::system_clock::time_point time) {
  // The date part of the line time stamp, which is "YYYY-MM-DDT...".
  Event e{Level::info, "", "", {}, time};
  std::string line = format_line(e, false);
  return fmt::format("{}.{}.{}", prefix, line.substr(0, 10), suffix);
}

// Leaves at most `max_files - 1` matches, so that the file opened next brings the number to the
// limit: with a limit of 5 and 7 matches, the 3 oldest go. A limit of 0 removes all matches.
// Errors while removing are ignored, so a stuck file doesn't stop logging.
void prune_daily_files(const std::filesystem::path& dir, std::string_view prefix,
                       std::string_view suffix, std::size_t max_files) {
  std::error_code ec;
  std::vector<std::pair<std::int64_t, std::filesystem::path>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    files.emplace_back(creation_ns(entry.path()), entry.path());
  }
  if (files.size() < max_files) return;
  // Pairs sort by time first and by path when the times are equal.
  std::sort(files.begin(), files.end());
  std::size_t remove = files.size() - (max_files == 0 ? 0 : max_files - 1);
  for (std::size_t i = 0; i < remove; ++i) std::filesystem::remove(files[i].second, ec);
}

// The first file is opened here, so a bad folder is reported to the caller instead of surfacing at
// the first line.
std::expected<std::unique_ptr<DailyFileWriter>, std::string> DailyFileWriter::create(
    DailyFileOptions options) {
  std::unique_ptr<DailyFileWriter> w(new DailyFileWriter(std::move(options)));
  if (auto opened = w->open_for(w->now()); !opened) return std::unexpected(opened.error());
  return w;
}

DailyFileWriter::~DailyFileWriter() {
  flush();
  if (fd_ >= 0) ::close(fd_);
}

std::chrono::system_clock::time_point DailyFileWriter::now() const {
  return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

// The old descriptor and day are replaced only once the new file is open. On failure both stay as
// they were, so the next line sees the day mismatch and tries again.
std::expected<void, std::string> DailyFileWriter::open_for(
    std::chrono::system_clock::time_point t) {
  prune_daily_files(options_.dir, options_.prefix, options_.suffix, options_.max_files);
  std::string name = daily_file_name(options_.prefix, options_.suffix, t);
  std::filesystem::path path = options_.dir / name;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("cannot open log file {}: {}", path.string(), std::strerror(errno)));
  }
  // Only this user reads the log, also in a day's file that an earlier run left open to others.
  (void)::fchmod(fd, 0600);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  file_name_ = std::move(name);
  day_ = utc_day(t);
  return {};
}

std::filesystem::path DailyFileWriter::current_path() const {
  return options_.dir / file_name_;
}

void DailyFileWriter::write_line(std::string_view line) {
  auto t = now();
  if (utc_day(t) != day_) {
    // Buffered lines belong to the old day and must reach its file before the descriptor changes.
    flush();
    // When the new day's file cannot be opened, lines keep going to the open one.
    (void)open_for(t);
  }
  // The file stays UTF-8 text whatever a line carries (a file name that is not UTF-8, bytes
  // routed in from a library): each malformed byte is written as U+FFFD.
  if (base::is_valid_utf8(line)) {
    pending_.append(line);
  } else {
    pending_.append(base::encode_utf8(base::decode_utf8_lossy(line)));
  }
  pending_.push_back('\n');
  // Lines are gathered up to 64 KiB to save system calls; a caller that needs them in the file
  // sooner must flush.
  if (pending_.size() >= 64 * 1024) flush();
}

void DailyFileWriter::flush() {
  if (pending_.empty() || fd_ < 0) return;
  (void)write_fully(fd_, pending_);
  // The buffer is emptied even if the write failed, so those lines are lost but memory doesn't
  // grow while the disk is full.
  pending_.clear();
}

NonBlockingWriter::NonBlockingWriter(std::unique_ptr<LineOutput> output, std::size_t capacity)
    : output_(std::move(output)), capacity_(capacity) {
  queue_.reserve(std::min<std::size_t>(capacity_, 1024));
  // Started last, when the output and the queue it uses are ready.
  thread_ = std::thread([this] { run(); });
}

// Lines already queued are still written, because the thread looks at `stop_` only when the queue
// is empty. The join makes sure it is done with the output before that is destroyed.
NonBlockingWriter::~NonBlockingWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

// Never waits for the disk: when the queue is full, the new line is dropped and counted. The limit
// doesn't cover the batch being written, so with a capacity of 1,000 up to 2,000 lines can be
// held.
bool NonBlockingWriter::push(std::string line) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    queue_.push_back(std::move(line));
    wake = writer_waiting_;
    // Cleared by the first push after the writer sleeps, so a burst of lines costs one wake-up.
    writer_waiting_ = false;
  }
  if (wake) wake_.notify_one();
  return true;
}

std::uint64_t NonBlockingWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

// The request cuts the writer's linger short. An empty queue alone isn't enough, because a
// swapped-out batch may still be on its way to the file; `busy_` covers that.
void NonBlockingWriter::wait_idle() {
  std::unique_lock lock(mutex_);
  flush_requested_ = true;
  wake_.notify_one();
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
  flush_requested_ = false;
}

void NonBlockingWriter::run() {
  std::vector<std::string> batch;
  batch.reserve(queue_.capacity());
  std::unique_lock lock(mutex_);
  while (true) {
    if (queue_.empty()) {
      busy_ = false;
      idle_.notify_all();
      if (stop_) return;
      // Linger a moment before sleeping for good: lines logged meanwhile are picked up by
      // the time-out, so a steady stream of events costs its threads no wake-up calls.
      wake_.wait_for(lock, kLinger, [this] { return stop_ || flush_requested_; });
      if (queue_.empty() && !stop_) {
        // Set under the same lock that `wait` releases, so a push either is seen by the predicate
        // or finds the flag and notifies.
        writer_waiting_ = true;
        wake_.wait(lock, [this] { return !queue_.empty() || stop_; });
        writer_waiting_ = false;
      }
      continue;
    }
    busy_ = true;
    // The queue receives the emptied batch vector in exchange, so both buffers are reused. Writing
    // then happens without the lock, and pushes don't wait for it.
    batch.swap(queue_);
    lock.unlock();
    for (const std::string& line : batch) output_->write_line(line);
    output_->flush();
    batch.clear();
    lock.lock();
  }
}

// The newline is added first so that line and ending go out together.
void ConsoleSink::write(const Event& event) {
  std::string line = format_line(event, colour_);
  line.push_back('\n');
  (void)write_fully(fd_, line);
}

void FileSink::write(const Event& event) {
  writer_->push(format_line(event, false));
}

// Gives the first match, or an empty string when there is none; `has_field` tells a missing field
// from an empty one.
std::string CaptureSink::Record::field(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return {};
}

bool CaptureSink::Record::has_field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.first == name) return true;
  }
  return false;
}

// The record owns copies of the texts, so it can outlive the event; it is built before locking.
void CaptureSink::write(const Event& event) {
  Record r{event.level, std::string(event.target), std::string(event.message), {}};
  for (const Field& f : event.fields) r.fields.emplace_back(std::string(f.name), f.rendered());
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(r));
}

// Returns a copy, so the caller can read it while other threads keep logging.
std::vector<CaptureSink::Record> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<CaptureSink::Record> CaptureSink::with_message(std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<Record> out;
  for (const Record& r : records_) {
    if (r.message == message) out.push_back(r);
  }
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

// The pipeline is filled before it is installed, so it isn't changed here once in use.
void install_single_sink(std::shared_ptr<Sink> sink, Filter filter) {
  auto p = std::make_shared<Pipeline>();
  p->sinks.push_back(SinkEntry{std::move(filter), std::move(sink)});
  install_pipeline(std::move(p));
}

}  // namespace quorvane::logging
