#pragma once
// The files the editor has itself just written as exports, the only ones the front end may
// ask to show in the file browser. Entries are canonical paths of regular files; they are
// only added, and live until the process ends.

#include <filesystem>
#include <mutex>
#include <set>

namespace quorvane::shell {

// Records a completed export, or logs "completed export unavailable for reveal" on
// `quorvane::export` when it is not a regular file that exists now. Never fails.
void allow_export_reveal(const std::filesystem::path& path);

// Whether `path` canonicalises to a recorded export.
bool export_reveal_allowed(const std::filesystem::path& path);

}  // namespace quorvane::shell
