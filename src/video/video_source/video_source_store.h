#pragma once
// The video source store: every video file opened as a video source since start-up or the
// last clear, with what belongs to a source at run time (its probed description, decode
// settings, frame cache, synchronous-decode gate and the registry of its prefetch readers),
// the two maps of per-consumer prefetch streams and the extracted generated videos that a
// clear deletes.
//
// Locks. Every lock is a `Poisonable`; a holder that leaves by exception poisons it for the
// life of the process, and each operation says what it does then. Orders: `prefetch_map`
// before `pending_prefetch_map`; `sources` before a source's `frame_cache`; a `frame_cache`
// before `prefetch_map` and before a stream's `held_frame`. No lock is held while FFmpeg or
// ffprobe runs.
//
// Per-thread state: the current video consumer (the one of the effect dispatch, so a render
// bracket and a fetch agree on it) and the `realtime_media_render` flag, which makes a fetch
// answer without ever waiting for a decoder.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/poisonable.h"
#include "base/thread_group.h"
#include "video/probe.h"

namespace quorvane::video::video_source {

inline constexpr std::string_view kVideoLogTarget = "quorvane::video";
inline constexpr std::string_view kStoreLogTarget = "quorvane_lib::state::video_source";

inline constexpr std::string_view kVideoStorePoisoned = "video store poisoned";
inline constexpr std::string_view kTempPathStorePoisoned = "video temp-path store poisoned";
inline constexpr std::string_view kFrameCachePoisoned = "frame cache poisoned";
inline constexpr std::string_view kDecodeGatePoisoned = "decode gate poisoned";
inline constexpr std::string_view kPrefetchMapPoisoned = "prefetch map poisoned";
inline constexpr std::string_view kPendingPrefetchMapPoisoned = "pending prefetch map poisoned";
inline constexpr std::string_view kVideoReadersPoisoned = "video readers poisoned";
inline constexpr std::string_view kVideoSourceNotLoaded = "video source not loaded: ";

// One budget of decoded frames for all sources together (256 MiB).
inline constexpr uint64_t kGlobalFrameBudget = 268435456;
inline constexpr std::string_view kGeneratedVideoFolderName = "quorvane-generated-video";

// RGBA8 pixels of one decoded frame, shared by the cache, held-frame slots and renderers.
using SharedFrame = std::shared_ptr<const std::vector<uint8_t>>;

// Size buckets (scale percent): 100, 75, 50, 25, 10.
// The bucket nearest to round(clamp(scale, 0.05, 1) × 100); a NaN scale gives 10.
uint8_t size_bucket_for_scale(float scale);
// The decode size of a display size at a bucket: the display size at 100 or more, else
// each edge round(edge × bucket / 100) in f32, at least 1.
std::pair<uint32_t, uint32_t> bucket_size(uint32_t width, uint32_t height, uint8_t bucket);
// width × height × 4, at least 1.
uint64_t frame_bytes_of(uint32_t width, uint32_t height);

// The bucket in the top byte, the source frame in the low 56 bits.
constexpr uint64_t frame_key(uint8_t scale_percent, uint64_t frame) {
  return (uint64_t{scale_percent} << 56) | (frame & 0x00FF'FFFF'FFFF'FFFFull);
}
constexpr uint8_t frame_key_scale(uint64_t key) { return static_cast<uint8_t>(key >> 56); }
constexpr uint64_t frame_key_frame(uint64_t key) { return key & 0x00FF'FFFF'FFFF'FFFFull; }

// The video id, a NUL byte, the consumer id; the video id alone for an empty consumer.
std::string stream_key(std::string_view video_id, std::string_view consumer_id);

struct FrameCache {
  std::unordered_map<uint64_t, SharedFrame> frames;
  std::deque<uint64_t> lru;  // least recently used at the front
  uint64_t budget_bytes = kGlobalFrameBudget;
  uint64_t cached_bytes = 0;
};

// A frame to show when nothing better is at hand.
struct HeldFrame {
  SharedFrame frame;
  uint64_t source_frame = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

using FramePlan = std::shared_ptr<const std::vector<uint64_t>>;

struct VideoSource;

struct VideoPrefetchStream {
  std::string video_id;
  // The source whose cache the reader fills: a file opened again under the same id is a
  // new source, which the streams of the replaced one never serve.
  std::weak_ptr<VideoSource> source;
  base::Poisonable<HeldFrame> held_frame;
  std::atomic<bool> stop{false};
  std::atomic<bool> exited{false};
  FramePlan plan;
  std::atomic<uint64_t> playhead{0};
  std::atomic<uint64_t> produced{0};
  std::atomic<uint64_t> requested_frame{0};
  bool loop_playback = false;
  bool adaptive = false;
  uint8_t scale_percent = 100;
};
using StreamRef = std::shared_ptr<VideoPrefetchStream>;

struct VideoSource {
  video::VideoMetadata info;  // keyframeIntervalSecs filled in at opening
  std::string path;           // the working path, as given to the opening
  std::filesystem::path ffmpeg_path;
  double frame_rate = video::kFallbackFrameRate;
  double pre_seek_pad_secs = 2.0;
  base::Poisonable<FrameCache> frame_cache;
  base::Poisonable<std::vector<std::weak_ptr<VideoPrefetchStream>>> readers;
  base::Poisonable<std::unordered_map<uint64_t, uint64_t>> decode_gate;
  std::atomic<uint64_t> next_decode_ticket{1};
  std::atomic<uint32_t> decode_gate_signal{0};
  // Sleepers on `decode_gate_signal` (a condition variable gives the 10 s bound).
  std::mutex gate_sleep_mutex;
  std::condition_variable gate_wake;
  std::atomic<uint64_t> frame_count{0};
  std::atomic<uint64_t> last_requested_frame{0};
  std::atomic<uint64_t> last_access_unix_ms{0};
  bool hardware_decode = false;
  std::atomic<uint8_t> last_scale_percent{100};
};
using SourceRef = std::shared_ptr<VideoSource>;

// A source built from a probe result as the opening does (frame rate, pad, frame count).
SourceRef make_video_source(video::VideoMetadata info, std::string path,
                            std::filesystem::path ffmpeg_path, bool hardware_decode);
// min(interval + 0.25, 2.0) for a positive finite interval, else 2.0.
double pre_seek_pad_for(std::optional<double> keyframe_interval_secs);

using StreamMap = base::Poisonable<std::unordered_map<std::string, StreamRef>>;

class VideoSourceStore {
public:
  // `generated_video_folder`: the folder whose extracted copies a clear deletes; empty
  // takes "quorvane-generated-video" in the per-user temp root.
  explicit VideoSourceStore(std::filesystem::path generated_video_folder = {});
  // Stops every stream and deletes the recorded extracted videos.
  ~VideoSourceStore();
  VideoSourceStore(const VideoSourceStore&) = delete;
  VideoSourceStore& operator=(const VideoSourceStore&) = delete;

  // The number of sources (0 when the `sources` lock is poisoned).
  size_t size();
  // Registers a source known only by its frame rate and frame count, as the readers of
  // timing see it (no file behind it); for the tests of those readers.
  struct Timing {
    double frame_rate = 0.0;
    uint64_t frame_count = 0;
  };
  void insert(const std::string& id, Timing timing);

  std::shared_ptr<StreamMap> prefetch_map = std::make_shared<StreamMap>();
  std::shared_ptr<StreamMap> pending_prefetch_map = std::make_shared<StreamMap>();
  base::Poisonable<std::unordered_map<std::string, SourceRef>> sources;
  base::Poisonable<uint64_t> last_budget_rebalance_ms;
  base::Poisonable<std::set<std::filesystem::path>> generated_video_paths;
  std::filesystem::path generated_video_folder;
  // The prefetch streams' reader threads, joined by `stop_video_stream_readers`.
  base::ThreadGroup reader_threads;
};

// The editor's one store.
VideoSourceStore& managed_video_source_store();

// Rises by one at every clear.
uint64_t video_source_epoch();

// Registers `source` under `id` (replacing an entry of that id) and rebalances the frame
// budgets of all sources while holding `sources`; "video store poisoned" when poisoned.
std::expected<void, std::string> register_video_source(VideoSourceStore& store,
                                                       const std::string& id, SourceRef source);

// Stops every stream, drops every source, deletes the extracted generated videos, raises
// the epoch and empties the registered GPU upload cache. Reports nothing.
void clear_video_source_store(VideoSourceStore& store);
// Tells every prefetch stream to stop and waits until each reader thread has ended. The
// process calls it before it exits, while what the readers use still exists.
void stop_video_stream_readers(VideoSourceStore& store);
void remove_extracted_generated_video(VideoSourceStore& store);

// Whether `path` is an extracted copy that a clear deletes: "embedded-<uuid>.mp4" directly
// in the generated-video folder. Other files there (a generated video the user still needs)
// are never recorded.
bool is_extracted_generated_video(const std::filesystem::path& generated_video_folder,
                                  const std::filesystem::path& path);

std::optional<std::string> video_working_path(VideoSourceStore& store, std::string_view id);
std::optional<video::VideoMetadata> lookup_video_source(VideoSourceStore& store,
                                                        std::string_view id);
SourceRef find_video_source(VideoSourceStore& store, std::string_view id);

// The calling thread's consumer stream for the video (running streams only).
StreamRef find_consumer_stream(VideoSourceStore& store, std::string_view id);

// The per-thread realtime flag, and its scoped setter for the stack renderer (inline, so the
// renderer sets it without linking the store).
namespace detail {
inline thread_local bool t_realtime_media_render = false;
inline thread_local uint64_t t_substitute_media_frames = 0;
}
inline bool realtime_media_render() { return detail::t_realtime_media_render; }

// How many fetches on this thread answered another frame than the one asked for (the nearest
// cached frame of an adaptive stream, or a stream's held frame in a realtime render). A render
// that sees the count rise keeps nothing it made from such a frame in its caches: the frame
// asked for would be served from there later.
inline uint64_t substitute_media_frames() { return detail::t_substitute_media_frames; }
inline void note_substitute_media_frame() { ++detail::t_substitute_media_frames; }
class RealtimeMediaRenderScope {
public:
  explicit RealtimeMediaRenderScope(bool realtime) : previous_(detail::t_realtime_media_render) {
    detail::t_realtime_media_render = realtime;
  }
  ~RealtimeMediaRenderScope() { detail::t_realtime_media_render = previous_; }
  RealtimeMediaRenderScope(const RealtimeMediaRenderScope&) = delete;
  RealtimeMediaRenderScope& operator=(const RealtimeMediaRenderScope&) = delete;

private:
  bool previous_;
};

// The hook that empties the GPU context's cache of uploaded video frames on a clear (set by
// the GPU layer's owner; nothing runs while unset).
void set_video_upload_cache_clearer(std::function<void()> clearer);

// Milliseconds since 1970 (0 before).
uint64_t unix_time_ms();

}  // namespace quorvane::video::video_source
