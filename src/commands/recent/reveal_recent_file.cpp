#include "commands/recent/reveal_recent_file.h"

#include <algorithm>
#include <utility>

#include "json/value.h"
#include "platform/file_browser.h"
#include "platform/temp_root.h"
#include "shell/dispatcher.h"
#include "shell/reveal_scope.h"

namespace quorvane::commands::recent {
namespace {

namespace fs = std::filesystem;

// Whether `path` is `root` or lies below it, component by component (both canonical).
bool lies_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing empty component of "dir/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool under_allowed_root(const fs::path& canonical, const std::vector<fs::path>& roots) {
  return std::ranges::any_of(roots, [&](const fs::path& root) {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    return !ec && lies_within(canonical, canonical_root);
  });
}

std::expected<void, std::string> reveal(const RevealContext& context, const fs::path& canonical) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(canonical, ec);
  if (ec) return std::unexpected(ec.message());
  if (!fs::exists(absolute, ec)) {
    return std::unexpected(ec ? ec.message() : std::string("path doesn't exist"));
  }
  return context.show(absolute);
}

}  // namespace

std::vector<fs::path> allowed_reveal_roots(const platform::EnvLookup& env) {
  // A user folder set to the home folder itself is switched off (user-dirs.dirs): it names
  // no folder of its own, and taken as a root it would admit the whole home folder.
  const auto home = platform::known_folder(platform::KnownFolder::Home, env);
  const auto is_home = [&](const fs::path& path) {
    return home && (path / "").lexically_normal() == (*home / "").lexically_normal();
  };
  std::vector<fs::path> roots;
  for (auto folder : {platform::KnownFolder::Music, platform::KnownFolder::Videos,
                      platform::KnownFolder::Documents, platform::KnownFolder::Downloads,
                      platform::KnownFolder::Desktop}) {
    if (auto path = platform::known_folder(folder, env); path && !is_home(*path)) {
      roots.push_back(std::move(*path));
    }
  }
  roots.push_back(platform::system_temp_folder(env));
  return roots;
}

RevealContext system_reveal_context() {
  return RevealContext{
      .roots = [] { return allowed_reveal_roots(platform::process_env()); },
      .show = [](const fs::path& item) { return platform::show_in_file_browser(item); }};
}

std::expected<void, std::string> reveal_recent_file(const RevealContext& context,
                                                    std::string_view path) {
  const std::vector<fs::path> roots = context.roots();
  std::error_code ec;
  // A path with a NUL byte would be cut short by the system calls: it names no file.
  if (path.find('\0') != std::string_view::npos) ec = std::make_error_code(std::errc::invalid_argument);
  const fs::path canonical = ec ? fs::path() : fs::canonical(fs::path(path), ec);
  if (ec) return std::unexpected("recent file is not accessible: " + ec.message());
  // The scope's lock is held for the lookup alone; a poisoned scope ends the process.
  if (!shell::export_reveal_allowed(canonical) && !under_allowed_root(canonical, roots)) {
    return std::unexpected(std::string(kRevealOutsideError));
  }
  if (auto shown = reveal(context, canonical); !shown) {
    return std::unexpected("failed to reveal recent file: " + shown.error());
  }
  return {};
}

void register_reveal_recent_file_command(shell::Dispatcher& dispatcher, RevealContext context) {
  (void)dispatcher.register_json(
      "reveal_recent_file",
      [context = std::move(context)](shell::CommandCall& call) -> std::expected<json::Value, std::string> {
        auto path = call.text("path");
        if (!path) return std::unexpected(std::move(path.error()));
        if (auto revealed = reveal_recent_file(context, *path); !revealed) {
          return std::unexpected(std::move(revealed.error()));
        }
        return json::Value(nullptr);
      });
}

}  // namespace quorvane::commands::recent
