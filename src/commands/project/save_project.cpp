/*
 * Writes a project document to a `.qvane` archive and makes it the current project. `save_project`
 * keeps one copy with the page's paths for the state and rewrites the other for the manifest,
 * where effect paths stay, become relative or become archive entry names, by the primary media's
 * reference type. One walk over the layer tree serves both the checks and these rewrites. The
 * write itself runs under a process-wide lock, where save numbers settle which document stays in a
 * file. Counters read at the start keep a slow save from displacing a project opened meanwhile.
 */
#include "commands/project/save_project.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <variant>

#include "base/atomic_file.h"
#include "base/unicode_text.h"
#include "logging/log.h"
#include "project/extracted_files.h"
#include "project/media_reference.h"

namespace quorvane::commands::project {

namespace {

// Only ASCII letters are folded ('A' is 65, 'a' is 97, hence the 32), whatever the locale. Bytes
// of other UTF-8 characters must match exactly.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view media_mode_name(qp::MediaReferenceType mode) {
  switch (mode) {
    case qp::MediaReferenceType::embedded:
      return "Embedded";
    case qp::MediaReferenceType::filepath:
      return "Filepath";
    // Leaves the switch for the last return, so the function returns a name on every path.
    case qp::MediaReferenceType::relative:
      break;
  }
  return "Relative";
}

// An absent string and an empty one count alike. A video without a source is not a blank canvas;
// an embedded save refuses it later.
bool shows_blank_canvas(const qp::MediaAsset& primary) {
  auto empty = [](const std::optional<std::string>& s) { return !s || s->empty(); };
  return primary.type == qp::MediaKind::image && empty(primary.path) && empty(primary.data);
}

// Declared ahead because masks hold items and items hold masks, so the two visitors call each
// other.
std::expected<void, std::string> visit_items(std::vector<renderer::StackItem>& items,
                                             const MediaPathOperation& op);

std::expected<void, std::string> visit_mask(std::optional<renderer::MaskGroup>& mask,
                                            const MediaPathOperation& op) {
  if (!mask) return {};
  return visit_items(mask->children, op);
}

// `op` receives a reference to the string inside the JSON value, so assigning to it changes the
// document in place. A missing key, a value that is not a string and an empty string are skipped
// as successes, so `op` need not handle an empty path.
std::expected<void, std::string> visit_parameter(json::Value& parameters, const char* key,
                                                 const MediaPathOperation& op) {
  auto it = parameters.find(key);
  if (it == parameters.end() || !it->is_string()) return {};
  auto& text = it->get_ref<std::string&>();
  if (text.empty()) return {};
  return op(text);
}

// Depth first: an item's mask, then a group's children or an effect's two paths. The first error
// ends the walk, and items visited before it keep the changes `op` made.
std::expected<void, std::string> visit_items(std::vector<renderer::StackItem>& items,
                                             const MediaPathOperation& op) {
  for (auto& item : items) {
    auto visited = std::visit(
        [&](auto& d) -> std::expected<void, std::string> {
          if (auto m = visit_mask(d.mask, op); !m) return m;
          using D = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<D, renderer::GroupDescriptor>) {
            return visit_items(d.children, op);
          } else if constexpr (std::is_same_v<D, renderer::EffectDescriptor>) {
            if (!d.parameters.is_object()) return {};
            if (auto v = visit_parameter(d.parameters, "videoPath", op); !v) return v;
            return visit_parameter(d.parameters, "customPath", op);
          } else {
            // The other kinds of item have only their mask to visit.
            return {};
          }
        },
        item.value);
    if (!visited) return visited;
  }
  return {};
}

// The generated videos of the archive by id; two paths under one id cannot both be written.
std::expected<std::map<std::string, std::string>, std::string> generated_video_map(
    const std::set<qp::GeneratedVideoPair>& pairs) {
  std::map<std::string, std::string> videos;
  for (const auto& [id, path] : pairs) {
    // `emplace` leaves an existing entry alone. With ("v1", "/a.mp4") stored, ("v1", "/b.mp4")
    // inserts nothing, finds the other path and fails the save.
    auto [it, inserted] = videos.emplace(id, path);
    if (!inserted && it->second != path) {
      return std::unexpected("Cannot save project: generated video " + id +
                             " names two different files");
    }
  }
  return videos;
}

// The reader's rule on generated videos, applied before anything is written so that a save
// never produces an archive that its load refuses.
std::expected<void, std::string> check_generated_videos(
    const std::vector<renderer::StackItem>& items,
    const std::map<std::string, std::string>& videos) {
  auto problem = qp::find_generated_video_problem(items, videos);
  if (!problem) return {};
  if (problem->kind == qp::GeneratedVideoProblem::Kind::no_identity) {
    return std::unexpected("Cannot save project: embedded video for layer " + problem->layer_id +
                           " has no identity");
  }
  return std::unexpected("Cannot save project: embedded video for layer " + problem->layer_id +
                         " has no source file");
}

// Each input follows its own reference type, not that of the primary media. Live inputs and those
// without a type are left alone. Paths are overwritten in `doc`, so `check_linked_media`, which
// tests them as they came in, has to run first.
std::expected<void, std::string> prepare_audio_inputs(qp::QuorvaneProject& doc,
                                                      const std::string& final_path,
                                                      std::vector<qp::EmbeddedFile>& audio_files) {
  if (!doc.audio || !doc.audio->inputs) return {};
  for (auto& input : *doc.audio->inputs) {
    if (input.kind == "live" || !input.referenceType) continue;
    const bool no_path = !input.path || input.path->empty();
    switch (*input.referenceType) {
      case qp::MediaReferenceType::filepath:
        break;
      case qp::MediaReferenceType::relative: {
        if (no_path)
          return std::unexpected("Cannot link audio input " + input.id + ": no source file");
        auto ref = qp::build_media_path_reference(*input.path, final_path, true);
        if (!ref) return std::unexpected(std::move(ref.error()));
        input.path = std::move(ref->path);
        break;
      }
      case qp::MediaReferenceType::embedded: {
        if (no_path)
          return std::unexpected("Cannot embed audio input " + input.id + ": no source file");
        // Inputs that name the same file share one archive entry. The list keeps the source path,
        // so the match still works after the first input's own path was replaced by the entry
        // name.
        auto same = std::find_if(audio_files.begin(), audio_files.end(),
                                 [&](const auto& f) { return f.path.native() == *input.path; });
        if (same != audio_files.end()) {
          input.path = same->entry_name;
          break;
        }
        // The random name keeps apart files that have the same name in different folders; only the
        // extension comes from the source.
        std::string entry = std::string(qp::kAudioPrefix) + base::random_uuid_v4() + "." +
                            qp::embedded_file_extension(qp::safe_file_name(*input.path, "audio"));
        audio_files.push_back({entry, std::filesystem::path(*input.path)});
        input.path = std::move(entry);
        break;
      }
    }
  }
  return {};
}

// A save that links media by path must not name the temporary copy of a file embedded in the
// archive the project came from: that copy is deleted once another project opens, or at exit,
// and the saved project would lose the file. Generated videos travel in the archive anyway.
std::expected<void, std::string> check_linked_media(
    qp::QuorvaneProject& doc, const std::string& final_path,
    const std::set<qp::GeneratedVideoPair>& generated) {
  const auto refuse = [](const std::string& path) {
    return std::unexpected("Cannot link " + path +
                           ": it is a temporary copy of media embedded in the project archive it "
                           "came from. Save with Embedded media storage.");
  };
  const qp::MediaReferenceType mode = doc.media.primary.referenceType;
  // With embedded storage the effect files are copied into the archive, so a temporary copy is a
  // valid source and the links need no check.
  if (mode != qp::MediaReferenceType::embedded) {
    const auto& primary = doc.media.primary;
    if (primary.path && !primary.path->empty()) {
      std::string file = *primary.path;
      // The test is about the file that the path reaches, so a relative path is resolved against
      // the save target first. One that cannot be resolved is tested as it stands.
      if (mode == qp::MediaReferenceType::relative) {
        if (auto resolved = qp::resolve_relative_media_path(file, final_path)) file = *resolved;
      }
      if (qp::is_extracted_file(file)) return refuse(file);
    }
    auto linked = visit_effect_media_paths(
        doc.items, [&](std::string& value) -> std::expected<void, std::string> {
          const bool travels = std::any_of(generated.begin(), generated.end(),
                                           [&](const auto& pair) { return pair.second == value; });
          if (!travels && qp::is_extracted_file(value)) return refuse(value);
          return {};
        });
    if (!linked) return linked;
  }
  // Checked whatever the primary's mode, because audio inputs have their own. An embedded input is
  // passed over: its file is copied into the archive.
  if (doc.audio && doc.audio->inputs) {
    for (const auto& input : *doc.audio->inputs) {
      if (input.kind == "live" || !input.referenceType || !input.path ||
          *input.referenceType == qp::MediaReferenceType::embedded) {
        continue;
      }
      if (qp::is_extracted_file(*input.path)) return refuse(*input.path);
    }
  }
  return {};
}

// Saves are numbered as they begin. One save at a time writes its file and makes its document
// the current project; a save that finds its file written meanwhile by a save begun after it
// writes nothing, so two saves of one file at once leave the later document in it.
struct SaveOrder {
  std::atomic<uint64_t> begun{0};
  // Guards `written`, and is held across the archive write and the update of the current project.
  std::mutex writing;
  std::map<std::string, uint64_t> written;  // by target: the number of the save that wrote it last
};

// A function-local static, so it is created once, on first use, and shared by all saves of the
// process.
SaveOrder& save_order() {
  static SaveOrder order;
  return order;
}

std::function<void()>& writing_hook() {
  static std::function<void()> hook;
  return hook;
}

// One file under one name however the path spells it ("a//b", "a/./b").
std::string target_key(const std::string& target) {
  // Works on the text alone, so the target need not exist yet.
  return std::filesystem::path(target).lexically_normal().string();
}

// Goes by the start of the message, so these prefixes must stay equal to the texts of the archive
// writer. The result only selects which log line is written.
bool is_write_failure(std::string_view error) {
  return error.starts_with("Failed to write project file: ") ||
         error.starts_with("Failed to finalise project file: ");
}

}  // namespace

// Replaces the last component's extension, or adds one: "/a/show.zip" and "/a/show/" both give
// "/a/show.qvane", and "/a/v1.2" gives "/a/v1.qvane". A path already ending in the extension, in
// any letter case, comes back unchanged, as do "." and "..".
std::string project_target_path(std::string_view path) {
  // The last component, past any trailing separators; none for "" and a bare root.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return std::string(path);
  // The search starts before the trailing separators: for "/a/b//", `end` is 4, the slash found is
  // at 2 and the component is "b".
  const size_t slash = path.rfind('/', end - 1);
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view last = path.substr(start, end - start);
  if (last == ".." || last == ".") return std::string(path);
  const size_t dot = last.rfind('.');
  // A leading dot belongs to the name, so "/a/.show" becomes "/a/.show.qvane".
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  if (has_extension && equals_ascii_ignoring_case(last.substr(dot + 1), "qvane")) {
    return std::string(path);
  }
  // `dot` counts from the component, so `start` is added: in "/a/show.zip", 3 + 4 keeps the 7
  // characters "/a/show".
  std::string stem(path.substr(0, has_extension ? start + dot : end));
  return stem + ".qvane";
}

std::expected<void, std::string> visit_effect_media_paths(std::vector<renderer::StackItem>& items,
                                                          const MediaPathOperation& op) {
  return visit_items(items, op);
}

// The first use of a source path names an entry and queues the file; later uses take the same
// entry from `entries`, so a file shared by several layers is packed once. The map belongs to a
// single save, since its entry names are valid only in that archive.
void new_embedded_media_name(std::map<std::string, std::string>& entries,
                             std::vector<qp::EmbeddedFile>& media_files, std::string& value) {
  if (value.empty()) return;
  if (auto it = entries.find(value); it != entries.end()) {
    value = it->second;
    return;
  }
  std::string entry = std::string(qp::kSourcesPrefix) + base::random_uuid_v4() + "." +
                      qp::embedded_file_extension(value);
  media_files.push_back({entry, std::filesystem::path(value)});
  // `value` must still be the source path here, as it is the key. It becomes the entry name only
  // on the next line.
  entries.emplace(value, entry);
  value = std::move(entry);
}

// `doc` is taken by value because it is rewritten for the manifest. Everything up to the lock only
// prepares, so an error there leaves the target file and the current project untouched. An error
// after the archive is written means that the file exists but the state update failed.
std::expected<std::string, std::string> save_project(ProjectStates& states, std::string_view path,
                                                     qp::QuorvaneProject doc) {
  // `fetch_add` returns the old value, so the first save is number 1 and 0 is free to mean that no
  // save has written the target.
  const uint64_t number = save_order().begun.fetch_add(1) + 1;
  // A project opened, created or closed while this one is written stays the current one.
  // A poisoned lock is reported once the file is written, where the current project is set.
  const uint64_t replacements = state::project_replacements(states.projects).value_or(0);
  // A change marked from here on is not in the document handed over: it keeps the flag set.
  const uint64_t dirty_marks = state::project_dirty_marks(states.projects).value_or(0);
  const std::string target = project_target_path(path);
  // `target` keeps the caller's bytes for the file system, while `final_path` is valid UTF-8 for
  // the manifest, the log and the answer. The two differ only when the path is not valid UTF-8.
  const std::string final_path = base::encode_utf8(base::decode_utf8_lossy(target));
  const qp::MediaReferenceType mode = doc.media.primary.referenceType;
  QV_DEBUG(kProjectLogTarget, "save_project: serializing", {"path", final_path},
           {"effect_count", doc.items.size()}, {"media_ref", media_mode_name(mode)});

  // A blank canvas has no image file behind it, so the document itself carries the working color
  // space. For other media the field is cleared, so that a value from an earlier blank state is
  // not saved along.
  if (shows_blank_canvas(doc.media.primary)) {
    auto space = states.images.color_space();
    if (!space) return std::unexpected("Cannot save blank canvas without its working color space");
    doc.canvas.blankColorSpace = *space;
  } else {
    doc.canvas.blankColorSpace.reset();
  }
  // Copied once the color space is settled but before the paths are rewritten. A later copy would
  // put relative paths or archive entry names into the current project.
  qp::QuorvaneProject current = doc;  // what becomes the current project: the page's paths

  std::set<qp::GeneratedVideoPair> generated;
  // With linked media, generated videos are still packed, by id. With embedded media the set stays
  // empty, because the walk below packs the effects' files itself.
  if (mode != qp::MediaReferenceType::embedded) {
    qp::collect_embedded_generated_videos(doc.items, generated);
  }
  if (auto linked = check_linked_media(doc, final_path, generated); !linked) {
    return std::unexpected(std::move(linked.error()));
  }
  qp::ArchiveContents contents;
  if (auto audio = prepare_audio_inputs(doc, final_path, contents.audio_files); !audio) {
    return std::unexpected(std::move(audio.error()));
  }

  // Only the effects' paths are made relative here; `check_linked_media` already reads the
  // primary's path as relative to the target.
  if (mode == qp::MediaReferenceType::relative) {
    auto relative = visit_effect_media_paths(
        doc.items, [&](std::string& value) -> std::expected<void, std::string> {
          auto ref = qp::build_media_path_reference(value, final_path, true);
          if (!ref) return std::unexpected(std::move(ref.error()));
          value = std::move(ref->path);
          return {};
        });
    if (!relative) return std::unexpected(std::move(relative.error()));
  } else if (mode == qp::MediaReferenceType::embedded) {
    // One map for the primary and the effects, so a video used by both gets a single entry.
    std::map<std::string, std::string> entries;
    auto& primary = doc.media.primary;
    // Only a video adds its file here; an image primary keeps its fields.
    if (primary.type == qp::MediaKind::video) {
      if (!primary.path || primary.path->empty()) {
        return std::unexpected("Cannot embed project video: source file is unavailable");
      }
      new_embedded_media_name(entries, contents.media_files, *primary.path);
    }
    (void)visit_effect_media_paths(doc.items,
                                   [&](std::string& value) -> std::expected<void, std::string> {
                                     new_embedded_media_name(entries, contents.media_files, value);
                                     // This operation cannot fail, which is why the result of the
                                     // walk is dropped.
                                     return {};
                                   });
  }

  auto videos = generated_video_map(generated);
  if (!videos) return std::unexpected(std::move(videos.error()));
  if (auto checked = check_generated_videos(doc.items, *videos); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  for (const auto& [id, video_path] : generated) {
    contents.generated_videos.push_back({id, std::filesystem::path(video_path)});
  }

  // Serialized after all rewriting, so that the manifest holds the paths meant for the archive and
  // not the page's.
  auto manifest = qp::serialize_project_document(doc, qp::JsonLayout::indented);
  if (!manifest) {
    QV_ERROR(kProjectLogTarget, "save_project: serialization failed", {"error", manifest.error()});
    return std::unexpected("Failed to serialize project: " + manifest.error());
  }
  contents.manifest = std::move(*manifest);
  contents.asset_ids = qp::referenced_asset_ids(doc.items);

  // Media copied from the archive this project came from stay on disk while the save reads
  // them, even when another project is opened meanwhile.
  std::vector<std::filesystem::path> read_files;
  for (const auto& video : contents.generated_videos) read_files.push_back(video.path);
  for (const auto* list : {&contents.audio_files, &contents.media_files}) {
    for (const auto& file : *list) read_files.push_back(file.path);
  }
  // A named object, so that it lives until the function returns; a temporary would be gone before
  // the archive is written.
  const qp::ExtractedFilesInUse reading(read_files);
  if (const auto hook = writing_hook()) hook();  // a copy: the hook may set another
  std::lock_guard one_at_a_time(save_order().writing);
  // `[]` adds a 0 for a target not yet written, which is below every save number. The reference
  // stays valid because a `std::map` does not move its elements.
  uint64_t& last_written = save_order().written[target_key(target)];
  // If saves 1 and 2 share a target and 2 wrote first, save 1 finds 2 > 1 and stops. In the other
  // order save 2 finds 1 and overwrites the file.
  if (last_written > number) {
    QV_INFO(kProjectLogTarget, "save_project: a later save of the file was written first",
            {"path", final_path});
    return std::unexpected("Cannot save project: a later save of " + final_path +
                           " was written while this one was prepared");
  }
  if (auto saved = qp::save_project_archive(std::filesystem::path(target), contents, states.assets);
      !saved) {
    if (is_write_failure(saved.error())) {
      QV_ERROR(kProjectLogTarget, "save_project: write failed", {"path", final_path},
               {"error", saved.error()});
    } else {
      QV_ERROR(kProjectLogTarget, "save_project: zip build failed", {"error", saved.error()});
    }
    return std::unexpected(std::move(saved.error()));
  }
  // Recorded only after a successful write, so a later save that failed does not block an earlier
  // one still waiting.
  last_written = number;

  auto set = state::set_saved_project(states.projects, replacements, dirty_marks,
                                      std::move(current), final_path);
  if (!set) return std::unexpected(std::move(set.error()));
  // False means that the project was replaced after `replacements` was read. The dirty flag then
  // belongs to the other project and is left alone.
  if (*set) {
    if (auto clean = state::clear_project_dirty_flag(states.projects, dirty_marks); !clean) {
      return std::unexpected(std::move(clean.error()));
    }
  } else {
    QV_INFO(kProjectLogTarget,
            "save_project: another project was opened meanwhile; it stays current",
            {"path", final_path});
  }
  // The size is only for the log. The error-code overload keeps a failure here from throwing after
  // the save is complete; 0 is logged instead.
  std::error_code size_error;
  const uint64_t bytes = std::filesystem::file_size(std::filesystem::path(target), size_error);
  QV_INFO(kProjectLogTarget, "save_project: ok", {"path", final_path},
          {"bytes", size_error ? 0 : bytes}, {"manifest_bytes", contents.manifest.size()},
          {"assets", contents.asset_ids.size()});
  return final_path;
}

// The hook runs on the saving thread, after the save has its number and before it takes the lock.
// A hook can therefore run a second save of the same file to its end, and the first then finds the
// higher number. No lock guards the hook, so it must not be set while another thread is saving.
void set_save_writing_hook_for_tests(std::function<void()> hook) {
  writing_hook() = std::move(hook);
}

}  // namespace quorvane::commands::project
