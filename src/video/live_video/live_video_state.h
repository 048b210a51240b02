// The editor's live video sessions: one entry per session id with the newest frame, fed by
// the desktop capture threads and by the front end's own live-video commands, read by the
// live video effect when it renders.
//
// One lock guards the map, held only for a lookup, an insertion, a removal or the swap of a
// frame. Frames are shared by reference count, so a reader keeps the frame it took after a
// newer one replaced it. A lock poisoned by a holder that failed inside is answered per
// operation: creation and publishing fail with the poisoned-lock text, reads answer
// nothing, removal and clearing go ahead anyway.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/poisonable.h"
#include "json/record.h"

namespace quorvane::video::live_video {

using FrameBytes = std::shared_ptr<const std::vector<uint8_t>>;  // RGBA8, rows top to bottom

inline constexpr std::size_t kMaxLiveVideoSessions = 4;
inline constexpr uint64_t kMaxLiveVideoFramePixels = 2'073'600;  // 1920 x 1080

inline constexpr std::string_view kTooManySessions =
    "Stop a live video source before starting another (maximum four).";
inline constexpr std::string_view kInvalidFrame =
    "Invalid live video frame dimensions or RGBA length.";
inline constexpr std::string_view kCaptureStopped = "Live video capture has stopped.";

struct LiveVideoSession {
  std::optional<std::string> last_error;  // what ended the capture; cleared by a frame
  FrameBytes frame;                       // the newest frame, or none
  uint64_t sequence = 0;                  // 1 for the first frame, one more for each further
  uint32_t width = 0;
  uint32_t height = 0;
};

// The notice about a session that its capture thread sends to the front end.
struct LiveVideoFrameInfo {
  std::string sessionId;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t sequence = 0;
  std::optional<std::string> error;
};

inline const auto& describe(json::tag<LiveVideoFrameInfo>) {
  static const auto desc = json::record<LiveVideoFrameInfo>("LiveVideoFrameInfo")
                               .field("sessionId", &LiveVideoFrameInfo::sessionId)
                               .field("width", &LiveVideoFrameInfo::width)
                               .field("height", &LiveVideoFrameInfo::height)
                               .field("sequence", &LiveVideoFrameInfo::sequence)
                               .field("error", &LiveVideoFrameInfo::error);
  return desc;
}

// A session's newest frame as a reader takes it.
struct LiveVideoFrame {
  FrameBytes pixels;
  uint64_t sequence = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

using LiveVideoSessions = std::map<std::string, LiveVideoSession, std::less<>>;

class LiveVideoState {
public:
  // The sessions by id behind their one lock.
  base::Poisonable<LiveVideoSessions> frames;

  // A new empty session "capture-" + a random version-4 UUID.
  std::expected<std::string, std::string> create_session() {
    auto guard = frames.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    if ((*guard)->size() >= kMaxLiveVideoSessions) {
      return std::unexpected(std::string(kTooManySessions));
    }
    std::string id;
    do {
      id = "capture-" + base::random_uuid_v4();
    } while ((*guard)->contains(id));
    (*guard)->emplace(id, LiveVideoSession{});
    return id;
  }

  void remove_session(std::string_view id) {
    auto guard = frames.lock_ignoring_poison();
    if (auto it = guard->find(id); it != guard->end()) guard->erase(it);
  }

  // Stores `pixels` (width x height RGBA8) as the session's newest frame.
  std::expected<void, std::string> publish_frame(std::string_view id, uint32_t width,
                                                 uint32_t height, FrameBytes pixels) {
    const uint64_t area = uint64_t{width} * height;
    if (area == 0 || area > kMaxLiveVideoFramePixels || !pixels ||
        pixels->size() != area * 4) {
      return std::unexpected(std::string(kInvalidFrame));
    }
    FrameBytes replaced;  // released after the lock
    auto guard = frames.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto it = (*guard)->find(id);
    if (it == (*guard)->end()) return std::unexpected(std::string(kCaptureStopped));
    LiveVideoSession& s = it->second;
    replaced = std::exchange(s.frame, std::move(pixels));
    s.sequence = replaced ? s.sequence + 1 : 1;
    s.width = width;
    s.height = height;
    s.last_error.reset();
    return {};
  }

  // Ends the session's capture with `error`: the error is kept, the frame released. False
  // when the session is gone.
  bool fail_session(std::string_view id, std::string error) {
    FrameBytes released;
    auto guard = frames.lock_ignoring_poison();
    auto it = guard->find(id);
    if (it == guard->end()) return false;
    it->second.last_error = std::move(error);
    released = std::exchange(it->second.frame, nullptr);
    return true;
  }

  bool contains(std::string_view id) {
    auto guard = frames.lock_ignoring_poison();
    return guard->find(id) != guard->end();
  }

  // Width, height and sequence are 0 while the session holds no frame.
  std::optional<LiveVideoFrameInfo> frame_info(std::string_view id) {
    auto guard = frames.lock();
    if (!guard) return std::nullopt;
    auto it = (*guard)->find(id);
    if (it == (*guard)->end()) return std::nullopt;
    const LiveVideoSession& s = it->second;
    LiveVideoFrameInfo info{std::string(id), 0, 0, 0, s.last_error};
    if (s.frame) {
      info.width = s.width;
      info.height = s.height;
      info.sequence = s.sequence;
    }
    return info;
  }

  std::optional<LiveVideoFrame> latest_frame(std::string_view id) {
    auto guard = frames.lock();
    if (!guard) return std::nullopt;
    auto it = (*guard)->find(id);
    if (it == (*guard)->end() || !it->second.frame) return std::nullopt;
    const LiveVideoSession& s = it->second;
    return LiveVideoFrame{s.frame, s.sequence, s.width, s.height};
  }

  void clear() {
    LiveVideoSessions gone;  // frames released after the lock
    auto guard = frames.lock_ignoring_poison();
    gone.swap(*guard);
  }

  std::size_t size() {
    auto guard = frames.lock_ignoring_poison();
    return guard->size();
  }
};

// The editor's one live video state. It is never destroyed, so capture threads still
// running at exit never outlive it.
inline LiveVideoState& managed_live_video_state() {
  static LiveVideoState* state = new LiveVideoState();
  return *state;
}

}  // namespace quorvane::video::live_video
