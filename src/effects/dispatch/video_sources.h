// The editor's video sources as the effect dispatch sees them: the store of opened video
// sources (frame rate and frame count by source id) and the live-frame table of the live
// captures (the newest frame of each capture id). Both are application states, each
// behind its own mutex; readers copy what they need and let go of the lock at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable.h"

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

// The newest captured frame of one live capture.
struct LiveVideoEntry {
  std::shared_ptr<const std::vector<uint8_t>> frame;  // RGBA8; absent before the first frame
  uint64_t sequence = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

using LiveVideoTable = std::map<std::string, LiveVideoEntry, std::less<>>;

struct LiveVideoState {
  utils::Poisonable<LiveVideoTable> frames;

  // Replaces the entry of `capture_id` with a new frame (sequence raised by one).
  void publish(const std::string& capture_id, std::shared_ptr<const std::vector<uint8_t>> frame,
               uint32_t width, uint32_t height);
  void remove(std::string_view capture_id);
};

}  // namespace quorvane::effects
