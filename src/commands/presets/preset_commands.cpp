/*
 * Carries out the preset commands and registers them by name with the dispatcher. Commands that
 * change the user's list share one path: begin a PresetStoreSession, load, change the list in
 * memory, save it whole, and report the change only once it is saved. Listing, exporting and
 * finding a demo photograph open no session and work on a list loaded for that call. Errors travel
 * back as strings, which the handlers at the end pass on unchanged.
 */
#include "commands/presets/preset_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "base/path_nul.h"
#include "base/unicode_text.h"
#include "commands/presets/demo_photos.h"
#include "commands/presets/preset_catalog.h"
#include "logging/log.h"
#include "project/project_stores.h"

namespace quorvane::commands::presets {

namespace fs = std::filesystem;

// Also used by the preset preview as its base picture. A name that matches no photograph is an
// error and does not fall back to the preview base, which stands in only when no name is given.
// The photograph's name carries no extension; ".jpg" is added for the file name alone.
std::expected<DemoImage, std::string> demo_image_by_name(const EffectPreset& preset) {
  if (!preset.demoImage) return DemoImage{std::string(kPreviewBaseFileName), preview_base_png()};
  for (const DemoPhoto& photo : demo_photos()) {
    if (photo.name == *preset.demoImage)
      return DemoImage{std::string(photo.name) + ".jpg", photo.jpeg};
  }
  return std::unexpected(std::string("Unknown preset photograph"));
}

std::expected<std::vector<EffectPreset>, std::string> get_presets(const PresetContext& ctx) {
  return load_builtin_preset_catalogs(ctx);
}

// Stores the preset under its id, replacing any user preset that has it, and answers the preset as
// stored, with the id and time filled in here. The id is not compared with the built-in ones, so a
// user preset may share an id with a built-in preset.
std::expected<EffectPreset, std::string> save_preset(const PresetContext& ctx,
                                                     EffectPreset preset) {
  // The caller's preset may carry `builtin` as true, for instance when it was copied from a
  // built-in one; the user's list holds only false.
  preset.builtin = false;
  // The id must be settled before the list is searched for it below. A new UUID matches no stored
  // preset, so the preset is simply added.
  if (preset.id.empty()) preset.id = base::random_uuid_v4();
  // Zero counts as not given. A caller that saves over an existing preset has to send the old time
  // along to keep it, since nothing is taken over from the entry being replaced.
  if (preset.createdAt == 0) preset.createdAt = now_millis();
  auto session = PresetStoreSession::begin(ctx);
  if (!session) return std::unexpected(std::move(session.error()));
  auto list = session->load();
  if (!list) return std::unexpected(std::move(list.error()));
  // Removing and then appending moves a replaced preset to the end: with a, b, c stored, saving b
  // leaves a, c, b. It also clears out several entries with the same id, should the file hold
  // them.
  std::erase_if(*list, [&](const EffectPreset& p) { return p.id == preset.id; });
  list->push_back(preset);
  if (auto saved = session->save(*list); !saved) return std::unexpected(std::move(saved.error()));
  QV_INFO(kPresetLogTarget, "saved user preset", {"id", preset.id}, {"name", preset.name});
  return preset;
}

// Changes a user preset in its place in the list. Built-in presets are not searched, so their ids
// give the "not found in user store" error unless a user preset has the same id.
std::expected<EffectPreset, std::string> update_preset(const PresetContext& ctx,
                                                       const PresetUpdate& update) {
  auto session = PresetStoreSession::begin(ctx);
  if (!session) return std::unexpected(std::move(session.error()));
  auto list = session->load();
  if (!list) return std::unexpected(std::move(list.error()));
  auto it = std::find_if(list->begin(), list->end(),
                         [&](const EffectPreset& p) { return p.id == update.id; });
  if (it == list->end()) return std::unexpected("Preset " + update.id + " not found in user store");
  // The test is whether a member was given, not whether it holds text: an empty string is stored
  // as such. An absent member means "keep", so this command cannot set `description` or `category`
  // back to none.
  if (update.name) it->name = *update.name;
  if (update.description) it->description = *update.description;
  if (update.category) it->category = *update.category;
  if (update.tags) it->tags = *update.tags;
  // Copied out of the list for the answer, which is sent only when the save below succeeds.
  EffectPreset updated = *it;
  if (auto saved = session->save(*list); !saved) return std::unexpected(std::move(saved.error()));
  return updated;
}

// Deleting is repeatable: an id that is not in the user's list, a built-in one included, counts as
// success.
std::expected<void, std::string> delete_preset(const PresetContext& ctx, const std::string& id) {
  auto session = PresetStoreSession::begin(ctx);
  if (!session) return std::unexpected(std::move(session.error()));
  auto list = session->load();
  if (!list) return std::unexpected(std::move(list.error()));
  // With nothing removed the list is unchanged, so the store file is not written and nothing is
  // logged.
  if (std::erase_if(*list, [&](const EffectPreset& p) { return p.id == id; }) == 0) return {};
  if (auto saved = session->save(*list); !saved) return std::unexpected(std::move(saved.error()));
  QV_INFO(kPresetLogTarget, "deleted user preset", {"id", id});
  return {};
}

// Adds the presets of a file behind the user's own and answers them with their new ids. The file
// is read and checked before the session begins, so a bad file leaves the store alone and a slow
// read does not hold the update lock.
std::expected<std::vector<EffectPreset>, std::string> import_presets_from_file(
    const PresetContext& ctx, const std::string& path) {
  // Regular files of at most 64 MiB in UTF-8; the object form first, then a bare array.
  auto imported = project::import_presets_file<EffectPreset>(path);
  if (!imported) return std::unexpected(std::move(imported.error()));
  // Taken once, so presets of one file that carry no time all get the same one.
  const int64_t now = now_millis();
  for (EffectPreset& p : *imported) {
    // The id from the file is dropped even when it is free. An import therefore never replaces a
    // stored preset, and importing the same file twice gives two copies.
    p.id = base::random_uuid_v4();
    p.builtin = false;
    if (p.createdAt == 0) p.createdAt = now;
  }
  auto session = PresetStoreSession::begin(ctx);
  if (!session) return std::unexpected(std::move(session.error()));
  auto list = session->load();
  if (!list) return std::unexpected(std::move(list.error()));
  // Copied rather than moved, because the same presets are still needed for the log line and the
  // answer.
  list->insert(list->end(), imported->begin(), imported->end());
  if (auto saved = session->save(*list); !saved) return std::unexpected(std::move(saved.error()));
  QV_INFO(kPresetLogTarget, "imported presets", {"count", imported->size()}, {"path", path});
  return std::move(*imported);
}

namespace {

// Takes the path as the caller gave it, so the message names that one even when a link led to
// another file.
std::string write_failure(const std::string& path, std::string_view reason) {
  return "Failed to write " + path + ": " + std::string(reason);
}

// Writes an exported preset file in one piece: the old file stays whole until the new one is
// complete, and keeps its permission bits. A symbolic link is written through to its target.
// An existing file that may not be written (no write permission) is refused as a direct write
// would be, never replaced.
std::expected<void, std::string> write_export_file(const std::string& path, std::string_view text) {
  // A link named by the part before a NUL byte would be written through to its target.
  if (base::path_holds_nul(path)) {
    return std::unexpected(write_failure(path, std::strerror(EINVAL)));
  }
  fs::path target = path;
  std::error_code ec;
  // symlink_status looks at the link itself, where plain status would follow it. If the path
  // cannot be looked up, it counts as no link and any real problem shows up in the write.
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    // The write ends in a rename, and a rename onto a link replaces the link. Resolving it first
    // lets the rename hit the file behind it.
    target = fs::weakly_canonical(target, ec);
    if (ec) return std::unexpected(write_failure(path, ec.message()));
  }
  // The temporary name does not grow with the target's, so any name the folder takes works.
  // It is held locked until its rename, and the temporary files of exports that were killed
  // or cut off (held by no one) are removed first.
  base::AtomicWriteOptions options;
  options.staging_prefix = ".quorvane-presets-";
  options.staging_suffix = ".tmp";
  options.sweep_abandoned_staging = true;
  struct stat st {};
  // stat fails for a file that does not exist yet; the checks are then skipped and the mode stays
  // at the default of the options.
  if (::stat(target.c_str(), &st) == 0) {
    // A folder, device or pipe is refused here, as a rename would try to put a plain file in its
    // place.
    if (!S_ISREG(st.st_mode)) return std::unexpected(write_failure(path, "not a regular file"));
    // A rename needs write permission on the folder, not on the file, so without this test a
    // read-only file would be replaced.
    if (const int refused = base::write_refusal_errno(target, st.st_mode); refused != 0) {
      return std::unexpected(write_failure(path, std::strerror(refused)));
    }
    // st_mode also holds the file type; the mask keeps the permission, set-id and sticky bits. A
    // regular file with st_mode 0100640 gives 0640.
    options.mode = st.st_mode & 07777;
  }
  if (auto written = base::atomic_write_file(target, text, options); !written) {
    return std::unexpected(write_failure(path, written.error()));
  }
  return {};
}

}  // namespace

// Writes the chosen user presets to a file and answers how many were written. No `ids` at all
// means the whole user list. Ids of built-in presets and unknown ids are passed over without an
// error, so the count can be smaller than the number of ids; when none match, the file holds "[]"
// and the answer is 0.
std::expected<uint64_t, std::string> export_presets_to_file(const PresetContext& ctx,
                                                            const std::string& path,
                                                            const std::vector<std::string>& ids) {
  auto list = load_user_presets(ctx);
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<EffectPreset> selected;
  // A set, so an id given twice exports its preset once. The file follows the stored order, not
  // the order of `ids`.
  const std::set<std::string> wanted(ids.begin(), ids.end());
  for (EffectPreset& p : *list) {
    // Moves the preset out of `list`, which is not read again after this loop.
    if (wanted.empty() || wanted.contains(p.id)) selected.push_back(std::move(p));
  }
  if (auto written = write_export_file(path, exported_presets_text(selected)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  QV_INFO(kPresetLogTarget, "exported presets", {"count", selected.size()}, {"path", path});
  return selected.size();
}

// Writes the preset's picture into the cache folder and answers the path of that file. The file is
// written on each call, even when it is already there, so a damaged or deleted copy is replaced.
std::expected<std::string, std::string> get_preset_demo_path(const PresetContext& ctx,
                                                             const std::string& preset_id) {
  auto all = load_builtin_preset_catalogs(ctx);
  if (!all) return std::unexpected(std::move(all.error()));
  // Built-in presets come first in the list, so a built-in preset wins over a user preset with the
  // same id.
  auto it = std::find_if(all->begin(), all->end(),
                         [&](const EffectPreset& p) { return p.id == preset_id; });
  if (it == all->end()) return std::unexpected(std::string("Unknown preset"));
  auto image = demo_image_by_name(*it);
  if (!image) return std::unexpected(std::move(image.error()));
  auto cache = platform::known_folder(platform::KnownFolder::AppCache, ctx.env);
  if (!cache) return std::unexpected(std::move(cache.error()));
  const fs::path folder = *cache / kPresetDemoFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  // Named after the picture and not the preset: presets that use the same photograph share one
  // file.
  const fs::path file = folder / image->file_name;
  // Replaced atomically, so concurrent requests for one photograph never see a torn file.
  if (auto written = base::atomic_write_file(file, std::as_bytes(image->bytes)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  const std::string& native = file.native();
  // File names on this platform may be any bytes, but the answer is JSON text and must be valid
  // UTF-8. Only a path that is not valid goes through the lossy conversion.
  if (base::is_valid_utf8(native)) return native;
  return base::encode_utf8(base::decode_utf8_lossy(native));
}

namespace {

// Turns a command's result into the dispatcher's answer: an error goes through as it is, a value
// through `to_text`. That function must return complete JSON, since its text is used as the answer
// itself.
template <typename T>
shell::CommandResult text_answer(std::expected<T, std::string> result, auto&& to_text) {
  if (!result) return std::unexpected(std::move(result.error()));
  return shell::Answer::from_json_text(to_text(*result));
}

}  // namespace

// The handlers capture `ctx` by value because they run after this function has returned. Its
// catalogue texts are only views, so whoever passes other texts must keep them alive as long as
// the dispatcher.
void register_preset_commands(shell::Dispatcher& dispatcher, PresetContext ctx) {
  // A failed registration throws, so the program does not go on with a command missing.
  auto must = [](std::expected<void, std::string> registered) {
    if (!registered) throw std::logic_error(registered.error());
  };
  auto list_text = [](const std::vector<EffectPreset>& l) { return effect_presets_answer_json(l); };
  auto one_text = [](const EffectPreset& p) { return effect_preset_answer_json(p); };
  must(dispatcher.register_command("get_presets",
                                   [ctx, list_text](shell::CommandCall&) -> shell::CommandResult {
                                     return text_answer(get_presets(ctx), list_text);
                                   }));
  must(dispatcher.register_command(
      "save_preset", [ctx, one_text](shell::CommandCall& call) -> shell::CommandResult {
        // Read from the argument text, where a member given twice is still seen.
        auto preset = call.strict_arg<EffectPreset>("preset");
        if (!preset) return std::unexpected(std::move(preset.error()));
        return text_answer(save_preset(ctx, std::move(*preset)), one_text);
      }));
  must(dispatcher.register_command(
      "update_preset", [ctx, one_text](shell::CommandCall& call) -> shell::CommandResult {
        PresetUpdate update;
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(std::move(id.error()));
        update.id = std::move(*id);
        // The three text members share one type, so one loop reads them through pointers into
        // `update`. A key that is not given leaves none, which update_preset takes as "keep"; a
        // value that cannot be read ends the command before the store is opened.
        for (auto [key, member] :
             {std::pair{"name", &update.name}, std::pair{"description", &update.description},
              std::pair{"category", &update.category}}) {
          auto value = call.optional_arg<std::string>(key);
          if (!value) return std::unexpected(std::move(value.error()));
          *member = std::move(*value);
        }
        // Read apart from the loop above because its type differs. A given list replaces the old
        // tags as a whole.
        auto tags = call.optional_arg<std::vector<std::string>>("tags");
        if (!tags) return std::unexpected(std::move(tags.error()));
        update.tags = std::move(*tags);
        return text_answer(update_preset(ctx, update), one_text);
      }));
  must(dispatcher.register_command("delete_preset",
                                   [ctx](shell::CommandCall& call) -> shell::CommandResult {
                                     auto id = call.arg<std::string>("id");
                                     if (!id) return std::unexpected(std::move(id.error()));
                                     if (auto deleted = delete_preset(ctx, *id); !deleted) {
                                       return std::unexpected(std::move(deleted.error()));
                                     }
                                     // Deleting has no result to send; null tells the caller that
                                     // it succeeded.
                                     return shell::Answer::null();
                                   }));
  must(dispatcher.register_command(
      "import_presets_from_file",
      [ctx, list_text](shell::CommandCall& call) -> shell::CommandResult {
        auto path = call.arg<std::string>("path");
        if (!path) return std::unexpected(std::move(path.error()));
        return text_answer(import_presets_from_file(ctx, *path), list_text);
      }));
  must(dispatcher.register_command(
      "export_presets_to_file", [ctx](shell::CommandCall& call) -> shell::CommandResult {
        auto path = call.arg<std::string>("path");
        if (!path) return std::unexpected(std::move(path.error()));
        auto ids = call.arg<std::vector<std::string>>("ids");
        if (!ids) return std::unexpected(std::move(ids.error()));
        // The decimal digits of the count are already valid JSON: 3 presets give the text 3.
        return text_answer(export_presets_to_file(ctx, *path, *ids),
                           [](uint64_t n) { return std::to_string(n); });
      }));
  must(dispatcher.register_command("get_preset_demo_path",
                                   [ctx](shell::CommandCall& call) -> shell::CommandResult {
                                     auto id = call.arg<std::string>("presetId");
                                     if (!id) return std::unexpected(std::move(id.error()));
                                     auto path = get_preset_demo_path(ctx, *id);
                                     if (!path) return std::unexpected(std::move(path.error()));
                                     // The path is a plain string and needs JSON quoting and
                                     // escaping, so it goes in as a value and not as ready JSON
                                     // text like the other answers.
                                     return shell::Answer::from_value(qj::Value(*path));
                                   }));
}

}  // namespace quorvane::commands::presets
