/*
 * Keeps the recent-files list in a key-value store and registers the commands that read and change
 * it. A change opens the store, takes its update lock, rereads the list (a clear skips this),
 * edits that copy and hands it to `store_list`, which saves it or rolls it back. This code caches
 * no list between calls, so the store is the state the commands share. The two add commands do
 * their file reading and thumbnail work before `add_recent_entry` takes the lock, so slow decoding
 * does not hold up other changes.
 */
#include "commands/recent/recent_files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "commands/recent/recent_thumbnail.h"
#include "logging/log.h"
#include "project/manifest_peek.h"
#include "project/media_reference.h"

namespace quorvane::commands::recent {
namespace {

namespace qp = quorvane::project;

// Opens the store through the context on each call. The prefix tells an open failure from the save
// failure reported by `store_list`.
std::expected<std::shared_ptr<platform::KvStore>, std::string> open_store(
    const RecentFilesContext& context) {
  auto store = context.open_store();
  if (!store) return std::unexpected("Failed to get store: " + store.error());
  return store;
}

// Sets the list and saves it; the caller holds the update lock. A save that fails puts the
// replaced value back, so that the unsaved change is neither listed as if it had been made
// nor written later by another command's save.
std::expected<void, std::string> store_list(platform::KvStore& store,
                                            const std::vector<RecentFile>& list) {
  // The old value has to be copied before `set` replaces it, as it is what a failed save restores.
  std::optional<nlohmann::json> previous = store.get(kRecentFilesKey);
  store.set(kRecentFilesKey, qp::recent_files_to_json(list));
  if (auto saved = store.save(); !saved) {
    // When the key was absent before, the rollback leaves an empty array instead;
    // `read_recent_list` gives an empty list for both.
    store.set(kRecentFilesKey, previous ? std::move(*previous) : nlohmann::json::array());
    return std::unexpected("Failed to persist store: " + saved.error());
  }
  return {};
}

// The path an entry keeps: a relative path (a document named on the command line of a start
// from a terminal) is made full against the working folder, so that the entry names the same
// file whatever folder a later start runs in. A full path is kept byte for byte.
std::string full_entry_path(const std::string& path) {
  // An empty path is returned as it is, not joined to the working folder. If the path cannot be
  // made full, the given text is kept, so this step never makes an add fail.
  const std::filesystem::path given(path);
  if (path.empty() || given.is_absolute()) return path;
  std::error_code ec;
  auto full = std::filesystem::absolute(given, ec);
  return ec ? path : full.string();
}

// The last name component of a path, if it has one.
std::optional<std::string> last_name(std::string_view path) {
  // A path that ends in something other than a name gives nothing, not the name before it. The
  // callers choose their own fallback: "Unknown" for an image, the document's name for a project.
  const auto components = qp::split_stored_path(path);
  if (components.empty() || components.back().kind != qp::PathComponentKind::name) {
    return std::nullopt;
  }
  return components.back().text;
}

// The file of the project's primary media, when it has one on disk.
std::optional<std::string> primary_media_file(const qp::MediaAsset& primary,
                                              const std::string& project_path) {
  if (!primary.path) return std::nullopt;
  switch (primary.referenceType) {
    // Embedded media has no file of its own to decode, so such a project gets a picture only from
    // the caller or from its manifest.
    case qp::MediaReferenceType::embedded:
      return std::nullopt;
    case qp::MediaReferenceType::filepath:
      return *primary.path;
    case qp::MediaReferenceType::relative: {
      auto resolved = qp::resolve_relative_media_path(*primary.path, project_path);
      if (!resolved) return std::nullopt;  // a bare root has no folder to resolve against
      return std::move(*resolved);
    }
  }
  // Reached only by a value that none of the cases names.
  return std::nullopt;
}

}  // namespace

RecentFilesContext app_recent_files_context() {
  RecentFilesContext context;
  context.open_store = [] {
    platform::KvStoreOptions options;
    options.on_kept_aside = [](const std::filesystem::path& file,
                               const std::filesystem::path& kept_as, std::string_view reason) {
      QV_WARN(kRecentFilesLogTarget, "recent-files store unreadable; kept aside",
              {"file", file}, {"kept_as", kept_as}, {"error", reason});
    };
    return platform::KvStore::open(kRecentFilesStore, options);
  };
  context.now_seconds = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 reads as 0; cast directly, -1 would become 18446744073709551615 and
    // look like the newest time.
    return seconds < 0 ? uint64_t{0} : static_cast<uint64_t>(seconds);
  };
  return context;
}

std::string recent_entry_name(std::string_view path) {
  return last_name(path).value_or("Unknown");
}

// Takes no lock and applies no length limit; both are left to the callers. Skipped entries are
// missing from the result, so the next add or remove, which saves this list, also drops them from
// the store.
std::vector<RecentFile> read_recent_list(const platform::KvStore& store) {
  std::vector<RecentFile> list;
  const auto value = store.get(kRecentFilesKey);
  // A missing key is the normal state before the first add, so it is not logged.
  if (!value) return list;
  if (!value->is_array()) {
    QV_WARN(kRecentFilesLogTarget, "stored recent files are not an array; reading none");
    return list;
  }
  list.reserve(value->size());
  for (size_t i = 0; i < value->size(); ++i) {
    auto entry = qp::deserialize_recent_file_entry((*value)[i]);
    if (!entry) {
      QV_WARN(kRecentFilesLogTarget, "skipping unreadable recent-files entry", {"index", i},
              {"error", entry.error()});
      continue;
    }
    list.push_back(std::move(*entry));
  }
  return list;
}

std::expected<std::vector<RecentFile>, std::string> get_recent_files(
    const RecentFilesContext& context) {
  auto store = open_store(context);
  if (!store) return std::unexpected(std::move(store.error()));
  auto list = read_recent_list(**store);
  // Shortens only the answer; a longer stored list stays as it is until an add cuts it.
  if (list.size() > kMaxRecentFiles) list.resize(kMaxRecentFiles);
  return list;
}

std::expected<void, std::string> add_recent_entry(const RecentFilesContext& context,
                                                  RecentFile entry) {
  auto store = open_store(context);
  if (!store) return std::unexpected(std::move(store.error()));
  // Held until the function returns, past the save in `store_list`. It is declared after `store`,
  // so it is released before the store pointer is.
  auto lock = (*store)->lock_for_update();
  auto list = read_recent_list(**store);
  // Runs before the insert because `entry` is moved from there. Paths compare as exact text, so
  // two spellings of one file are two entries.
  std::erase_if(list, [&](const RecentFile& f) { return f.path == entry.path; });
  list.insert(list.begin(), std::move(entry));
  // With 100 entries, a new path makes 101 and the oldest goes; a path already listed makes 99 + 1
  // and nothing else is lost.
  if (list.size() > kMaxRecentFiles) list.resize(kMaxRecentFiles);
  return store_list(**store, list);
}

std::expected<void, std::string> add_recent_file(const RecentFilesContext& context,
                                                 const std::string& given_path, uint32_t width,
                                                 uint32_t height) {
  // Made full first, so that the thumbnail, the name and the duplicate check all work on the path
  // that is stored.
  const std::string path = full_entry_path(given_path);
  auto thumbnail = make_recent_thumbnail(path);
  // An image that cannot be decoded is not listed at all, unlike a project, which is listed
  // without a picture.
  if (!thumbnail) return std::unexpected(std::move(thumbnail.error()));
  RecentFile entry{.path = path,
                   .name = recent_entry_name(path),
                   .thumbnail = std::move(*thumbnail),
                   .last_opened = context.now_seconds(),
                   .width = width,
                   .height = height,
                   .kind = RecentFileKind::image};
  if (auto added = add_recent_entry(context, std::move(entry)); !added) return added;
  QV_DEBUG(kRecentFilesLogTarget, "added recent", {"path", path}, {"kind", "image"});
  return {};
}

std::expected<void, std::string> add_recent_project(const RecentFilesContext& context,
                                                    const std::string& given_path,
                                                    const std::optional<std::string>& thumbnail) {
  const std::string path = full_entry_path(given_path);
  auto doc = qp::read_recent_project_info(path);
  if (!doc) {
    QV_WARN(kRecentFilesLogTarget,
            "add_recent_project: manifest read failed; skipping recents entry", {"path", path},
            {"error", doc.error()});
    return std::unexpected(std::move(doc.error()));
  }
  // Refers into `doc`, which therefore has to stay alive and unmoved until the entry is built.
  const qp::MediaAsset& primary = doc->media.primary;
  std::string picture;
  // The first non-empty source wins: the caller's picture, then the manifest's, then one made from
  // the primary media file. An empty string counts as absent, so passing "" still falls through to
  // the manifest. Only the last source decodes an image.
  if (thumbnail && !thumbnail->empty()) {
    picture = *thumbnail;
  } else if (doc->thumbnail && !doc->thumbnail->empty()) {
    picture = *doc->thumbnail;
  } else if (auto file = primary_media_file(primary, path)) {
    // A primary file that cannot be made into a thumbnail only leaves it empty.
    picture = make_recent_thumbnail(*file).value_or(std::string());
  }
  // The size is the one the manifest records for the primary media, not that of the picture. The
  // file name comes before the document's own name, so a renamed archive is listed under its new
  // name.
  RecentFile entry{.path = path,
                   .name = last_name(path).value_or(doc->name),
                   .thumbnail = std::move(picture),
                   .last_opened = context.now_seconds(),
                   .width = primary.dimensions.width,
                   .height = primary.dimensions.height,
                   .kind = RecentFileKind::project};
  if (auto added = add_recent_entry(context, std::move(entry)); !added) return added;
  QV_INFO(kRecentFilesLogTarget, "added project to recents", {"path", path});
  return {};
}

std::expected<void, std::string> clear_recent_files(const RecentFilesContext& context) {
  auto store = open_store(context);
  if (!store) return std::unexpected(std::move(store.error()));
  // Needed although nothing is read: without it a clear could fall between another command's read
  // and save, and that save would bring the old entries back.
  auto lock = (*store)->lock_for_update();
  return store_list(**store, {});
}

std::expected<void, std::string> remove_recent_file(const RecentFilesContext& context,
                                                    const std::string& path) {
  auto store = open_store(context);
  if (!store) return std::unexpected(std::move(store.error()));
  auto lock = (*store)->lock_for_update();
  auto list = read_recent_list(**store);
  // A path that is not listed is no error; the unchanged list is saved again and the command
  // succeeds. An entry added by a relative path has to be removed by its full one.
  std::erase_if(list, [&](const RecentFile& f) { return f.path == path; });
  return store_list(**store, list);
}

std::string recent_files_answer_text(const std::vector<RecentFile>& files) {
  return json::to_text(files);
}

// Each handler captures its own copy of `context`, so it can run after this function has returned.
void register_recent_files_commands(shell::Dispatcher& dispatcher, RecentFilesContext context) {
  // A failed registration throws, so start-up cannot go on with one of these commands silently
  // missing.
  auto must = [](std::expected<void, std::string> registered) {
    if (!registered) throw std::logic_error(registered.error());
  };
  // Turns a result without a value into the command's answer: null on success, the error text
  // otherwise.
  auto done = [](std::expected<void, std::string> result) -> shell::CommandResult {
    if (!result) return std::unexpected(std::move(result.error()));
    return shell::Answer::null();
  };
  must(dispatcher.register_command(
      "get_recent_files", [context](shell::CommandCall&) -> shell::CommandResult {
        auto list = get_recent_files(context);
        if (!list) return std::unexpected(std::move(list.error()));
        return shell::Answer::from_json_text(recent_files_answer_text(*list));
      }));
  must(dispatcher.register_command(
      "add_recent_file", [context, done](shell::CommandCall& call) -> shell::CommandResult {
        auto path = call.arg<std::string>("path");
        if (!path) return std::unexpected(std::move(path.error()));
        auto width = call.arg<uint32_t>("width");
        if (!width) return std::unexpected(std::move(width.error()));
        auto height = call.arg<uint32_t>("height");
        if (!height) return std::unexpected(std::move(height.error()));
        return done(add_recent_file(context, *path, *width, *height));
      }));
  must(dispatcher.register_command(
      "add_recent_project", [context, done](shell::CommandCall& call) -> shell::CommandResult {
        auto path = call.arg<std::string>("path");
        if (!path) return std::unexpected(std::move(path.error()));
        auto thumbnail = call.optional_arg<std::string>("thumbnail");
        // Two levels: the outer result fails on an unreadable argument, while the inner optional
        // is empty when none was given and is passed on as such.
        if (!thumbnail) return std::unexpected(std::move(thumbnail.error()));
        return done(add_recent_project(context, *path, *thumbnail));
      }));
  must(dispatcher.register_command(
      "clear_recent_files", [context, done](shell::CommandCall&) -> shell::CommandResult {
        return done(clear_recent_files(context));
      }));
  must(dispatcher.register_command(
      "remove_recent_file", [context, done](shell::CommandCall& call) -> shell::CommandResult {
        auto path = call.arg<std::string>("path");
        if (!path) return std::unexpected(std::move(path.error()));
        return done(remove_recent_file(context, *path));
      }));
}

}  // namespace quorvane::commands::recent
