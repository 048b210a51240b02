#pragma once
// The file side of logging: one file per UTC day written through a bounded queue by a writer
// thread of its own, and the sinks that format events for the console and the file.
//
// Daily files are named `<prefix>.<YYYY-MM-DD>.<suffix>` (quorvane.2026-03-09.log). Whenever a
// file is opened (at creation and at each change of UTC day), the regular files of the folder
// whose names begin with the prefix and end with the suffix are counted; when there are
// `max_files` or more, the oldest by creation time (then by name) are deleted until
// `max_files - 1` remain. Other files are left alone. The folder itself is not created.
// A daily file is always valid UTF-8: a line's malformed bytes are written as U+FFFD.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logging/log.h"

namespace quorvane::logging {

// Where the writer thread puts lines (each without its line feed).
class LineOutput {
public:
  virtual ~LineOutput() = default;
  virtual void write_line(std::string_view line) = 0;
  virtual void flush() {}
};

struct DailyFileOptions {
  std::filesystem::path dir;
  std::string prefix = "quorvane";
  std::string suffix = "log";
  std::size_t max_files = 7;
  Clock clock;  // empty: the system clock
};

// "quorvane.2026-03-09.log" for a time on that UTC day.
std::string daily_file_name(std::string_view prefix, std::string_view suffix,
                            std::chrono::system_clock::time_point time);

class DailyFileWriter final : public LineOutput {
public:
  // Opens (or creates) today's file after pruning old ones; fails when the folder is
  // missing or the file cannot be opened.
  static std::expected<std::unique_ptr<DailyFileWriter>, std::string> create(
      DailyFileOptions options);
  ~DailyFileWriter() override;

  void write_line(std::string_view line) override;
  void flush() override;
  std::filesystem::path current_path() const;

private:
  explicit DailyFileWriter(DailyFileOptions options) : options_(std::move(options)) {}
  std::expected<void, std::string> open_for(std::chrono::system_clock::time_point now);
  std::chrono::system_clock::time_point now() const;

  DailyFileOptions options_;
  int fd_ = -1;
  std::string file_name_;
  std::int64_t day_ = 0;  // UTC day number of the open file
  std::string pending_;   // lines not yet written to the descriptor
};

// Deletes the oldest matching files until fewer than `max_files` remain.
void prune_daily_files(const std::filesystem::path& dir, std::string_view prefix,
                       std::string_view suffix, std::size_t max_files);

inline constexpr std::size_t kLogQueueCapacity = 128'000;

// Hands lines to a bounded queue served by one writer thread. A full queue drops the new
// line; the caller never waits for the file. Destroying the writer writes what is queued and
// ends the thread (the editor never destroys its writer).
class NonBlockingWriter {
public:
  explicit NonBlockingWriter(std::unique_ptr<LineOutput> output,
                             std::size_t capacity = kLogQueueCapacity);
  ~NonBlockingWriter();
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  // False when the queue was full and the line was dropped.
  bool push(std::string line);
  std::uint64_t dropped() const;
  // Waits until every line queued so far has been written and flushed (for tests and tools).
  void wait_idle();

private:
  void run();

  std::unique_ptr<LineOutput> output_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<std::string> queue_;
  static constexpr std::chrono::milliseconds kLinger{2};
  bool writer_waiting_ = false;
  bool flush_requested_ = false;
  bool busy_ = false;
  bool stop_ = false;
  std::uint64_t dropped_ = 0;
  std::thread thread_;
};

// Writes each event as one line to a file descriptor, synchronously, one write per line.
class ConsoleSink final : public Sink {
public:
  ConsoleSink(int fd, bool colour) : fd_(fd), colour_(colour) {}
  void write(const Event& event) override;
  bool colour() const { return colour_; }

private:
  int fd_;
  bool colour_;
};

// Formats each event without colour and queues it on the non-blocking writer.
class FileSink final : public Sink {
public:
  explicit FileSink(std::shared_ptr<NonBlockingWriter> writer) : writer_(std::move(writer)) {}
  void write(const Event& event) override;

private:
  std::shared_ptr<NonBlockingWriter> writer_;
};

// Keeps events in memory; for tests of code that logs.
class CaptureSink final : public Sink {
public:
  struct Record {
    Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;  // name, rendered value
    std::string field(std::string_view name) const;           // "" when absent
    bool has_field(std::string_view name) const;
  };
  void write(const Event& event) override;
  std::vector<Record> records() const;
  std::vector<Record> with_message(std::string_view message) const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// Installs a pipeline holding only `sink` with `filter` (tests and tools).
void install_single_sink(std::shared_ptr<Sink> sink, Filter filter);

}  // namespace quorvane::logging
