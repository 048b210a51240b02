/*
 * Keeps the registry of opened videos and takes down what hangs on it: prefetch streams, reader
 * threads and extracted files. Registering stores a shared source and re-divides the frame-cache
 * budget under the same lock; lookups through find_video_source hand out shared references, so a
 * source stays usable after a clear drops it. A clear flags the streams first, then empties the
 * sources, deletes the recorded files, raises the epoch and runs the upload-cache hook. Stopping
 * the readers also waits for their threads, which a clear does not.
 */
#include "video/video_source/video_source_store.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "logging/log.h"
#include "platform/temp_root.h"
#include "video/video_consumer.h"
#include "video/video_source/frame_cache.h"

namespace quorvane::video::video_source {
namespace {

std::atomic<uint64_t> g_epoch{0};

std::mutex& clearer_mutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& upload_cache_clearer() {
  static std::function<void()> f;
  return f;
}

// Edge 1080 at bucket 75 gives 810; edge 1 at bucket 10 rounds to 0 and is raised to 1.
uint32_t scaled_edge(uint32_t edge, uint8_t bucket) {
  const float v = std::round(static_cast<float>(edge) * (static_cast<float>(bucket) / 100.0f));
  if (!(v > 0.0f)) return 1;
  // As a float this constant is 2^32, and converting a float that large to uint32_t is undefined,
  // hence the clamp before the cast.
  if (v >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return std::max<uint32_t>(static_cast<uint32_t>(v), 1);
}

// Lower-case hexadecimal digits where the pattern has 'x', dashes where it has '-'.
bool is_uuid_text(std::string_view s) {
  constexpr std::string_view kShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  // The length test must come first: std::equal is given no end for kShape and would read past it
  // on longer text.
  return s.size() == kShape.size() &&
         std::equal(s.begin(), s.end(), kShape.begin(), [](char c, char shape) {
           return shape == '-' ? c == '-' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Step 1 of a clear (and of the store's end): both maps emptied, every stream told to stop.
void stop_all_streams(VideoSourceStore& store) {
  auto active = store.prefetch_map->lock();
  auto pending = store.pending_prefetch_map->lock();
  // One poisoned map leaves both untouched; stop_video_stream_readers can still reach streams
  // through each source's readers list.
  if (!active || !pending) return;
  for (auto* map : {&**active, &**pending}) {
    for (auto& [key, stream] : *map) stream->stop.store(true);
    map->clear();
  }
}

std::filesystem::path default_generated_folder() {
  auto root = platform::temp_root();
  if (!root) return {};
  return *root / kGeneratedVideoFolderName;
}

}  // namespace

uint8_t size_bucket_for_scale(float scale) {
  if (std::isnan(scale)) return 10;
  const float clamped = std::min(1.0f, std::max(0.05f, scale));
  const int p = static_cast<int>(std::round(clamped * 100.0f));
  static constexpr uint8_t kBuckets[] = {100, 75, 50, 25, 10};
  uint8_t best = 100;
  int best_distance = std::numeric_limits<int>::max();
  // Scale 0.6 gives p = 60, at distance 15 from 75 and 10 from 50, so 50 wins. The midpoints
  // between buckets (87.5, 62.5, 37.5, 17.5) are not whole, so an integer p never ties.
  for (uint8_t b : kBuckets) {
    const int d = std::abs(p - int{b});
    if (d < best_distance) {
      best = b;
      best_distance = d;
    }
  }
  return best;
}

std::pair<uint32_t, uint32_t> bucket_size(uint32_t width, uint32_t height, uint8_t bucket) {
  if (bucket >= 100) return {width, height};
  return {scaled_edge(width, bucket), scaled_edge(height, bucket)};
}

uint64_t frame_bytes_of(uint32_t width, uint32_t height) {
  return std::max<uint64_t>(uint64_t{width} * height * 4, 1);
}

std::string stream_key(std::string_view video_id, std::string_view consumer_id) {
  std::string key(video_id);
  if (!consumer_id.empty()) {
    // The NUL keeps "ab" + "c" apart from "a" + "bc", as long as the ids contain no NUL
    // themselves.
    key.push_back('\0');
    key.append(consumer_id);
  }
  return key;
}

double pre_seek_pad_for(std::optional<double> interval) {
  // An interval of 1.0 s pads 1.25 s; from 1.75 s upwards the cap of 2.0 s holds, the same pad as
  // for an unknown interval.
  if (interval && std::isfinite(*interval) && *interval > 0) return std::min(*interval + 0.25, 2.0);
  return 2.0;
}

SourceRef make_video_source(video::VideoMetadata info, std::string path,
                            std::filesystem::path ffmpeg_path, bool hardware_decode) {
  auto source = std::make_shared<VideoSource>();
  source->frame_rate = info.avg_frame_rate > 0 ? info.avg_frame_rate : video::kFallbackFrameRate;
  source->pre_seek_pad_secs = pre_seek_pad_for(info.keyframe_interval_secs);
  source->frame_count.store(info.nb_frames);
  source->info = std::move(info);
  source->path = std::move(path);
  source->ffmpeg_path = std::move(ffmpeg_path);
  source->hardware_decode = hardware_decode;
  return source;
}

VideoSourceStore::VideoSourceStore(std::filesystem::path folder)
    : generated_video_folder(folder.empty() ? default_generated_folder() : std::move(folder)) {}

VideoSourceStore::~VideoSourceStore() {
  // Readers are joined before any member is destroyed, so none can touch the maps or sources
  // afterwards.
  stop_video_stream_readers(*this);
  remove_extracted_generated_video(*this);
}

size_t VideoSourceStore::size() {
  auto all = sources.lock();
  return all ? (*all)->size() : 0;
}

void VideoSourceStore::insert(const std::string& id, Timing timing) {
  video::VideoMetadata meta;
  meta.avg_frame_rate = timing.frame_rate;
  meta.nb_frames = timing.frame_count;
  SourceRef source = make_video_source(meta, {}, {}, false);
  // make_video_source replaces a rate of 0 or less by the fallback; setting it again keeps the
  // caller's exact value.
  source->frame_rate = timing.frame_rate;
  (void)register_video_source(*this, id, std::move(source));
}

VideoSourceStore& managed_video_source_store() {
  static VideoSourceStore store;
  return store;
}

uint64_t video_source_epoch() { return g_epoch.load(); }

uint64_t unix_time_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

std::expected<void, std::string> register_video_source(VideoSourceStore& store,
                                                       const std::string& id, SourceRef source) {
  auto sources = store.sources.lock();
  if (!sources) return std::unexpected(std::string(kVideoStorePoisoned));
  (**sources)[id] = std::move(source);
  // Collected after the insertion, so the new source shares in the budget and a replaced one no
  // longer counts.
  std::vector<SourceRef> all;
  all.reserve((*sources)->size());
  for (auto& [key, s] : **sources) all.push_back(s);
  rebalance_frame_cache_budgets(std::move(all), unix_time_ms());
  return {};
}

void clear_video_source_store(VideoSourceStore& store) {
  stop_all_streams(store);
  if (auto sources = store.sources.lock()) (*sources)->clear();
  remove_extracted_generated_video(store);
  g_epoch.fetch_add(1);
  // The hook runs with this non-recursive mutex held, so it must not call
  // set_video_upload_cache_clearer: that would deadlock.
  std::lock_guard lock(clearer_mutex());
  if (upload_cache_clearer()) upload_cache_clearer()();
}

void stop_video_stream_readers(VideoSourceStore& store) {
  stop_all_streams(store);
  if (auto sources = store.sources.lock()) {
    for (auto& [id, source] : **sources) {
      auto readers = source->readers.lock_ignoring_poison();
      for (auto& weak : *readers) {
        if (StreamRef s = weak.lock()) s->stop.store(true);
      }
    }
  }
  // `sources` is released by now, so a reader that needs it for its last step can finish instead
  // of blocking the join.
  store.reader_threads.join_all();
}

void set_video_upload_cache_clearer(std::function<void()> clearer) {
  std::lock_guard lock(clearer_mutex());
  upload_cache_clearer() = std::move(clearer);
}

void remove_extracted_generated_video(VideoSourceStore& store) {
  auto paths = store.generated_video_paths.lock();
  if (!paths) return;
  // The set is taken out whole, so a file that cannot be deleted is logged once and not tried
  // again unless it is recorded anew.
  std::set<std::filesystem::path> taken = std::move(**paths);
  (*paths)->clear();
  for (const auto& path : taken) {
    std::error_code ec;
    if (std::filesystem::remove(path, ec) || !ec || ec == std::errc::no_such_file_or_directory) {
      continue;
    }
    QV_WARN(kVideoLogTarget, "failed to remove extracted generated video",
            {"path", path.string()}, {"error", ec.message()});
  }
}

bool is_extracted_generated_video(const std::filesystem::path& folder,
                                  const std::filesystem::path& path) {
  if (folder.empty() || !path.has_parent_path()) return false;
  if (path.parent_path().lexically_normal() != folder.lexically_normal()) return false;
  const std::string name = path.filename().string();
  constexpr std::string_view kPrefix = "embedded-";
  constexpr std::string_view kSuffix = ".mp4";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  // The prefix ends in '-' and the suffix starts with '.', so they cannot overlap in the name and
  // the length cannot go below zero.
  return is_uuid_text(std::string_view(name).substr(
      kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
}

SourceRef find_video_source(VideoSourceStore& store, std::string_view id) {
  auto sources = store.sources.lock();
  if (!sources) return nullptr;
  auto it = (*sources)->find(std::string(id));
  return it == (*sources)->end() ? nullptr : it->second;
}

std::optional<std::string> video_working_path(VideoSourceStore& store, std::string_view id) {
  auto source = find_video_source(store, id);
  if (!source) return std::nullopt;
  return source->path;
}

std::optional<video::VideoMetadata> lookup_video_source(VideoSourceStore& store,
                                                        std::string_view id) {
  auto source = find_video_source(store, id);
  if (!source) return std::nullopt;
  return source->info;
}

StreamRef find_consumer_stream(VideoSourceStore& store, std::string_view id) {
  const std::optional<std::string>& consumer = current_video_consumer();
  const bool has_consumer = consumer && !consumer->empty();
  const std::string key = has_consumer ? stream_key(id, *consumer) : std::string(id);
  auto map = store.prefetch_map->lock();
  if (!map) return nullptr;
  if (auto it = (*map)->find(key); it != (*map)->end()) return it->second;
  if (auto it = (*map)->find(std::string(id)); it != (*map)->end()) return it->second;
  // A named consumer must not be given another consumer's stream, so the search across keys is
  // left to callers without one.
  if (has_consumer) return nullptr;
  StreamRef only;
  for (auto& [k, stream] : **map) {
    if (stream->video_id != id || stream->stop.load()) continue;
    // Two different running streams are ambiguous and give null; the same stream under two keys is
    // not.
    if (only && only != stream) return nullptr;
    only = stream;
  }
  return only;
}

}  // namespace quorvane::video::video_source
