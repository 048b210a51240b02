#pragma once
// The per-user temporary root: $TMPDIR (absolute) or /tmp, then "quorvane-<uid>".
// It is created with mode 0700 and, before every use, checked to be a real folder (not a
// symbolic link) owned by this user with no access for group or others; a root that fails
// the check is refused rather than used, since another user could read or swap its files.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/folders.h"

namespace quorvane::platform {

// The process's temporary-files folder: $TMPDIR when absolute, else /tmp.
std::filesystem::path system_temp_folder(const EnvLookup& env = process_env());

std::expected<std::filesystem::path, std::string> temp_root(const EnvLookup& env = process_env());

// A fresh private folder under the temp root ("<prefix>XXXXXX", mode 0700).
std::expected<std::filesystem::path, std::string> make_private_temp_dir(
    std::string_view prefix, const EnvLookup& env = process_env());

// Checks that `dir` is a folder (not a link) owned by the current user with mode 0700 or
// stricter; the error names what is wrong.
std::expected<void, std::string> check_private_folder(const std::filesystem::path& dir);

}  // namespace quorvane::platform
