#pragma once
// `reveal_recent_file`: shows a file of the recent list in the desktop's file browser, its
// folder opened with the file selected, but only a file that lies in one of the user's
// Music, Videos, Documents, Downloads or Desktop folders or in the temporary-files folder,
// or one that an export of this process wrote. The path is judged by its canonical form, so
// a link out of an allowed folder is outside and a ".." that comes back in is inside.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"

namespace quorvane::shell {
class Dispatcher;
}

namespace quorvane::commands::recent {

inline constexpr std::string_view kRevealOutsideError =
    "recent file is outside the allowed reveal locations";

struct RevealContext {
  // The allowed roots as resolved now (not yet canonical); those that cannot be resolved
  // are left out.
  std::function<std::vector<std::filesystem::path>()> roots;
  // Shows an existing absolute path in the file browser.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> show;
};

// The user's Music, Videos, Documents, Downloads and Desktop folders and the process's
// temporary-files folder, as `env` places them.
std::vector<std::filesystem::path> allowed_reveal_roots(const platform::EnvLookup& env);

// The roots of the process's environment and the desktop's file browser.
RevealContext system_reveal_context();

// The body: "recent file is not accessible: {error}" when `path` cannot be canonicalised,
// the outside text when neither the export reveal scope nor a root admits it, "failed to
// reveal recent file: {error}" when showing it fails.
std::expected<void, std::string> reveal_recent_file(const RevealContext& context,
                                                    std::string_view path);

void register_reveal_recent_file_command(shell::Dispatcher& dispatcher,
                                         RevealContext context = system_reveal_context());

}  // namespace quorvane::commands::recent
