#pragma once
// A whole-file copy that answers the system's own reason when it fails and leaves no cut
// copy behind: the standard library's copy reports a write that a full disk stops part way as
// "Input/output error" and keeps the bytes it wrote.

#include <expected>
#include <filesystem>
#include <string>

namespace quorvane::base {

// Copies the bytes of `source` to `target`, which is created (permissions from the umask) or
// truncated. A failure answers the system's error text (as `strerror` gives it) and removes
// the file written at `target`; a source that cannot be opened or is a folder, a target that
// is the source itself, and a source or target path holding a NUL byte (both "Invalid
// argument") leave `target` untouched.
std::expected<void, std::string> copy_whole_file(const std::filesystem::path& source,
                                                 const std::filesystem::path& target);

}  // namespace quorvane::base
