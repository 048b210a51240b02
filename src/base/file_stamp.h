#pragma once
// What tells one version of a file from another: a new file renamed over the old one changes
// its identity, a rewrite in place its size or modification time. Stores shared by two
// processes compare stamps to know when the other replaced their file.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

namespace quorvane::base {

struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file `st` describes.
inline FileStamp file_stamp_of(const struct stat& st) {
  return {.exists = true,
          .device = static_cast<std::uint64_t>(st.st_dev),
          .inode = static_cast<std::uint64_t>(st.st_ino),
          .size = static_cast<std::int64_t>(st.st_size),
          .modified_ns =
              static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The stamp of the file at `path` now; one that does not exist when nothing is there.
inline FileStamp file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return file_stamp_of(st);
}

}  // namespace quorvane::base
