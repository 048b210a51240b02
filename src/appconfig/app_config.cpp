#include "appconfig/app_config.h"

#include <charconv>
#include <system_error>

#include "appconfig/settings.h"
#include "logging/init.h"
#include "platform/folders.h"

namespace quorvane::appconfig {

namespace {

// The updater's minisign public key (Base64 of the two-line public-key file).
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkFGNTk5NTUxRTJDQzYzRQpSV1EreGl3ZVZabjFh"
    "Z0ViRVJXcUZEbWozYXNETXRUK0hEaFltUDdvbmRONVBtUFFNVVNTTXNyMwo=";

// Accepts plain decimal digits: "0" passes, "" and "01" do not. For an unsigned type from_chars
// takes no sign, the end test turns down trailing text such as "3x", and a value beyond 64 bits
// comes back as an error, not wrapped.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  // The metadata is cut off first because it may itself hold a "-", as in "1.0.0+a-b".
  // "2.0.0-beta.1+exp" gives "exp" here, "beta.1" in the next step, and leaves "2.0.0" for the
  // numbers.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build_metadata = std::string(text.substr(plus + 1));
    if (v.build_metadata.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (v.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto d1 = text.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) ||
      !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

WindowConfig main_window_config() {
  WindowConfig w;
  w.label = std::string(kMainWindowLabel);
  w.title = "main";
  w.url = "index.html";
  w.width = 1200;
  w.height = 1000;
  w.min_width = 960;
  w.min_height = 800;
  w.center = true;
  w.decorations = false;
  w.background_color = Rgba{0, 0, 0, 0};
  return w;
}

// The context stores the address of `assets`, not a copy, so the assets must outlive it.
AppContext build_app_context(const EmbeddedAssets& assets) {
  WindowConfig w = main_window_config();

  Policies policies{base_policy(BuildKind::Release), base_policy(BuildKind::Development)};

  AssetProtocolScope scope;
  scope.allow = {"$AUDIO/**",   "$VIDEO/**", "$DOCUMENT/**", "$DOWNLOAD/**",
                 "$DESKTOP/**", "$TEMP/**",  "$APPCACHE/**"};

  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
  plugins["deep-link"] = {{"desktop", {{"schemes", {std::string(kDeepLinkScheme)}}}}};
  plugins["updater"] = {
      {"endpoints", {std::string(hosts::kBackendOrigin) + "/v1/update/quorvane/latest"}},
      {"pubkey", std::string(kUpdaterPublicKey)},
      {"windows", {{"installMode", "passive"}}},
  };

  // kVersion has to be a text that parse_semantic_version accepts, as the result is dereferenced
  // without a test.
  PackageInfo package;
  package.product_name = std::string(kProductName);
  package.version_text = std::string(kVersion);
  package.version = *parse_semantic_version(kVersion);
  package.description =
      "Composites images, video and generated graphics through a stack of layers and effects";
  package.author = "quorvane";
  package.package_name = "quorvane";
  package.identifier = std::string(kIdentifier);

  // These values are positional and must follow the field order of AppContext. The last field,
  // devtools_enabled, is left out and takes its default from kBuildKind.
  AppContext context{
      kBuildKind,
      std::move(package),
      std::move(w),
      std::move(policies),
      std::move(scope),
      std::string(hosts::kDevUrl),
      "../dist",
      {"icons/icon.png", "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
       "icons/icon.icns", "icons/icon.ico"},
      {"binaries/ffmpeg", "binaries/ffprobe"},
      std::move(plugins),
      std::nullopt,
      build_command_authority(kBuildKind),
      &assets,
  };
  return context;
}

namespace {

// What the standard library takes for the temporary folder: the first of these variables
// that is set, else "/tmp"; nothing when that is not a folder.
std::filesystem::path temp_folder(const platform::EnvLookup& env) {
  std::filesystem::path folder = "/tmp";
  // A variable set to an empty text counts as unset. The first non-empty one settles the choice
  // even if it is no folder: with TMPDIR=/missing and TMP=/tmp the result is empty.
  for (std::string_view var : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (auto v = env(var); v && !v->empty()) {
      folder = *v;
      break;
    }
  }
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec) ? folder : std::filesystem::path();
}

// True when `folder` is the (resolved) home folder or contains it: such a folder would
// open the whole home folder.
bool holds_home(const std::filesystem::path& folder, const std::filesystem::path& home) {
  // Only `folder` is resolved here, so `home` must arrive resolved. For home /home/u, the folder
  // /home gives "u" and /home/u gives "." (both true), while /home/u/Music gives ".." (false).
  if (folder.empty() || home.empty()) return false;
  std::error_code ec;
  const auto f = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  const auto rel = home.lexically_relative(f);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

AssetScopeFolders default_asset_scope_folders(const platform::EnvLookup& env) {
  using platform::KnownFolder;
  const auto get = [&](KnownFolder f) {
    auto p = platform::known_folder(f, env);
    return p ? *p : std::filesystem::path();
  };
  AssetScopeFolders folders;
  const auto music = env("XDG_MUSIC_DIR");
  if (music && music->starts_with('/')) {
    folders.audio = *music;
  } else {
    folders.audio = get(KnownFolder::Music);
  }
  folders.video = get(KnownFolder::Videos);
  folders.document = get(KnownFolder::Documents);
  folders.download = get(KnownFolder::Downloads);
  folders.desktop = get(KnownFolder::Desktop);
  folders.temp = temp_folder(env);
  folders.app_cache = get(KnownFolder::AppCache);
  std::filesystem::path home = get(KnownFolder::Home);
  // holds_home compares path texts, so a home reached through a link has to be resolved before the
  // loop below.
  if (!home.empty()) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(home, ec);
    home = ec ? home.lexically_normal() : resolved;
  }
  for (std::filesystem::path* f :
       {&folders.audio, &folders.video, &folders.document, &folders.download, &folders.desktop,
        &folders.temp, &folders.app_cache}) {
    if (holds_home(*f, home)) f->clear();
  }
  return folders;
}

namespace {

const std::filesystem::path* folder_for(const AssetScopeFolders& f, std::string_view var) {
  if (var == "$AUDIO") return &f.audio;
  if (var == "$VIDEO") return &f.video;
  if (var == "$DOCUMENT") return &f.document;
  if (var == "$DOWNLOAD") return &f.download;
  if (var == "$DESKTOP") return &f.desktop;
  if (var == "$TEMP") return &f.temp;
  if (var == "$APPCACHE") return &f.app_cache;
  return nullptr;
}

// Compares whole path components, not text prefixes: against root /v, "/v/a.mp4" gives "a.mp4" and
// is inside, "/v2/a.mp4" gives "../v2/a.mp4" and is not. The root itself gives "." and is not
// inside.
bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto rel = path.lexically_relative(root);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

}  // namespace

std::expected<std::filesystem::path, std::string> check_asset_protocol_path(
    const AssetProtocolScope& scope, const AssetScopeFolders& folders, std::string_view path) {
  const auto refused =
      std::unexpected("asset protocol not configured to allow the path: " + std::string(path));
  if (!scope.enabled || path.empty() || path.find('\0') != std::string_view::npos) return refused;
  const std::filesystem::path asked(path);
  if (!asked.is_absolute()) return refused;
  std::error_code ec;
  // Links and ".." are resolved before any pattern is tried, so a link inside an allowed folder
  // that points elsewhere is judged by its target. canonical also fails for a path that does not
  // exist.
  const std::filesystem::path real = std::filesystem::canonical(asked, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec) || ec) return refused;
  const auto matches = [&](const std::string& pattern) {
    const auto slash = pattern.find('/');
    if (slash == std::string::npos || pattern.substr(slash) != "/**") return false;
    const std::filesystem::path* folder =
        folder_for(folders, std::string_view(pattern).substr(0, slash));
    if (!folder || folder->empty()) return false;
    std::error_code fec;
    const std::filesystem::path root = std::filesystem::canonical(*folder, fec);
    return !fec && inside(real, root);
  };
  // Deny patterns go first, so one of them overrides any allow pattern for the same file.
  for (const auto& pattern : scope.deny) {
    if (matches(pattern)) return refused;
  }
  for (const auto& pattern : scope.allow) {
    if (matches(pattern)) return real;
  }
  return refused;
}

std::expected<std::filesystem::path, std::string> app_log_folder(const platform::EnvLookup& env) {
  // The product's own log folder, where the daily files are written and which the log
  // directory command reports.
  std::filesystem::path folder = logging::resolve_log_directory(env);
  if (!folder.is_absolute()) return std::unexpected("cannot determine the log folder");
  return folder;
}

}  // namespace quorvane::appconfig
