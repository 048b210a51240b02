/*
 * Decides which stack items read earlier frames and at what size, carries those histories through
 * a render, and turns them into cache salts and memory checks. For CPU frames, the store rebuilds
 * per-site histories from earlier renders, a context exposes them to the render and gathers its
 * captures, and storing those captures makes them available to a later render. A resident context
 * instead holds views of stored frames or rings and gathers resident captures. Context captures
 * and store entries sit behind locks, and a failed lock throws `std::runtime_error`. The salt is
 * derived from the histories a context was built with, so captures made during the render don't
 * alter it.
 */
#include "renderer/render/temporal.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "effects/dispatch/resident_eligibility.h"
#include "gpu/context/gpu_context.h"
#include "effects/image_layer/image_parameters.h"

namespace quorvane::renderer {
namespace {

// Effects of these types are budgeted for a whole ring of `kResidentRingSlots` frames per site,
// while those in the next list are budgeted for one frame. A type in neither list makes no
// temporal site.
constexpr std::string_view kMultiFrameKinds[] = {"temporal_long_exposure",
                                                 "temporal_phosphor_persistence",
                                                 "temporal_frame_echo", "temporal_time_shear"};
constexpr std::string_view kPreviousFrameKinds[] = {
    "temporal_motion_trails", "temporal_data_mosh",      "temporal_difference",
    "temporal_feedback_warp", "temporal_rgb_delay",      "temporal_pixel_smear",
    "temporal_pixel_sort",    "temporal_freeze_holdout", "temporal_slit_scan"};

bool in(std::span<const std::string_view> names, std::string_view n) {
  for (auto s : names) {
    if (s.size() == n.size() && s == n) return true;
  }
  return false;
}

// The lambda's return type has to be spelled out: with a deduced type it would return a copy of
// the mask, and the outer reference would dangle.
const std::optional<MaskGroup>& mask_of(const StackItem& item) {
  return std::visit([](const auto& d) -> const std::optional<MaskGroup>& { return d.mask; },
                    item.value);
}

// The visitor is generic, so each alternative of the item variant must have an `enabled` member or
// this doesn't compile.
bool enabled_of(const StackItem& item) {
  return std::visit([](const auto& d) { return d.enabled; }, item.value);
}

// Recurses together with `stack_needs_temporal_frames` through group children and masks. A
// disabled item ends the search at once, so neither its children nor its mask can make the stack
// temporal.
bool item_needs_temporal(const StackItem& item) {
  if (!enabled_of(item)) return false;
  if (const auto* e = std::get_if<EffectDescriptor>(&item.value)) {
    // Two independent reasons count here: the effect's type is temporal, or its parameters read
    // temporal frames. Only the first also yields a site in `classify_temporal_sites`.
    if (temporal_kind(e->type) || effect_uses_temporal_frames(e->parameters)) return true;
  } else if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
    if (stack_needs_temporal_frames(g->children)) return true;
  } else if (const auto* s = std::get_if<Scene3DDescriptor>(&item.value)) {
    for (const Scene3DNode& n : s->children) {
      if (n.kind == "effect" && effect_uses_temporal_frames(n.parameters)) return true;
    }
  }
  // Reached when the item itself isn't temporal: an ordinary effect, group or scene still needs
  // earlier frames if its enabled mask contains something that does.
  const auto& mask = mask_of(item);
  return mask && !mask->disabled && stack_needs_temporal_frames(mask->children);
}

// Converts to an unsigned integer without leaving the target's range, because casting an
// out-of-range double is undefined behaviour. The negated comparison also sends NaN to 0, which `v
// <= 0` would let through.
uint32_t sat_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

}  // namespace

std::optional<TemporalHistoryKind> temporal_kind(std::string_view type) {
  if (in(kMultiFrameKinds, type)) return TemporalHistoryKind::multi_frame;
  if (in(kPreviousFrameKinds, type)) return TemporalHistoryKind::previous_frame;
  return std::nullopt;
}

bool effect_uses_temporal_frames(const qj::Value& parameters) {
  return effects::effect_uses_temporal_frames(parameters);
}

bool stack_needs_temporal_frames(const std::vector<StackItem>& items) {
  return std::any_of(items.begin(), items.end(), item_needs_temporal);
}

// Finds the first usable media size depth first, in `order` rather than in vector position. Images
// with unparsable parameters or a zero side are passed over, so a later image can still supply the
// size. Masks aren't searched. None means that no enabled image in the group or its nested groups
// has a known size.
std::optional<std::pair<uint32_t, uint32_t>> group_media_size(
    const std::vector<StackItem>& children) {
  std::vector<const StackItem*> enabled;
  for (const StackItem& c : children) {
    if (enabled_of(c)) enabled.push_back(&c);
  }
  // The sort is stable so that items with equal `order` keep their position in the vector, which
  // makes the chosen image deterministic.
  std::stable_sort(enabled.begin(), enabled.end(), [](const StackItem* a, const StackItem* b) {
    auto order = [](const StackItem* i) {
      return std::visit([](const auto& d) { return d.order; }, i->value);
    };
    return order(a) < order(b);
  });
  for (const StackItem* c : enabled) {
    if (const auto* e = std::get_if<EffectDescriptor>(&c->value)) {
      if (e->type == "image" || e->type == "ai_image" || e->type == "ai_video") {
        auto p = effects::parse_image_parameters(e->parameters);
        if (p && p->assetWidth != 0 && p->assetHeight != 0) {
          return std::pair{p->assetWidth, p->assetHeight};
        }
      }
    } else if (const auto* g = std::get_if<GroupDescriptor>(&c->value)) {
      if (auto s = group_media_size(g->children)) return s;
    }
  }
  return std::nullopt;
}

// Scales both sides, then shrinks the pair together if the larger side exceeds 16384, so the
// aspect ratio holds up to rounding. Neither side ever comes out as 0.
std::pair<uint32_t, uint32_t> scale_media_size(std::pair<uint32_t, uint32_t> size, float scale) {
  auto side = [&](uint32_t v) {
    // Halves round away from zero: a side of 3 at scale 0.5 is 1.5 and becomes 2. A scale of 0 or
    // NaN gives a side of 1 through `sat_u32` and the lower bound.
    const double s = std::round(static_cast<double>(v) * static_cast<double>(scale));
    return std::max<uint32_t>(1, sat_u32(s));
  };
  uint32_t w = side(size.first), h = side(size.second);
  const uint32_t larger = std::max(w, h);
  if (larger > 16384) {
    // For 20000 x 10000 the factor is 0.8192, giving 16384 x 8192. For 100000 x 1 the short side
    // rounds to 0, and the clamp lifts it back to 1.
    const double f = 16384.0 / larger;
    w = std::clamp<uint32_t>(sat_u32(std::round(w * f)), 1, 16384);
    h = std::clamp<uint32_t>(sat_u32(std::round(h * f)), 1, 16384);
  }
  return {w, h};
}

// Follows the frame size through the stack in render order and appends one site per enabled
// temporal effect, with the size current at that effect. The returned size is the one left after
// the last item; a parent group's step uses it to carry on. `out` is only appended to, so nested
// calls share one list.
std::pair<uint32_t, uint32_t> classify_temporal_sites(const std::vector<StackItem>& items,
                                                      uint32_t width, uint32_t height,
                                                      uint32_t canvas_width, uint32_t canvas_height,
                                                      float scale, std::vector<TemporalSite>& out) {
  std::vector<const StackItem*> list;
  for (const StackItem& i : items) {
    if (enabled_of(i)) list.push_back(&i);
  }
  // Order matters for more than the list itself: a group can change the size that later items see,
  // so walking in vector position could give sites the wrong dimensions.
  std::stable_sort(list.begin(), list.end(), [](const StackItem* a, const StackItem* b) {
    auto order = [](const StackItem* i) {
      return std::visit([](const auto& d) { return d.order; }, i->value);
    };
    return order(a) < order(b);
  });
  for (const StackItem* item : list) {
    if (const auto* g = std::get_if<GroupDescriptor>(&item->value)) {
      // A group that isn't self-contained works at the running size. A self-contained one takes
      // the canvas size if its source is `canvas`, else its scaled media size if one is found.
      // Without media, the `media` source falls back to the canvas, and any other source keeps the
      // running size.
      std::pair<uint32_t, uint32_t> size{width, height};
      if (g->selfContained) {
        if (g->resolutionSource == ResolutionSource::canvas) {
          size = {canvas_width, canvas_height};
        } else if (auto media = group_media_size(g->children)) {
          size = scale_media_size(*media, scale);
        } else if (g->resolutionSource == ResolutionSource::media) {
          size = {canvas_width, canvas_height};
        }
      }
      auto left = classify_temporal_sites(g->children, size.first, size.second, canvas_width,
                                          canvas_height, scale, out);
      // A self-contained group without local output leaves the running size alone. For example,
      // with 800 x 600 media inside a 1920 x 1080 stack at scale 1, its children are sized from
      // 800 x 600 while the next item is still at 1920 x 1080. With `renderLocalOutput` set, the
      // next item continues at the size the group ended with.
      if (!g->selfContained || g->renderLocalOutput) {
        width = left.first;
        height = left.second;
      }
    } else if (const auto* e = std::get_if<EffectDescriptor>(&item->value)) {
      if (auto kind = temporal_kind(e->type)) {
        out.push_back(
            TemporalSite{e->id, width, height, *kind == TemporalHistoryKind::multi_frame});
      }
    }
    // The mask is classified after its item, so it uses the size that a group may just have
    // changed. The size returned for the mask's own stack is dropped, because a mask doesn't
    // resize the running frame.
    const auto& mask = mask_of(*item);
    if (mask && !mask->disabled) {
      classify_temporal_sites(mask->children, width, height, canvas_width, canvas_height, scale,
                              out);
    }
  }
  return {width, height};
}

// The top-level entry: the starting frame size also serves as the canvas size for every nested
// group.
std::vector<TemporalSite> classify_stack_temporal_sites(const std::vector<StackItem>& items,
                                                        uint32_t width, uint32_t height,
                                                        float scale) {
  std::vector<TemporalSite> out;
  classify_temporal_sites(items, width, height, width, height, scale, out);
  return out;
}

// --- Context --------------------------------------------------------------------------------

TemporalRenderContext::TemporalRenderContext(TemporalHistories histories,
                                             uint32_t source_frame_index, bool collect_captures,
                                             uint64_t base_salt)
    : mode_(TemporalMode::cpu),
      histories_(std::move(histories)),
      source_frame_index_(source_frame_index),
      collect_(collect_captures),
      base_salt_(base_salt) {}

// Fills only the resident side; `histories_` stays empty here, just as `views_` does in the CPU
// constructor. The mode is what tells later calls which of the two to read.
TemporalRenderContext::TemporalRenderContext(ResidentTemporalViews views,
                                             uint64_t source_generation,
                                             uint32_t source_frame_index, bool collect_captures,
                                             uint64_t base_salt)
    : mode_(TemporalMode::resident),
      views_(std::move(views)),
      source_generation_(source_generation),
      source_frame_index_(source_frame_index),
      collect_(collect_captures),
      base_salt_(base_salt) {}

// The pointer refers into `views_`, so it must not be kept beyond the context. Null stands both
// for a CPU context and for a site without a view.
const ResidentSiteView* TemporalRenderContext::resident_site(std::string_view key) const {
  if (mode_ != TemporalMode::resident) return nullptr;
  auto it = views_.sites.find(key);
  return it == views_.sites.end() ? nullptr : &it->second;
}

void TemporalRenderContext::capture_resident(ResidentCapture capture) {
  auto guard = resident_captures_.lock("TemporalRenderContext resident captures poisoned");
  if (!guard) throw std::runtime_error(guard.error());
  // Overwrites whatever index the caller put in the capture, so all captures of one context carry
  // the same source frame index.
  capture.source_frame_index = source_frame_index_;
  // The id is copied before the capture is moved into the map, since the key must stay valid after
  // `capture` has given up its strings. A second capture of the same site replaces the first.
  std::string key = capture.site_id;
  (**guard).insert_or_assign(std::move(key), std::move(capture));
}

std::vector<ResidentCapture> TemporalRenderContext::take_resident_captures() {
  // The map is swapped out under the lock and unpacked after the lock is released, which keeps the
  // locked section short. The context is left empty, so a second call returns only what was
  // captured in between.
  std::map<std::string, ResidentCapture, std::less<>> taken;
  {
    auto guard = resident_captures_.lock("TemporalRenderContext resident captures poisoned");
    if (!guard) throw std::runtime_error(guard.error());
    taken.swap(**guard);
  }
  std::vector<ResidentCapture> out;
  out.reserve(taken.size());
  for (auto& [key, capture] : taken) out.push_back(std::move(capture));
  return out;
}

// Null means that the site has no entry at all, which differs from an entry with an empty list.
// The pointer refers into the context's own map.
const std::vector<StoredFrame>* TemporalRenderContext::history(std::string_view key) const {
  auto it = histories_.find(std::string(key));
  return it == histories_.end() ? nullptr : &it->second;
}

void TemporalRenderContext::capture(std::string_view site_key, std::span<const uint8_t> bytes,
                                    uint32_t width, uint32_t height) {
  auto guard = captures_.lock("TemporalRenderContext captures poisoned");
  if (!guard) throw std::runtime_error(guard.error());
  // The pixels are copied, so the caller may reuse its buffer as soon as this returns.
  CapturedFrame frame{
      std::string(site_key), {bytes.begin(), bytes.end()}, width, height, source_frame_index_};
  (**guard).insert_or_assign(std::string(site_key), std::move(frame));
}

std::vector<CapturedFrame> TemporalRenderContext::take_captures() {
  std::map<std::string, CapturedFrame, std::less<>> taken;
  {
    auto guard = captures_.lock("TemporalRenderContext captures poisoned");
    if (!guard) throw std::runtime_error(guard.error());
    taken.swap(**guard);
  }
  std::vector<CapturedFrame> out;
  out.reserve(taken.size());
  for (auto& [key, frame] : taken) out.push_back(std::move(frame));
  // std::map orders by byte-wise key comparison, shorter first on a common prefix; the site
  // id is the key itself.
  return out;
}

// Does nothing without a context or when the context doesn't capture CPU bytes, so effects can
// call it without testing the mode first.
void capture_temporal_site(TemporalRenderContext* context, std::string_view site_key,
                           std::span<const uint8_t> bytes, uint32_t width, uint32_t height) {
  if (context == nullptr || context->capture_mode() != TemporalCaptureMode::cpu_bytes) return;
  context->capture(site_key, bytes, width, height);
}

// Drains the captures rather than copying them, so it should run once, after the render has made
// its last capture. A resident context gives an empty list here and is served by
// `record_resident_temporal_captures`.
std::vector<CapturedFrame> record_temporal_captures(TemporalRenderContext* context) {
  if (context == nullptr || context->mode() != TemporalMode::cpu) return {};
  return context->take_captures();
}

std::vector<ResidentCapture> record_resident_temporal_captures(TemporalRenderContext* context) {
  if (context == nullptr || context->mode() != TemporalMode::resident) return {};
  return context->take_resident_captures();
}

// --- Frame store ----------------------------------------------------------------------------

TemporalHistories TemporalFrameStore::build_temporal_histories(uint64_t previous) {
  TemporalHistories out;
  if (previous == 0) return out;
  auto guard = entries_.lock("TemporalFrameStore poisoned");
  if (!guard) throw std::runtime_error(guard.error());
  const std::deque<Entry>& entries = **guard;
  size_t start = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].key == previous) {
      start = i;
      break;
    }
  }
  if (start == entries.size()) return out;
  size_t i = start;
  for (size_t walked = 0; walked < kTemporalHistoryFrames; ++walked) {
    const Entry& entry = entries[i];
    for (const auto& [site, frame] : entry.captures) {
      auto& history = out[site];
      if (history.size() < kTemporalHistoryFrames) history.push_back(frame);
    }
    // `continues` has three cases: 0 marks a render that began a new chain, no value means the
    // entry stored just before this one, and any other value names the generation that was read.
    // The test for index 0 also protects the decrement below from wrapping.
    if (i == 0 || (entry.continues && *entry.continues == 0)) break;
    if (!entry.continues) {
      --i;
      continue;
    }
    // The entry the render read from: an older one, or the chain ends here.
    size_t j = i;
    while (j > 0 && entries[j - 1].key != *entry.continues) --j;
    if (j == 0) break;
    i = j - 1;
  }
  return out;
}

void TemporalFrameStore::store_temporal_captures(uint64_t generation,
                                                 std::span<const uint8_t> output, uint32_t width,
                                                 uint32_t height, uint32_t source_frame_index,
                                                 std::vector<CapturedFrame> captures, double time,
                                                 std::optional<uint64_t> continues) {
  Entry entry;
  entry.continues = continues;
  entry.output = std::make_shared<const std::vector<uint8_t>>(output.begin(), output.end());
  entry.generation = generation;
  entry.source_frame_index = source_frame_index;
  entry.width = width;
  entry.height = height;
  entry.key = generation;
  // Each frame's bytes are moved into shared storage. Histories built later share that storage, so
  // their pixels stay alive after this entry has been dropped from the store.
  for (CapturedFrame& c : captures) {
    StoredFrame stored;
    stored.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(c.bytes));
    stored.generation = generation;
    stored.time = time;
    stored.width = c.width;
    stored.height = c.height;
    stored.source_frame_index = c.source_frame_index;
    entry.captures.insert_or_assign(std::move(c.site_id), std::move(stored));
  }
  auto guard = entries_.lock("TemporalFrameStore poisoned");
  if (!guard) throw std::runtime_error(guard.error());
  std::deque<Entry>& entries = **guard;
  // Storing a generation again replaces its entry and moves it to the newest position. Keys
  // therefore stay unique, which the lookup by key relies on, and the trimming below drops the
  // entries stored longest ago.
  std::erase_if(entries, [&](const Entry& e) { return e.key == generation; });
  entries.push_back(std::move(entry));
  while (entries.size() > kTemporalStoreEntries) entries.pop_front();
}

size_t TemporalFrameStore::size() {
  auto guard = entries_.lock("TemporalFrameStore poisoned");
  if (!guard) throw std::runtime_error(guard.error());
  return (**guard).size();
}

// --- Fingerprint and salt -------------------------------------------------------------------

namespace {

// The resident histories: each site's previous frame or ring bookkeeping and the identity
// of the shared storage it reads.
uint64_t fingerprint_resident_histories(const ResidentSiteViews& sites) {
  // The counts, the key and the 0 or 1 tag before each view's fields keep a previous frame and a
  // ring from being hashed as the same sequence. Pixels aren't read; the storage address together
  // with generations and revision stands for the content.
  base::SipHasher h;
  h.write_text("resident-temporal-site-history");
  h.write_u64(sites.size());
  for (const auto& [key, view] : sites) {  // byte-wise key order
    h.write_text(key);
    if (view.previous) {
      const gpu::LayerFrame& f = *view.previous;
      const bool resident = f.residency == gpu::FrameResidency::gpu_resident;
      h.write_u8(0);
      h.write_u64(view.previous_generation);
      h.write_u32(view.source_frame_index);
      h.write_u32(f.width);
      h.write_u32(f.height);
      h.write_u8(resident ? 1 : 0);
      h.write_u64(resident ? reinterpret_cast<uintptr_t>(f.buffer.get())
                           : reinterpret_cast<uintptr_t>(f.bytes.get()));
    } else if (view.ring) {
      const ResidentHistoryLane& r = *view.ring;
      h.write_u8(1);
      h.write_u32(r.width);
      h.write_u32(r.height);
      // Hashes the slot after the head, wrapped: with capacity 8 and head 7 this is 0. The test
      // for capacity 0 avoids a division by zero.
      h.write_u32(r.ring_capacity == 0 ? 0 : (r.ring_head + 1) % r.ring_capacity);
      h.write_u32(r.ring_capacity);
      h.write_u32(view.committed);
      h.write_u64(view.revision);
      h.write_u64(view.last_generation);
      h.write_u32(view.source_frame_index);
      h.write_u64(reinterpret_cast<uintptr_t>(r.context));
      h.write_u64(reinterpret_cast<uintptr_t>(r.ring.get()));
    }
  }
  return h.finish();
}

}  // namespace

// Returns 0 when there is no history, which `temporal_salt_of` takes as nothing to mix in.
// Otherwise the value changes with the sites, their frame counts, and the metadata and storage of
// their frames. Equal pixels in a different allocation also give a different value, which costs a
// cache miss but no wrong hit.
uint64_t fingerprint_temporal_histories(const TemporalRenderContext& context) {
  if (context.mode() == TemporalMode::resident) {
    const ResidentSiteViews& sites = context.resident_sites();
    return sites.empty() ? 0 : fingerprint_resident_histories(sites);
  }
  const TemporalHistories& histories = context.histories();
  if (histories.empty()) return 0;
  std::vector<const std::string*> keys;
  keys.reserve(std::max<size_t>(4, histories.size()));
  for (const auto& [key, frames] : histories) keys.push_back(&key);
  // The keys are sorted before hashing so that the result doesn't depend on the iteration order of
  // the map.
  std::sort(keys.begin(), keys.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  base::SipHasher h;
  h.write_text("temporal-site-history");
  h.write_u64(keys.size());
  for (const std::string* key : keys) {
    const auto& frames = histories.at(*key);
    h.write_text(*key);
    h.write_u64(frames.size());
    if (frames.empty()) {
      h.write_u64(0);
      continue;
    }
    base::SipHasher site;
    site.write_text("temporal-history");
    site.write_u64(frames.size());
    // Only the first `kTemporalHistoryFrames` frames are hashed one by one, matching the longest
    // history the store builds; any beyond that count only through the size written above.
    for (size_t i = 0; i < std::min<size_t>(frames.size(), kTemporalHistoryFrames); ++i) {
      const StoredFrame& f = frames[i];
      site.write_f64(f.time);
      site.write_u32(f.source_frame_index);
      site.write_u64(f.generation);
      site.write_u64(reinterpret_cast<uintptr_t>(f.bytes.get()));
    }
    h.write_u64(site.finish());
  }
  return h.finish();
}

// Salt 0 returns the key untouched, so a render without temporal state shares its cache entries
// with ordinary renders.
uint64_t salt_cache_key(uint64_t key, uint64_t salt) {
  if (salt == 0) return key;
  base::SipHasher h;
  h.write_text("temporal-cache-salt");
  h.write_u64(key);
  h.write_u64(salt);
  return h.finish();
}

// Gives the same result as `salt_cache_key(base_salt, fp)`, including the case where an empty
// history leaves the base salt unchanged. Without a context the salt is 0, which in turn leaves
// cache keys as they are.
uint64_t temporal_salt_of(const TemporalRenderContext* context) {
  if (context == nullptr) return 0;
  const uint64_t fp = fingerprint_temporal_histories(*context);
  if (fp == 0) return context->base_salt();
  base::SipHasher h;
  h.write_text("temporal-cache-salt");
  h.write_u64(context->base_salt());
  h.write_u64(fp);
  return h.finish();
}

ResidentDeviceLimits resident_device_limits(const gpu::GpuContext& context) {
  const gpu::wgpu::WGPULimits limits = context.limits();
  return ResidentDeviceLimits{limits.maxBufferSize, limits.maxStorageBufferBindingSize};
}

// Adds up the bytes that all sites would hold on the GPU and returns the total, or the first
// error. Device and pipeline errors are reported before any site is looked at, so they fail the
// check even for an empty list.
std::expected<uint64_t, std::string> check_resident_temporal_budget(
    std::span<const TemporalSite> sites,
    const std::expected<ResidentDeviceLimits, std::string>& device,
    const std::expected<void, std::string>& temporal_pipeline) {
  if (!device) return std::unexpected("GPU context initialization failed: " + device.error());
  if (!temporal_pipeline) {
    return std::unexpected("GPU temporal pipeline initialization failed: " +
                           temporal_pipeline.error());
  }
  // A site's history has to fit both as one buffer and as one storage binding, so the smaller
  // limit decides.
  const uint64_t limit = std::min(device->max_buffer_size, device->max_storage_binding);
  uint64_t total = 0;
  for (const TemporalSite& site : sites) {
    const uint64_t frames = site.multi_frame ? kResidentRingSlots : 1;
    uint64_t bytes = 0;
    // Four bytes a pixel times the retained frames: a 1920 x 1080 site with one frame needs
    // 8,294,400 bytes, and a ring needs `kResidentRingSlots` times that. The product of two 32-bit
    // sides always fits in 64 bits, so only the second multiplication needs the overflow check.
    if (__builtin_mul_overflow(uint64_t{site.width} * site.height, 4 * frames, &bytes)) {
      return std::unexpected(
          fmt::format("Resident temporal history size overflowed for site {} at {}x{} with {} "
                      "retained frames",
                      site.id, site.width, site.height, frames));
    }
    if (bytes > limit) {
      return std::unexpected(fmt::format(
          "Resident temporal site {} requires {} GPU bytes at {}x{}, exceeding device limits "
          "(buffer {}, storage binding {})",
          site.id, bytes, site.width, site.height, device->max_buffer_size,
          device->max_storage_binding));
    }
    if (__builtin_add_overflow(total, bytes, &total)) {
      return std::unexpected(std::string("Resident temporal aggregate storage size overflowed"));
    }
  }
  // Sites that each fit the device can still be too much together, so the sum is held against a
  // fixed budget of its own. A total equal to the budget passes.
  if (total > kLiveHistoryBudgetBytes) {
    return std::unexpected(
        fmt::format("Resident temporal sites require {} GPU bytes, exceeding the Live history "
                    "budget of {} bytes",
                    total, kLiveHistoryBudgetBytes));
  }
  return total;
}

}  // namespace quorvane::renderer

namespace quorvane::renderer {

// A kept preparation passes without any check. Otherwise an output size is required, since it is
// both the starting frame and the canvas for the classification.
std::expected<void, std::string> check_resident_preparation(const ResidentTemporalPreparation& p) {
  if (p.kept) return {};
  if (!p.output) return std::unexpected(std::string("Resident temporal history requires a canvas"));
  const auto [w, h] = *p.output;
  // Without items the site list is empty and the total is 0, but the call below still reports a
  // failed device or temporal pipeline.
  const std::vector<TemporalSite> sites =
      p.items != nullptr ? classify_stack_temporal_sites(*p.items, w, h, p.scale)
                         : std::vector<TemporalSite>{};
  auto total = check_resident_temporal_budget(sites, p.device, p.temporal_pipeline);
  if (!total) return std::unexpected(std::move(total.error()));
  return {};
}

}  // namespace quorvane::renderer
