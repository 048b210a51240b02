// The warm state of the animation preview: the stable-prefix snapshot and the temporal
// pre-roll kept between preview requests, each slot behind its own lock, and the two resets
// that drop them (the command that empties the effect cache calls both, prefix first).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "renderer/cache/effect_cache.h"
#include "renderer/render/temporal.h"
#include "utils/poisonable.h"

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
  utils::Poisonable<std::optional<PrefixWarmEntry>> prefix;
  utils::Poisonable<std::optional<TemporalWarmEntry>> temporal;
};

// Empty the prefix slot ("preview prefix warm poisoned" on a poisoned lock) and the
// temporal slot ("preview temporal warm poisoned"); each lock is taken on its own.
void reset_preview_prefix_warm(PreviewWarmState& state);
void reset_preview_temporal_warm(PreviewWarmState& state);

}  // namespace quorvane::renderer
