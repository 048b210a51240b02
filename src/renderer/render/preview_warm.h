// The warm state of the animation preview: the stable-prefix snapshot and the temporal
// pre-roll kept between preview requests, each slot behind its own lock, and the two resets
// that drop them (the command that empties the effect cache calls both, prefix first).
//
// `warm_preview_prefix` renders the frames of one preview request with them: the leading
// items that no track changes are rendered once into a snapshot every frame starts from;
// a stack without temporal effects renders its frames in parallel, one with temporal
// effects renders them in order from where the last request stopped (or from frame 0).
// The animation side (which items a track changes, applying tracks to a frame, rendering
// the snapshot) comes in as `PreviewWarmServices` (`animation_preview_warm_services` of
// animation/renderer.h fills them).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/poisonable.h"
#include "image/image_state.h"
#include "renderer/cache/effect_cache.h"
#include "renderer/render/temporal.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::renderer {

struct PrefixWarmEntry {
  SharedBytes snapshot;  // shared: a running warm-up may still hold it after a reset
  uint64_t item_count = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t key = 0;
};

// One rendered frame of a temporal pre-roll with the captures taken while rendering it.
struct CaptureHistoryEntry {
  uint32_t frame = 0;
  SharedBytes pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<CapturedFrame> captures;
};

struct TemporalWarmEntry {
  std::vector<CaptureHistoryEntry> history;  // newest first, at most 16
  uint64_t key = 0;
  uint32_t next_frame = 0;
};

struct PreviewWarmState {
  base::Poisonable<std::optional<PrefixWarmEntry>> prefix;
  base::Poisonable<std::optional<TemporalWarmEntry>> temporal;
};

// Empty the prefix slot ("preview prefix warm poisoned" on a poisoned lock) and the
// temporal slot ("preview temporal warm poisoned"); each lock is taken on its own.
void reset_preview_prefix_warm(PreviewWarmState& state);
void reset_preview_temporal_warm(PreviewWarmState& state);

// --- The warm-up ----------------------------------------------------------------------------

// One rendered preview frame; the pixels may be shared with the warm state and with other
// entries of the same result.
struct PreviewFrame {
  uint32_t frame = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  SharedBytes pixels;
};

// The stable-prefix snapshot as built: pixels, the number of items it covers and its size.
struct PreviewSnapshot {
  SharedBytes pixels;
  uint64_t item_count = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// What the key of the temporal pre-roll takes from the animation: its frame rate and its
// tracks as one compact JSON array text (none when writing them failed: the key is then
// built from the rest). The frame step is not part of it.
struct PreviewAnimationKey {
  double frame_rate = 0.0;
  std::optional<std::string> tracks_json;
};

struct PreviewWarmServices {
  // The index of the first pruned item that a track changes over time, or none.
  std::function<std::optional<size_t>(const std::vector<StackItem>& pruned)>
      first_time_varying_item;
  // Renders the first `count` pruned items once at the preview size; none when `count` is
  // 0. `animated` says whether an animated item was found.
  std::function<std::expected<std::optional<PreviewSnapshot>, std::string>(
      const std::vector<StackItem>& pruned, size_t count, bool animated, float scale)>
      build_snapshot;
  // Renders one frame of the animation from the snapshot (when given) with the temporal
  // context (on the temporal path). Called from several pool threads at once on the
  // independent path.
  std::function<std::expected<PreviewFrame, std::string>(
      uint32_t frame, const std::vector<StackItem>& pruned, const PreviewSnapshot* snapshot,
      float scale, TemporalRenderContext* temporal)>
      render_frame;
};

// The prefix key (1, n, the first n items, scale, image generation, preview size) and the
// temporal key (1, every item, the tracks text, frame rate, scale, generation, size).
uint64_t preview_prefix_key(const std::vector<StackItem>& pruned, size_t n, float scale,
                            uint64_t image_generation, uint32_t width, uint32_t height);
uint64_t preview_temporal_key(const std::vector<StackItem>& pruned,
                              const PreviewAnimationKey& animation, float scale,
                              uint64_t image_generation, uint32_t width, uint32_t height);

// The disabled items removed, through groups; groups left without children dropped; the
// survivors stably sorted by `order` at every level. The render form of the stack
// (`normalize_stack_items`), the same pruning the animation frames and exports use.
std::vector<StackItem> prune_disabled_preview_items(const std::vector<StackItem>& items);

// Adds a rendered frame with its captures at the front of a capture history and drops the
// oldest entries beyond 16.
void push_capture_history(std::vector<CaptureHistoryEntry>& history, CaptureHistoryEntry entry);
// The site histories a frame reads: for every site captured in the history, its captured
// frames newest first.
TemporalHistories capture_history_sites(const std::vector<CaptureHistoryEntry>& history);

// The frames of `frames` from the temporal run's table, in request order (a number asked
// twice gives two items sharing one frame), or "missing temporal preview frame N" for the
// first number without an entry.
std::expected<std::vector<PreviewFrame>, std::string> resolve_temporal_preview_frames(
    std::span<const uint32_t> frames, const std::map<uint32_t, PreviewFrame>& table);

// One frame per requested number, in request order (equal numbers share one frame).
// Errors: "No image loaded", the services' errors unchanged, "missing temporal preview
// frame N", the slots' poisoned-lock texts, and "animation frame rendering is unavailable"
// when a needed service is absent. A canvas too large for one buffer throws
// std::length_error (`rgba_frame_bytes`).
std::expected<std::vector<PreviewFrame>, std::string> warm_preview_prefix(
    const PreviewAnimationKey& animation, const std::vector<StackItem>& items,
    std::span<const uint32_t> frames, float scale, PreviewWarmState& state,
    const image::ImageStateManager& image_state, const PreviewWarmServices& services);

}  // namespace quorvane::renderer
