#pragma once
// The temporal history of one live run of a stack with temporal effects.
//
// A run owns its history for as long as its frame loop lasts: a frame store (the CPU frames of
// the temporal sites and the GPU-resident rings of `commit_resident_temporal_history`), and
// the generation of the newest committed frame. Every frame, pre-roll and live alike, renders
// with a fresh temporal render context made from that history and is then committed under its
// generation, so that the next frame sees it. Nothing is shared between runs: a new run starts
// with an empty history.
//
// While GPU residency is on, the history is kept on the GPU: the frame's context carries views
// of the resident rings, the resident walk captures the sites' outputs there and the commit
// copies them into the rings (the three counts are the commit's). A frame walked on the CPU
// (no GPU walk was available) turns the run to the CPU frame store: its later frames read the
// captured bytes of the earlier ones, and commits count no GPU copies.
//
// Used on the run's worker thread only.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "live/live_frame_step.h"
#include "live/live_render_input.h"
#include "renderer/render/temporal.h"

namespace quorvane::live {

class LiveRunTemporalHistory {
public:
  // `resident`: whether the history starts on the GPU.
  explicit LiveRunTemporalHistory(bool resident);

  // The fresh context of the next frame, valid until the next call: the history up to the
  // newest commit, for a frame of the source image's `source_generation` that shows video
  // frame `video_frame_index` at `time` seconds.
  renderer::TemporalRenderContext* begin_frame(std::uint64_t source_generation,
                                               std::uint64_t video_frame_index, double time);
  // Commits the frame rendered with the last context under `generation` (newer than every
  // earlier one); the commit's copy counts, or its failure text (the history is then as it
  // was).
  std::expected<LiveHistoryCommitCounts, std::string> commit(LiveTemporalFrame& frame,
                                                             std::uint64_t generation);

  bool resident() const { return resident_; }
  // The newest committed generation, none before the first commit.
  std::optional<std::uint64_t> committed() const { return committed_; }

private:
  bool resident_;
  renderer::TemporalFrameStore store_;
  std::optional<renderer::TemporalRenderContext> context_;
  std::optional<std::uint64_t> committed_;
  double time_ = 0.0;
};

// The product's temporal history maker: a new history per run, on the GPU while GPU
// residency is on.
std::function<LiveRunTemporal()> live_run_temporal_history();

}  // namespace quorvane::live
