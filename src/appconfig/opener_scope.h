#pragma once
// Scopes of the opener's two commands: which web addresses the page may open in the
// browser and which folders in the file manager.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/authority.h"

namespace quorvane::appconfig {

// The allow-list of web addresses (23 "url" patterns, https only) and of paths ("$APPLOG"
// and "$APPLOG/**").
ScopeLists open_url_scope();
ScopeLists open_path_scope();

// Matches an address against one pattern of the form "https://host", "https://*.host",
// each optionally followed by "/**". The bare form admits only the site's root.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// Checks an address against the call's scopes; refused with "Not allowed to open url <url>".
std::expected<void, std::string> check_open_url(const AdmittedCall& call, std::string_view url);

// Checks a path against the call's scopes, with "$APPLOG" standing for `log_folder`. Both
// sides are compared after resolving links and "." parts, so a sibling folder whose name
// merely begins with the same text, or a link out of the folder, is refused with "Not
// allowed to open path <path>"; so is any path with a ".." part or a NUL, and any path the
// system cannot resolve (too long, a loop of links).
std::expected<void, std::string> check_open_path(const AdmittedCall& call, std::string_view path,
                                                 const std::filesystem::path& log_folder);

}  // namespace quorvane::appconfig
