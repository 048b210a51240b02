#pragma once
// Files this process extracts from project archives (generated videos, embedded audio and
// embedded media of a load) and from `extract_embedded_media`, and their removal.
//
// All of them live in the per-user temp root: "quorvane-temp-{uuid}.{ext}" directly in it,
// "embedded-{uuid}.mp4" in its folder "quorvane-generated-video". Every file is listed, before
// it is written, in this process's manifest "quorvane-extracted-<pid>.list" in the temp root
// (one absolute path a line), which the process holds locked with `flock` for as long as it
// lives. At start-up `sweep_extraction_leftovers` deletes, for every manifest whose lock is
// free (its process has ended), the files it lists (only names of the two forms above, inside
// the temp root; nothing else of the generated-video folder is ever deleted), then the
// manifest itself. A running process keeps its own.
//
// Life of a file: one of a load (an archive read, with its read serial) or one of the page
// (`extract_embedded_media`). A failed read deletes its own files (`TempFileGuard`). A load
// whose document becomes the current project does so inside a `LoadSwitchOver`, one load at a
// time, so the last of them is the current one. When a load has switched over,
// `commit_load_extraction` deletes the files that nothing can refer to any more: those of the
// loads committed before it, except the files of the load whose document is current; a read
// still in progress keeps its files, and a file that a save is copying into an archive
// (`ExtractedFilesInUse`) is deleted only once the save is done with it. At a clean exit
// `delete_all_extracted_files` deletes every file this process listed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::project {

inline constexpr std::string_view kGeneratedVideoFolder = "quorvane-generated-video";
inline constexpr std::string_view kExtractionManifestPrefix = "quorvane-extracted-";
inline constexpr std::string_view kExtractionManifestSuffix = ".list";

// Who made an extracted file: an archive read (with its serial) or the page's command.
struct ExtractionOwner {
  enum class Kind : uint8_t { load, page };
  Kind kind = Kind::load;
  uint64_t load_serial = 0;  // for `load`
};

// A new serial for one archive read; serials only grow.
uint64_t next_load_serial();

// Lists `file` (absolute, inside the temp root) in this process's manifest, creating and
// locking the manifest on first use. Call it before the file is created.
std::expected<void, std::string> note_extracted_file(const std::filesystem::path& file,
                                                     ExtractionOwner owner);
// Forgets a file that was deleted (a failed read, a failed write).
void forget_extracted_file(const std::filesystem::path& file);

// Whether `file` (compared after lexical normalisation) is one of the files listed above: a
// temporary copy that this process deletes once nothing needs it, or at its exit.
bool is_extracted_file(const std::filesystem::path& file);

// Creates `file` new (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600) after listing it, writes the
// bytes and flushes nothing; on any failure the file is deleted and forgotten. The error is
// the system's error text.
std::expected<void, std::string> write_extracted_file(const std::filesystem::path& file,
                                                      std::span<const uint8_t> bytes,
                                                      ExtractionOwner owner);

// The folder kGeneratedVideoFolder inside `temp_root` (the per-user temp root when empty),
// created with mode 0700 when missing; refused when it is a link, not a folder, or not this
// user's. The archive reader and the AI video import both write there.
std::expected<std::filesystem::path, std::string> generated_video_folder(
    const std::filesystem::path& temp_root = {});

// Writes `bytes` as `name` in `folder` so that no partial file ever carries that name: a new
// temporary file created with openat(O_CREAT|O_EXCL|O_NOFOLLOW, 0600) in the folder (opened
// without following a link), written, flushed, then renamed over `name` (a file or link of
// that name is replaced, never followed). On failure the temporary file is removed and `name`
// is untouched. The error is the system's error text.
std::expected<void, std::string> replace_file_in_folder(const std::filesystem::path& folder,
                                                        std::string_view name,
                                                        std::span<const uint8_t> bytes);

// The same write piece by piece, for content whose final name is known only at its end: the
// temporary file ".{stem}.{uuid}.tmp" is created as above, written as the pieces come (the
// disk starts writing them back every few MiB, so the flush at the end has little left), and
// `commit` flushes it and renames it to `name`. Destroyed before a successful `commit`, it
// removes the temporary file. Errors are the system's error text.
class FolderFileWriter {
public:
  static std::expected<FolderFileWriter, std::string> create(const std::filesystem::path& folder,
                                                             std::string_view stem);
  FolderFileWriter(FolderFileWriter&& other) noexcept;
  FolderFileWriter& operator=(FolderFileWriter&&) = delete;
  ~FolderFileWriter();

  std::expected<void, std::string> write(std::span<const uint8_t> bytes);
  std::expected<void, std::string> commit(std::string_view name);

private:
  FolderFileWriter(int dir, int fd, std::string temp) : dir_(dir), fd_(fd), temp_(std::move(temp)) {}
  int dir_ = -1;
  int fd_ = -1;
  std::string temp_;
  uint64_t written_ = 0;
  uint64_t written_back_ = 0;  // the start of the bytes whose write-back was not started yet
};

// Held while a load makes its document the current project (and replaces the assets and video
// sources with its own): the switch-overs of loads run one at a time, in the order in which
// they take this lock, so the document of the load that switched over last is current.
class LoadSwitchOver {
public:
  LoadSwitchOver();  // waits for the switch-over of any other load to end
  // The document of the read `load_serial` is the current project now.
  void document_is_current(uint64_t load_serial);

private:
  std::unique_lock<std::mutex> lock_;
};

// After the switch-over of the read `load_serial` (call it once the lock is released):
// - its document became current and still is: deletes the files of every load committed
//   earlier and marks this one committed;
// - its document became current but a later switch-over made another load's document current:
//   deletes this read's own files only (nothing refers to them any more);
// - its document did not become current (an example, which leaves the current project alone):
//   deletes the files of every load committed earlier except those of the load whose document
//   is current, and marks this one committed.
// Page files and files of reads not committed are kept.
void commit_load_extraction(uint64_t load_serial);

// Held by a save while it copies files into an archive: files among them that a load makes
// unneeded meanwhile (`commit_load_extraction`) stay on disk until no save holds them.
class ExtractedFilesInUse {
public:
  explicit ExtractedFilesInUse(std::span<const std::filesystem::path> files);
  ExtractedFilesInUse(const ExtractedFilesInUse&) = delete;
  ExtractedFilesInUse& operator=(const ExtractedFilesInUse&) = delete;
  ~ExtractedFilesInUse();  // deletes the files it kept that no other save holds

private:
  std::vector<std::filesystem::path> files_;  // lexically normal
};

// At a clean exit: deletes every file this process listed, then its manifest.
void delete_all_extracted_files();

// At start-up: deletes the leftovers of ended runs (see above). `temp_root` empty means the
// per-user temp root. Answers the number of files deleted; never fails (problems are logged).
std::size_t sweep_extraction_leftovers(const std::filesystem::path& temp_root = {});

// The manifests in `temp_root` whose process still runs (their lock is held; this process's
// own included) and the files they list: what a running editor may still read. Never fails;
// what cannot be read is left out.
std::set<std::filesystem::path> files_of_running_extractions(
    const std::filesystem::path& temp_root);

// For tests: the manifest path of this process (empty until the first extraction), and a
// different temp root for the process-wide list (must be called before any extraction).
std::filesystem::path extraction_manifest_path();
void set_extraction_temp_root_for_tests(const std::filesystem::path& root);

// The per-user temp root, or the test override.
std::expected<std::filesystem::path, std::string> extraction_temp_root();

}  // namespace quorvane::project
