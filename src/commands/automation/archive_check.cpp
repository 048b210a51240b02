/*
 * Refuses a project archive whose manifest names files outside what a client may reach. Both
 * archive entry points, one for a file on disk and one for bytes in memory, read the entry names
 * and parsed manifest into one struct and hand it to the same recursive walk. The walk carries two
 * states downward, the kind of object it stands in and its position relative to export settings,
 * and picks the check for a path string from them: an archive entry, a folder test or the bridge's
 * file check. The first error ends the walk and is returned as text.
 */
#include "commands/automation/archive_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/unicode_text.h"
#include "json/record.h"
#include "project/manifest_peek.h"
#include "project/media_reference.h"
#include "project/project_archive.h"

namespace quorvane::commands::automation {

namespace {

namespace fs = std::filesystem;
using Ctx = ReferenceWalkContext;

constexpr std::string_view kLimitText = "Project manifest exceeds the MCP limit";
constexpr std::string_view kApprovalText =
    "FILE_ACCESS_DENIED: Approve this folder for this client in Settings > Integrations";

// Copies the text at once, because strerror may reuse its buffer on a later call.
std::string errno_text(int error) {
  return std::strerror(error);
}

// --- Reading the archive -------------------------------------------------------------------

struct ArchiveManifest {
  std::unordered_set<std::string> entry_names;
  json::Value document;
  // Effect media follow this flag, taken from the primary media, and not a reference type of their
  // own.
  bool project_relative = false;
};

// A missing key, a value that is not a string and an `object` that is no JSON object give nullopt,
// which compares unequal to any literal; callers lean on this in both == and != tests. The view
// points into the JSON value and must not outlive it.
std::optional<std::string_view> string_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

// A missing level or one of the wrong type gives false; the document is not refused here for its
// shape.
bool primary_is_relative(const json::Value& doc) {
  if (!doc.is_object()) return false;
  const auto media = doc.find("media");
  if (media == doc.end() || !media->is_object()) return false;
  const auto primary = media->find("primary");
  if (primary == media->end()) return false;
  return string_member(*primary, "referenceType") == "relative";
}

// The central directory's names and the parsed manifest, at most 16 MiB of it read.
std::expected<ArchiveManifest, std::string> read_manifest(project::ArchivePeek& peek) {
  ArchiveManifest out;
  const auto& names = peek.entry_names();
  out.entry_names.reserve(names.size());
  out.entry_names.insert(names.begin(), names.end());
  auto declared = peek.find_manifest();
  if (!declared) return std::unexpected(std::move(declared.error().message));
  // Testing the declared size first refuses an entry that admits to being too large before its
  // bytes are read.
  if (*declared > kMcpManifestLimit) return std::unexpected(std::string(kLimitText));
  // One byte more than the limit tells an entry that holds more than it may.
  auto text = peek.read_manifest_bytes(kMcpManifestLimit);
  if (!text) return std::unexpected(std::move(text.error().message));
  if (text->size() > kMcpManifestLimit) return std::unexpected(std::string(kLimitText));
  auto doc = json::parse(*text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Must come before the move on the next line, which takes the contents out of `doc`.
  out.project_relative = primary_is_relative(*doc);
  out.document = std::move(*doc);
  return out;
}

std::expected<void, std::string> walk_manifest(const ArchiveManifest& manifest,
                                               std::string_view project_path, const Client& client,
                                               const fs::path& artifacts,
                                               const BridgeAccess& access) {
  // Holds references to the arguments, which is enough because the walk ends before this call
  // returns.
  const ReferenceWalkInputs inputs{
      project_path, client, artifacts, manifest.project_relative, manifest.entry_names, access};
  return check_project_references(manifest.document, Ctx::Root, inputs);
}

// --- The reference walk --------------------------------------------------------------------

// Where a value stands relative to an `exportSettings` member.
enum class ExportDepth : uint8_t { none, object, below };

// Case matters: "filePath" and "Path" match, "filepath" does not. "parameterPath" is left out
// because it holds a parameter's name, which parameter_values reads, and not a file.
bool is_path_member(std::string_view key) {
  if (key == "parameterPath") return false;
  return key == "path" || (key.size() >= 4 && key.ends_with("Path"));
}

// Context moves one named step at a time, and a key not listed for it falls to Other. For
// items[0].mask.children[0] the steps are Items, StackItem, Mask, Items, StackItem.
Ctx member_context(Ctx ctx, const json::Value& object, std::string_view key) {
  switch (ctx) {
    case Ctx::Root:
      if (key == "media") return Ctx::Media;
      if (key == "audio") return Ctx::Audio;
      if (key == "items") return Ctx::Items;
      break;
    case Ctx::Media:
      if (key == "primary") return Ctx::PrimaryMedia;
      break;
    case Ctx::Audio:
      if (key == "inputs") return Ctx::AudioInputs;
      break;
    case Ctx::StackItem:
      if (key == "mask") return Ctx::Mask;
      // A stack item's children are walked as items only when it is a group; a mask's children
      // need no kind.
      if (key == "children") {
        return string_member(object, "kind") == "group" ? Ctx::Items : Ctx::Other;
      }
      if (key == "parameters") {
        return string_member(object, "kind") == "effect" ? Ctx::EffectParameters : Ctx::Other;
      }
      break;
    case Ctx::Mask:
      if (key == "children") return Ctx::Items;
      break;
    default:
      break;
  }
  return Ctx::Other;
}

// An array placed directly inside an items array gets StackItem itself, so its own elements fall
// to Other.
Ctx element_context(Ctx ctx) {
  if (ctx == Ctx::AudioInputs) return Ctx::AudioInput;
  if (ctx == Ctx::Items) return Ctx::StackItem;
  return Ctx::Other;
}

std::unexpected<std::string> embedded_missing(std::string_view what) {
  return std::unexpected("Project archive is corrupt: embedded media " + std::string(what) +
                         " is missing");
}

// Keeps nothing but a reference to the shared inputs, which must outlive it; context and export
// depth travel as arguments.
class Walk {
public:
  explicit Walk(const ReferenceWalkInputs& in) : in_(in) {}

  // Depth goes from object to below one level under exportSettings, while none stays none. In
  // {"exportSettings":{"path":"/a","x":{"path":"/b"}}} the walk tests /a as an output and /b as a
  // source.
  std::expected<void, std::string> value(const json::Value& v, Ctx ctx, ExportDepth depth) const {
    if (v.is_array()) {
      const Ctx inner = element_context(ctx);
      // When exportSettings is itself an array, its elements already count as below, so a "path"
      // in one of them is tested as a source.
      const ExportDepth below = depth == ExportDepth::none ? depth : ExportDepth::below;
      for (const auto& element : v) {
        if (auto r = value(element, inner, below); !r) return r;
      }
      return {};
    }
    if (!v.is_object()) return {};
    // Runs ahead of the members, so a bad keyframe value is reported before a bad path member of
    // the same object.
    if (auto r = parameter_values(v); !r) return r;
    // An audio input with no kind, or with one that is not a string, counts as reading a source,
    // since an empty optional differs from "live".
    const bool reads_sources =
        ctx == Ctx::PrimaryMedia || (ctx == Ctx::AudioInput && string_member(v, "kind") != "live");
    const ExportDepth below = depth == ExportDepth::none ? depth : ExportDepth::below;
    // The object keeps its members in ascending bytewise order of their keys.
    for (const auto& [key, member] : v.items()) {
      std::expected<void, std::string> r;
      // Tested first and at whatever level, so an exportSettings nested inside another starts
      // again at object.
      if (key == "exportSettings") {
        r = value(member, Ctx::Other, ExportDepth::object);
      } else if (!is_path_member(key)) {
        r = value(member, member_context(ctx, v, key), below);
      } else {
        r = path_member(key, member, v, ctx, reads_sources, depth);
      }
      if (!r) return r;
    }
    return {};
  }

private:
  // An animation track names its parameter by "parameterPath"; when that parameter is a path
  // member ("customPath", "parameters.videoPath"), the values of its keyframes name files the
  // editor opens as it opens the member's own value, and are sources as well.
  std::expected<void, std::string> parameter_values(const json::Value& object) const {
    const auto named = string_member(object, "parameterPath");
    if (!named) return {};
    // The part after the last dot decides: "parameters.videoPath" gives "videoPath", and a name
    // without a dot is taken whole.
    const auto dot = named->rfind('.');
    if (!is_path_member(dot == std::string_view::npos ? *named : named->substr(dot + 1))) return {};
    const auto keyframes = object.find("keyframes");
    if (keyframes == object.end() || !keyframes->is_array()) return {};
    for (const auto& keyframe : *keyframes) {
      if (!keyframe.is_object()) continue;
      const auto value = string_member(keyframe, "value");
      if (!value || value->empty()) continue;
      if (auto r = check_project_source_access(*value, in_.client, in_.artifacts); !r) return r;
    }
    return {};
  }

  // The order of the cases is their precedence: outputs, then other paths under export settings,
  // then entries inside the archive, then files on disk. Each case that applies returns, so an
  // outputPath keeps its write test whatever the context.
  std::expected<void, std::string> path_member(std::string_view key, const json::Value& w,
                                               const json::Value& object, Ctx ctx,
                                               bool reads_sources, ExportDepth depth) const {
    if (!w.is_string() || w.get_ref<const std::string&>().empty()) return {};
    const std::string& s = w.get_ref<const std::string&>();
    // Files the project would write: export targets.
    if (key == "outputPath" || (depth == ExportDepth::object && key == "path")) {
      return check_project_output_access(s, in_.client, in_.artifacts);
    }
    if (depth != ExportDepth::none)
      return check_project_source_access(s, in_.client, in_.artifacts);

    const bool source = key == "path" && reads_sources;
    const bool media = ctx == Ctx::EffectParameters && (key == "videoPath" || key == "customPath");
    const auto reference_type = string_member(object, "referenceType");

    if (source && reference_type == "embedded") {
      if (ctx == Ctx::PrimaryMedia) {
        if (string_member(object, "type") != "video") return {};
        // Prefix and presence are both required, so an existing entry outside the sources prefix
        // does not count as the embedded video.
        if (s.starts_with(project::kSourcesPrefix) && in_.entry_names.contains(s)) return {};
        return embedded_missing(s);
      }
      // The size test refuses the bare prefix, which an archive may list as a folder entry but
      // which names no audio file.
      if (s.starts_with(project::kAudioPrefix) && s.size() > project::kAudioPrefix.size() &&
          in_.entry_names.contains(s)) {
        return {};
      }
      return embedded_missing(s);
    }
    // The prefix alone marks effect media as embedded. This comes before relative resolution, so
    // in a relative project such a string is still looked up as an entry and not joined to the
    // project's folder.
    if (media && s.starts_with(project::kSourcesPrefix)) {
      if (in_.entry_names.contains(s)) return {};
      return embedded_missing(s);
    }
    if (media && key == "videoPath") {
      const auto flag = object.find("generatedVideoEmbedded");
      // Needs a real boolean true; the video is then looked up by its videoId instead of by the
      // path string.
      if (flag != object.end() && flag->is_boolean() && flag->get<bool>()) {
        return generated_video(object);
      }
    }

    std::string path = s;
    const bool relative =
        (source && reference_type == "relative") || (media && in_.project_relative);
    // Resolution has to precede the access test, because the folder test refuses a string that
    // does not start with a slash.
    if (relative) {
      if (!quorvane::base::is_valid_utf8(in_.project_path)) {
        return std::unexpected(std::string("Invalid project path encoding"));
      }
      auto resolved = project::resolve_relative_media_path(s, in_.project_path);
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      path = std::move(*resolved);
    }
    if (source || media) return check_project_source_access(path, in_.client, in_.artifacts);
    // Calling an empty std::function would throw, so a bridge without this operation leads to a
    // refusal instead.
    if (!in_.access.check_mcp_output_path) {
      return std::unexpected(std::string("MCP file check is not available"));
    }
    auto checked = in_.access.check_mcp_output_path(in_.client, path, false, in_.artifacts);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return {};
  }

  // Compares the id with the entry name stripped of its prefix and last extension. For id "v1",
  // "v1.mp4" after the prefix matches, while "v1.a.mp4" leaves "v1.a" and does not. The set has no
  // order, which is harmless since one match is enough.
  std::expected<void, std::string> generated_video(const json::Value& object) const {
    const auto id = string_member(object, "videoId");
    if (!id || id->empty()) {
      return std::unexpected(
          std::string("Project archive is corrupt: embedded video has no identity"));
    }
    for (const auto& name : in_.entry_names) {
      if (!name.starts_with(project::kGeneratedPrefix)) continue;
      std::string_view rest = std::string_view(name).substr(project::kGeneratedPrefix.size());
      const auto dot = rest.rfind('.');
      if (dot != std::string_view::npos) rest = rest.substr(0, dot);
      if (rest == *id) return {};
    }
    return std::unexpected("Project archive is corrupt: embedded video " + std::string(*id) +
                           " is missing");
  }

  const ReferenceWalkInputs& in_;
};

// --- Folder access -------------------------------------------------------------------------

// Whether `path` lies in `base`, comparing whole components from the start. An empty or
// relative base holds nothing.
bool lies_within(const fs::path& path, const fs::path& base) {
  if (!base.is_absolute()) return false;
  auto c = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty()) continue;  // a trailing separator
    if (c == path.end() || *b != *c) return false;
    ++c;
  }
  return true;
}

// Canonicalises the deepest part of the path that exists, puts the missing tail back and compares
// the result with the allowed folders. If /a/link points to /b and "new" does not exist there,
// /a/link/new/x.mov is judged as /b/new/x.mov. Roots are compared as they stand, so they must be
// canonical.
std::expected<void, std::string> check_access(std::string_view path,
                                              std::span<const std::string> roots,
                                              const fs::path& artifacts) {
  if (!path.starts_with('/')) {
    return std::unexpected(
        std::string("FILE_ACCESS_DENIED: External project references must use absolute paths"));
  }
  // The components, read lexically: empty and "." pieces say nothing.
  std::vector<std::string_view> parts;
  for (size_t start = 1; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    // A ".." is kept for the filesystem to resolve, because after a symbolic link it can lead
    // somewhere other than the lexical parent.
    if (!piece.empty() && piece != ".") parts.push_back(piece);
    start = end + 1;
  }
  // The nearest existing ancestor; a symbolic link counts as existing.
  size_t existing = parts.size();
  auto joined = [&](size_t count) {
    std::string p = "/";
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) p += '/';
      p.append(parts[i]);
    }
    return p;
  };
  // Drops one component per round. A dangling link also stops the loop, and realpath then fails on
  // it, so the link is not passed over as a missing name.
  while (true) {
    struct stat st {};
    const std::string here = joined(existing);
    if (::lstat(here.c_str(), &st) == 0) break;
    const int error = errno;
    // A component that is a file reads as "not found" below it, as the walk expects.
    if (error != ENOENT && error != ENOTDIR) return std::unexpected(errno_text(error));
    // Reached when even "/" cannot be examined; it also keeps the index below from wrapping.
    if (existing == 0) return std::unexpected(std::string("Invalid project source path"));
    // For /a/gone/../b with "gone" missing, "b" is dropped and the next round stops here. The tail
    // added back later therefore holds no "..", which the comparison by names could not resolve.
    if (parts[existing - 1] == "..") {
      return std::unexpected(
          std::string("FILE_ACCESS_DENIED: Cannot resolve project source parent"));
    }
    --existing;
  }
  char resolved[PATH_MAX];
  const std::string ancestor = joined(existing);
  if (::realpath(ancestor.c_str(), resolved) == nullptr) return std::unexpected(errno_text(errno));
  fs::path tested(resolved);
  if (existing < parts.size()) {
    struct stat st {};
    if (::stat(resolved, &st) != 0) return std::unexpected(errno_text(errno));
    // Catches /a/f.mov/x where f.mov is a regular file: lstat reports ENOTDIR, the loop steps back
    // to f.mov, and a file cannot hold the tail.
    if (!S_ISDIR(st.st_mode)) {
      return std::unexpected(
          std::string("FILE_ACCESS_DENIED: Project source parent is not a directory"));
    }
    for (size_t i = existing; i < parts.size(); ++i) tested /= std::string(parts[i]);
  }
  // Needs no root, so a client with empty root lists still reaches its artifacts folder.
  if (lies_within(tested, artifacts)) return {};
  for (const auto& root : roots) {
    if (lies_within(tested, fs::path(root))) return {};
  }
  return std::unexpected(std::string(kApprovalText));
}

}  // namespace

// The walk starts as standing outside export settings, whatever context is given.
std::expected<void, std::string> check_project_references(const json::Value& value,
                                                          ReferenceWalkContext context,
                                                          const ReferenceWalkInputs& inputs) {
  return Walk(inputs).value(value, context, ExportDepth::none);
}

std::expected<void, std::string> check_project_source_access(std::string_view path,
                                                             const Client& client,
                                                             const fs::path& artifacts) {
  return check_access(path, client.readRoots, artifacts);
}

std::expected<void, std::string> check_project_output_access(std::string_view path,
                                                             const Client& client,
                                                             const fs::path& artifacts) {
  return check_access(path, client.writeRoots, artifacts);
}

// The artifacts folder is requested after the manifest has been read, so an unreadable archive
// fails before that bridge operation runs.
std::expected<void, std::string> check_automation_project_archive(const fs::path& data_dir,
                                                                  const Client& client,
                                                                  std::string_view project_path,
                                                                  const BridgeAccess& access) {
  // Opened without blocking and only when a regular file, so that a FIFO cannot hold the
  // connection's thread; read on demand, never whole.
  auto peek = project::ArchivePeek::open_file(std::string(project_path));
  if (!peek) return std::unexpected(std::move(peek.error().message));
  auto manifest = read_manifest(*peek);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (!access.mcp_artifacts_dir) {
    return std::unexpected(std::string("MCP data directory is not available"));
  }
  auto artifacts = access.mcp_artifacts_dir(data_dir, client.id);
  if (!artifacts) return std::unexpected(std::move(artifacts.error()));
  return walk_manifest(*manifest, project_path, client, *artifacts, access);
}

// The caller supplies the artifacts folder, so mcp_artifacts_dir is not called;
// check_mcp_output_path is still needed for path members that are neither exports, sources nor
// effect media.
std::expected<void, std::string> check_automation_project_bytes(std::span<const uint8_t> archive,
                                                                std::string_view project_path,
                                                                const Client& client,
                                                                const fs::path& artifacts,
                                                                const BridgeAccess& access) {
  auto peek = project::ArchivePeek::open_memory(archive);
  if (!peek) return std::unexpected(std::move(peek.error().message));
  auto manifest = read_manifest(*peek);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return walk_manifest(*manifest, project_path, client, artifacts, access);
}

}  // namespace quorvane::commands::automation
