/*
 * Downloads a model package file by file, verifies each file and imports the result, with one
 * request registered at a time. An import registers its request id, receives a cancel flag, and
 * runs the download under that flag; the cancel command finds the same flag through the registry
 * and raises it. The downloader picks a plan from the model's listing, streams each response
 * through a callback that counts, hashes, writes and reports progress, and imports only after the
 * last file has passed. Scope objects remove the temporary folder and the registration on every
 * return, so their order of construction matters.
 */
#include "commands/stock_models/model_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/poisonable.h"
#include "commands/assets/model_import.h"
#include "commands/project/media_commands.h"
#include "commands/stock_models/model_library.h"
#include "commands/stock_models/model_packages.h"
#include "platform/temp_root.h"
#include "json/record.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::stock_models {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidRequest = "Invalid model request.";
constexpr std::string_view kCouldNotStart = "Could not start download.";
constexpr std::string_view kAlreadyRunning = "A model download is already running.";
constexpr std::string_view kCancelled = "Download cancelled.";
constexpr std::string_view kNoPreviewPackage = "No supported model preview package is available.";
constexpr std::string_view kNoFolder = "Could not create model download folder.";
constexpr std::string_view kDownloadFailed = "Model download failed.";
constexpr std::string_view kInvalidPath = "Invalid model path.";
constexpr std::string_view kNoModelFolder = "Could not create model folder.";
constexpr std::string_view kCouldNotSave = "Could not save model file.";
constexpr std::string_view kInterrupted = "Model download interrupted.";
constexpr std::string_view kSizeMismatch = "Model size does not match its manifest.";
constexpr std::string_view kChecksumFailed = "Model checksum verification failed.";
// The shortest time between two progress messages, except for the one that reports the full total.
constexpr std::chrono::milliseconds kProgressInterval{100};

bool hex_run(std::string_view text, std::size_t from, std::size_t count) {
  // The range is checked first, so the iterators below never pass the end of the text.
  if (from + count > text.size()) return false;
  return std::all_of(text.begin() + from, text.begin() + from + count,
                     [](unsigned char c) { return std::isxdigit(c); });
}

// The length test comes first and makes the fixed positions valid: 8 + 4 + 4 + 4 + 12 digits and
// four hyphens are 36 characters.
bool is_hyphenated_uuid(std::string_view t) {
  return t.size() == 36 && hex_run(t, 0, 8) && t[8] == '-' && hex_run(t, 9, 4) && t[13] == '-' &&
         hex_run(t, 14, 4) && t[18] == '-' && hex_run(t, 19, 4) && t[23] == '-' &&
         hex_run(t, 24, 12);
}

// A missing flag counts as one that is not raised.
bool is_flag_raised(const CancelFlag& cancel) { return cancel && cancel->load(); }

// The package folder and everything in it goes when the download ends.
struct RemovedFolder {
  fs::path path;
  ~RemovedFolder() {
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// One file of the package being written, created on the first use.
class PackageFile {
public:
  explicit PackageFile(fs::path path) : path_(std::move(path)) {}
  ~PackageFile() { close(); }
  // A copy would own the same descriptor, and both destructors would close it.
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  // Creates the file (failing when it exists already) unless it is open.
  std::expected<void, std::string> open() {
    if (fd_ >= 0) return {};
    // `O_EXCL` makes a path that the plan lists twice fail on its second use instead of
    // overwriting the first file. The mode gives access to the owner alone.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) return std::unexpected(std::string(kCouldNotSave));
    return {};
  }
  std::expected<void, std::string> write(std::string_view bytes) {
    // One call may take only part of the bytes: if 4096 of 10000 are written, the loop goes on
    // with the remaining 5904. An interrupted call is repeated, and a result of zero counts as a
    // failure, so the loop cannot spin without progress.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(std::string(kCouldNotSave));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  std::expected<void, std::string> close() {
    if (fd_ < 0) return {};
    const int rc = ::close(fd_);
    // Cleared before the result is looked at, so the destructor does not close the same number
    // again after a failure.
    fd_ = -1;
    // Some file systems report a failed write only at close, so this result counts as a save
    // error.
    if (rc != 0) return std::unexpected(std::string(kCouldNotSave));
    return {};
  }

private:
  fs::path path_;
  int fd_ = -1;
};

std::expected<ModelDownloadPlan, std::string> choose_plan(const json::Value& listing,
                                                          const std::optional<std::string>& resolution,
                                                          const ModelLibrarySettings& library) {
  // With a named resolution the plan's own error reaches the caller; in the search below, a
  // resolution without a valid plan is just skipped.
  if (resolution) return plan_model_download(listing, *resolution, library);
  std::optional<ModelDownloadPlan> smallest;
  for (std::string_view candidate : kModelResolutions) {
    auto plan = plan_model_download(listing, candidate, library);
    if (!plan) continue;
    // The strict comparison keeps the earlier candidate on a tie: with totals of 9, 7 and 7 the
    // second is chosen.
    if (!smallest || plan_total_bytes(*plan) < plan_total_bytes(*smallest))
      smallest = std::move(*plan);
  }
  if (!smallest) return std::unexpected(std::string(kNoPreviewPackage));
  return std::move(*smallest);
}

}  // namespace

std::string model_download_progress_json(const ModelDownloadProgress& progress) {
  // Both values are unsigned integers, so the text needs no escaping.
  return "{\"downloaded\":" + std::to_string(progress.downloaded) +
         ",\"total\":" + std::to_string(progress.total) + "}";
}

ModelProgressSink channel_progress_sink(shell::Channel channel) {
  // The sink owns the channel, since it is called after this function has returned. A failed send
  // becomes false, which stops the download.
  return [channel = std::move(channel)](const ModelDownloadProgress& progress) {
    return channel.send(model_download_progress_json(progress)).has_value();
  };
}

// The four accepted lengths, 32, 36, 38 and 45, all differ, so the length alone selects the form
// to check. The text is not normalised: the registry compares ids as written, and a cancel has to
// use the same spelling as the request it means.
bool is_model_request_id(std::string_view t) {
  if (t.size() == 32) return hex_run(t, 0, 32);
  if (t.size() == 38) return t.front() == '{' && t.back() == '}' && is_hyphenated_uuid(t.substr(1, 36));
  constexpr std::string_view kUrn = "urn:uuid:";
  if (t.size() == kUrn.size() + 36) {
    for (std::size_t i = 0; i < kUrn.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(t[i])) != kUrn[i]) return false;
    }
    return is_hyphenated_uuid(t.substr(kUrn.size()));
  }
  return is_hyphenated_uuid(t);
}

std::expected<CancelFlag, std::string> begin_model_download(std::string_view request_id) {
  if (!is_model_request_id(request_id)) return std::unexpected(std::string(kInvalidRequest));
  auto map = model_request_registry().lock();
  if (!map) return std::unexpected(std::string(kCouldNotStart));
  // The test and the insertion happen under one lock, so two callers cannot both find the registry
  // empty. Repeating the id of the running request is refused as well.
  if (!(*map)->empty()) return std::unexpected(std::string(kAlreadyRunning));
  // The registry and the caller share this one atomic, which is how a cancel reaches the running
  // download.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  (*map)->emplace(std::string(request_id), flag);
  return flag;
}

void end_model_download(std::string_view request_id) {
  auto map = model_request_registry().lock();
  if (!map) return;
  // An id that is not registered is ignored.
  if (auto it = (*map)->find(request_id); it != (*map)->end()) (*map)->erase(it);
}

base::Poisonable<ModelRequestRegistry>& model_request_registry() {
  static base::Poisonable<ModelRequestRegistry> r;
  return r;
}

void cancel_model_download(std::string_view request_id) {
  // A poisoned registry is used all the same: raising one flag cannot leave the map half
  // changed, and a lost cancel would let the download go on.
  auto map = model_request_registry().lock_ignoring_poison();
  // The entry stays in the map, so a new download is still refused until the cancelled one has
  // ended its registration.
  if (auto it = map->find(request_id); it != map->end()) it->second->store(true);
}

std::expected<AssetMeta, std::string> download_model_package(
    const ModelLibrarySettings& library, std::string_view model_id,
    const std::optional<std::string>& resolution, const ModelProgressSink& progress,
    const AssetStore& store, const CancelFlag& cancel) {
  // The id is checked before it becomes part of any address.
  if (!is_model_id(model_id)) return std::unexpected(std::string(kInvalidRequest));
  auto listing = get_model_library_json(library, {"files", model_id});
  if (!listing) return std::unexpected(std::move(listing.error()));
  auto plan = choose_plan(*listing, resolution, library);
  if (!plan) return std::unexpected(std::move(plan.error()));

  auto folder = platform::make_private_temp_dir(".tmp");
  if (!folder) return std::unexpected(std::string(kNoFolder));
  // Built as soon as the folder exists, so every return below removes it. Each `PackageFile` lives
  // inside the loop and is therefore closed before the folder goes.
  const RemovedFolder removed{*folder};

  auto client = build_model_library_client(library);
  if (!client) return std::unexpected(std::move(client.error()));

  // Both numbers cover the whole package, so `downloaded` is not reset from one file to the next.
  ModelDownloadProgress sent{.downloaded = 0, .total = plan_total_bytes(*plan)};
  // The settings may supply their own clock; otherwise the steady clock is used, which does not
  // jump when the system time is changed.
  const auto now_on_clock = [&library] {
    return library.progress_clock ? library.progress_clock() : std::chrono::steady_clock::now();
  };
  // Counting starts now, so a package that takes less than 100 ms sends only its final message.
  auto last_message = now_on_clock();
  for (const ModelFileEntry& entry : *plan) {
    if (is_flag_raised(cancel)) return std::unexpected(std::string(kCancelled));
    const fs::path target = removed.path / entry.path;
    if (!target.has_parent_path()) return std::unexpected(std::string(kInvalidPath));
    PackageFile file(target);
    // `prepare` runs on every chunk; this flag and the open descriptor make all calls after the
    // first successful one do nothing.
    bool folder_made = false;
    // Made once the response is in, before its first byte is written.
    const auto prepare = [&]() -> std::expected<void, std::string> {
      if (!folder_made) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(std::string(kNoModelFolder));
        folder_made = true;
      }
      return file.open();
    };
    project::Md5 digest;
    uint64_t count = 0;
    auto status = client->get(
        entry.url,
        [&](std::string_view chunk) -> std::optional<std::string> {
          if (auto ready = prepare(); !ready) return std::move(ready.error());
          if (is_flag_raised(cancel)) return std::string(kCancelled);
          count += chunk.size();
          // Checked before hashing and writing, so the file never grows past its listed size. With
          // 1000 bytes listed and chunks of 600 and 500, the count reaches 1100 and the second
          // chunk is not written.
          if (count > entry.size) return std::string(kSizeMismatch);
          digest.update({reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()});
          if (auto written = file.write(chunk); !written) return std::move(written.error());
          sent.downloaded += chunk.size();
          const auto now = now_on_clock();
          // With the last message at 0 ms and chunks at 40, 80 and 120 ms, only the third one
          // reports. The second condition sends the final state even when it falls inside the
          // interval.
          if (now - last_message >= kProgressInterval || sent.downloaded == sent.total) {
            // An empty sink is treated like one that no longer listens, so the caller has to pass
            // a working sink for the download to finish.
            if (!progress || !progress(sent)) return std::string(kCancelled);
            last_message = now;
          }
          return std::nullopt;
        },
        cancel.get());
    if (!status) {
      switch (status.error().kind) {
        case GetFailure::Kind::sink:
          // This is the text that the chunk callback returned, such as a size mismatch or a failed
          // write, and it is passed on unchanged.
          return std::unexpected(std::move(status.error().sink_error));
        case GetFailure::Kind::cancelled:
          return std::unexpected(std::string(kCancelled));
        case GetFailure::Kind::interrupted:
          return std::unexpected(std::string(kInterrupted));
        case GetFailure::Kind::not_sent:
          return std::unexpected(std::string(kDownloadFailed));
      }
    }
    if (*status >= 400) return std::unexpected(std::string(kDownloadFailed));
    // A file of zero bytes delivers no data to the callback, so its folder and the file itself are
    // created here.
    if (auto ready = prepare(); !ready) return std::unexpected(std::move(ready.error()));
    // Lowered so that a listing that writes its digest in capitals still matches the same digits
    // in small letters.
    std::string expected_md5 = entry.md5;
    std::transform(expected_md5.begin(), expected_md5.end(), expected_md5.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Too many bytes were already stopped in the callback, so a count that differs here is too
    // low: 900 of 1000 bytes ends with the checksum message.
    if (count != entry.size || digest.hex() != expected_md5)
      return std::unexpected(std::string(kChecksumFailed));
    // Closed explicitly because the destructor would discard the error, and a file that was not
    // fully saved must not reach the import.
    if (auto closed = file.close(); !closed) return std::unexpected(std::move(closed.error()));
  }
  // The check at the top of the loop does not run after the last file, so a cancel that arrived
  // during it is caught here, before the store is touched.
  if (is_flag_raised(cancel)) return std::unexpected(std::string(kCancelled));
  // The import runs before `removed` is destroyed, so the package files are still in place while
  // it reads them.
  return assets::import_model_file(store, removed.path / "model.gltf");
}

std::expected<AssetMeta, std::string> run_cancellable_model_download(const ModelDownloadTask& task,
                                                                     const CancelFlag& cancel) {
  if (is_flag_raised(cancel)) return std::unexpected(std::string(kCancelled));
  auto result = task();
  // A flag raised while the task ran wins over its result, as a watcher finishing first.
  if (is_flag_raised(cancel)) return std::unexpected(std::string(kCancelled));
  return result;
}

std::expected<AssetMeta, std::string> import_stock_model(
    const ModelLibrarySettings& library, std::string_view id, const std::string& resolution,
    std::string_view request_id, const ModelProgressSink& progress, const AssetStore& store) {
  // Both ids are checked before registration, so a bad model id never occupies the single download
  // place.
  if (!is_model_id(id) || !is_model_request_id(request_id))
    return std::unexpected(std::string(kInvalidRequest));
  auto flag = begin_model_download(request_id);
  if (!flag) return std::unexpected(std::move(flag.error()));
  // Created only after `begin_model_download` has succeeded. Built earlier, a refused second call
  // with the same request id would erase the entry of the download that is still running.
  const ModelDownloadRegistration registration{std::string(request_id)};
  // The task runs on this thread and finishes before the call returns, so capturing the arguments
  // and the flag by reference is valid.
  return run_cancellable_model_download(
      [&] {
        return download_model_package(library, id, std::optional<std::string>(resolution),
                                      progress, store, *flag);
      },
      *flag);
}

void register_model_download_commands(shell::Dispatcher& dispatcher, const AssetStore& store,
                                      const ModelLibrarySettings& settings) {
  // Copied into shared ownership because the handler outlives this call, while `settings` may
  // refer to a temporary from the default argument.
  const auto library = std::make_shared<const ModelLibrarySettings>(settings);
  (void)dispatcher.register_deferred(
      "import_stock_model", [store, library](shell::CommandCall& call, shell::Resolver resolver) {
        auto id = call.text("id");
        // Each bad argument is answered at once with its own error, and no job is started.
        if (!id) return (void)resolver.resolve(std::unexpected(std::move(id.error())));
        auto resolution = call.text("resolution");
        if (!resolution) return (void)resolver.resolve(std::unexpected(std::move(resolution.error())));
        auto request_id = call.text("requestId");
        if (!request_id) return (void)resolver.resolve(std::unexpected(std::move(request_id.error())));
        auto channel = shell::channel_arg(call, "progress");
        if (!channel) return (void)resolver.resolve(std::unexpected(std::move(channel.error())));
        // The job may run after this handler has returned, so it owns its strings, its sink and
        // its store instead of referring to `call`.
        shell::answer_from_blocking_pool(
            std::move(resolver), "",
            [store, library, id = std::move(*id), resolution = std::move(*resolution),
             request_id = std::move(*request_id),
             progress = channel_progress_sink(std::move(*channel))]() -> shell::CommandResult {
              auto meta = import_stock_model(*library, id, resolution, request_id,
                                             progress, store);
              if (!meta) return std::unexpected(std::move(meta.error()));
              return shell::Answer::from_json_text(json::to_text(*meta));
            });
      });
  (void)dispatcher.register_json("cancel_stock_model", [](shell::CommandCall& call)
                                     -> std::expected<json::Value, std::string> {
    auto request_id = call.text("requestId");
    if (!request_id) return std::unexpected(std::move(request_id.error()));
    // This only raises the flag and does not wait for the download to stop. The answer is null for
    // an unknown id too, and the cancelled import reports its end through its own answer.
    cancel_model_download(*request_id);
    return json::Value(nullptr);
  });
}

}  // namespace quorvane::commands::stock_models
