/*
 * Composites a decoded video frame over a canvas buffer with one compute pass, and keeps uploaded
 * frames in a process-wide cache. An encode call checks sizes, derives the placement uniforms,
 * gets the frame's buffer from the cache or uploads it, then records the pass. The cache has one
 * mutex for its tables, and each running upload has its own mutex and condition variable for the
 * calls waiting on it. Frames enter the cache only while their source generation is the current
 * one, which reset_video_upload_cache sets.
 */
#include "gpu/resident/video_composite.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <numbers>
#include <tuple>

#include "gpu/compositor/compositor.h"
#include "logging/perf.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/resident/video_composite.wgsl.inc"
    ;

// Binding order: params, canvas, frame, output. The buffer list in encode_video_composite_pass has
// to keep it.
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                     BindingKind::ReadStorage, BindingKind::ReadWriteStorage};

// The largest pixel count whose size at four bytes a pixel still fits 64 bits: (2^62 - 1) * 4 =
// 2^64 - 4.
constexpr uint64_t kMaxPixels = 4611686018427387903ull;  // 2^62 - 1

std::expected<uint64_t, std::string> frame_bytes_of(std::string_view what, uint32_t w, uint32_t h) {
  // Two 32-bit sides can multiply to almost 2^64 pixels, so the product is taken in 128 bits and
  // checked before it is multiplied by four.
  const unsigned __int128 pixels = static_cast<unsigned __int128>(w) * h;
  if (pixels > kMaxPixels) {
    return std::unexpected(fmt::format("video composite {} dimensions {}x{} overflow", what, w, h));
  }
  return static_cast<uint64_t>(pixels) * 4;
}

// Comparing the scale by its bits gives the key a strict order even for NaN, which a float
// comparison in the map would not.
uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The upload cache. A miss uploads outside the cache's lock under an in-flight record, so
// other frames go on meanwhile and concurrent calls for the same frame wait for the one
// upload instead of making their own.
struct UploadKey {
  uint64_t generation;
  const GpuContext* context;
  std::string source_id;
  uint64_t frame;
  // The pixel vector's address, used for comparison only and never dereferenced.
  const void* bytes;
  uint32_t scale_bits;
  uint32_t width, height;
  auto tie() const {
    return std::tie(generation, context, source_id, frame, bytes, scale_bits, width, height);
  }
  bool operator<(const UploadKey& o) const { return tie() < o.tie(); }
};
struct UploadEntry {
  LayerBuffer buffer;
  // Weak, so the cache does not keep decoded pixels alive; once it expires, the next lookup drops
  // the entry.
  std::weak_ptr<const std::vector<uint8_t>> frame;
  uint64_t bytes = 0;
  // The key's node in the LRU list, so that a hit or an erase needs no search through the list.
  std::list<UploadKey>::iterator lru;
};
// An upload in progress, shared by the uploading call and the calls that wait for it.
struct UploadFlight {
  enum class State : uint8_t { pending, ready, aborted };
  std::mutex mutex;
  std::condition_variable woken;
  State state = State::pending;
  LayerBuffer buffer;

  // Only the first call takes effect. The leader's guard can therefore settle to aborted after a
  // successful upload without disturbing the ready state.
  void settle(State to, LayerBuffer out = {}) {
    {
      std::lock_guard lock(mutex);
      if (state != State::pending) return;
      state = to;
      buffer = std::move(out);
    }
    woken.notify_all();
  }
};
// `mutex` guards all the other fields, and erase and forget expect the caller to hold it. Each
// entry has exactly one node in `lru`, and `total` is the sum of the entries' bytes.
struct UploadCache {
  std::mutex mutex;
  std::list<UploadKey> lru;  // oldest first
  std::map<UploadKey, UploadEntry> entries;
  std::map<UploadKey, std::shared_ptr<UploadFlight>> flights;
  uint64_t total = 0;
  uint64_t generation = 0;
  uint64_t uploads = 0;

  void erase(std::map<UploadKey, UploadEntry>::iterator it) {
    // Clamped at zero, because `total` may have been saturated when bytes were added and could
    // then be less than the true sum.
    total = it->second.bytes > total ? 0 : total - it->second.bytes;
    lru.erase(it->second.lru);
    entries.erase(it);
  }
  // Drops the key's flight when it is still the registered one.
  void forget(const UploadKey& key, const std::shared_ptr<UploadFlight>& flight) {
    auto it = flights.find(key);
    // The pointer comparison matters when the guard runs after success: another call may by then
    // have registered a new flight under the same key, and that one must stay.
    if (it != flights.end() && it->second == flight) flights.erase(it);
  }
};
UploadCache& upload_cache() {
  static UploadCache cache;
  return cache;
}

struct Uploaded {
  LayerBuffer buffer;
  bool uploaded = false;  // by this call
};

// Returns the frame's GPU buffer by one of three ways: a cache hit, waiting for another call's
// upload, or uploading as the leader. The caller must have checked that `f.pixels` is set.
std::expected<Uploaded, std::string> uploaded_frame(const GpuContext& context,
                                                    const VideoFrameSource& f, uint64_t bytes) {
  UploadCache& c = upload_cache();
  const UploadKey key{f.source_generation, &context, f.source_id, f.frame_number,
                      f.pixels.get(), float_bits(f.decode_scale), f.width, f.height};
  std::shared_ptr<UploadFlight> flight;
  bool leader = false;
  {
    std::lock_guard lock(c.mutex);
    // Each lookup first sweeps out entries whose decoded frame has been released. The next
    // iterator is taken beforehand because erase invalidates the current one.
    for (auto it = c.entries.begin(); it != c.entries.end();) {
      auto next = std::next(it);
      if (it->second.frame.expired()) c.erase(it);
      it = next;
    }
    // A frame of another generation skips the cache, but can still join or start a flight below.
    if (f.source_generation == c.generation) {
      if (auto it = c.entries.find(key); it != c.entries.end()) {
        // The key holds only an address, so the entry must also still refer to the same live
        // vector.
        if (it->second.frame.lock() == f.pixels) {
          // Moves the node to the newest end; splice keeps the stored iterator valid.
          c.lru.splice(c.lru.end(), c.lru, it->second.lru);
          return Uploaded{it->second.buffer, false};
        }
        c.erase(it);
      }
    }
    // Done under the same lock as the lookup, so just one of several concurrent callers finds no
    // flight and becomes the leader.
    if (auto it = c.flights.find(key); it != c.flights.end()) {
      flight = it->second;
    } else {
      flight = std::make_shared<UploadFlight>();
      c.flights.emplace(key, flight);
      leader = true;
    }
  }

  if (!leader) {
    // The shared_ptr keeps the flight alive for waiters after the leader has removed it from the
    // map.
    std::unique_lock lock(flight->mutex);
    flight->woken.wait(lock, [&] { return flight->state != UploadFlight::State::pending; });
    if (flight->state == UploadFlight::State::aborted) {
      return std::unexpected(std::string("video upload leader aborted"));
    }
    return Uploaded{flight->buffer, false};
  }

  // This call uploads; however it ends, its waiters are released.
  struct Abort {
    UploadCache& cache;
    const UploadKey& key;
    const std::shared_ptr<UploadFlight>& flight;
    // Runs on every exit, exceptions included; without it a failed upload would leave its waiters
    // blocked forever. After success both steps change nothing of this flight.
    ~Abort() {
      {
        std::lock_guard lock(cache.mutex);
        cache.forget(key, flight);
      }
      flight->settle(UploadFlight::State::aborted);
    }
  } abort{c, key, flight};
  // No lock is held here, so lookups of other frames proceed during the upload.
  LayerBuffer buffer = upload_layer_buffer(context, *f.pixels);
  {
    std::lock_guard lock(c.mutex);
    ++c.uploads;
    // The generation is tested again because a reset may have come during the upload. A stale
    // frame, or one larger than the whole budget, is still returned to the callers but not cached.
    if (f.source_generation == c.generation && bytes <= kVideoUploadBudgetBytes) {
      if (auto it = c.entries.find(key); it != c.entries.end()) c.erase(it);
      c.lru.push_back(key);
      c.entries.emplace(key, UploadEntry{buffer, f.pixels, bytes, std::prev(c.lru.end())});
      // Saturates instead of wrapping, as a wrapped total would look small and stop eviction.
      c.total = c.total > UINT64_MAX - bytes ? UINT64_MAX : c.total + bytes;
      // Evicts from the oldest end and always leaves the newest entry. A 1920x1080 frame takes
      // 8294400 bytes, so 32 fit (265420800) and the 33rd pushes out the oldest, long before the
      // limit of 64 entries.
      while (c.entries.size() > 1 &&
             (c.total > kVideoUploadBudgetBytes || c.entries.size() > kVideoUploadBudgetEntries) &&
             !c.lru.empty()) {
        c.erase(c.entries.find(c.lru.front()));
      }
    }
    // Removed under the same lock that added the entry, so a later call finds either the flight or
    // the cached buffer, with no gap that would cause a second upload.
    c.forget(key, flight);
  }
  flight->settle(UploadFlight::State::ready, buffer);
  return Uploaded{std::move(buffer), true};
}

logging::PerfDuration since(std::chrono::steady_clock::time_point start) {
  return logging::PerfDuration::from(std::chrono::steady_clock::now() - start);
}

}  // namespace

// Sides and scales must be non-zero, since they are divisors here; encode_video_composite_pass
// rejects zeros first.
VideoCompositeParams video_composite_params(uint32_t W, uint32_t H, uint32_t w, uint32_t h,
                                            const VideoPlacement& t) {
  VideoCompositeParams p;
  p.canvas_width = W;
  p.canvas_height = H;
  p.asset_width = w;
  p.asset_height = h;
  const float canvas_aspect = float(W) / float(H);
  const float frame_aspect = float(w) / float(h);
  // "Contain" fit: the wider of the two aspects decides which side fills the canvas. A 1000x1000
  // frame on 1920x1080 has aspect 1 against 1.78, so it becomes 1080x1080 with offsets 420 and 0,
  // and a centred anchor lands at (960, 540).
  p.fit_width = canvas_aspect > frame_aspect ? frame_aspect * float(H) : float(W);
  p.fit_height = canvas_aspect > frame_aspect ? float(H) : float(W) / frame_aspect;
  p.fit_offset_x = (float(W) - p.fit_width) / 2;
  p.fit_offset_y = (float(H) - p.fit_height) / 2;
  p.anchor_x = p.fit_offset_x + p.fit_width * t.anchor_x;
  p.anchor_y = p.fit_offset_y + p.fit_height * t.anchor_y;
  // Becomes a pixel shift from the centre: 0.5 gives 0, and 0.75 on a canvas 1920 wide gives 480.
  p.translate_x = float(W) * (t.translate_x - 0.5f);
  p.translate_y = float(H) * (t.translate_y - 0.5f);
  const float radians = t.rotate * std::numbers::pi_v<float> / 180.0f;
  // The shader maps canvas pixels back to the frame, so it needs the inverse rotation: the cosine
  // is unchanged and the sine is negated.
  p.inv_cos = std::cos(radians);
  p.inv_sin = -std::sin(radians);
  p.inv_scale_x = 1.0f / t.scale_x;
  p.inv_scale_y = 1.0f / t.scale_y;
  // Exact comparisons are intended: any deviation takes the general path. The anchor is left out
  // because it has no effect without rotation or scaling.
  p.identity_blit = t.rotate == 0.0f && t.translate_x == 0.5f && t.translate_y == 0.5f &&
                            t.scale_x == 1.0f && t.scale_y == 1.0f && w == W && h == H
                        ? 1
                        : 0;
  return p;
}

std::expected<void, std::string> check_video_composite_buffers(uint64_t canvas_bytes,
                                                               uint64_t frame_bytes,
                                                               uint64_t supplied, uint64_t max_buffer,
                                                               uint64_t max_binding) {
  // Each buffer has to fit both the device's buffer limit and its storage binding limit; the
  // canvas is tested first and so is named first.
  for (auto [what, bytes] : {std::pair{"canvas buffer", canvas_bytes},
                             std::pair{"decoded frame buffer", frame_bytes}}) {
    if (bytes > max_buffer || bytes > max_binding) {
      return std::unexpected(fmt::format(
          "video composite {} requires {} GPU bytes, exceeding device limits (buffer {}, storage "
          "binding {})",
          what, bytes, max_buffer, max_binding));
    }
  }
  if (supplied < canvas_bytes) {
    return std::unexpected(fmt::format(
        "video composite upstream buffer has {} bytes; expected at least {} canvas bytes", supplied,
        canvas_bytes));
  }
  return {};
}

std::expected<void, std::string> prepare_video_composite(const GpuContext& context, uint32_t W,
                                                         uint32_t H, uint32_t w, uint32_t h,
                                                         uint64_t decoded_bytes) {
  auto canvas = frame_bytes_of("canvas", W, H);
  if (!canvas) return std::unexpected(canvas.error());
  auto frame = frame_bytes_of("decoded frame", w, h);
  if (!frame) return std::unexpected(frame.error());
  if (decoded_bytes != *frame) {
    return std::unexpected(fmt::format("video frame upload has {} bytes; expected {} for {}x{} RGBA",
                                       decoded_bytes, *frame, w, h));
  }
  const auto limits = context.limits();
  // No canvas buffer is at hand here, so its required size stands in as the supplied size and only
  // the device limits can fail. Zero dimensions pass with zero bytes; the encode call rejects
  // them.
  return check_video_composite_buffers(*canvas, *frame, *canvas, limits.maxBufferSize,
                                       limits.maxStorageBufferBindingSize);
}

std::expected<PassPipeline, std::string> build_video_composite_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "video_composite", kWgsl, "main", kBindings);
}

void build_video_composite_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "video_composite", kWgsl, kBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_video_composite_pipeline() {
  return registry_pass_pipeline("video_composite");
}

std::expected<LayerBuffer, std::string> encode_video_composite_pass(
    const PassPipeline& pipeline, const GpuContext& context, wgpu::WGPUCommandEncoder encoder,
    const LayerBuffer& canvas, uint32_t W, uint32_t H, const VideoFrameSource& frame,
    const VideoPlacement& placement) {
  // Missing pixels count as zero bytes. They fail the size check for a non-empty frame, and an
  // empty frame fails the dimension check, so the upload never dereferences null.
  const uint64_t decoded = frame.pixels ? frame.pixels->size() : 0;
  if (auto ok = prepare_video_composite(context, W, H, frame.width, frame.height, decoded); !ok) {
    return std::unexpected(ok.error());
  }
  // Near-zero scales would make the inverse scales blow up. Negative scales are let through, since
  // only the magnitude is tested.
  if (W == 0 || H == 0 || frame.width == 0 || frame.height == 0 ||
      std::fabs(placement.scale_x) < 0.000001f || std::fabs(placement.scale_y) < 0.000001f) {
    return std::unexpected(std::string("video composite received degenerate dimensions or scale"));
  }
  const VideoCompositeParams params =
      video_composite_params(W, H, frame.width, frame.height, placement);
  const auto limits = context.limits();
  // Cannot overflow, as prepare_video_composite has already bounded W * H.
  const uint64_t canvas_bytes = uint64_t{W} * H * 4;
  // The second check brings in the real size of the canvas buffer, which the first one did not
  // know.
  if (auto ok = check_video_composite_buffers(canvas_bytes, decoded, canvas.size(),
                                              limits.maxBufferSize,
                                              limits.maxStorageBufferBindingSize);
      !ok) {
    return std::unexpected(ok.error());
  }
  const auto upload_started = std::chrono::steady_clock::now();
  auto asset = uploaded_frame(context, frame, decoded);
  if (!asset) return std::unexpected(std::move(asset.error()));
  // A call that waited for another's upload is recorded as a hit, with the waiting included in its
  // time.
  logging::record_video_gpu_upload(!asset->uploaded, since(upload_started), decoded);
  BufferHandle block = make_uniform(context, params, gpu_label("video_composite", "params"));
  LayerBuffer out = create_layer_scratch_buffer(context, W, H, gpu_label("video_composite", "out"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(),
                                    gpu_label("video_composite", "bg"),
                                    {block.get(), canvas.get(), asset->buffer.get(), out.get()});
  const auto pass_started = std::chrono::steady_clock::now();
  record_compute_pass(encoder, gpu_label("video_composite", "pass"), pipeline.pipeline.get(),
                      bg.get(), workgroups_16(W), workgroups_16(H));
  logging::record_video_gpu_encode_submit(since(pass_started));
  return out;
}

std::expected<LayerBuffer, std::string> encode_video_composite(
    const PassPipeline& pipeline, const GpuContext& context, const LayerBuffer& canvas,
    uint32_t W, uint32_t H, const VideoFrameSource& frame, const VideoPlacement& placement) {
  CommandEncoderHandle encoder = make_encoder(context, gpu_label("video_composite", "enc"));
  VideoFrameSource unscaled = frame;
  // The scale is part of the cache key, so fixing it at 1 lets calls that differ only in decode
  // scale share one upload. The copy shares the pixels rather than duplicating them.
  unscaled.decode_scale = 1.0f;
  auto out = encode_video_composite_pass(pipeline, context, encoder.get(), canvas, W, H, unscaled,
                                         placement);
  if (!out) return out;  // the encoder is dropped unfinished
  submit_encoder(context, std::move(encoder));
  return out;
}

// Flights are left alone: a running upload still serves its waiters, and the generation test keeps
// its result out of the cache if its generation is no longer current. The upload count carries on.
void reset_video_upload_cache(uint64_t generation) {
  UploadCache& c = upload_cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
  c.lru.clear();
  c.total = 0;
  c.generation = generation;
}

// May include entries whose frame has been released, as those are swept only by the next lookup.
size_t video_upload_cache_entries() {
  UploadCache& c = upload_cache();
  std::lock_guard lock(c.mutex);
  return c.entries.size();
}

uint64_t video_upload_cache_generation() {
  UploadCache& c = upload_cache();
  std::lock_guard lock(c.mutex);
  return c.generation;
}

// Also counts uploads whose buffer was not cached.
uint64_t video_uploads_made() {
  UploadCache& c = upload_cache();
  std::lock_guard lock(c.mutex);
  return c.uploads;
}

}  // namespace quorvane::gpu
