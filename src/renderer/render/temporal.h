// Temporal sites and their histories on the CPU.
//
// Time-based effects read earlier frames. Each temporal effect of a stack is a site, named
// by the key "effect:" + its id. During a render the walk reads the site's history from the
// `TemporalRenderContext` and captures the site's output; after the render the captures go
// into the CPU frame store of `TemporalFrameStore` under the render's generation, and the
// next live frame reads them back through that generation. The fingerprint of a context's
// histories becomes the render's temporal salt, which the walk mixes into the keys of items
// that depend on temporal output.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/poisonable.h"
#include "renderer/cache/effect_cache.h"
#include "renderer/resident/temporal_history.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::renderer {

enum class TemporalHistoryKind : uint8_t { multi_frame, previous_frame };

// The history kind of one of the thirteen temporal effect types, or none.
std::optional<TemporalHistoryKind> temporal_kind(std::string_view effect_type);
// The parameters ask for earlier frames ("usesTemporalFrames", "temporalFrames",
// "temporalMode", "/temporal/enabled", "/temporal/frames").
bool effect_uses_temporal_frames(const qj::Value& parameters);

// True when any enabled item, through group children and active masks, needs earlier frames.
bool stack_needs_temporal_frames(const std::vector<StackItem>& items);

struct TemporalSite {
  std::string id;
  uint32_t width = 0;
  uint32_t height = 0;
  bool multi_frame = false;
};

// Appends the classified sites of `items` and returns the size the list leaves behind.
std::pair<uint32_t, uint32_t> classify_temporal_sites(const std::vector<StackItem>& items,
                                                      uint32_t width, uint32_t height,
                                                      uint32_t canvas_width, uint32_t canvas_height,
                                                      float scale, std::vector<TemporalSite>& out);
std::vector<TemporalSite> classify_stack_temporal_sites(const std::vector<StackItem>& items,
                                                        uint32_t width, uint32_t height,
                                                        float scale);

// The live history's whole GPU budget for the resident sites of one stack.
inline constexpr uint64_t kLiveHistoryBudgetBytes = 1073741824;

// The device limits a resident site's ring must fit in.
struct ResidentDeviceLimits {
  uint64_t max_buffer_size = 0;
  uint64_t max_storage_binding = 0;
};
ResidentDeviceLimits resident_device_limits(const gpu::GpuContext& context);

// Whether the resident history of the classified sites fits, and its byte total: each site
// needs frames x width x height x 4 bytes (kResidentRingSlots frames for a multi-frame site,
// else 1) within the smaller device limit, and all of them together at most the live
// history budget. `device` and `temporal_pipeline` carry the errors of a missing GPU context
// or temporal program, which fail first ("GPU context initialization failed: ...", "GPU
// temporal pipeline initialization failed: ...").
std::expected<uint64_t, std::string> check_resident_temporal_budget(
    std::span<const TemporalSite> sites,
    const std::expected<ResidentDeviceLimits, std::string>& device,
    const std::expected<void, std::string>& temporal_pipeline);

// The media size of a group's children: asset size of the first enabled image, ai_image or
// ai_video layer in stacking order (searching sub-groups) when both sides are non-zero.
std::optional<std::pair<uint32_t, uint32_t>> group_media_size(
    const std::vector<StackItem>& children);
// A media size at the render scale: rounded, at least 1, and when the larger side exceeds
// 16384 both sides are scaled down to fit, rounded and clamped to 1..16384.
std::pair<uint32_t, uint32_t> scale_media_size(std::pair<uint32_t, uint32_t> size, float scale);

// One stored frame of a site's history.
struct StoredFrame {
  SharedBytes bytes;
  uint64_t generation = 0;
  double time = 0.0;  // timeline time of the render that stored it (0 without one)
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t source_frame_index = 0;
};

// A site's output captured during a render.
struct CapturedFrame {
  std::string site_id;
  std::vector<uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t source_frame_index = 0;
};

using TemporalHistories = std::unordered_map<std::string, std::vector<StoredFrame>>;

enum class TemporalMode : uint8_t { none, cpu, resident };

// How a render hands its temporal sites' output to the context.
enum class TemporalCaptureMode : uint8_t { cpu_bytes, resident, none };

struct ResidentTemporalViews {
  ResidentSiteViews sites;
};

// The per-render temporal state the walks read and fill: none, CPU histories with CPU
// captures, or views of the GPU-resident history with resident captures.
class TemporalRenderContext {
public:
  TemporalRenderContext() = default;
  TemporalRenderContext(TemporalHistories histories, uint32_t source_frame_index,
                        bool collect_captures, uint64_t base_salt = 0);
  // The resident mode: the views of the resident history, the source image's generation.
  TemporalRenderContext(ResidentTemporalViews views, uint64_t source_generation,
                        uint32_t source_frame_index, bool collect_captures,
                        uint64_t base_salt = 0);

  TemporalMode mode() const { return mode_; }
  const TemporalHistories& histories() const { return histories_; }
  const std::vector<StoredFrame>* history(std::string_view site_key) const;
  // The resident view of a site, null outside the resident mode or for an unknown site.
  const ResidentSiteView* resident_site(std::string_view site_key) const;
  const ResidentSiteViews& resident_sites() const { return views_.sites; }
  bool resident_lane() const { return mode_ == TemporalMode::resident; }
  bool collects_captures() const { return mode_ != TemporalMode::none && collect_; }
  TemporalCaptureMode capture_mode() const {
    if (!collects_captures()) return TemporalCaptureMode::none;
    return mode_ == TemporalMode::resident ? TemporalCaptureMode::resident
                                           : TemporalCaptureMode::cpu_bytes;
  }
  uint32_t source_frame_index() const { return source_frame_index_; }
  uint64_t source_generation() const { return source_generation_; }
  uint64_t base_salt() const { return base_salt_; }

  // Replaces the resident capture of the capture's site; the stamp is the source frame index.
  // A poisoned lock throws "TemporalRenderContext resident captures poisoned".
  void capture_resident(ResidentCapture capture);
  // The resident captures sorted by site id; the context keeps an empty map.
  std::vector<ResidentCapture> take_resident_captures();

  // Records a site's output (replacing an earlier capture of the same key).
  void capture(std::string_view site_key, std::span<const uint8_t> bytes, uint32_t width,
               uint32_t height);
  // The captures sorted by site id; the context keeps an empty map.
  std::vector<CapturedFrame> take_captures();

private:
  TemporalMode mode_ = TemporalMode::none;
  TemporalHistories histories_;
  ResidentTemporalViews views_;
  uint64_t source_generation_ = 0;
  uint32_t source_frame_index_ = 0;
  bool collect_ = false;
  uint64_t base_salt_ = 0;
  base::Poisonable<std::map<std::string, CapturedFrame, std::less<>>> captures_;
  base::Poisonable<std::map<std::string, ResidentCapture, std::less<>>> resident_captures_;
};

// Does nothing without a context or when the context collects no CPU captures.
void capture_temporal_site(TemporalRenderContext* context, std::string_view site_key,
                           std::span<const uint8_t> bytes, uint32_t width, uint32_t height);
std::vector<CapturedFrame> record_temporal_captures(TemporalRenderContext* context);
// The resident captures sorted by site id; empty outside the resident mode.
std::vector<ResidentCapture> record_resident_temporal_captures(TemporalRenderContext* context);

// The resident context of a render whose history was kept or reset (`keep_or_reset_resident_history`):
// after a reset the stack's sites at the output size must fit the device and the live
// history budget ("Resident temporal history requires a canvas" without a canvas size,
// else the error of `check_resident_temporal_budget`); a kept history is not checked again.
struct ResidentTemporalPreparation {
  const std::vector<StackItem>* items = nullptr;
  // The output size (each canvas side scaled), none without a canvas.
  std::optional<std::pair<uint32_t, uint32_t>> output;
  float scale = 1.0f;
  bool kept = false;
  std::expected<ResidentDeviceLimits, std::string> device;
  std::expected<void, std::string> temporal_pipeline;
};
std::expected<void, std::string> check_resident_preparation(const ResidentTemporalPreparation& p);

// The frame store of live playback: the CPU half holds at most 16 entries, oldest first.
class TemporalFrameStore {
public:
  struct Entry {
    SharedBytes output;
    uint64_t generation = 0;
    uint32_t source_frame_index = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::map<std::string, StoredFrame, std::less<>> captures;
    uint64_t key = 0;
    // The generation whose frames the entry's render read (0: it started a chain); none when
    // the caller did not say, and the next older entry is taken as its predecessor.
    std::optional<uint64_t> continues;
  };

  // Site histories, newest first, starting at the entry of generation `previous` and going
  // back along the chain of renders that led to it: an entry that started a chain of its own
  // (a seek, a new playback) ends the history, so frames of another run never enter it.
  TemporalHistories build_temporal_histories(uint64_t previous);
  void store_temporal_captures(uint64_t generation, std::span<const uint8_t> output, uint32_t width,
                               uint32_t height, uint32_t source_frame_index,
                               std::vector<CapturedFrame> captures, double time = 0.0,
                               std::optional<uint64_t> continues = std::nullopt);
  size_t size();

  // The GPU-resident half: the site histories that resident renders commit.
  base::Poisonable<ResidentTemporalHistory>& resident() { return resident_; }

private:
  base::Poisonable<std::deque<Entry>> entries_;
  base::Poisonable<ResidentTemporalHistory> resident_;
};

inline constexpr size_t kTemporalStoreEntries = 16;
inline constexpr size_t kTemporalHistoryFrames = 16;

// 0 for a context without sites, else the hash of its histories (sites sorted by key).
uint64_t fingerprint_temporal_histories(const TemporalRenderContext& context);
// key unchanged with salt 0, else SipHash of "temporal-cache-salt", key and salt.
uint64_t salt_cache_key(uint64_t key, uint64_t salt);
// The render's temporal salt: 0 without a context.
uint64_t temporal_salt_of(const TemporalRenderContext* context);

}  // namespace quorvane::renderer
