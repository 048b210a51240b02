#pragma once
// The `.qvane` project archive: a ZIP file (libzip) whose entry "manifest.json" holds the
// project document (Deflate level 6) and whose other entries (stored) hold what the document
// embeds:
//
//   assets/<assetId>.<ext>          one asset of the asset store, as the store holds it
//   media/generated/<videoId>.mp4   one AI-generated video
//   media/audio/<uuid>.<ext>        one embedded audio file
//   media/sources/<uuid>.<ext>      one embedded media file named by path in the document
//
// No directory entries; every entry carries the DOS date 0x0021 and time 0 (1980-01-01
// 00:00), no comment, no extra field of ours, no encryption, no ZIP64. Limits (inclusive,
// checked on both sides): 10000 entries, 16777216 bytes of manifest, 536870912 bytes per
// other entry, 1073741824 bytes in all. Ids and names are written and read exactly as given.
//
// Reading restores only `assets/` entries whose id is "asset-sha256-" + 64 lower-case
// hexadecimal digits (the content is re-hashed and must match) or "asset-" + 32 hexadecimal
// digits (older archives, smart-mask mattes); entries with any other id are skipped with a
// warning. Names under `assets/` and `media/` that are absolute, hold a backslash or an
// empty, "." or ".." segment, are encrypted or are symbolic links are refused.
//
// Writing goes through a temporary file ".{name}.{uuid}.tmp" beside the target (write,
// fsync, rename, fsync of the folder); every failure leaves the target as it was and no
// temporary file behind.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"
#include "json/value.h"
#include "renderer/stack/stack_items.h"

struct zip;
struct zip_source;

namespace quorvane::project {

namespace qj = quorvane::json;

struct ArchiveLimits {
  uint64_t max_entries = 10000;
  uint64_t manifest_bytes = 16777216;
  uint64_t entry_bytes = 536870912;
  uint64_t total_bytes = 1073741824;
};
inline constexpr ArchiveLimits kArchiveLimits{};

// A project file larger than this (the total limit plus 64 MiB of ZIP headers) is refused
// before it is read.
inline constexpr uint64_t kMaxProjectFileBytes = 1140850688;

inline constexpr std::string_view kManifestEntry = "manifest.json";
// Why an archive holding a second entry of one name is refused (by the reader and the peek).
inline constexpr std::string_view kDuplicateEntryText = "the archive holds two entries of the same name";
inline constexpr std::string_view kAssetsPrefix = "assets/";
inline constexpr std::string_view kGeneratedPrefix = "media/generated/";
inline constexpr std::string_view kAudioPrefix = "media/audio/";
inline constexpr std::string_view kSourcesPrefix = "media/sources/";

// --- Format: names and id walks ------------------------------------------------------------

// The extension of an `assets/` entry by MIME type, else by the file name (may be empty when
// the name ends with a dot), else "bin".
std::string extension_for_mime(std::string_view mime, std::string_view filename);
// The extension of a `media/audio/` or `media/sources/` entry for a source file path: the
// last component's extension when 1..16 ASCII letters or digits (case kept), else "bin".
std::string embedded_file_extension(std::string_view path);
// Adds every asset id found in `value` (assetId, *MapAssetId, *AssetIds).
void collect_asset_ids_in_value(const qj::Value& value, std::set<std::string>& ids);
// Adds every asset id the layer items reference (masks, groups, 3D scenes included).
void collect_referenced_asset_ids(const std::vector<renderer::StackItem>& items,
                                  std::set<std::string>& ids);

// Whether `name` is a safe entry name below a known folder: not absolute, no backslash, no
// empty, "." or ".." segment.
bool is_safe_entry_name(std::string_view name);

// Problems of the generated-video references of `items` against `videos` (video id -> path
// of the file that is, or will be, in the archive): an effect with `generatedVideoEmbedded`
// true whose `videoPath` does not begin with "media/sources/" needs a non-empty `videoId`
// that is a key of `videos`.
struct GeneratedVideoProblem {
  enum class Kind : uint8_t { missing, no_identity };
  Kind kind = Kind::missing;
  std::string layer_id;  // the item's id
  std::string video_id;  // for `missing`
};
std::optional<GeneratedVideoProblem> find_generated_video_problem(
    const std::vector<renderer::StackItem>& items,
    const std::map<std::string, std::string>& videos);
// The reader's form: "Project archive is corrupt: embedded video {} is missing" or
// "... embedded video for layer {} has no identity".
std::expected<void, std::string> verify_generated_video_refs(
    const std::vector<renderer::StackItem>& items,
    const std::map<std::string, std::string>& videos);

// --- Writer ------------------------------------------------------------------------------

struct GeneratedVideoFile {
  std::string video_id;
  std::filesystem::path path;
};
struct EmbeddedFile {
  std::string entry_name;  // "media/audio/<uuid>.<ext>" or "media/sources/<uuid>.<ext>"
  std::filesystem::path path;
};

struct ArchiveContents {
  std::string manifest;                // UTF-8 JSON text of the document
  std::vector<std::string> asset_ids;  // referenced ids, each once
  std::vector<GeneratedVideoFile> generated_videos;
  std::vector<EmbeddedFile> audio_files;
  std::vector<EmbeddedFile> media_files;
};

// Progress of a long write: bytes of entries written so far and the total to write.
using ArchiveProgress = std::function<void(uint64_t done, uint64_t total)>;

// Builds the whole archive in memory (assets read from `assets`, files from disk).
std::expected<std::vector<uint8_t>, std::string> write_project_archive(
    const ArchiveContents& contents, const quorvane::assets::AssetStore& assets,
    const ArchiveLimits& limits = kArchiveLimits);

// Replaces `target` by `bytes` through ".{name}.{uuid}.tmp" in its folder.
std::expected<void, std::string> persist_project_file(const std::filesystem::path& target,
                                                      std::span<const uint8_t> bytes);

// What a save calls: checks everything, then writes the archive straight into the temporary
// file beside `target` and renames it over `target`. Same texts as the two above; the
// target is unchanged and no temporary file is left on every failure. `after_flush` runs
// once the complete temporary file is on disk, before the rename.
std::expected<void, std::string> save_project_archive(
    const std::filesystem::path& target, const ArchiveContents& contents,
    const quorvane::assets::AssetStore& assets, const ArchiveLimits& limits = kArchiveLimits,
    const ArchiveProgress& progress = {}, const std::function<void()>& after_flush = {});

// --- Reader ------------------------------------------------------------------------------

// Temporary files made by one read; deleted (and forgotten by the extraction list) when the
// guard is dropped without `keep()`.
class TempFileGuard {
public:
  TempFileGuard() = default;
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard();
  void add(std::filesystem::path path);
  void keep();
  const std::vector<std::filesystem::path>& paths() const { return paths_; }

private:
  std::vector<std::filesystem::path> paths_;
  bool keep_ = false;
};

struct ArchiveReadResult {
  std::string document;  // JSON text with every embedded reference pointing at a real file
  std::string manifest;  // manifest.json as the archive holds it, for the project reader
  uint64_t asset_count = 0;
  uint64_t load_serial = 0;  // pass to `commit_load_extraction` once the document is current
  std::vector<std::filesystem::path> extracted_files;
};

// Reads an archive held in memory; assets go into `staged` (a fresh `new_asset_store()`).
std::expected<ArchiveReadResult, std::string> read_project_archive(
    std::span<const uint8_t> archive, const quorvane::assets::AssetStore& staged,
    const ArchiveLimits& limits = kArchiveLimits);

// Reads a project file for a load: regular files only, at most `max_bytes`. Errors begin
// "Failed to read project file: ".
std::expected<std::vector<uint8_t>, std::string> read_project_file(
    const std::filesystem::path& path, uint64_t max_bytes = kMaxProjectFileBytes);

// The running total of one read, shared with the media extraction.
struct ReadTotal {
  uint64_t bytes = 0;
};

// Reads one entry's inflated bytes, at most limit + 1 of them.
std::expected<std::vector<uint8_t>, std::string> read_zip_entry_limited(
    ::zip* archive, uint64_t index, std::string_view name, uint64_t limit, ReadTotal& total,
    const ArchiveLimits& limits = kArchiveLimits);

// Replaces the "media/sources/" references of the document (primary embedded video, effect
// `videoPath` / `customPath` at any depth) by extracted temporary files.
std::expected<std::string, std::string> extract_embedded_archive_media(
    std::string_view document, ::zip* archive, ReadTotal& total, TempFileGuard& guard,
    uint64_t load_serial, const ArchiveLimits& limits = kArchiveLimits);

// The last path component (after "/" or "\"), trimmed; `fallback` for "", "." or "..".
std::string safe_file_name(std::string_view path, std::string_view fallback);
// "quorvane-temp-{uuid}.{ext}" in the temp root; creates nothing.
std::expected<std::filesystem::path, std::string> embedded_media_temp_path(
    std::string_view entry_name);
// Fails with "{label} escaped its containing directory" unless `candidate` lies in `base`.
std::expected<void, std::string> ensure_path_within(const std::filesystem::path& base,
                                                    const std::filesystem::path& candidate,
                                                    std::string_view label);

// Entry names of an open archive in index order (UTF-8, else code page 437).
std::expected<std::vector<std::string>, std::string> archive_entry_names(::zip* archive);

// Opens `source` read-only with the ZIP reader's consistency checks: every local header agrees
// with the central directory and no two entries share a name. A failure frees the source and
// answers the ZIP reader's text, or kDuplicateEntryText for a name given twice. The archive
// reader and the manifest peek open archives this way.
std::expected<::zip*, std::string> open_checked_archive(::zip_source* source);

// What every entry of an open archive must pass before anything of it is read, checked in
// index order; answers the names in index order (UTF-8, else code page 437). Refusals:
//   "zip: project contains {} entries; max is {}"       more than `limits.max_entries`
//   "zip: invalid entry name at index {}: {}"           a name that cannot be decoded
//   "Project archive is corrupt: unsafe entry {}"       a name under assets/ or media/ (not a
//                                                       folder) that is not safe, or an entry
//                                                       there that is encrypted or a link
//   "zip: open entry {}: {}"                            an entry that does not open
// The archive reader refuses such an archive, and the manifest peek with the same text.
std::expected<std::vector<std::string>, std::string> check_archive_entries(
    ::zip* archive, const ArchiveLimits& limits = kArchiveLimits);

}  // namespace quorvane::project
