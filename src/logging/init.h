#pragma once
// Setting up the editor's logging once per process.
//
// `init_logging` resolves the log folder, creates it, opens the daily file writer, and
// installs a console sink (standard output, coloured exactly when standard output is a
// terminal; NO_COLOR does not change that) and a file sink (no colour, behind the bounded
// queue), each with its own filter from `build_log_filter`. It never fails: problems are
// written to standard error with the prefix "[logging] " and the pipeline is set up with
// what remains. A second call returns nothing and changes nothing.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "logging/writer.h"
#include "platform/folders.h"

namespace quorvane::logging {

// $XDG_DATA_HOME/quorvane/logs (the local application-data folder joined with "quorvane" and
// "logs"); "./quorvane_logs" when that folder cannot be found. Computed on every call.
std::filesystem::path resolve_log_directory(
    const platform::EnvLookup& env = platform::process_env());

struct LoggingSetup {
  platform::EnvLookup env = platform::process_env();
  int stdout_fd = 1;
  std::function<bool(int fd)> is_terminal;             // empty: isatty
  std::function<void(std::string_view)> write_stderr;  // empty: standard error
  Clock clock;                                         // empty: the system clock
  std::size_t queue_capacity = kLogQueueCapacity;
};

struct BuiltLogging {
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<NonBlockingWriter> writer_guard;  // null when the file sink is unavailable
};

// Steps 3 to 8 of the set-up for `dir`: create it, open the daily writer, build the sinks.
// Installs nothing.
BuiltLogging build_logging(const std::filesystem::path& dir, const LoggingSetup& setup);

// The process-wide set-up; the log folder on the first call, nothing on later ones.
std::optional<std::filesystem::path> init_logging();
std::optional<std::filesystem::path> init_logging(const LoggingSetup& setup);

}  // namespace quorvane::logging
