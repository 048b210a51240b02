/*
 * Renders a requested set of animation frames, reusing work that earlier calls left in
 * PreviewWarmState. warm_preview_prefix prunes the stack, splits it at the first time-varying
 * item, and gets a snapshot of the part before it from the prefix slot or builds one. Stacks
 * without temporal needs then render their frames in parallel; the others render in order and
 * leave their capture history in the temporal slot. Each slot holds one entry, matched by a hash
 * of its inputs, and neither lock is held while a snapshot or frame renders.
 */
#include "renderer/render/preview_warm.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "base/sip_hasher.h"
#include "pixel/frame_pool.h"
#include "renderer/render/render_entry.h"
#include "renderer/stack/stack_normalize.h"

namespace quorvane::renderer {

namespace {

constexpr size_t kCaptureHistoryLimit = 16;
constexpr const char* kPrefixPoisoned = "preview prefix warm poisoned";
constexpr const char* kTemporalPoisoned = "preview temporal warm poisoned";

std::expected<void, std::string> empty_temporal_slot(PreviewWarmState& state) {
  auto guard = state.temporal.lock(kTemporalPoisoned);
  if (!guard) return std::unexpected(std::move(guard.error()));
  (**guard).reset();
  return {};
}

}  // namespace

void reset_preview_prefix_warm(PreviewWarmState& state) {
  auto guard = state.prefix.lock(kPrefixPoisoned);
  if (!guard) throw std::runtime_error(guard.error());
  (**guard).reset();
}

void reset_preview_temporal_warm(PreviewWarmState& state) {
  auto guard = state.temporal.lock(kTemporalPoisoned);
  if (!guard) throw std::runtime_error(guard.error());
  (**guard).reset();
}

// --- Keys and small helpers ---------------------------------------------------------------------

uint64_t preview_prefix_key(const std::vector<StackItem>& pruned, size_t n, float scale,
                            uint64_t image_generation, uint32_t width, uint32_t height) {
  base::SipHasher h;
  h.write_u64(1);
  // Only the first n items enter the key, so with n = 2 an edit to the third item keeps the
  // snapshot and an edit to the second replaces it.
  h.write_u64(n);
  for (size_t i = 0; i < std::min(n, pruned.size()); ++i) hash_stack_item(pruned[i], h);
  h.write_f32(scale);
  h.write_u64(image_generation);
  h.write_u32(width);
  h.write_u32(height);
  return h.finish();
}

uint64_t preview_temporal_key(const std::vector<StackItem>& pruned,
                              const PreviewAnimationKey& animation, float scale,
                              uint64_t image_generation, uint32_t width, uint32_t height) {
  base::SipHasher h;
  h.write_u64(1);
  // Captured frames may come from any item, so the whole stack counts here, along with tracks and
  // frame rate. Frame numbers stay out; the caller compares those with next_frame.
  for (const StackItem& item : pruned) hash_stack_item(item, h);
  if (animation.tracks_json) h.write_text(*animation.tracks_json);
  h.write_f64(animation.frame_rate);
  h.write_f32(scale);
  h.write_u64(image_generation);
  h.write_u32(width);
  h.write_u32(height);
  return h.finish();
}

std::vector<StackItem> prune_disabled_preview_items(const std::vector<StackItem>& items) {
  return normalize_stack_items(items);
}

void push_capture_history(std::vector<CaptureHistoryEntry>& history, CaptureHistoryEntry entry) {
  history.insert(history.begin(), std::move(entry));
  // Entries are newest first, so cutting the tail at 16 drops the oldest.
  if (history.size() > kCaptureHistoryLimit) history.resize(kCaptureHistoryLimit);
}

TemporalHistories capture_history_sites(const std::vector<CaptureHistoryEntry>& history) {
  TemporalHistories out;
  for (const CaptureHistoryEntry& entry : history) {  // newest first
    for (const CapturedFrame& c : entry.captures) {
      auto& frames = out[c.site_id];
      // A site could appear more than once in a frame's captures, so the limit is applied per site
      // as well.
      if (frames.size() >= kCaptureHistoryLimit) continue;
      StoredFrame f;
      // The bytes are copied, so the result stays valid when the loop in warm_preview_prefix
      // changes the history.
      f.bytes = std::make_shared<const std::vector<uint8_t>>(c.bytes);
      f.width = c.width;
      f.height = c.height;
      f.source_frame_index = entry.frame;
      frames.push_back(std::move(f));
    }
  }
  return out;
}

// --- The warm-up --------------------------------------------------------------------------------

std::expected<std::vector<PreviewFrame>, std::string> warm_preview_prefix(
    const PreviewAnimationKey& animation, const std::vector<StackItem>& items,
    std::span<const uint32_t> frames, float scale, PreviewWarmState& state,
    const image::ImageStateManager& image_state, const PreviewWarmServices& services) {
  // This also guarantees that wanted.front() and wanted.back() below have an element.
  if (frames.empty()) return std::vector<PreviewFrame>{};
  if (!services.first_time_varying_item || !services.build_snapshot || !services.render_frame) {
    return std::unexpected(std::string("animation frame rendering is unavailable"));
  }

  const std::vector<StackItem> pruned = prune_disabled_preview_items(items);
  const std::optional<size_t> animated_at = services.first_time_varying_item(pruned);
  // The index counts pruned items. With 6 items and the first animated one at index 4, the prefix
  // is 4 items; with none animated, all 6 are stable.
  const size_t n = std::min(animated_at.value_or(pruned.size()), pruned.size());

  const auto dims = image_state.dimensions();
  if (!dims) return std::unexpected(std::string("No image loaded"));
  const uint32_t width = scaled_side(dims->first, scale);
  const uint32_t height = scaled_side(dims->second, scale);
  check_render_size(width, height);  // throws for an oversize canvas
  const uint64_t generation = image_state.generation();
  const uint64_t prefix_key = preview_prefix_key(pruned, n, scale, generation, width, height);

  // The stable prefix: a hit shares the stored snapshot; a miss builds it outside the lock.
  std::optional<PreviewSnapshot> snapshot;
  {
    auto guard = state.prefix.lock(kPrefixPoisoned);
    if (!guard) return std::unexpected(std::move(guard.error()));
    const auto& entry = **guard;
    if (entry && entry->snapshot && entry->key == prefix_key) {
      snapshot = PreviewSnapshot{entry->snapshot, entry->item_count, entry->width, entry->height};
    }
  }
  if (!snapshot) {
    // A failed build returns before the slot is locked, so the stored entry survives. Two calls
    // that miss together may both build, and the later store wins.
    auto built = services.build_snapshot(pruned, n, animated_at.has_value(), scale);
    if (!built) return std::unexpected(std::move(built.error()));
    auto guard = state.prefix.lock(kPrefixPoisoned);
    if (!guard) return std::unexpected(std::move(guard.error()));
    if (*built && (*built)->pixels) {
      snapshot = std::move(**built);
      **guard = PrefixWarmEntry{snapshot->pixels, snapshot->item_count, snapshot->width,
                                snapshot->height, prefix_key};
    } else {
      (**guard).reset();
    }
  }
  const PreviewSnapshot* snap = snapshot ? &*snapshot : nullptr;

  // Equal numbers are rendered once and share their frame.
  std::vector<uint32_t> wanted(frames.begin(), frames.end());
  // Sorting serves unique here and the binary searches below. A request for 7, 3, 7 becomes 3, 7
  // and is answered from positions 1, 0, 1.
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

  if (!stack_needs_temporal_frames(pruned)) {
    // This discards the history, so a later temporal request starts again at frame 0.
    if (auto e = empty_temporal_slot(state); !e) return std::unexpected(std::move(e.error()));
    // Each task writes only its own elements, so no lock is needed, but render_frame must bear
    // calls from several threads at once.
    std::vector<std::optional<std::expected<PreviewFrame, std::string>>> rendered(wanted.size());
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, wanted.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
          for (size_t i = r.begin(); i != r.end(); ++i) {
            rendered[i] = services.render_frame(wanted[i], pruned, snap, scale, nullptr);
          }
        });
    std::vector<PreviewFrame> out;
    out.reserve(frames.size());
    for (uint32_t f : frames) {
      const size_t i = std::lower_bound(wanted.begin(), wanted.end(), f) - wanted.begin();
      const auto& r = *rendered[i];
      if (!r) return std::unexpected(r.error());  // every frame is released with `rendered`
      PreviewFrame frame = *r;
      frame.frame = f;
      out.push_back(std::move(frame));
    }
    return out;
  }

  // Temporal path: in order on this thread, continuing the stored history when it fits.
  const uint32_t min_frame = wanted.front();
  const uint32_t max_frame = wanted.back();
  const uint64_t temporal_key =
      preview_temporal_key(pruned, animation, scale, generation, width, height);
  std::optional<TemporalWarmEntry> stored;
  {
    auto guard = state.temporal.lock(kTemporalPoisoned);
    if (!guard) return std::unexpected(std::move(guard.error()));
    // The entry is taken out, not copied, so a failure further on leaves the slot empty and the
    // next call starts from frame 0 instead of a partial history.
    stored = std::exchange(**guard, std::nullopt);
  }
  std::vector<CaptureHistoryEntry> history;
  uint64_t start = 0;
  // History can only be continued forwards. With next_frame 12, a request for 12 and 15 starts at
  // 12, while one for 10 and 12 starts at 0.
  if (stored && stored->key == temporal_key && min_frame >= stored->next_frame) {
    history = std::move(stored->history);
    start = stored->next_frame;
  }
  stored.reset();

  std::map<uint32_t, PreviewFrame> table;
  // Frames nobody asked for are rendered too, as later ones may read their captures: a cold
  // request for 3 and 5 renders 0 to 5. The 64-bit counter lets the loop end when max_frame is the
  // largest 32-bit value.
  for (uint64_t f = start; f <= max_frame; ++f) {
    const auto frame_number = static_cast<uint32_t>(f);
    TemporalRenderContext context(capture_history_sites(history), frame_number,
                                  /*collect_captures=*/true);
    auto frame = services.render_frame(frame_number, pruned, snap, scale, &context);
    if (!frame) return std::unexpected(std::move(frame.error()));
    std::vector<CapturedFrame> captures = record_temporal_captures(&context);
    frame->frame = frame_number;
    if (std::binary_search(wanted.begin(), wanted.end(), frame_number)) {
      table[frame_number] = *frame;
    }
    push_capture_history(history, CaptureHistoryEntry{frame_number, frame->pixels, frame->width,
                                                      frame->height, std::move(captures)});
  }
  {
    auto guard = state.temporal.lock(kTemporalPoisoned);
    if (!guard) return std::unexpected(std::move(guard.error()));
    **guard =
        TemporalWarmEntry{std::move(history), temporal_key, static_cast<uint32_t>(max_frame + 1u)};
  }

  return resolve_temporal_preview_frames(frames, table);
}

std::expected<std::vector<PreviewFrame>, std::string> resolve_temporal_preview_frames(
    std::span<const uint32_t> frames, const std::map<uint32_t, PreviewFrame>& table) {
  std::vector<PreviewFrame> out;
  out.reserve(frames.size());
  for (uint32_t f : frames) {
    auto it = table.find(f);
    if (it == table.end()) {
      // One missing number fails the whole request. The loop in warm_preview_prefix cannot cause
      // it, since start is never past the smallest wanted frame.
      return std::unexpected("missing temporal preview frame " + std::to_string(f));
    }
    out.push_back(it->second);
  }
  return out;
}

}  // namespace quorvane::renderer
