/*
 * Changes and reads the open project through free functions that take the manager's locks and pass
 * on a lock failure as an error text. Changes that touch the document or its path run under all
 * three locks; the rest take one. A save spans several calls: its caller reads the replacement and
 * dirty-mark counts, writes the file without locks, then hands both counts to `set_saved_project`,
 * which compares them with the present ones to see what happened meanwhile.
 */
#include "state/project_manager.h"

#include <utility>

namespace quorvane::state {

namespace {

// Runs `change` with the three locks taken in order (project, path, dirty flag; the flag's
// guard itself); guards are destroyed in reverse order of construction, so the locks are
// released dirty flag first.
template <typename Change>
std::expected<void, std::string> with_all_locks(ProjectManager& manager, Change&& change) {
  auto project = manager.lock_project();
  if (!project) return std::unexpected(std::move(project.error()));
  auto path = manager.lock_path();
  if (!path) return std::unexpected(std::move(path.error()));
  auto dirty = manager.lock_dirty();
  if (!dirty) return std::unexpected(std::move(dirty.error()));
  // The path is unwrapped to its plain optional, while project and flag go in as guards, because
  // the manager's two counters demand the matching guard as proof of the lock.
  change(*project, **path, *dirty);
  return {};
}

// Leaves the mark count alone, so clearing the flag never looks like a change to a save in
// progress.
std::expected<void, std::string> store_dirty_flag(ProjectManager& manager, bool value) {
  auto dirty = manager.lock_dirty();
  if (!dirty) return std::unexpected(std::move(dirty.error()));
  **dirty = value;
  return {};
}

}  // namespace

const std::shared_ptr<ProjectManager>& managed_project_manager() {
  static const std::shared_ptr<ProjectManager> manager = std::make_shared<ProjectManager>();
  return manager;
}

std::expected<void, std::string> set_current_project(ProjectManager& manager,
                                                     project::QuorvaneProject project,
                                                     std::optional<std::string> path) {
  return with_all_locks(manager, [&](auto& current, auto& current_path, auto& dirty) {
    // Raised under the project lock together with the new document: a save that read 4 finds 5
    // afterwards and leaves this document in place.
    ++manager.replacements(current);
    *current = std::move(project);
    current_path = std::move(path);
    *dirty = false;
  });
}

std::expected<void, std::string> close_project(ProjectManager& manager) {
  return with_all_locks(manager, [&](auto& current, auto& current_path, auto& dirty) {
    // Counts even when nothing was open, and keeps a save that ends after the close from bringing
    // its document back.
    ++manager.replacements(current);
    current->reset();
    current_path.reset();
    *dirty = false;
  });
}

std::expected<uint64_t, std::string> project_replacements(ProjectManager& manager) {
  auto project = manager.lock_project();
  if (!project) return std::unexpected(std::move(project.error()));
  return manager.replacements(*project);
}

// Read this before copying the document to be saved; a change marked between the copy and a later
// read would pass for saved.
std::expected<uint64_t, std::string> project_dirty_marks(ProjectManager& manager) {
  auto dirty = manager.lock_dirty();
  if (!dirty) return std::unexpected(std::move(dirty.error()));
  return manager.dirty_marks(*dirty);
}

std::expected<bool, std::string> set_saved_project(ProjectManager& manager, uint64_t replacements,
                                                   uint64_t dirty_marks,
                                                   project::QuorvaneProject project,
                                                   std::optional<std::string> path) {
  bool replaced = false;
  auto done = with_all_locks(manager, [&](auto& current, auto& current_path, auto& dirty) {
    // This leaves only the lambda: `done` still holds success and `replaced` stays false, so a
    // stale save is told apart from a lock failure.
    if (manager.replacements(current) != replacements) return;
    *current = std::move(project);
    current_path = std::move(path);
    // If 7 marks were read and one change followed, 8 differs from 7 and the flag keeps its value,
    // although the path is already updated.
    if (manager.dirty_marks(dirty) == dirty_marks) *dirty = false;
    replaced = true;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return replaced;
}

std::expected<void, std::string> set_project_dirty_flag(ProjectManager& manager) {
  auto dirty = manager.lock_dirty();
  if (!dirty) return std::unexpected(std::move(dirty.error()));
  // Counting every call matters when the flag is already true, since the flag alone could not show
  // a further change made during a save.
  ++manager.dirty_marks(*dirty);
  **dirty = true;
  return {};
}

std::expected<void, std::string> clear_project_dirty_flag(ProjectManager& manager) {
  return store_dirty_flag(manager, false);
}

std::expected<void, std::string> clear_project_dirty_flag(ProjectManager& manager,
                                                          uint64_t dirty_marks) {
  auto dirty = manager.lock_dirty();
  if (!dirty) return std::unexpected(std::move(dirty.error()));
  // Comparison and clearing share one lock, so no mark can slip in between. The result is success
  // even when the flag stays set.
  if (manager.dirty_marks(*dirty) == dirty_marks) **dirty = false;
  return {};
}

std::expected<std::optional<project::QuorvaneProject>, std::string> current_project(
    ProjectManager& manager) {
  auto project = manager.lock_project();
  if (!project) return std::unexpected(std::move(project.error()));
  // The copy is made before the guard is released, so the caller's document is independent of
  // later changes.
  return **project;
}

std::expected<std::optional<std::string>, std::string> current_project_path(
    ProjectManager& manager) {
  auto path = manager.lock_path();
  if (!path) return std::unexpected(std::move(path.error()));
  return **path;
}

std::expected<bool, std::string> project_dirty_flag(ProjectManager& manager) {
  auto dirty = manager.lock_dirty();
  if (!dirty) return std::unexpected(std::move(dirty.error()));
  return **dirty;
}

}  // namespace quorvane::state
