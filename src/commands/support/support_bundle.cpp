/*
 * Answers the save_support_bundle command by packing the chosen support files into one ZIP and
 * putting it on disk. The handler reads its arguments at once and leaves the rest to the blocking
 * pool, where the worker prepares the files, zips them in memory, settles the target name and
 * persists the bytes. The path, size and archive names gathered on the way become the JSON answer.
 * A failing step ends the chain with a text, and nothing is written before the whole archive
 * exists.
 */
#include "commands/support/support_bundle.h"

#include "base/atomic_file.h"
#include "json/output.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::support {

namespace fs = std::filesystem;

// Only the last extension goes: "help" and "help.txt" both become "help.zip", and "help.tar.gz"
// becomes "help.tar.zip".
fs::path support_bundle_target(const fs::path& chosen) {
  fs::path target = chosen;
  target.replace_extension("zip");
  return target;
}

std::expected<void, std::string> persist_support_bundle(const fs::path& target, std::string_view bytes) {
  // A bare name such as "help.zip" has an empty parent path and is refused.
  if (target.parent_path().empty()) return std::unexpected(std::string("Choose a folder for the support bundle"));
  // ".tmp" and six random letters or digits beside the target, renamed over it once flushed.
  // Only the owner reads the bundle, as only the owner reads the log it carries.
  base::AtomicWriteOptions options;
  options.mode = 0600;
  options.staging_prefix = ".tmp";
  options.failure_text = [](base::AtomicWriteStep step, std::string_view reason) {
    if (step == base::AtomicWriteStep::replace) return "failed to persist temporary file: " + std::string(reason);
    return std::string(reason);
  };
  return base::atomic_write_file(target, bytes, std::move(options));
}

std::expected<SupportBundleWritten, std::string> support_bundle_write_worker(const fs::path& chosen,
                                                                            SupportRequest request) {
  // Set before preparing, since the mode decides the limits, the names in the archive and whether
  // report.txt and README.txt are added.
  request.mode = SupportMode::bundle;
  auto files = prepare_support_attachments(request);
  if (!files) return std::unexpected(std::move(files.error()));
  SupportBundleWritten out;
  for (const auto& f : *files) out.files.push_back(f.archive_name);
  auto archive = write_support_zip(*files);
  if (!archive) return std::unexpected(std::move(archive.error()));
  // The names are already copied and the archive holds its own bytes, so the attachments' memory
  // is released before the write.
  files->clear();
  const fs::path target = support_bundle_target(chosen);
  if (auto persisted = persist_support_bundle(target, *archive); !persisted) {
    return std::unexpected(std::move(persisted.error()));
  }
  out.path = target.string();
  out.bytes = archive->size();
  return out;
}

std::string support_bundle_answer_text(const SupportBundleWritten& written) {
  std::string text;
  json::TextOutput w(text);
  w.begin_object();
  w.key("path");
  w.string(written.path);
  w.key("bytes");
  w.u64(written.bytes);
  w.key("files");
  w.begin_array();
  for (const auto& f : written.files) w.string(f);
  w.end_array();
  w.end_object();
  return text;
}

void register_support_commands(shell::Dispatcher& dispatcher, SupportCommandServices services) {
  (void)dispatcher.register_deferred("save_support_bundle", [services](shell::CommandCall& call,
                                                                       shell::Resolver resolver) {
    // Borrows the resolver, so it may be used only until the resolver moves into the pool call
    // below.
    const auto fail = [&resolver](std::string text) { resolver.resolve(std::unexpected(std::move(text))); };
    auto path = call.text("path");
    if (!path) return fail(std::move(path.error()));
    auto arguments = read_support_project_arguments(call);
    if (!arguments) return fail(std::move(arguments.error()));
    auto report = call.text("report");
    if (!report) return fail(std::move(report.error()));
    shell::answer_from_blocking_pool(
        std::move(resolver),
        [services, path = std::move(*path), arguments = std::move(*arguments),
         report = std::move(*report)]() -> shell::CommandResult {
          // The request points at the project inside the captured arguments, which live in this
          // closure until the worker is done.
          SupportRequest request = arguments.request(SupportMode::bundle, services);
          request.report = report;
          auto written = support_bundle_write_worker(path, std::move(request));
          if (!written) return std::unexpected(std::move(written.error()));
          return shell::Answer::from_json_text(support_bundle_answer_text(*written));
        });
  });
}

}  // namespace quorvane::commands::support
