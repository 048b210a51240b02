/*
 * Builds the per-user temporary root and fresh folders beneath it, and tests that a folder is
 * private. make_private_temp_dir starts from temp_root, which takes its parent from
 * system_temp_folder, creates the root when it is missing and then puts it through
 * check_private_folder. The first failure on this path comes back as text, so no folder is made
 * under a root that did not pass.
 */
#include "platform/temp_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::platform {

std::expected<void, std::string> check_private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and the link test below could never
  // match.
  if (::lstat(dir.c_str(), &st) != 0) {
    return std::unexpected("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0) {
    return std::unexpected(dir.string() + " is accessible to other users");
  }
  return {};
}

std::filesystem::path system_temp_folder(const EnvLookup& env) {
  if (auto t = env("TMPDIR"); t && !t->empty() && (*t)[0] == '/') return *t;
  return "/tmp";
}

std::expected<std::filesystem::path, std::string> temp_root(const EnvLookup& env) {
  std::filesystem::path root = system_temp_folder(env) / ("quorvane-" + std::to_string(::geteuid()));
  // EEXIST says only that the name is taken, so the check below decides whether it may be used.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + root.string() + ": " + std::strerror(errno));
  }
  if (auto ok = check_private_folder(root); !ok) return std::unexpected(ok.error());
  return root;
}

std::expected<std::filesystem::path, std::string> make_private_temp_dir(std::string_view prefix,
                                                                        const EnvLookup& env) {
  auto root = temp_root(env);
  if (!root) return root;
  std::string tmpl = (*root / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp writes the final name over the six X characters, so tmpl must be a writable string.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return std::unexpected("cannot create a folder in " + root->string() + ": " + std::strerror(errno));
  }
  return std::filesystem::path(tmpl);
}

}  // namespace quorvane::platform
