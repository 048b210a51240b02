#pragma once
// Files that must never be half written: the bytes go to a temporary file in the target's
// folder, are flushed to disk, and the temporary file is renamed over the target; then the
// folder itself is flushed so the rename survives a power loss. On any failure the target
// keeps its previous content and the temporary file is removed. A target path holding a NUL
// byte names no file and fails at once (the create step, "Invalid argument").

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace quorvane::base {

// The steps of a write whose failure a caller may word itself (`AtomicWriteOptions::failure_text`).
enum class AtomicWriteStep {
  create,   // making the temporary file (and setting its permissions)
  write,    // writing the bytes (or the producer's own failure)
  flush,    // flushing and closing the temporary file
  replace,  // renaming it over the target
};

struct AtomicWriteOptions {
  // Permission bits of the new file, set exactly; 0600 for secrets.
  unsigned mode = 0644;
  // When not empty, the temporary file is this prefix followed by six characters drawn at
  // random from A-Z, a-z and 0-9, created new (never an existing file); a name that exists is
  // drawn again, at most 65,536 times, after which the write fails with the reason "too many
  // temporary files exist". Otherwise "." + the target's name + ".tmp-" and six characters.
  std::string staging_prefix;
  // Appended to a named staging file after its six random characters (".tmp" for a name
  // that says what it is); empty by default.
  std::string staging_suffix;
  // When set, every failure reads `failure_text(step, reason)`, the reason being the system's
  // error text (or the producer's error); a project-file write ignores it.
  std::function<std::string(AtomicWriteStep step, std::string_view reason)> failure_text;
  // Project files: the temporary file is ".{name}.{uuid}.tmp" (a fresh version-4 UUID;
  // "project" when the target has no UTF-8 file name), created new, and every failure reads
  // "Failed to write project file: {reason}", the rename's "Failed to finalise project
  // file: {reason}" (the system's error text). The temporary file is held locked (`flock`)
  // from its creation to the rename; a write first deletes the temporary files of this
  // target that no writer holds, which saves that were killed or cut off left behind.
  bool project_file = false;
  // With a staging prefix that only this program's writes take (an image export beside a
  // file the person chose): the staging file is held locked (`flock`) from its creation to the
  // rename, and a write first deletes from the folder the staging files of this prefix and
  // suffix that no writer holds, which writes that were killed or cut off left behind.
  bool sweep_abandoned_staging = false;
  // Called after the temporary file is flushed and closed, before the rename.
  std::function<void()> after_flush;
};

// A fresh random version-4 UUID in hyphenated lower-case text (36 characters).
std::string random_uuid_v4();
// The temporary name of a project-file write for `target` (without its folder); the target's
// name in it is shortened (at a character boundary) when the whole would pass the file-name
// limit of 255 bytes.
std::string project_temp_file_name(const std::filesystem::path& target, std::string_view uuid);

std::expected<void, std::string> atomic_write_file(const std::filesystem::path& target,
                                                   std::span<const std::byte> bytes,
                                                   AtomicWriteOptions options = {});
std::expected<void, std::string> atomic_write_file(const std::filesystem::path& target,
                                                   std::string_view text,
                                                   AtomicWriteOptions options = {});

// Streaming form: `produce` writes into the open descriptor of the temporary file; an
// error from it (or a short write) leaves the target untouched.
using AtomicProducer = std::function<std::expected<void, std::string>(int fd)>;
std::expected<void, std::string> atomic_write_file_with(const std::filesystem::path& target,
                                                        const AtomicProducer& produce,
                                                        AtomicWriteOptions options = {});

// Deletes from `dir` the regular files whose names `matches` accepts and whose `flock` no
// process holds: the temporary files of writes that ended before their rename (the program
// was killed, the machine stopped), where every write holds its file's lock from its creation
// to its rename. No symlink is followed; a file renamed or replaced meanwhile is spared, as is
// every file a failure touches. Answers the names deleted.
std::vector<std::string> remove_unheld_files(const std::filesystem::path& dir,
                                             const std::function<bool(std::string_view)>& matches);

// Whether `text` is a version-4 UUID in hyphenated lower-case text (36 characters).
bool is_uuid_v4_text(std::string_view text);

// Creates `path` as a new file (never an existing one, no symlink followed) open for writing
// with permission bits `mode`, and takes its `flock`, held until every copy of the answer's
// descriptor is closed, so that `remove_unheld_files` spares it. A file that such a clean-up
// took before the lock was held is made anew. On a file system without locks the file is
// answered unlocked (nothing is swept there). Empty, with errno set, when it cannot be made.
UniqueFd create_held_file(const std::filesystem::path& path, unsigned mode = 0644);

// Moves `from` to `to` only when `to` does not exist; where the file system cannot rename
// without replacing, a hard link (which never replaces) and an unlink do the same. 0, or the
// errno of the step that failed (EEXIST when `to` exists).
int rename_no_replace_errno(const std::filesystem::path& from, const std::filesystem::path& to);
// Flushes the folder `dir`, so that a rename or creation in it survives a power loss; a
// failure is not reported (what the folder holds no longer depends on it).
void flush_folder(const std::filesystem::path& dir);

// Why an existing file whose permission bits are `mode` may not be written in place, as a
// direct write would be stopped: 0 when it may be; EACCES when the bits grant no write at all
// (refused even where the system would let this user write it); otherwise the error that
// `access(W_OK)` gives, such as EROFS for a file on a read-only mount.
int write_refusal_errno(const std::filesystem::path& file, unsigned mode);

// Writes all of `bytes` to `fd`, retrying short writes and EINTR.
std::expected<void, std::string> write_all(int fd, std::span<const std::byte> bytes);
// The same; 0, or the errno of the write that failed (for callers that word the failure).
int write_all_errno(int fd, std::span<const std::byte> bytes);

}  // namespace quorvane::base
