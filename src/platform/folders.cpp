/*
 * Turns a folder kind into a path from the environment, the password database and the
 * user-dirs.dirs file. known_folder resolves the home folder first, then picks an XDG base folder
 * or a user folder under it, touching nothing on disk. ensure_known_folder builds on that result
 * and creates the folder. Nothing is cached, so a changed environment shows at the next call.
 */
#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/temp_root.h"

namespace quorvane::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return std::filesystem::path(*v);
}

std::expected<std::filesystem::path, std::string> home_folder(const EnvLookup& env) {
  if (auto h = absolute_env(env, "HOME")) return *h;
  // The reentrant lookup: folders are asked for from several threads at once, and getpwuid
  // hands every caller the same record.
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to suggest; 4096 bytes is then the first try.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  struct passwd record {};
  struct passwd* pw = nullptr;
  int rc = 0;
  // ERANGE means the record did not fit, so the buffer doubles and the lookup runs again. From
  // 4096 bytes, eight doublings reach the 1 MiB cap, and that size is still tried once.
  while ((rc = ::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &pw)) == ERANGE &&
         buffer.size() < (std::size_t{1} << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // A zero result with a null pw means the user has no entry. pw_dir points into the buffer, so it
  // is copied into a path before the buffer goes.
  if (rc == 0 && pw != nullptr && pw->pw_dir != nullptr) return std::filesystem::path(pw->pw_dir);
  return std::unexpected(std::string("cannot determine the home folder"));
}

// The user folders named in user-dirs.dirs ("$HOME/Pictures" style lines), else defaults.
std::filesystem::path user_dir(const EnvLookup& env, const std::filesystem::path& home,
                               std::string_view key, std::string_view fallback) {
  std::filesystem::path config = absolute_env(env, "XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  std::string prefix = std::string(key) + "=\"";
  while (std::getline(in, line)) {
    // The size test keeps the opening quote from also counting as the closing one: XDG_MUSIC_DIR="
    // alone has 15 characters, and at least 16 are needed.
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // relative_path drops the leading slash, because joining an absolute path would replace home:
    // "$HOME/Music" leaves "/Music", then "Music", and gives home/Music. A relative value matches
    // neither test and the scan goes on.
    if (value.rfind("$HOME", 0) == 0) return home / std::filesystem::path(value.substr(5)).relative_path();
    if (!value.empty() && value[0] == '/') return value;
  }
  return home / fallback;
}

}  // namespace

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

std::expected<std::filesystem::path, std::string> known_folder(KnownFolder folder, const EnvLookup& env) {
  // The home folder is needed for every kind, so its error is returned even where an XDG variable
  // alone would settle the path.
  auto home = home_folder(env);
  if (!home) return std::unexpected(home.error());
  const std::string id(kAppIdentifier);
  // The identifier is appended to the variable's folder and to the fallback alike:
  // XDG_CACHE_HOME=/var/c gives /var/c/com.quorvane.editor.
  auto base = [&](std::string_view var, std::string_view fallback) {
    return absolute_env(env, var).value_or(*home / fallback) / id;
  };
  switch (folder) {
    case KnownFolder::Home: return *home;
    case KnownFolder::AppData: return base("XDG_DATA_HOME", ".local/share");
    case KnownFolder::AppConfig: return base("XDG_CONFIG_HOME", ".config");
    case KnownFolder::AppCache: return base("XDG_CACHE_HOME", ".cache");
    case KnownFolder::AppLog: return base("XDG_DATA_HOME", ".local/share") / "logs";
    case KnownFolder::Runtime:
      if (auto r = absolute_env(env, "XDG_RUNTIME_DIR")) return *r / id;
      return temp_root(env);
    case KnownFolder::Documents: return user_dir(env, *home, "XDG_DOCUMENTS_DIR", "Documents");
    case KnownFolder::Music: return user_dir(env, *home, "XDG_MUSIC_DIR", "Music");
    case KnownFolder::Pictures: return user_dir(env, *home, "XDG_PICTURES_DIR", "Pictures");
    case KnownFolder::Videos: return user_dir(env, *home, "XDG_VIDEOS_DIR", "Videos");
    case KnownFolder::Desktop: return user_dir(env, *home, "XDG_DESKTOP_DIR", "Desktop");
    case KnownFolder::Downloads: return user_dir(env, *home, "XDG_DOWNLOAD_DIR", "Downloads");
  }
  return std::unexpected(std::string("unknown folder"));
}

std::expected<std::filesystem::path, std::string> ensure_known_folder(KnownFolder folder,
                                                                      const EnvLookup& env) {
  auto path = known_folder(folder, env);
  if (!path) return path;
  std::error_code ec;
  // Noted before creation, so that only a folder missing until now gets its mode set and an
  // existing one keeps the permissions its user chose.
  const bool existed = std::filesystem::exists(*path, ec);
  std::filesystem::create_directories(*path, ec);
  if (!ec && !existed) std::filesystem::permissions(*path, std::filesystem::perms::owner_all, ec);
  if (ec) return std::unexpected("cannot create " + path->string() + ": " + ec.message());
  if (!std::filesystem::is_directory(*path, ec)) {
    return std::unexpected("cannot create " + path->string() + ": not a folder");
  }
  return path;
}

}  // namespace quorvane::platform
