/*
 * Keeps records of video sources by id behind a lock, with one shared store created on first use.
 * Insert, remove and size carry on when the lock is poisoned, whereas clear then leaves the table
 * as it is and lookup gives none.
 */
#include "effects/dispatch/video_sources.h"

namespace quorvane::effects {

// An id already present has its record replaced.
void VideoSourceStore::insert(std::string id, VideoSourceInfo info) {
  auto guard = sources_.lock_ignoring_poison();
  (*guard)[std::move(id)] = info;
}

void VideoSourceStore::remove(std::string_view id) {
  auto guard = sources_.lock_ignoring_poison();
  if (auto it = guard->find(id); it != guard->end()) guard->erase(it);
}

void VideoSourceStore::clear() {
  auto guard = sources_.lock();
  if (guard) (*guard)->clear();
}

std::size_t VideoSourceStore::size() const {
  auto guard = sources_.lock_ignoring_poison();
  return guard->size();
}

void clear_video_source_store(VideoSourceStore& store) { store.clear(); }

VideoSourceStore& managed_video_source_store() {
  static VideoSourceStore store;
  return store;
}

std::optional<VideoSourceInfo> VideoSourceStore::lookup(std::string_view id) const {
  auto guard = sources_.lock();
  if (!guard) return std::nullopt;
  auto it = (*guard)->find(id);
  if (it == (*guard)->end()) return std::nullopt;
  // Copied while the lock is held, so later changes to the table do not affect it.
  return it->second;
}

std::optional<VideoSourceInfo> lookup_video_source(const VideoSourceStore& store,
                                                   std::string_view id) {
  return store.lookup(id);
}

}  // namespace quorvane::effects
