// The reaction-diffusion runner on the GPU: seeds the state, advances it in adaptively sized
// batches of single or fused four-step dispatches, keeps checkpoints of the state in a
// process-wide cache (so a later render with the same inputs resumes instead of starting
// over), maps the final state with the output program and resizes around a simulation size
// smaller than the frame. Cancellation stops the stepping, keeps a checkpoint of the state
// reached and still maps it.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/layer_buffer.h"
#include "gpu/pipeline_registry.h"
#include "gpu/reaction/reaction_blocks.h"

namespace quorvane::gpu {

// The registry rows of the four programs: "rd.seed", "rd.step", "rd.step_multi" (its own
// layout with the step's four bindings) and "rd.output", each with entry `main`.
void build_rd_seed_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_rd_step_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_rd_step_multi_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_rd_output_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// SipHash-1-3 (zero key) of the byte length twice (u64 little-endian) and the bytes.
uint64_t rd_source_fingerprint(std::span<const uint8_t> bytes);
// Whether the simulated state reads the source image (seeding, modulation or image flow).
bool rd_state_depends_on_source(const ReactionDiffusionGpuParams& g);
// The cache key of a run; the step count is not part of it.
uint64_t rd_cache_key(const ReactionDiffusionGpuParams& g, uint64_t fingerprint);
// The fused four-step program serves runs without flow and without preset_blend.
bool rd_fused_usable(const RdStepParams& step);

// Checkpoints of simulated states: at most `max_entries` and `budget` bytes, least recently
// used at the front. Safe to use from several threads.
class RdCheckpointCache {
public:
  struct Entry {
    LayerBuffer buffer;
    uint64_t key = 0;
    uint32_t steps = 0;
    uint64_t bytes = 0;
  };

  explicit RdCheckpointCache(uint64_t budget = 134217728, size_t max_entries = 32)
      : budget_(budget), max_entries_(max_entries) {}

  // The entry of `key` with the most steps not above `steps` (with the fused program, an
  // entry off the four-step grid serves only a run of exactly its count); it becomes the
  // most recently used.
  std::optional<Entry> lookup(uint64_t key, uint32_t steps, bool fused);
  void insert(Entry entry);
  // The step counts held for `key`, front to back, and the bytes held.
  std::vector<uint32_t> steps_held(uint64_t key) const;
  uint64_t bytes_held() const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  uint64_t total_ = 0;
  uint64_t budget_;
  size_t max_entries_;
};

RdCheckpointCache& rd_checkpoint_cache();

// What the last run on this thread did (for tests and the benchmark).
struct RdRunReport {
  uint32_t resumed_from = 0;   // the step count the run started at
  bool exact_hit = false;      // only the output pass ran
  uint32_t steps_reached = 0;
  uint32_t step_dispatches = 0;
  bool fused = false;
};
RdRunReport last_rd_run_report();

using RdCancelled = std::function<bool()>;
// Told the fraction of the requested steps done after every batch.
using RdProgress = std::function<void(float)>;

// GPU frames in and out: `source` holds width x height pixels; the simulation size is the
// seed block's width and height.
std::expected<LayerBuffer, std::string> gpu_reaction_diffusion_to_buffer(
    uint32_t width, uint32_t height, const ReactionDiffusionGpuParams& g, const LayerBuffer& source,
    uint64_t fingerprint, const RdCancelled& cancelled = {}, const RdProgress& progress = {});

// CPU bytes in and out.
std::expected<std::vector<uint8_t>, std::string> gpu_reaction_diffusion(
    uint32_t width, uint32_t height, const ReactionDiffusionGpuParams& g,
    std::span<const uint8_t> bytes, const RdCancelled& cancelled = {},
    const RdProgress& progress = {});

// The seeded state after `steps` steps (0: the seeding alone), read back as 2 floats a cell;
// single-step or fused dispatches only, no cache. For the CPU twin tests.
std::expected<std::vector<float>, std::string> gpu_reaction_diffusion_state(
    const ReactionDiffusionGpuParams& g, std::span<const uint8_t> sim_source, uint32_t steps,
    bool fused);

}  // namespace quorvane::gpu
