// Media references: how a project finds the files of its media.
//
// A `MediaAsset` says by its `referenceType` where its bytes live ("embedded" inside the
// project, "filepath" by the path as given, "relative" to the folder of the project file).
// This header owns turning a file path into such a reference, resolving a stored relative
// reference back into a path, finding which referenced files are missing, bringing oversized
// image dimensions of a loaded project back into range, and the two save-time walks over the
// layer stack (the assets it uses, the generated videos that travel inside the archive).
//
// Stored paths follow one lexical model on every system, so documents move between them:
// a path is an optional prefix (a drive "E:", a UNC share "\\server\share", a verbatim
// "\\?\..." or device "\\.\..." prefix), an optional root separator, then ".", ".." and
// names; "/" and "\" both separate components and repeated separators count once. A path is
// absolute when it has a drive followed by a root, a UNC, verbatim or device prefix, or (on
// Linux) when it begins with "/". One that begins with "\" but has no drive is not absolute;
// it resolves inside the project folder. In a Linux path ("/" first) only "/" separates, as
// "\" is a character of a name there; a relative form that would hold such a name is the
// path itself. Relative forms are joined with "\". Drive letters compare without regard to
// case, every other component byte for byte.
//
// Only `missing_media_paths` asks the file system; nothing here touches managed state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/enumerations.h"
#include "project/project_document.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::project {

// --- Lexical path model --------------------------------------------------------------------

enum class PathComponentKind : uint8_t {
  prefix,   // drive, UNC share, verbatim or device prefix
  root,     // the root separator
  current,  // "."
  parent,   // ".."
  name,
};

// The forms of a prefix: "E:", "\\?\E:", "\\server\share", "\\?\UNC\server\share",
// "\\?\name", "\\.\name".
enum class PathPrefixKind : uint8_t { disk, verbatim_disk, unc, verbatim_unc, verbatim, device };

struct PathComponent {
  PathComponentKind kind = PathComponentKind::name;
  // As written: the prefix text, the root separator ("/" or "\"), the name; "." and "..".
  std::string text;
  PathPrefixKind prefix = PathPrefixKind::disk;  // for a prefix
  // For a prefix: the drive letter in upper case (disk forms) or the parsed parts joined by
  // "\" (server and share, or the name), which is what prefixes compare by.
  std::string prefix_key;
  // Same kind; prefixes of the same form and key (drive letters without regard to case);
  // names byte for byte; any two roots are equal.
  bool operator==(const PathComponent& other) const;
};

// The components of a stored path, in order (repeated separators and inner "." dropped as
// the model says: "." is kept only as the first component of a relative path).
std::vector<PathComponent> split_stored_path(std::string_view path);
// Absolute in the model above.
bool is_absolute_stored_path(std::string_view path);
// Components joined back into text: a prefix starts afresh, a root puts "\" after it, names
// are joined by "\" (by "/" after a Linux root "/" without prefix, so Linux paths stay
// usable); bytes that are not valid UTF-8 become U+FFFD.
std::string join_stored_path(const std::vector<PathComponent>& components);
// The last name component of a path ("unknown" when there is none: an empty path, a drive
// root, "." alone, or a path ending in ".."); a trailing separator or "." is passed over.
std::string media_file_name(std::string_view path);

// --- References --------------------------------------------------------------------------

// The answer of building a reference; written with its members in this order.
struct MediaPathReference {
  MediaReferenceType referenceType = MediaReferenceType::filepath;  // never embedded
  std::string path;
  std::string filename;
  bool operator==(const MediaPathReference&) const = default;
};
// Compact JSON text {"referenceType":..,"path":..,"filename":..}.
std::string serialize_media_path_reference(const MediaPathReference& reference);

// A reference to the file at `media_path`, relative to the folder of `project_path` (the
// project file, not its folder) when `use_relative` is set. Relative without a project path
// logs a warning and answers "filepath". Fails with "Invalid project path" or "Failed to
// calculate relative path". Never touches the file system.
std::expected<MediaPathReference, std::string> build_media_path_reference(
    std::string_view media_path, const std::optional<std::string>& project_path, bool use_relative);

// A stored reference resolved against the folder of the project file; an absolute
// reference comes back unchanged. Fails only with "Invalid project path". Lexical.
std::expected<std::string, std::string> resolve_relative_media_path(std::string_view reference,
                                                                    std::string_view project_path);

// Zero or one texts: the path under which the asset's file was looked for and not found
// (embedded assets and assets without a path give none).
std::vector<std::string> missing_media_paths(const MediaAsset& asset,
                                             std::string_view project_path);

// --- Dimension clamps --------------------------------------------------------------------

inline constexpr uint32_t media_max_edge = 16384;
inline constexpr uint64_t media_max_pixels = 67108864;  // 8192 x 8192

// Brings `dimensions` within the longest edge and the largest area (a 0 side leaves the
// record alone); logs "load_project: clamped oversized media dimensions" when it changed.
void clamp_media_dimensions(MediaAsset& asset);

// --- Save-time walks ---------------------------------------------------------------------

// The distinct asset ids the items reference, in no particular order.
std::vector<std::string> referenced_asset_ids(const std::vector<renderer::StackItem>& items);

// (video id, video path) of a generated video that has to travel inside the archive.
using GeneratedVideoPair = std::pair<std::string, std::string>;

// Adds the pairs of every effect (masks and groups walked, masks first) whose parameters say
// `generatedVideoEmbedded` true with a non-empty `videoId` and a non-empty `videoPath` that
// is not already an embedded reference ("media/sources/...").
void collect_embedded_generated_videos(const std::vector<renderer::StackItem>& items,
                                       std::set<GeneratedVideoPair>& pairs);

}  // namespace quorvane::project
