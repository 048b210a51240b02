/*
 * Gives each frame of a run a render context built from the history so far, then files the frame's
 * captures under a new generation. The calls alternate: begin_frame makes the context, the
 * renderer fills it, and commit takes its captures and drops it. History lives either in the
 * resident rings or in the CPU frame store, and one flag, which can only go from on to off,
 * selects which of them begin_frame reads.
 */
#include "live/live_temporal_history.h"

#include <span>
#include <utility>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "renderer/render/render_entry.h"
#include "renderer/resident/temporal_history.h"

namespace quorvane::live {
namespace {

constexpr std::string_view kResidentHistoryPoisoned = "Resident temporal history poisoned";

// Clamps instead of truncating: 4294967296 becomes 4294967295, not 0.
std::uint32_t frame_index_of(std::uint64_t video_frame_index) {
  return video_frame_index > UINT32_MAX ? UINT32_MAX
                                        : static_cast<std::uint32_t>(video_frame_index);
}

}  // namespace

LiveRunTemporalHistory::LiveRunTemporalHistory(bool resident) : resident_(resident) {}

renderer::TemporalRenderContext* LiveRunTemporalHistory::begin_frame(
    std::uint64_t source_generation, std::uint64_t video_frame_index, double time) {
  // Kept for commit, which stores the CPU captures under this time.
  time_ = time;
  const std::uint32_t frame_index = frame_index_of(video_frame_index);
  context_.reset();
  if (resident_) {
    renderer::ResidentSiteViews views;
    // When the lock fails the views stay empty and the frame renders without history; a commit
    // that needs the same lock returns the failure.
    if (auto history = store_.resident().lock(kResidentHistoryPoisoned)) {
      views = renderer::resident_site_views(**history);
    }
    context_.emplace(renderer::ResidentTemporalViews{std::move(views)}, source_generation,
                     frame_index, true);
  } else {
    // Before the first commit there is no generation to build from, so the sites start with empty
    // histories.
    context_.emplace(
        committed_ ? store_.build_temporal_histories(*committed_) : renderer::TemporalHistories{},
        frame_index, true);
  }
  return &*context_;
}

std::expected<LiveHistoryCommitCounts, std::string> LiveRunTemporalHistory::commit(
    LiveTemporalFrame& frame, std::uint64_t generation) {
  LiveHistoryCommitCounts counts;
  if (resident_ && frame.walker != renderer::StackWalker::gpu_resident) {
    // The CPU walk rendered the frame and left nothing on the GPU: the run goes on with the
    // CPU frame store from its next frame.
    resident_ = false;
  } else if (resident_ || (!frame.resident_captures.empty() && frame.resident_context)) {
    // The captures live in the frame's own context, so that one is preferred; the shared context
    // serves only a frame that brought none.
    std::shared_ptr<const gpu::GpuContext> context = frame.resident_context;
    if (!context) {
      auto shared = gpu::shared_gpu_context();
      if (!shared) return std::unexpected(std::move(shared.error()));
      context = std::move(*shared);
    }
    std::vector<renderer::ResidentCapture> captures = std::move(frame.resident_captures);
    // Captures the frame carries take precedence; those recorded in the render context are the
    // fallback.
    if (captures.empty() && context_) {
      captures = renderer::record_resident_temporal_captures(&*context_);
    }
    auto history = store_.resident().lock(kResidentHistoryPoisoned);
    if (!history) return std::unexpected(std::move(history.error()));
    auto committed =
        renderer::commit_resident_temporal_history(**history, *context, generation, captures);
    if (!committed) return std::unexpected(std::move(committed.error()));
    counts.previous_captures = committed->previous_frame_updates;
    counts.ring_copies = committed->ring_copies;
    counts.ring_copy_bytes = committed->bytes_copied;
  }
  // Tested after the flag may have been cleared above, so the very frame that turns the run to the
  // CPU is stored too and the next one finds its history.
  if (!resident_ && context_) {
    // The frame's own pixels are never read back from the store: only the sites' captures.
    store_.store_temporal_captures(generation, std::span<const std::uint8_t>{},
                                   frame.rendered.frame.width, frame.rendered.frame.height,
                                   context_->source_frame_index(),
                                   renderer::record_temporal_captures(&*context_), time_);
  }
  // Reached only when nothing failed: an early return keeps the previous generation as the newest.
  committed_ = generation;
  // Ends the life of the pointer begin_frame returned, and keeps these captures from being
  // committed twice.
  context_.reset();
  return counts;
}

std::function<LiveRunTemporal()> live_run_temporal_history() {
  return [] {
    // Created inside the maker, so each call starts a separate history. Both callbacks share its
    // ownership, and it lives until the last of them is gone.
    auto history = std::make_shared<LiveRunTemporalHistory>(renderer::gpu_residency_enabled());
    LiveRunTemporal temporal;
    temporal.begin_frame = [history](std::uint64_t source_generation,
                                     std::uint64_t video_frame_index, double time) {
      return history->begin_frame(source_generation, video_frame_index, time);
    };
    temporal.commit = [history](LiveTemporalFrame& frame, std::uint64_t generation) {
      return history->commit(frame, generation);
    };
    return temporal;
  };
}

}  // namespace quorvane::live
