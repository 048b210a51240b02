/*
 * Keeps one process-wide set of canonical file paths behind a poisonable lock. One function adds
 * to it and the other looks paths up; both canonicalise first, so different spellings of one path
 * meet in the same entry.
 */
#include "shell/reveal_scope.h"

#include <sys/stat.h>

#include "base/poisonable.h"
#include "logging/log.h"
#include "shell/panic.h"

namespace quorvane::shell {
namespace {

base::Poisonable<std::set<std::filesystem::path>>& EXPORT_REVEAL_SCOPE() {
  static base::Poisonable<std::set<std::filesystem::path>> scope;
  return scope;
}

// The lock lasts as long as the returned guard. Both callers use it as a temporary, so it is
// released at the end of their statement.
auto lock_scope() {
  auto guard = EXPORT_REVEAL_SCOPE().lock("export reveal scope poisoned");
  if (!guard) panic(guard.error());  // a broken set must not admit anything
  return std::move(*guard);
}

}  // namespace

void allow_export_reveal(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  std::string result;
  if (!ec) {
    struct stat st {};
    // lstat: only a regular file itself is recorded, never a link that names one.
    if (::lstat(canonical.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      lock_scope()->insert(canonical);
      return;
    }
    result = "Ok(\"" + canonical.string() + "\")";
  } else {
    result = "Err(" + ec.message() + ")";
  }
  QV_WARN("quorvane::export", "completed export unavailable for reveal", {"path", path},
          {"result", result});
}

bool export_reveal_allowed(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  // A path that cannot be resolved, such as a deleted export, is refused without consulting the
  // set.
  if (ec) return false;
  return lock_scope()->contains(canonical);
}

}  // namespace quorvane::shell
