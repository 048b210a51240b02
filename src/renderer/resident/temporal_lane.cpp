#include "renderer/resident/temporal_lane.h"

#include <array>

#include "effects/dispatch/parameter_errors.h"
#include "effects/temporal/motion_trails.h"
#include "effects/temporal/temporal_effects.h"
#include "effects/temporal/temporal_history.h"
#include "gpu/gather/dir_gather_pass.h"
#include "gpu/temporal/temporal_pass.h"

namespace quorvane::renderer {
namespace {

namespace fx = quorvane::effects;
using gpu::LayerBuffer;
using gpu::LayerFrame;
using PE = fx::ParameterError;

// One previous-frame kind: its reader and block packer behind one signature.
template <auto Parse, auto Pack, PE Error>
std::expected<fx::TemporalParams, std::string> previous_block(const qj::Value& p, uint32_t w,
                                                              uint32_t h) {
  auto record = Parse(p);
  if (!record) return std::unexpected(fx::parameter_error(Error, std::move(record.error())));
  return Pack(*record, w, h);
}
template <auto Parse, auto Pack, PE Error>
std::expected<fx::TemporalHistoryParams, std::string> history_block(const qj::Value& p,
                                                                    uint32_t w, uint32_t h,
                                                                    uint32_t available) {
  auto record = Parse(p);
  if (!record) return std::unexpected(fx::parameter_error(Error, std::move(record.error())));
  return Pack(*record, w, h, available);
}

using PreviousFn = std::expected<fx::TemporalParams, std::string> (*)(const qj::Value&, uint32_t,
                                                                     uint32_t);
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

template <class Table>
const auto* find_kind(const Table& table, std::string_view type) {
  for (const auto& k : table) {
    if (k.type == type) return &k;
  }
  return static_cast<const typename Table::value_type*>(nullptr);
}

bool usable(const StoredFrame& f, uint32_t w, uint32_t h) {
  return f.bytes && f.width == w && f.height == h && f.bytes->size() == uint64_t{w} * h * 4;
}

}  // namespace

constexpr std::string_view kMotionTrails = "temporal_motion_trails";

bool resident_temporal_lane_kind(std::string_view type) {
  return find_kind(kPreviousKinds, type) != nullptr || find_kind(kHistoryKinds, type) != nullptr ||
         type == kMotionTrails;
}

uint32_t temporal_window_size(std::span<const StoredFrame> history, uint32_t width,
                              uint32_t height) {
  uint32_t n = 0;
  for (size_t i = 0; i < history.size() && i < gpu::kMaxHistoryFrames; ++i) {
    if (usable(history[i], width, height)) ++n;
  }
  return n;
}

std::expected<std::optional<LayerFrame>, std::string> run_resident_temporal_lane(
    std::string_view type, const qj::Value& parameters, const LayerFrame& input,
    std::span<const StoredFrame> history, const gpu::GpuContext& context,
    gpu::ResidentBatch& batch, const std::function<LayerBuffer()>& gpu_input) {
  using Out = std::optional<LayerFrame>;
  const auto* previous_kind = find_kind(kPreviousKinds, type);
  const auto* history_kind = find_kind(kHistoryKinds, type);
  const bool motion_trails = type == kMotionTrails;
  if (previous_kind == nullptr && history_kind == nullptr && !motion_trails) return Out{};
  const uint32_t w = input.width;
  const uint32_t h = input.height;
  if (w == 0 || h == 0) return Out{input};
  if (motion_trails) {
    // The directional gather from the input and the newest stored frame (the input itself
    // without one), recorded into the batch like the other passes.
    auto record = fx::parse_temporal_motion_trails_parameters(parameters);
    if (!record) {
      return std::unexpected(fx::parameter_error(PE::temporal_motion_trails, std::move(record.error())));
    }
    const auto block = fx::temporal_motion_trails_block(*record, w, h);
    if (!block) return Out{input};
    auto pipeline = gpu::shared_dir_gather_pipeline();
    if (!pipeline || !gpu::check_frame_binding(context, "Temporal effects", w, h)) return Out{};
    const LayerBuffer current = gpu_input();
    const bool has_previous = !history.empty() && usable(history.front(), w, h);
    const LayerBuffer previous =
        has_previous ? gpu::upload_layer_buffer(context, *history.front().bytes) : current;
    LayerBuffer out = gpu::record_dir_gather_pass(**pipeline, context,
                                                  gpu::resident_batch_encoder(context, batch),
                                                  *block, current, previous);
    gpu::count_resident_pass(context, batch);
    return Out{gpu::layer_frame_from_buffer(std::move(out), w, h)};
  }
  auto pipelines = gpu::shared_temporal_pipelines();
  if (!pipelines) return Out{};  // the general path runs the effect
  // A frame beyond one storage binding is left to the general path as well.
  if (!gpu::check_frame_binding(context, "Temporal effects", w, h)) return Out{};

  if (previous_kind != nullptr) {
    auto block = previous_kind->block(parameters, w, h);
    if (!block) return std::unexpected(std::move(block.error()));
    if (history.empty() || !usable(history.front(), w, h)) return Out{input};
    const LayerBuffer previous = gpu::upload_layer_buffer(context, *history.front().bytes);
    const LayerBuffer current = gpu_input();
    LayerBuffer out = gpu::encode_temporal_effects((*pipelines)->effects, context,
                                                   gpu::resident_batch_encoder(context, batch),
                                                   *block, current, previous);
    gpu::count_resident_pass(context, batch);
    return Out{gpu::layer_frame_from_buffer(std::move(out), w, h)};
  }

  const uint32_t window = temporal_window_size(history, w, h);
  auto block = history_kind->block(parameters, w, h, window);
  if (!block) return std::unexpected(std::move(block.error()));
  if (window == 0 || block->history_count == 0) return Out{input};
  const uint64_t frame_length = uint64_t{w} * h * 4;
  if (frame_length * block->history_count > context.limits().maxStorageBufferBindingSize) {
    return Out{};
  }
  std::vector<std::span<const uint8_t>> frames;
  for (size_t i = 0; i < history.size() && frames.size() < block->history_count &&
                     i < gpu::kMaxHistoryFrames;
       ++i) {
    if (usable(history[i], w, h)) frames.emplace_back(*history[i].bytes);
  }
  const fx::PackedHistory packed = fx::pack_temporal_history(frame_length, frames);
  const LayerBuffer window_buffer = gpu::upload_layer_buffer(context, *packed);
  const LayerBuffer current = gpu_input();
  LayerBuffer out = gpu::encode_temporal_history_effects(
      (*pipelines)->history, context, gpu::resident_batch_encoder(context, batch), *block,
      current, window_buffer.get());
  gpu::count_resident_pass(context, batch);
  return Out{gpu::layer_frame_from_buffer(std::move(out), w, h)};
}

}  // namespace quorvane::renderer
