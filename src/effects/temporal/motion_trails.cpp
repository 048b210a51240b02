/*
 * Prepares and runs effects that smear or displace a frame, some of them with the previous frame
 * as a second input. Records are first resolved into clamped GPU blocks, then passed to the data
 * mosh passes or to the directional gather. The two motion trails records convert into each other
 * through their shared fields, so a single resolver serves both. A previous frame counts only if
 * its size matches; otherwise data mosh returns a copy and temporal trails use the current frame
 * in its place.
 */
#include "effects/temporal/motion_trails.h"

#include <algorithm>
#include <cmath>

#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/context/gpu_context.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace {
constexpr std::string_view kMotionTrailsTarget = "trossenik::motion_trails";

// A percentage refers to the shorter side: 5 percent of a 1920 by 1080 frame is 54 pixels. Any
// unit that is not a percent unit is taken as pixels, and negative values become 0.
float by_unit(float v, std::string_view unit, uint32_t width, uint32_t height) {
  v = std::max(v, 0.0f);
  if (runtime::is_percent_unit(unit)) v = v * static_cast<float>(std::min(width, height)) / 100.0f;
  return v;
}

// The fields both motion-trails records share, copied from one record into the other.
template <class To, class From>
To with_trails_fields(const From& from) {
  // Members that are not copied below keep the defaults of the target record.
  To to;
  to.angle = from.angle;
  to.length = from.length;
  to.lengthUnit = from.lengthUnit;
  to.decay = from.decay;
  to.highlightThreshold = from.highlightThreshold;
  to.knee = from.knee;
  to.intensity = from.intensity;
  to.usesTemporalFrames = from.usesTemporalFrames;
  return to;
}

// The resolved trails in the gather block: samples, direction, length, threshold, knee,
// decay, intensity and the blend.
void fill_trails_block(DirGatherParams& g, const ResolvedMotionTrails& r) {
  // Leaves the frame size, the gather mode, `p5` and `p8` to the caller.
  g.samples = r.samples;
  g.dir_x = r.dir_x;
  g.dir_y = r.dir_y;
  g.length_px = r.length_px;
  g.p0 = r.highlight_threshold;
  g.p1 = r.knee;
  g.p2 = r.decay;
  g.p3 = r.intensity;
  g.blend_mode = r.additive ? 1.0f : 0.0f;
}
}  // namespace

TemporalDataMoshParams resolve_temporal_data_mosh_params(const TemporalDataMoshParameters& p,
                                                         uint32_t width, uint32_t height) {
  TemporalDataMoshParams r;
  r.width = width;
  r.height = height;
  const float largest = static_cast<float>(std::max(width, height));
  const float block = std::round(by_unit(p.moshBlockSize, p.moshBlockSizeUnit, width, height));
  // The lower limit of 2 yields to the longer side of the frame, so a 1 by 1 frame gets blocks of
  // 1. An oversized block is cut to the longer side.
  r.block_size = static_cast<uint32_t>(std::min(std::max(block, 2.0f), std::max(largest, 1.0f)));
  const float radius = std::round(by_unit(p.searchRadius, p.searchRadiusUnit, width, height));
  r.search_radius = static_cast<int32_t>(std::clamp(radius, 0.0f, largest));
  r.motion_scale = std::clamp(p.motionScale, 0.0f, 4.0f);
  r.residual_mix = std::clamp(p.residualMix, 0.0f, 1.0f);
  r.trail = std::clamp(p.trail, 0.0f, 1.0f);
  r.refresh = std::clamp(p.iframeRate, 0.0f, 1.0f);
  r.seed = p.seed;
  // Division rounded up, so a partial block at the right edge counts: 100 pixels in blocks of 16
  // give 7.
  r.blocks_across = (width + r.block_size - 1) / r.block_size;
  return r;
}

std::expected<std::vector<uint8_t>, std::string> apply_temporal_data_mosh(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const TemporalDataMoshParameters& p, const CpuFrame* previous) {
  if (pixels.size() != runtime::frame_length(width, height)) {
    return std::unexpected(
        runtime::size_mismatch_long("Temporal Data Mosh", pixels.size(), width, height, true));
  }
  std::vector<uint8_t> copy(pixels.begin(), pixels.end());
  // Without a previous frame of the same size there is nothing to displace, and the current frame
  // is returned as it is.
  if (width == 0 || height == 0 || previous == nullptr ||
      previous->pixels.size() != pixels.size() || previous->width != width ||
      previous->height != height) {
    return copy;
  }
  // Looks at the fourth byte of each pixel and stops at the first one that is not 0.
  auto any_alpha = [](std::span<const uint8_t> f) {
    for (size_t i = 3; i < f.size(); i += 4) {
      if (f[i] != 0) return true;
    }
    return false;
  };
  // A fully transparent previous frame under a visible current one is treated as no history, so
  // the image does not start out mixed with emptiness. If both are transparent, the passes still
  // run.
  if (!any_alpha(previous->pixels) && any_alpha(pixels)) return copy;
  const TemporalDataMoshParams block = resolve_temporal_data_mosh_params(p, width, height);
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipelines = gpu::shared_temporal_data_mosh_pipelines();
  if (!pipelines) return std::unexpected(pipelines.error());
  return gpu::encode_temporal_data_mosh(*pipelines, **context, block, pixels, previous->pixels);
}

std::optional<ResolvedMotionTrails> resolve_motion_trails_params(const MotionTrailsParameters& p,
                                                                 uint32_t width, uint32_t height) {
  const float length = by_unit(p.length, p.lengthUnit, width, height);
  const float intensity = std::max(p.intensity, 0.0f);
  // Written as negated comparisons so that a length or intensity that is not a number also means
  // no trails.
  if (!(length >= 0.001f) || !(intensity >= 0.0001f)) return std::nullopt;
  // An angle that is not finite streaks along the rows, as 0 does.
  const float angle = std::isfinite(p.angle) ? p.angle * 3.14159265358979f / 180.0f : 0.0f;
  ResolvedMotionTrails r;
  r.length_px = length;
  r.dir_x = std::cos(angle);
  r.dir_y = std::sin(angle);
  r.decay = std::clamp(p.decay, 0.0f, 1.0f);
  r.highlight_threshold = std::clamp(p.highlightThreshold, 0.0f, 1.0f);
  r.knee = std::clamp(p.knee, 0.0f, 1.0f);
  r.intensity = intensity;
  r.samples = std::clamp(p.samples, 1u, 256u);
  // Any other blend text counts as not additive and ends up as blend_mode 0.
  r.additive = p.blend == "add" || p.blend == "additive";
  QV_TRACE(kMotionTrailsTarget, "resolved motion trails parameters", {"length_px", r.length_px},
           {"samples", r.samples});
  return r;
}

// Builds the block for the pass with history. Unlike motion_trails_block it returns one even when
// the trails resolve to nothing, so the caller has no "nothing to do" case.
DirGatherParams prepare_motion_trails(const TemporalMotionTrailsParameters& p, uint32_t width,
                                      uint32_t height) {
  MotionTrailsParameters m = with_trails_fields<MotionTrailsParameters>(p);
  // Blend and sample count are not among the shared fields, so this path fixes them itself.
  m.blend = "screen";
  m.samples = 24;
  DirGatherParams g;
  g.width = width;
  g.height = height;
  g.mode = gpu::kDirGatherTemporalMotionTrails;
  // These values stand when the trails resolve to nothing; otherwise fill_trails_block overwrites
  // them.
  g.samples = 0;
  g.dir_x = 0.0f;
  const auto r = resolve_motion_trails_params(m, width, height);
  if (r) {
    fill_trails_block(g, *r);
  }
  // Clamped again from the record because `r`, which holds the clamped decay, may be empty.
  const float d = std::clamp(p.decay, 0.0f, 1.0f);
  const float n = r ? static_cast<float>(r->samples) : 1.0f;
  // Spreads the decay over the samples: with decay 0.9 and 24 samples this is 0.9 to the power
  // 1/3, about 0.965. Without trails n is 1 and the power is 8, about 0.43.
  g.p5 = std::pow(d, 8.0f / n);
  g.p8 = d;
  return g;
}

uint32_t motion_trails_samples_for_tier(uint8_t tier) {
  constexpr uint32_t kSamples[] = {16, 32, 128, 192, 256};
  // Tiers above 4 use the last entry, so the index cannot leave the table.
  return kSamples[std::min<uint8_t>(tier, 4)];
}

namespace {
constexpr std::string_view kMotionTrailsLabel = "Motion Trails";

std::expected<void, std::string> check_temporal_size(size_t length, uint32_t width,
                                                     uint32_t height) {
  if (length != runtime::frame_length(width, height)) {
    return std::unexpected("Temporal Motion Trails: image size mismatch");
  }
  return {};
}
}  // namespace

std::optional<DirGatherParams> motion_trails_block(const MotionTrailsParameters& p,
                                                   uint32_t width, uint32_t height,
                                                   uint32_t sample_limit) {
  const auto r = resolve_motion_trails_params(p, width, height);
  if (!r) return std::nullopt;
  DirGatherParams g;
  g.width = width;
  g.height = height;
  g.mode = gpu::kDirGatherEnhancedMotionTrails;
  fill_trails_block(g, *r);
  // Must follow fill_trails_block, which writes the uncapped count. The lower bound wins over the
  // caller's limit, so a limit of 0 still gives 1 sample.
  g.samples = std::clamp(std::min(r->samples, sample_limit), 1u, gpu::kDirGatherMaxSamples);
  return g;
}

std::expected<std::vector<uint8_t>, std::string> apply_motion_trails(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const MotionTrailsParameters& p, uint32_t sample_limit) {
  if (auto ok = runtime::check_frame_size(kMotionTrailsLabel, pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  std::vector<uint8_t> copy(pixels.begin(), pixels.end());
  if (width == 0 || height == 0) return copy;
  // An empty block means no visible trails, so the copy is returned without touching the GPU.
  const auto g = motion_trails_block(p, width, height, sample_limit);
  if (!g) return copy;
  auto out = gpu::run_dir_gather(*g, pixels);
  if (!out) return std::unexpected(runtime::requires_gpu_message(kMotionTrailsLabel, out.error()));
  return std::move(*out);
}

// GPU errors leave here without an effect label; apply_motion_trails_temporal adds one,
// apply_temporal_motion_trails passes them on as they are.
std::expected<std::vector<uint8_t>, std::string> render_temporal_motion_trails_gpu(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const TemporalMotionTrailsParameters& p, const CpuFrame* previous) {
  if (auto ok = check_temporal_size(pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (pixels.empty()) return std::vector<uint8_t>{};
  const DirGatherParams g = prepare_motion_trails(p, width, height);
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = gpu::shared_dir_gather_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto fits = gpu::check_frame_binding(**context, "temporal motion trails", width, height);
      !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const gpu::LayerBuffer current = gpu::upload_layer_buffer(**context, pixels);
  // Dimensions and byte count must both match, as the two buffers are read by the same pass under
  // one frame size.
  const bool history = previous != nullptr && previous->width == width &&
                       previous->height == height && previous->pixels.size() == pixels.size();
  // The pass needs two inputs, so without history the current frame serves as its own predecessor.
  const gpu::LayerBuffer before =
      history ? gpu::upload_layer_buffer(**context, previous->pixels) : current;
  const gpu::LayerBuffer out = gpu::encode_dir_gather_pass(**pipeline, **context, g, current, before);
  return gpu::read_back_layer_buffer(**context, out, out.size(), width, height);
}

// Can be empty only when usesTemporalFrames is off, because prepare_motion_trails yields a block
// in any case.
std::optional<DirGatherParams> temporal_motion_trails_block(const TemporalMotionTrailsParameters& p,
                                                            uint32_t width, uint32_t height) {
  if (p.usesTemporalFrames) return prepare_motion_trails(p, width, height);
  return motion_trails_block(with_trails_fields<MotionTrailsParameters>(p), width, height,
                             gpu::kDirGatherMaxSamples);
}

std::expected<std::vector<uint8_t>, std::string> apply_temporal_motion_trails(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const TemporalMotionTrailsParameters& p, const CpuFrame* previous) {
  // Without temporal frames `previous` is ignored and the record is treated as plain motion
  // trails, with default blend and samples.
  if (!p.usesTemporalFrames) return apply_motion_trails(pixels, width, height, with_trails_fields<MotionTrailsParameters>(p));
  return render_temporal_motion_trails_gpu(pixels, width, height, p, previous);
}

// Uses the history path whatever usesTemporalFrames says; the record's own blend and samples are
// lost in the conversion and replaced by prepare_motion_trails.
std::expected<std::vector<uint8_t>, std::string> apply_motion_trails_temporal(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const MotionTrailsParameters& p, const CpuFrame* previous) {
  // The renderer checks the size as well, but a mismatch found there would be wrapped below in the
  // message about a missing GPU.
  if (auto ok = check_temporal_size(pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto out = render_temporal_motion_trails_gpu(pixels, width, height, with_trails_fields<TemporalMotionTrailsParameters>(p), previous);
  if (!out) return std::unexpected(runtime::requires_gpu_message(kMotionTrailsLabel, out.error()));
  return out;
}

}  // namespace quorvane::effects
