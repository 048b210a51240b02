#include "logging/init.h"

#include <unistd.h>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::logging {
namespace {

void default_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::filesystem::path resolve_log_directory(const platform::EnvLookup& env) {
  // The platform's application-data folder is <data home>/<application id>; logs live in the
  // product's own folder beside it.
  auto app_data = platform::known_folder(platform::KnownFolder::AppData, env);
  if (!app_data || !app_data->has_parent_path()) return std::filesystem::path("./quorvane_logs");
  return app_data->parent_path() / "quorvane" / "logs";
}

BuiltLogging build_logging(const std::filesystem::path& dir, const LoggingSetup& setup) {
  auto err = setup.write_stderr ? setup.write_stderr : default_stderr;

  // The folders made here are this user's alone, like the application-data folder beside
  // them: a log records file names, errors and what the page reports.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    std::error_code exists_ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(p, exists_ec))) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec) {
    for (const auto& made : missing) {
      std::error_code perms_ec;
      std::filesystem::permissions(made, std::filesystem::perms::owner_all, perms_ec);
    }
  }
  if (ec) {
    err("[logging] failed to create log dir " + dir.string() + ": " + ec.message() + "\n");
  }

  auto file = DailyFileWriter::create(DailyFileOptions{
      .dir = dir, .prefix = "quorvane", .suffix = "log", .max_files = 7, .clock = setup.clock});

  bool terminal =
      setup.is_terminal ? setup.is_terminal(setup.stdout_fd) : ::isatty(setup.stdout_fd) == 1;
  BuiltLogging built;
  built.pipeline = std::make_shared<Pipeline>();
  built.pipeline->clock = setup.clock;
  built.pipeline->sinks.push_back(SinkEntry{
      build_log_filter(setup.env), std::make_shared<ConsoleSink>(setup.stdout_fd, terminal)});
  if (!file) {
    err("[logging] file appender unavailable, stdout only: " + file.error() + "\n");
    return built;
  }
  built.writer_guard = std::make_shared<NonBlockingWriter>(std::move(*file), setup.queue_capacity);
  built.pipeline->sinks.push_back(
      SinkEntry{build_log_filter(setup.env), std::make_shared<FileSink>(built.writer_guard)});
  return built;
}

std::optional<std::filesystem::path> init_logging() {
  return init_logging(LoggingSetup{});
}

std::optional<std::filesystem::path> init_logging(const LoggingSetup& setup) {
  static std::mutex once;
  static bool initialised = false;
  // The writer guard lives for the rest of the process: it is never released, and the
  // process does not wait for the queue when it ends.
  static auto* guard_slot = new std::shared_ptr<NonBlockingWriter>();

  std::lock_guard lock(once);
  if (initialised) return std::nullopt;
  std::filesystem::path dir = resolve_log_directory(setup.env);
  BuiltLogging built = build_logging(dir, setup);
  install_pipeline(built.pipeline);
  if (!*guard_slot) *guard_slot = built.writer_guard;
  initialised = true;
  return dir;
}

}  // namespace quorvane::logging
