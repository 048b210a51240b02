#pragma once
// Finding the application's log files in a folder (for the support bundle): a file name, as
// text with invalid UTF-8 replaced, of at least 9 characters that begins with "quorvane." and
// ends with ".log". "quorvane.log" is one (its dot serves both tests); the daily files
// ("quorvane.2026-03-09.log") are too.

#include <filesystem>
#include <optional>

namespace quorvane::logging {

// The next entry of `listing` that names a log file of the application, or none once the
// listing is exhausted (a listing that fails to advance ends there).
std::optional<std::filesystem::directory_entry> next_log_file_entry(
    std::filesystem::directory_iterator& listing);

}  // namespace quorvane::logging
