/*
 * Records temporal effects into the open resident batch, reading earlier frames either from the
 * committed GPU history or from stored CPU frames. A call ends in one of four ways: a new GPU
 * frame, the input unchanged when there is nothing to blend with, no value when the general path
 * should run the effect, or an error. With the resident lane there is no general path, so a
 * missing pipeline or an oversized frame becomes an error there. Three kinds have branches of
 * their own; the others go through two tables that pair a type name with its parameter reader and
 * block packer.
 */
#include "renderer/resident/temporal_lane.h"

#include <array>

#include "effects/dispatch/parameter_errors.h"
#include "effects/temporal/motion_trails.h"
#include "effects/temporal/temporal_effects.h"
#include "effects/temporal/temporal_history.h"
#include "effects/temporal/temporal_pixel_lengths.h"
#include "effects/temporal/temporal_pixel_sort.h"
#include "gpu/gather/dir_gather_pass.h"
#include "gpu/layer/pass_support.h"
#include "gpu/temporal/temporal_data_mosh_pass.h"
#include "gpu/temporal/temporal_pass.h"
#include "gpu/temporal/temporal_pixel_sort_pass.h"

namespace quorvane::renderer {
namespace {

namespace fx = quorvane::effects;
using gpu::LayerBuffer;
using gpu::LayerFrame;
using PE = fx::ParameterError;

// One previous-frame kind: its reader and block packer behind one signature.
template <auto Parse, auto Pack, PE Error>
std::expected<fx::TemporalParams, std::string> previous_block(const qj::Value& p, uint32_t w,
                                                              uint32_t h, float render_scale) {
  // Scaling sits between reading and packing because the packer takes the record's lengths as they
  // are; after packing, the block would still hold unscaled values.
  auto record = Parse(p);
  if (!record) return std::unexpected(fx::parameter_error(Error, std::move(record.error())));
  fx::scale_temporal_pixel_lengths(*record, render_scale);
  return Pack(*record, w, h);
}
// The counterpart for effects over several frames: the packer also receives the number of
// available frames, and no render scale is applied.
template <auto Parse, auto Pack, PE Error>
std::expected<fx::TemporalHistoryParams, std::string> history_block(const qj::Value& p,
                                                                    uint32_t w, uint32_t h,
                                                                    uint32_t available) {
  auto record = Parse(p);
  if (!record) return std::unexpected(fx::parameter_error(Error, std::move(record.error())));
  return Pack(*record, w, h, available);
}

using PreviousFn = std::expected<fx::TemporalParams, std::string> (*)(const qj::Value&, uint32_t,
                                                                      uint32_t, float);
using HistoryFn = std::expected<fx::TemporalHistoryParams, std::string> (*)(const qj::Value&,
                                                                           uint32_t, uint32_t,
                                                                           uint32_t);

struct PreviousKind {
  std::string_view type;
  PreviousFn block;
};
struct HistoryKind {
  std::string_view type;
  HistoryFn block;
};

// Effects that need just one earlier frame. Each row instantiates `previous_block` with its own
// reader, packer and error kind, so a new effect of this shape needs only a row here, provided the
// shared temporal pipeline can run its block.
constexpr std::array kPreviousKinds{
    PreviousKind{"temporal_difference",
                 previous_block<fx::parse_temporal_difference_parameters,
                                fx::temporal_difference_params, PE::temporal_difference>},
    PreviousKind{"temporal_feedback_warp",
                 previous_block<fx::parse_temporal_feedback_warp_parameters,
                                fx::temporal_feedback_warp_params, PE::temporal_feedback_warp>},
    PreviousKind{"temporal_rgb_delay",
                 previous_block<fx::parse_temporal_rgb_delay_parameters,
                                fx::temporal_rgb_delay_params, PE::temporal_rgb_delay>},
    PreviousKind{"temporal_pixel_smear",
                 previous_block<fx::parse_temporal_pixel_smear_parameters,
                                fx::temporal_pixel_smear_params, PE::temporal_pixel_smear>},
    PreviousKind{"temporal_freeze_holdout",
                 previous_block<fx::parse_temporal_freeze_holdout_parameters,
                                fx::temporal_freeze_holdout_params, PE::temporal_freeze_holdout>},
    PreviousKind{"temporal_slit_scan",
                 previous_block<fx::parse_temporal_slit_scan_parameters,
                                fx::temporal_slit_scan_params, PE::temporal_slit_scan>},
};

// Effects that read a window of earlier frames; their blocks carry the frame count, and on the
// resident lane also the ring's head and capacity.
constexpr std::array kHistoryKinds{
    HistoryKind{"temporal_long_exposure",
                history_block<fx::parse_temporal_long_exposure_parameters,
                              fx::temporal_long_exposure_params, PE::temporal_long_exposure>},
    HistoryKind{"temporal_frame_echo",
                history_block<fx::parse_temporal_frame_echo_parameters,
                              fx::temporal_frame_echo_params, PE::temporal_frame_echo>},
    HistoryKind{"temporal_time_shear",
                history_block<fx::parse_temporal_time_shear_parameters,
                              fx::temporal_time_shear_params, PE::temporal_time_shear>},
    HistoryKind{"temporal_phosphor_persistence",
                history_block<fx::parse_temporal_phosphor_persistence_parameters,
                              fx::temporal_phosphor_persistence_params,
                              PE::temporal_phosphor_persistence>},
};

// The cast on the last return gives both returns the same pointer type, which the deduced `auto`
// needs. Null means the type is not in this table.
template <class Table>
const auto* find_kind(const Table& table, std::string_view type) {
  for (const auto& k : table) {
    if (k.type == type) return &k;
  }
  return static_cast<const typename Table::value_type*>(nullptr);
}

// The byte length is compared exactly and computed in 64 bits, so a large width and height cannot
// wrap round to match a short buffer.
bool usable(const StoredFrame& f, uint32_t w, uint32_t h) {
  return f.bytes && f.width == w && f.height == h && f.bytes->size() == uint64_t{w} * h * 4;
}

}  // namespace

// These three have their own pipelines and pass recording, so they stay out of the tables and are
// matched by name in `run_resident_temporal_lane`.
constexpr std::string_view kMotionTrails = "temporal_motion_trails";
constexpr std::string_view kDataMosh = "temporal_data_mosh";
constexpr std::string_view kPixelSort = "temporal_pixel_sort";

namespace {

// Adds `n` recorded passes (each saturating) and submits the batch at 32 or more.
void count_passes(const gpu::GpuContext& context, gpu::ResidentBatch& batch, uint32_t n) {
  // The threshold is tested after the whole effect has been recorded, so a multi-pass effect is
  // not split: 31 passes plus 2 submit as one batch of 33.
  batch.pass_count = batch.pass_count > UINT32_MAX - n ? UINT32_MAX : batch.pass_count + n;
  if (batch.pass_count >= gpu::kResidentBatchPasses) gpu::submit_resident_batch(context, batch);
}

// The site's previous frame on the GPU: with the resident lane the committed previous frame
// when it has the input's size (shared, or uploaded when it holds bytes); else the newest
// stored frame of the input's size and byte length, uploaded; none otherwise.
std::optional<LayerBuffer> previous_frame(const TemporalLaneHistory& history,
                                          const gpu::GpuContext& context, uint32_t w, uint32_t h) {
  std::optional<LayerFrame> resident;
  std::optional<HistoryBytes> stored;
  // The two sources do not back each other up: with the resident lane, a site without a committed
  // previous frame gives none even if stored frames exist.
  if (history.resident_lane) {
    if (history.resident == nullptr || !history.resident->previous) return std::nullopt;
    resident = history.resident->previous;
  } else if (!history.stored.empty()) {
    // Only the newest stored frame is considered. If its size differs from the input's, the result
    // is none, and older frames are not searched.
    const StoredFrame& f = history.stored.front();
    stored = HistoryBytes{f.bytes, f.width, f.height};
  }
  return previous_frame_gpu_buffer(context, w, h, resident, stored);
}

std::string pipelines_error(std::string_view type, const std::string& error) {
  return "Resident temporal effect " + std::string(type) + " requires GPU pipelines: " + error;
}

}  // namespace

bool resident_temporal_lane_kind(std::string_view type) {
  return find_kind(kPreviousKinds, type) != nullptr || find_kind(kHistoryKinds, type) != nullptr ||
         type == kMotionTrails || type == kDataMosh || type == kPixelSort;
}

// Counts matching frames among the first `kMaxHistoryFrames` entries and skips the others without
// stopping. If the second of three frames has another size, the window is 2.
uint32_t temporal_window_size(std::span<const StoredFrame> history, uint32_t width,
                              uint32_t height) {
  uint32_t n = 0;
  for (size_t i = 0; i < history.size() && i < gpu::kMaxHistoryFrames; ++i) {
    if (usable(history[i], width, height)) ++n;
  }
  return n;
}

// A result above zero on the resident lane proves that `history.resident` and its ring exist;
// `run_resident_temporal_lane` relies on this when it dereferences them.
uint32_t temporal_lane_window(const TemporalLaneHistory& history, uint32_t width,
                              uint32_t height) {
  if (!history.resident_lane) return temporal_window_size(history.stored, width, height);
  if (history.resident == nullptr || !history.resident->ring) return 0;
  return std::min(history.resident->committed, gpu::kMaxHistoryFrames);
}

// Each merge doubles the sorted span, so the loop counts the doublings needed to reach n, and two
// further passes are added. For n = 5 the spans 1, 2 and 4 give 3 merges and 5 passes; n = 1 gives
// 2. The 64-bit span keeps doubling from wrapping to zero for n above 2^31.
uint32_t temporal_pixel_sort_pass_count(uint32_t n) {
  uint32_t merges = 0;
  for (uint64_t span = 1; span < n; span *= 2) ++merges;
  return merges + 2;
}

std::expected<std::optional<LayerFrame>, std::string> run_resident_temporal_lane(
    std::string_view type, const qj::Value& parameters, const LayerFrame& input,
    const TemporalLaneHistory& history, const gpu::GpuContext& context, gpu::ResidentBatch& batch,
    const std::function<LayerBuffer()>& gpu_input, float render_scale) {
  using Out = std::optional<LayerFrame>;
  // No value tells the caller that this function does not handle the type, which differs from
  // returning the input as the effect's result.
  if (!resident_temporal_lane_kind(type)) return Out{};
  const uint32_t w = input.width;
  const uint32_t h = input.height;
  // An empty frame comes back before its parameters are read, so bad parameters raise no error
  // here.
  if (w == 0 || h == 0) return Out{input};
  const bool lane = history.resident_lane;
  // Without the resident lane a frame beyond one storage binding is left to the general
  // path; with it, there is no other path.
  if (auto fits = gpu::check_frame_binding(context, "Temporal effects", w, h); !fits) {
    // The same split recurs at each pipeline lookup below: an error with the resident lane, no
    // value without it.
    if (lane) return std::unexpected(std::move(fits.error()));
    return Out{};
  }
  auto result = [&](LayerBuffer out) { return Out{gpu::layer_frame_from_buffer(std::move(out), w, h)}; };

  if (type == kMotionTrails) {
    // The directional gather from the input and the previous frame (the input itself
    // without one), recorded into the batch like the other passes.
    auto record = fx::parse_temporal_motion_trails_parameters(parameters);
    // A parameter error is returned on both lanes, since the general path could not make the
    // parameters valid.
    if (!record) {
      return std::unexpected(fx::parameter_error(PE::temporal_motion_trails, std::move(record.error())));
    }
    fx::scale_temporal_pixel_lengths(*record, render_scale);
    const auto block = fx::temporal_motion_trails_block(*record, w, h);
    // Without a block there is nothing to gather, so the input is returned before any pipeline is
    // requested or the input is put on the GPU.
    if (!block) return Out{input};
    auto pipeline = gpu::shared_dir_gather_pipeline();
    if (!pipeline) {
      if (lane) return std::unexpected(pipelines_error(type, pipeline.error()));
      return Out{};
    }
    const LayerBuffer current = gpu_input();
    // The input buffer is fetched once and stands in for a missing previous frame, so this effect
    // still runs on the first frame, where the other kinds return the input unchanged.
    const LayerBuffer previous = previous_frame(history, context, w, h).value_or(current);
    LayerBuffer out = gpu::record_dir_gather_pass(**pipeline, context,
                                                  gpu::resident_batch_encoder(context, batch),
                                                  *block, current, previous);
    gpu::count_resident_pass(context, batch);
    return result(std::move(out));
  }

  if (type == kDataMosh) {
    auto record = fx::parse_temporal_data_mosh_parameters(parameters);
    if (!record) {
      return std::unexpected(fx::parameter_error(PE::temporal_data_mosh, std::move(record.error())));
    }
    fx::scale_temporal_pixel_lengths(*record, render_scale);
    auto previous = previous_frame(history, context, w, h);
    // Leaving here, ahead of `gpu_input`, means a first frame costs no upload of the input and
    // records no pass.
    if (!previous) return Out{input};
    const gpu::TemporalDataMoshParams block = fx::resolve_temporal_data_mosh_params(*record, w, h);
    auto pipelines = gpu::shared_temporal_data_mosh_pipelines();
    if (!pipelines) {
      if (lane) return std::unexpected(pipelines_error(type, pipelines.error()));
      return Out{};
    }
    LayerBuffer out = gpu::encode_temporal_data_mosh_pass(
        *pipelines, context, gpu::resident_batch_encoder(context, batch), block, gpu_input(),
        *previous);
    // This effect records two passes, so it counts both at once where the single-pass effects use
    // `count_resident_pass`.
    count_passes(context, batch, 2);
    return result(std::move(out));
  }

  if (type == kPixelSort) {
    auto record = fx::parse_temporal_pixel_sort_parameters(parameters);
    if (!record) {
      return std::unexpected(fx::parameter_error(PE::temporal_pixel_sort, std::move(record.error())));
    }
    fx::scale_temporal_pixel_lengths(*record, render_scale);
    auto previous = previous_frame(history, context, w, h);
    // The negated comparison also catches a NaN amount, which `amount <= 0` would let through to
    // the sort.
    if (!previous || !(record->amount > 0.0f)) return Out{input};
    // The chunk bounds hold two positions a pixel.
    if (auto fits = gpu::check_working_binding(context, "Temporal Pixel Sort", w, h, 8); !fits) {
      if (lane) return std::unexpected(std::move(fits.error()));
      return Out{};
    }
    const gpu::TemporalPixelSortParams block = fx::temporal_pixel_sort_params(*record, w, h);
    auto pipelines = gpu::shared_temporal_pixel_sort_pipelines();
    if (!pipelines) {
      if (lane) return std::unexpected(pipelines_error(type, pipelines.error()));
      return Out{};
    }
    LayerBuffer out = gpu::encode_temporal_pixel_sort(
        *pipelines, context, gpu::resident_batch_encoder(context, batch), block, gpu_input(),
        *previous);
    // Chunks are no longer than the sorted line, so the shorter of the two sets the pass count. A
    // vertical sort of a 1080-pixel-high frame with an interval of 64 takes 6 merges plus 2, so 8
    // passes; an interval of 4096 is cut to 1080 and takes 11 plus 2.
    const uint32_t line = block.vertical == 1 ? h : w;
    count_passes(context, batch, temporal_pixel_sort_pass_count(std::min(line, block.interval)));
    return result(std::move(out));
  }

  // Both tables share this one set of pipelines, so it is fetched before the tables are searched
  // and before the parameters are read.
  auto pipelines = gpu::shared_temporal_pipelines();
  if (!pipelines) {
    if (lane) return std::unexpected(pipelines_error(type, pipelines.error()));
    return Out{};  // the general path runs the effect
  }

  if (const auto* previous_kind = find_kind(kPreviousKinds, type)) {
    // The block is built before the previous frame is looked up, so invalid parameters are
    // reported even on a first frame that would otherwise pass through.
    auto block = previous_kind->block(parameters, w, h, render_scale);
    if (!block) return std::unexpected(std::move(block.error()));
    auto previous = previous_frame(history, context, w, h);
    if (!previous) return Out{input};
    LayerBuffer out = gpu::encode_temporal_effects(*pipelines->effects, context,
                                                   gpu::resident_batch_encoder(context, batch),
                                                   *block, gpu_input(), *previous);
    gpu::count_resident_pass(context, batch);
    return result(std::move(out));
  }

  // Cannot be null here: the check at the top admits only the two tables and the three named
  // kinds, and all but this table have returned by now. A kind added to that check needs a branch
  // or a table row as well, or this pointer is dereferenced as null.
  const auto* history_kind = find_kind(kHistoryKinds, type);
  // The packer is given the number of frames that really exist, so it can fit the effect's request
  // to them. At the start of playback the window is 0 and the input is returned below.
  const uint32_t window = temporal_lane_window(history, w, h);
  auto block = history_kind->block(parameters, w, h, window);
  if (!block) return std::unexpected(std::move(block.error()));
  if (window == 0 || block->history_count == 0) return Out{input};
  std::optional<LayerBuffer> window_buffer;
  if (lane) {
    // The committed ring, bound in place after the history's own checks.
    TemporalHistoryParams ring_params;
    // This local block carries the frame count in and brings the ring's head and capacity back;
    // its other fields stay at their defaults and are not used.
    ring_params.history_count = block->history_count;
    // The ring may be dereferenced because the window is above zero. The stored frames are passed
    // as empty, since the resident branch does not read them.
    auto ring = resident_temporal_history_input(context, {}, history.resident->ring, true,
                                                ring_params, w, h);
    if (!ring) return std::unexpected(std::move(ring.error()));
    block->history_ring_head = ring_params.history_ring_head;
    block->history_ring_capacity = ring_params.history_ring_capacity;
    window_buffer = std::move(**ring);
  } else {
    const uint64_t frame_length = uint64_t{w} * h * 4;
    // The packed frames must fit one storage binding. The resident branch needs no such test,
    // because its ring was sized within that limit when it was made.
    if (frame_length * block->history_count > context.limits().maxStorageBufferBindingSize) {
      return Out{};
    }
    // Applies the same filter and the same scan limit as `temporal_window_size`, so the frames
    // packed are the ones that were counted, still newest first. The spans point into the stored
    // vectors, which have to stay alive until the frames are packed.
    std::vector<std::span<const uint8_t>> frames;
    for (size_t i = 0; i < history.stored.size() && frames.size() < block->history_count &&
                       i < gpu::kMaxHistoryFrames;
         ++i) {
      if (usable(history.stored[i], w, h)) frames.emplace_back(*history.stored[i].bytes);
    }
    const fx::PackedHistory packed = fx::pack_temporal_history(frame_length, frames);
    window_buffer = gpu::upload_layer_buffer(context, *packed);
  }
  LayerBuffer out = gpu::encode_temporal_history_effects(
      *pipelines->history, context, gpu::resident_batch_encoder(context, batch), *block,
      gpu_input(), window_buffer->get());
  gpu::count_resident_pass(context, batch);
  return result(std::move(out));
}

}  // namespace quorvane::renderer
