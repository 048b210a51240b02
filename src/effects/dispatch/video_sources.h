// The editor's video sources as the effect dispatch sees them: the store of opened video
// sources (frame rate and frame count by source id) and the live video sessions (the newest
// frame of each capture id). Both are application states, each behind its own mutex;
// readers copy what they need and let go of the lock at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable.h"
#include "state/live_video/live_video_state.h"

namespace quorvane::effects {

// What the effect dispatch reads of an opened video source.
struct VideoSourceInfo {
  double fps = 0.0;
  uint64_t frame_count = 0;
};

class VideoSourceStore {
public:
  void insert(std::string id, VideoSourceInfo info);
  void remove(std::string_view id);
  // Removes every source; a poisoned lock leaves them in place.
  void clear();
  std::size_t size() const;
  // A copy of the source's info, or none when the id is not known (or the store's lock is
  // poisoned).
  std::optional<VideoSourceInfo> lookup(std::string_view id) const;

private:
  mutable utils::Poisonable<std::map<std::string, VideoSourceInfo, std::less<>>> sources_;
};

// The info of a video source id copied under the store's lock; none when not known.
std::optional<VideoSourceInfo> lookup_video_source(const VideoSourceStore& store,
                                                   std::string_view id);

// Removes every video source (a project load drops them all); cannot fail.
void clear_video_source_store(VideoSourceStore& store);

// The editor's one store of opened video sources.
VideoSourceStore& managed_video_source_store();

// The live captures live in the managed state `LiveVideoState`; the dispatch reads it.
using LiveVideoState = state::live_video::LiveVideoState;
using LiveVideoEntry = state::live_video::LiveVideoSession;
using LiveVideoTable = state::live_video::LiveVideoSessions;

}  // namespace quorvane::effects
