#pragma once
// Peeking into a project archive without opening it as the current project: the archive's
// central directory is read and the single top-level entry "manifest.json" is inflated,
// nothing else. A peek touches no managed state, writes no file and keeps nothing once
// it has answered.
//
// Two sources: a file, read on demand through its descriptor (only the end records, the
// central directory, the entries' local headers and the manifest's data are read), or
// archive bytes already in memory (used in place, not copied).
//
// Errors carry the step that failed, so each caller can put its own prefix on the reader's
// text:
//
//   read_file      the file could not be opened or is not a regular file (file system text)
//   open_archive   not a ZIP archive, or a damaged one, or one whose local headers disagree
//                  with its central directory (ZIP reader's text), or two entries of one name
//                  ("the archive holds two entries of the same name"), or an entry that fails
//                  the archive reader's entry checks (too many entries, an unsafe name, an
//                  entry that does not open: `check_archive_entries`, with its text); the
//                  archive reader refuses all of these as well
//   find_manifest  no top-level "manifest.json" ("specified file not found in archive"), or
//                  its local header is bad, it is encrypted or compressed in a way the
//                  reader does not support (ZIP reader's text)
//   read_manifest  the inflated data is damaged, fails its CRC-32, is longer than its
//                  declared size or than the caller's limit, or is not UTF-8 where text is
//                  wanted ("stream did not contain valid UTF-8")

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/project_document.h"

namespace quorvane::project {

enum class PeekStep : uint8_t { read_file, open_archive, find_manifest, read_manifest };

struct PeekError {
  PeekStep step = PeekStep::read_file;
  std::string message;
};

inline constexpr std::string_view kManifestNotFound = "specified file not found in archive";
inline constexpr std::string_view kManifestNotUtf8 = "stream did not contain valid UTF-8";
// The bound on a peeked manifest: the archive format's manifest limit (16 MiB).
inline constexpr uint64_t kPeekManifestLimit = 16777216;

// An archive opened for peeking. Move-only; closes the archive (and the file) when dropped.
class ArchivePeek {
public:
  // Opens the file read-only (non-blocking open, close-on-exec, regular files only), reads
  // its central directory and checks every entry (its local header, its name, that it opens).
  // Errors are of step read_file or open_archive, or find_manifest when the manifest is the
  // entry that does not open.
  static std::expected<ArchivePeek, PeekError> open_file(const std::filesystem::path& path);
  // Opens archive bytes in memory, with the same checks; `bytes` must outlive the peek.
  static std::expected<ArchivePeek, PeekError> open_memory(std::span<const uint8_t> bytes);

  ArchivePeek(ArchivePeek&&) noexcept;
  ArchivePeek& operator=(ArchivePeek&&) noexcept;
  ~ArchivePeek();

  // Every entry name of the central directory in index order (UTF-8, else code page 437).
  const std::vector<std::string>& entry_names() const;

  // Finds the top-level "manifest.json" and checks its local header; answers the entry's
  // declared uncompressed size. Errors are of step find_manifest.
  std::expected<uint64_t, PeekError> find_manifest();

  // Inflates the manifest (finding it first when needed), reading at most `limit` + 1
  // bytes: an answer longer than `limit` means the entry holds more than `limit` bytes.
  // Errors are of step find_manifest or read_manifest.
  std::expected<std::string, PeekError> read_manifest_bytes(uint64_t limit);

  // The manifest as UTF-8 text of at most `limit` bytes: the declared size and the bytes
  // read are both checked against `limit` ("manifest.json is larger than {limit} bytes"),
  // then the text must be UTF-8.
  std::expected<std::string, PeekError> read_manifest_text(uint64_t limit = kPeekManifestLimit);

  struct State;  // opaque
  explicit ArchivePeek(std::unique_ptr<State> state);

private:
  std::unique_ptr<State> state_;
};

// The manifest text of a project file (find, bounded read, UTF-8), or the failed step.
std::expected<std::string, PeekError> peek_manifest_text(const std::filesystem::path& path,
                                                         uint64_t limit = kPeekManifestLimit);
// The same over archive bytes in memory.
std::expected<std::string, PeekError> peek_manifest_text(std::span<const uint8_t> archive,
                                                         uint64_t limit = kPeekManifestLimit);

// The project document of the archive at `path`, for the recent-files list. Errors:
//   "Failed to read project: {}"              (read_file)
//   "Not a valid quorvane project (zip): {}"  (open_archive)
//   "manifest.json missing from project: {}"  (find_manifest)
//   "Failed to read manifest: {}"             (read_manifest, an oversized manifest included)
//   "Failed to parse manifest: {}"            (the project document reader's text)
std::expected<QuorvaneProject, std::string> read_recent_project_info(
    const std::filesystem::path& path);

}  // namespace quorvane::project
