#pragma once
// Stepping through a directory listing one entry at a time, for filters that take what they
// need and leave the rest of the listing for the next call.

#include <filesystem>
#include <optional>
#include <system_error>

namespace quorvane::platform {

// The current entry of `listing`, which moves on past it; none when the listing is
// exhausted. A listing that fails to advance ends after the entry it had.
inline std::optional<std::filesystem::directory_entry> take_directory_entry(
    std::filesystem::directory_iterator& listing) {
  if (listing == std::filesystem::directory_iterator()) return std::nullopt;
  std::filesystem::directory_entry entry = *listing;
  std::error_code ec;
  listing.increment(ec);
  if (ec) listing = std::filesystem::directory_iterator();
  return entry;
}

}  // namespace quorvane::platform
