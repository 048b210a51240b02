#pragma once
// The compiled-in application configuration: package information, the main window, the
// content security policies, the asset-protocol scope, the bundle lists, the plug-in
// settings and the command authority, built once at start-up into one context.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/asset_table.h"
#include "appconfig/authority.h"
#include "appconfig/content_policy.h"
#include "json/nlohmann.h"
#include "platform/folders.h"

namespace quorvane::appconfig {

inline constexpr std::string_view kProductName = "quorvane";
inline constexpr std::string_view kVersion = "1.4.3";
inline constexpr std::string_view kIdentifier = "com.quorvane.editor";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kCanvasOutputWindowLabel = "realtime-output";
inline constexpr std::string_view kDeepLinkScheme = "quorvane";

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build_metadata;
};

// "1.4.3", "2.0.0-beta.1+exp": answers nothing for text that is not a version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string product_name;
  SemanticVersion version;
  std::string version_text;
  std::string description;
  std::string author;
  std::string package_name;
  std::string identifier;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct WindowConfig {
  std::string label, title, url;
  double width = 0, height = 0;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool center = false, decorations = true, resizable = true, maximizable = true, minimizable = true,
       closable = true, visible = true, focus = true, focusable = true, create = true,
       fullscreen = false, maximized = false, transparent = false, always_on_top = false,
       always_on_bottom = false, visible_on_all_workspaces = false, skip_taskbar = false,
       content_protected = false, shadow = true, drag_drop_enabled = true,
       zoom_hotkeys_enabled = false, browser_extensions_enabled = false, use_https_scheme = false,
       incognito = false, javascript_disabled = false, allow_link_preview = true,
       general_autofill_enabled = true, hidden_title = true, accept_first_mouse = true;
  std::optional<Rgba> background_color;
  // Unset: the web inspector follows the build kind (development builds only).
  std::optional<bool> devtools;
};

struct Policies {
  std::vector<Directive> release;
  std::vector<Directive> development;
};

struct AssetProtocolScope {
  bool enabled = true;
  std::vector<std::string> allow;  // "$VIDEO/**" ...
  std::vector<std::string> deny;
};

struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

struct AppContext {
  BuildKind build_kind = kBuildKind;
  PackageInfo package;
  WindowConfig main_window;
  Policies policies;
  AssetProtocolScope asset_scope;
  std::string dev_url;
  std::string frontend_dist = "../dist";
  std::vector<std::string> icons;
  std::vector<std::string> external_binaries;
  nlohmann::ordered_json plugins;  // "deep-link", then "updater"
  std::optional<RgbaImage> default_window_icon;
  CommandAuthority authority;
  const EmbeddedAssets* assets = nullptr;
  // The web inspector and its toggle exist in development builds only.
  bool devtools_enabled = kBuildKind == BuildKind::Development;
};

// The record of the one configured window, "main", as the context holds it; window hosts
// open the editor window with it.
WindowConfig main_window_config();

// Builds the context. It reads no file; the default window icon comes from a platform
// icon resource, which Linux executables do not carry, so it is absent here.
AppContext build_app_context(const EmbeddedAssets& assets);

// The folders that the asset-protocol variables stand for ($AUDIO, $VIDEO, $DOCUMENT,
// $DOWNLOAD, $DESKTOP, $TEMP, $APPCACHE). A folder that is the home folder or one of its
// ancestors (a user folder switched off is written as "$HOME/") is left empty, so that it
// serves nothing rather than the whole home folder.
struct AssetScopeFolders {
  std::filesystem::path audio, video, document, download, desktop, temp, app_cache;
};
AssetScopeFolders default_asset_scope_folders(
    const platform::EnvLookup& env = platform::process_env());

// A local file the asset scheme may serve: the path with its links resolved, which must be
// a regular file under one of the scope's folders (themselves resolved). Anything else is
// refused with "asset protocol not configured to allow the path: <path>".
std::expected<std::filesystem::path, std::string> check_asset_protocol_path(
    const AssetProtocolScope& scope, const AssetScopeFolders& folders, std::string_view path);

// The application log folder: what "$APPLOG" stands for in the opener's path scope, and
// the folder that the log directory command reports, so both name one folder.
std::expected<std::filesystem::path, std::string> app_log_folder(
    const platform::EnvLookup& env = platform::process_env());

}  // namespace quorvane::appconfig
