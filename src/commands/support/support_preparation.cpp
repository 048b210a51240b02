/*
 * Turns a command's arguments into a request, and a request into the list of files a ticket or a
 * bundle carries. One Preparation runs through the whole job, so its files draw on one shared
 * budget. Project media is gathered from a JSON copy of the project, where attached paths are
 * rewritten to the names inside the set; for that reason the state is turned into text only after
 * the media is done. The first failure ends the preparation with its text and gives no partial
 * list.
 */
#include "commands/support/support_preparation.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "base/base64.h"
#include "base/unicode_text.h"
#include "logging/init.h"
#include "project/project_archive.h"
#include "project/project_value.h"
#include "renderer/stack/stack_items.h"
#include "shell/strict_args.h"

namespace quorvane::commands::support {

namespace fs = std::filesystem;

namespace {

using Step = std::expected<void, std::string>;

constexpr std::string_view kEditorMedia[] = {
    "png", "jpg", "jpeg", "webp", "gif", "bmp", "tif", "tiff", "svg", "hdr", "exr", "tga",  // images
    "mp4", "mov", "webm", "mkv", "m4v", "avi",                                              // videos
    "wav", "mp3", "flac", "aiff", "aif", "m4a", "aac", "ogg", "opus",                       // audio
    "cube"};                                                                                // lookup tables

// The working state of one preparation.
struct Preparation {
  SupportMode mode;
  std::vector<SupportFile> set;
  // Also charged for assets and state text that are held outside `set`.
  AttachmentBudget budget;
  std::optional<fs::path> project_folder;
  // Keeps a file used in several places to one copy; its size also numbers the next name.
  std::map<std::string, std::string> linked;  // canonical path -> archive name
};

// Adds the file a path names to the set and writes its new name back into `value`, so the state
// refers to the copy. Empty and non-text values pass untouched.
Step attach_project_path(qj::Value& value, Preparation& p) {
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return {};
  fs::path path = value.get<std::string>();
  if (path.is_relative()) {
    if (!p.project_folder) return std::unexpected(std::string("Cannot resolve relative media without a saved project location"));
    path = *p.project_folder / path;
  }
  std::error_code ec;
  // Resolving links first makes two spellings of one file meet in `linked`, and gives the later
  // read, which refuses a link at the last component, the real file. A path that does not exist
  // fails here.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected("Missing project media " + path.string() + ": " + ec.message());
  if (auto it = p.linked.find(canonical.string()); it != p.linked.end()) {
    value = it->second;
    return {};
  }
  // A bundle packs every type, so only the kinds of file the editor opens as media go in.
  if (p.mode == SupportMode::bundle && !is_editor_media_file(canonical)) {
    return std::unexpected("Missing project media " + path.string() + ": not a media file the editor opens");
  }
  const std::string last = canonical.filename().string();
  const std::string file_name =
      sanitize_support_media_name(base::is_valid_utf8(last) ? last : std::string("media"), kSupportNameLimit);
  // The running number keeps equal names apart: in a bundle a/clip.mp4 and b/clip.mp4 become
  // media/0-clip.mp4 and media/1-clip.mp4.
  std::string name = support_archive_name(p.mode, "media", std::to_string(p.linked.size()) + "-" + file_name);
  auto bytes = read_attachment_file(canonical, p.budget.remaining());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto added = add_support_file(p.set, p.budget, name, std::move(*bytes)); !added) return added;
  p.linked.emplace(canonical.string(), name);
  value = std::move(name);
  return {};
}

// Walks the items to any depth; values under the two path keys are attached, and other members are
// searched further.
Step collect_item_media_paths(qj::Value& value, Preparation& p) {
  if (value.is_array()) {
    for (auto& element : value) {
      if (auto r = collect_item_media_paths(element, p); !r) return r;
    }
  } else if (value.is_object()) {
    // A switched-off entry is skipped with all beneath it, so its files need not exist and its
    // paths stay as they were.
    if (auto it = value.find("enabled"); it != value.end() && it->is_boolean() && !it->get<bool>()) return {};
    for (auto it = value.begin(); it != value.end(); ++it) {
      const auto r = it.key() == "customPath" || it.key() == "videoPath" ? attach_project_path(it.value(), p)
                                                                         : collect_item_media_paths(it.value(), p);
      if (!r) return r;
    }
  }
  return {};
}

// Each media record: every object value of `media`, and every object element of an array value.
template <typename F>
Step for_each_media_record(qj::Value& state, F&& f) {
  auto media = state.find("media");
  if (media == state.end() || !media->is_object()) return {};
  for (auto& [key, entry] : media->items()) {
    (void)key;
    if (entry.is_array()) {
      for (auto& element : entry) {
        if (!element.is_object()) continue;
        if (auto r = f(element); !r) return r;
      }
    } else if (entry.is_object()) {
      if (auto r = f(entry); !r) return r;
    }
  }
  return {};
}

bool non_empty_string(const qj::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// Embedded bytes win over a path when a record has both. With neither, the record stays untouched.
Step attach_media_record(qj::Value& record, Preparation& p) {
  if (!non_empty_string(record, "data") && !non_empty_string(record, "path")) return {};
  if (non_empty_string(record, "data")) {
    const std::string& data = record["data"].get_ref<const std::string&>();
    const uint64_t remaining = p.budget.remaining();
    // Base64 takes 4 characters for each 3 bytes, rounded up: with 10 bytes left the bound is 4 *
    // 4 = 16 characters. This stops oversized data before it is decoded. The exact size is still
    // charged on adding, since 16 characters may give 12 bytes.
    const uint64_t bound = 4 * (remaining / 3 + (remaining % 3 != 0 ? 1 : 0));
    if (data.size() > bound) return std::unexpected(std::string(size_limit_message(p.mode)));
    auto decoded = base::decode_base64_strict(data);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto filename = record.find("filename");
    const std::string given = filename != record.end() && filename->is_string() ? filename->get<std::string>()
                                                                                : std::string("media.bin");
    // Each embedded file makes the set longer, so the number differs from record to record even
    // when the filenames are equal.
    const std::string name = support_archive_name(
        p.mode, "media",
        "embedded-" + std::to_string(p.set.size()) + "-" + sanitize_support_media_name(given, kSupportNameLimit));
    if (auto added = add_support_file(p.set, p.budget, name, std::string(decoded->begin(), decoded->end())); !added) {
      return added;
    }
    record["path"] = name;
    // `data` refers into this member, so it is erased only after decoding. The state text then
    // carries the name alone, not the bytes a second time.
    record.erase("data");
  } else if (auto r = attach_project_path(record["path"], p); !r) {
    return r;
  }
  record["referenceType"] = "relative";
  return {};
}

Step attach_audio(qj::Value& state, Preparation& p) {
  auto audio = state.find("audio");
  if (audio == state.end() || !audio->is_object()) return {};
  // Only these two kinds have their path attached; under another kind a path is ignored, even if
  // its file is gone.
  const auto file_kind = [](const qj::Value& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() && (*it == "file" || *it == "videoSource");
  };
  if (file_kind(*audio, "source") && audio->contains("path")) {
    if (auto r = attach_project_path((*audio)["path"], p); !r) return r;
  }
  if (auto inputs = audio->find("inputs"); inputs != audio->end() && inputs->is_array()) {
    for (auto& input : *inputs) {
      if (!input.is_object() || !file_kind(input, "kind") || !input.contains("path")) continue;
      if (auto r = attach_project_path(input["path"], p); !r) return r;
    }
  }
  return {};
}

// The assets the enabled layers use, in ascending id order, as their own list.
std::expected<std::vector<SupportFile>, std::string> collect_assets(const qj::Value& state, Preparation& p,
                                                                   const ::quorvane::assets::AssetStore& store) {
  // Pruning works on a copy, so disabled layers stay in the state while assets that only they use
  // are not fetched.
  qj::Value items = state.contains("items") ? state.at("items") : qj::Value::array();
  prune_disabled_entries(items);
  auto stack = renderer::stack_items_from_value(std::move(items));
  if (!stack) return std::unexpected(std::move(stack.error()));
  std::set<std::string> ids;
  ::quorvane::project::collect_referenced_asset_ids(*stack, ids);
  std::vector<SupportFile> list;
  for (const auto& id : ids) {
    auto asset = ::quorvane::assets::asset_store_get(store, id);
    if (!asset) return std::unexpected("Project media asset " + id + " is unavailable");
    // The id becomes part of a file name. It is refused rather than altered, since "a/b" turned
    // into "a_b" would no longer match the id in the state.
    if (sanitize_support_file_name(id, kSupportNameLimit) != id) {
      return std::unexpected(std::string("Invalid project media asset ID"));
    }
    const std::string ext =
        sanitize_support_file_name(::quorvane::project::extension_for_mime(asset->mime, asset->filename), kSupportNameLimit);
    std::string bytes;
    if (asset->bytes) bytes.assign(asset->bytes->begin(), asset->bytes->end());
    // Charged to the shared budget but kept in its own list, because a bundle with the project
    // puts assets inside the project archive, not beside it.
    if (auto added = add_support_file(list, p.budget, support_archive_name(p.mode, "assets", id + "." + ext),
                                      std::move(bytes));
        !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  return list;
}

std::expected<std::string, std::string> pretty_text(const qj::Value& state) {
  try {
    return state.dump(2, ' ', false, qj::Value::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Step project_step(const SupportRequest& r, Preparation& p) {
  qj::Value state = ::quorvane::project::project_state_to_json_value(*r.project);
  state.erase("thumbnail");
  std::vector<SupportFile> asset_list;
  if (r.selection.media) {
    if (!r.assets) return std::unexpected(std::string("Project media assets are unavailable"));
    // Assets are collected before the media paths in the state are rewritten, and so take their
    // share of the budget first.
    auto list = collect_assets(state, p, *r.assets);
    if (!list) return std::unexpected(std::move(list.error()));
    asset_list = std::move(*list);
  }
  // Must be set before the media walk, which resolves relative paths against it.
  if (r.project_path) p.project_folder = r.project_path->parent_path();
  if (r.selection.media) {
    if (state.contains("items")) {
      if (auto s = collect_item_media_paths(state["items"], p); !s) return s;
    }
    if (auto s = for_each_media_record(state, [&](qj::Value& record) { return attach_media_record(record, p); }); !s) {
      return s;
    }
    if (auto s = attach_audio(state, p); !s) return s;
  } else {
    (void)for_each_media_record(state, [](qj::Value& record) -> Step {
      // Without media the embedded bytes leave the state too, while paths stay as the project has
      // them.
      record.erase("data");
      return {};
    });
  }
  const auto append_assets = [&] {
    for (auto& f : asset_list) p.set.push_back(std::move(f));
  };
  if (!r.selection.project) {
    append_assets();
    return {};
  }
  auto text = pretty_text(state);
  if (!text) return std::unexpected(std::move(text.error()));
  if (p.mode == SupportMode::ticket) {
    if (auto added = add_support_file(p.set, p.budget, "project-state.txt", std::move(*text)); !added) return added;
    append_assets();
    return {};
  }
  // The text is charged by its plain size, and the assets were charged when collected. The
  // finished project.qvane is therefore pushed directly, as charging it would count the same
  // content twice: 1 MiB of text and 3 MiB of assets cost 4 MiB, however small the archive gets.
  if (auto charged = charge_attachment_budget(p.budget, text->size()); !charged) return charged;
  std::vector<SupportFile> archive_files;
  archive_files.push_back({std::string(::quorvane::project::kManifestEntry), std::move(*text)});
  for (auto& f : asset_list) archive_files.push_back(std::move(f));
  auto archive = write_support_zip(archive_files);
  if (!archive) return std::unexpected(std::move(archive.error()));
  p.set.push_back({"project.qvane", std::move(*archive)});
  return {};
}

Step log_step(const SupportRequest& r, Preparation& p) {
  std::error_code ec;
  fs::directory_iterator it(r.log_folder, ec);
  if (ec) return std::unexpected("Logs unavailable: " + ec.message());
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("quorvane.") && name.ends_with(".log")) names.push_back(name);
  }
  // A failed increment ends the loop just as the real end does, so the error has to be looked at
  // here.
  if (ec) return std::unexpected("Logs unavailable: " + ec.message());
  if (names.empty()) return std::unexpected(std::string("No app log file is available"));
  // Byte order of the names, not file times, decides which log is taken. One larger than the
  // remaining budget is refused, not cut.
  std::sort(names.begin(), names.end());
  auto bytes = read_attachment_file(r.log_folder / names.back(), p.budget.remaining());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return add_support_file(p.set, p.budget, p.mode == SupportMode::ticket ? "latest-log.txt" : "logs/latest.log",
                          std::move(*bytes));
}

}  // namespace

bool is_editor_media_file(const fs::path& path) {
  const std::string ext = extension_of(path.filename().string());
  if (ext.empty()) return false;
  return std::find(std::begin(kEditorMedia), std::end(kEditorMedia), ext) != std::end(kEditorMedia);
}

// Removes disabled objects from arrays at any depth. A disabled object that is a member of another
// object stays, as do entries whose `enabled` is missing or not a boolean. An array is thinned
// before the walk descends into what is left.
void prune_disabled_entries(qj::Value& value) {
  if (value.is_array()) {
    auto& a = value.get_ref<qj::Value::array_t&>();
    a.erase(std::remove_if(a.begin(), a.end(),
                           [](const qj::Value& e) {
                             if (!e.is_object()) return false;
                             auto it = e.find("enabled");
                             return it != e.end() && it->is_boolean() && !it->get<bool>();
                           }),
            a.end());
    for (auto& e : a) prune_disabled_entries(e);
  } else if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      (void)key;
      prune_disabled_entries(member);
    }
  }
}

// Fixes the order of the set: report, project or media, log, README. Both text files of a bundle
// are charged like the rest, so large media can leave no room for the README and fail the whole
// preparation.
std::expected<std::vector<SupportFile>, std::string> prepare_support_attachments(const SupportRequest& r) {
  const auto& s = r.selection;
  if (!s.project && !s.logs && !s.media) return std::unexpected(std::string("Select at least one attachment"));
  // Checked up front because project_step dereferences the project without a test.
  if ((s.project || s.media) && r.project == nullptr) {
    return std::unexpected(std::string("Open a project to include its project or media"));
  }
  Preparation p{.mode = r.mode, .set = {}, .budget = AttachmentBudget(r.mode), .project_folder = {}, .linked = {}};
  if (r.mode == SupportMode::bundle) {
    if (auto added = add_support_file(p.set, p.budget, "report.txt", r.report); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  if (s.project || s.media) {
    if (auto step = project_step(r, p); !step) return std::unexpected(std::move(step.error()));
  }
  if (s.logs) {
    if (auto step = log_step(r, p); !step) return std::unexpected(std::move(step.error()));
  }
  if (r.mode == SupportMode::bundle) {
    if (auto added = add_support_file(p.set, p.budget, "README.txt", std::string(kSupportReadme)); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  // A member of a local is not moved on return by itself; without the move the files' bytes would
  // be copied.
  return std::move(p.set);
}

SupportRequest SupportProjectArguments::request(SupportMode mode, const SupportSources& sources) const {
  SupportRequest r;
  // Borrowed, not copied: these arguments must outlive the request.
  r.project = project ? &*project : nullptr;
  if (project_path) r.project_path = fs::path(*project_path);
  r.selection = selection;
  r.assets = sources.assets != nullptr ? sources.assets : &::quorvane::assets::managed_asset_store();
  r.log_folder = sources.log_folder ? sources.log_folder() : logging::resolve_log_directory();
  r.mode = mode;
  return r;
}

std::expected<SupportProjectArguments, std::string> read_support_project_arguments(shell::CommandCall& call) {
  SupportProjectArguments out;
  auto project_value = call.optional_value("project");
  if (!project_value) return std::unexpected(std::move(project_value.error()));
  // An absent project and an explicit null both leave `project` empty; whether one is needed is
  // decided in the preparation, which weighs it against the selection.
  if (*project_value && !(*project_value)->is_null()) {
    auto read = ::quorvane::project::parse_project_document(std::move(**project_value));
    if (!read) return std::unexpected(call.args_error("project", read.error()));
    out.project = std::move(*read);
  }
  auto project_path = call.optional_text("projectPath");
  if (!project_path) return std::unexpected(std::move(project_path.error()));
  out.project_path = std::move(*project_path);
  // A member given twice, which only the argument text still shows, is refused.
  auto selection = shell::read_strict_arg<SupportAttachments>(call, "selection");
  if (!selection) return std::unexpected(std::move(selection.error()));
  out.selection = *selection;
  return out;
}

}  // namespace quorvane::commands::support
