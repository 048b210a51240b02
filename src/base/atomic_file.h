#pragma once
// Files that must never be half written: the bytes go to a temporary file in the target's
// folder, are flushed to disk, and the temporary file is renamed over the target; then the
// folder itself is flushed so the rename survives a power loss. On any failure the target
// keeps its previous content and the temporary file is removed.

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::utils {

struct AtomicWriteOptions {
  // Permission bits of the new file, set exactly; 0600 for secrets.
  unsigned mode = 0644;
};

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

// Writes all of `bytes` to `fd`, retrying short writes and EINTR.
std::expected<void, std::string> write_all(int fd, std::span<const std::byte> bytes);

}  // namespace quorvane::utils
