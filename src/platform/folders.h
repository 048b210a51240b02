#pragma once
// The application's known folders on Linux, mapped onto the XDG base directories under the
// application identifier. Relative or empty XDG variables are ignored, as the XDG rules say.
//
//   app_data   $XDG_DATA_HOME/<id>   (default ~/.local/share/<id>)
//   app_config $XDG_CONFIG_HOME/<id> (default ~/.config/<id>)
//   app_cache  $XDG_CACHE_HOME/<id>  (default ~/.cache/<id>)
//   app_log    <app_data>/logs
//   runtime    $XDG_RUNTIME_DIR/<id> when set, else the per-user temp root
//   documents, music, pictures, videos, desktop, downloads, home: the user folders

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform {

inline constexpr std::string_view kAppIdentifier = "com.quorvane.editor";

enum class KnownFolder {
  Home,
  AppData,
  AppConfig,
  AppCache,
  AppLog,
  Runtime,
  Documents,
  Music,
  Pictures,
  Videos,
  Desktop,
  Downloads,
};

// Reads an environment variable; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_env();

// The folder's path (not created).
std::expected<std::filesystem::path, std::string> known_folder(KnownFolder folder,
                                                               const EnvLookup& env = process_env());

// The folder, created when missing (the last level with mode 0700).
std::expected<std::filesystem::path, std::string> ensure_known_folder(
    KnownFolder folder, const EnvLookup& env = process_env());

}  // namespace quorvane::platform
