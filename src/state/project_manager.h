#pragma once
// The current project: the document the editor has open, the path of the archive it came
// from or was saved to, and whether it has changed since. One instance per process,
// registered with the other managed state objects at start-up.
//
// Each of the three values has a lock of its own. Code that holds more than one takes them
// in the order project, path, dirty flag and releases them in the reverse order; code that
// needs one takes only that one. A lock whose holder left by exception stays poisoned for
// the rest of the process, and every later attempt fails with the member's prefix followed
// by "poisoned lock: another task failed inside". No file or render work runs under them.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/poisonable.h"
#include "project/project_document.h"

namespace quorvane::state {

inline constexpr std::string_view kLockProjectFailed = "Failed to lock project: ";
inline constexpr std::string_view kLockProjectPathFailed = "Failed to lock project path: ";
inline constexpr std::string_view kLockDirtyFlagFailed = "Failed to lock dirty flag: ";

class ProjectManager {
public:
  using ProjectSlot = base::Poisonable<std::optional<project::QuorvaneProject>>;
  using PathSlot = base::Poisonable<std::optional<std::string>>;
  using DirtySlot = base::Poisonable<bool>;

  // Each lock, or its failure text ("Failed to lock project: poisoned lock: ...").
  std::expected<ProjectSlot::Guard, std::string> lock_project() {
    return project_.lock(failure_text(kLockProjectFailed));
  }
  std::expected<PathSlot::Guard, std::string> lock_path() {
    return path_.lock(failure_text(kLockProjectPathFailed));
  }
  std::expected<DirtySlot::Guard, std::string> lock_dirty() {
    return dirty_.lock(failure_text(kLockDirtyFlagFailed));
  }
  // How many times the document was replaced by opening, creating or closing a project (a
  // save does not count); read and changed only with the project lock held, as the guard
  // shows.
  uint64_t& replacements(const ProjectSlot::Guard&) { return replacements_; }
  // How many times the dirty flag was set by a change (`set_project_dirty_flag`), also while
  // it was already set; read and changed only with the dirty-flag lock held.
  uint64_t& dirty_marks(const DirtySlot::Guard&) { return dirty_marks_; }

private:
  static std::string failure_text(std::string_view prefix) {
    return std::string(prefix).append(base::kPoisonedLockText);
  }
  ProjectSlot project_;
  PathSlot path_;
  DirtySlot dirty_;
  uint64_t replacements_ = 0;
  uint64_t dirty_marks_ = 0;
};

// The editor's one instance, registered at start-up and shared by the project and canvas
// commands.
const std::shared_ptr<ProjectManager>& managed_project_manager();

// With all three locks held: the document and the path replace the current ones (none clears
// the path) and the dirty flag becomes false. When a lock is poisoned the ones already taken
// are released unchanged, the given document and path are dropped and nothing changes.
std::expected<void, std::string> set_current_project(ProjectManager& manager,
                                                     project::QuorvaneProject project,
                                                     std::optional<std::string> path);
// With all three locks held: no document, no path, a false dirty flag.
std::expected<void, std::string> close_project(ProjectManager& manager);
// The replacement count, for `set_saved_project`.
std::expected<uint64_t, std::string> project_replacements(ProjectManager& manager);
// The count of changes marked so far, for `set_saved_project` and `clear_project_dirty_flag`.
std::expected<uint64_t, std::string> project_dirty_marks(ProjectManager& manager);
// A save's end: as `set_current_project` while no project was opened, created or closed since
// `replacements` was read (true); otherwise the document open now stays as it is (false). The
// dirty flag is cleared only while no change was marked since `dirty_marks` was read: a change
// made while the file was written is not in it.
std::expected<bool, std::string> set_saved_project(ProjectManager& manager, uint64_t replacements,
                                                   uint64_t dirty_marks,
                                                   project::QuorvaneProject project,
                                                   std::optional<std::string> path);
std::expected<void, std::string> set_project_dirty_flag(ProjectManager& manager);
std::expected<void, std::string> clear_project_dirty_flag(ProjectManager& manager);
// Clears the flag only while no change was marked since `dirty_marks` was read.
std::expected<void, std::string> clear_project_dirty_flag(ProjectManager& manager,
                                                          uint64_t dirty_marks);

// Copies taken under one lock each.
std::expected<std::optional<project::QuorvaneProject>, std::string> current_project(
    ProjectManager& manager);
std::expected<std::optional<std::string>, std::string> current_project_path(
    ProjectManager& manager);
std::expected<bool, std::string> project_dirty_flag(ProjectManager& manager);

}  // namespace quorvane::state
