// Evenly spaced streamlines over the frame and the field-traced path modes built on them.
#pragma once

#include <cstdint>
#include <span>

#include "effects/pixel_sort/paths.h"
#include "effects/pixel_sort/vector_field.h"
#include "gpu/pixel_sort/field_segments_gpu.h"

namespace quorvane::effects {

struct StreamlineParams {
  bool dashed = false;      // cut each streamline's band into dashes
  float dash_length = 0.0f; // used only when at least 1
  float spacing = 2.0f;     // below 1 counts as 1
};

// Seeds streamlines in bit-reversed pixel order and along accepted lines, keeps them about
// `spacing` apart, gives every pixel within 1.5 spacings to its nearest line (ordered along
// it, optionally in dashes with a per-line random phase), and every other pixel a path of
// its own. Every pixel of the frame lies in exactly one path.
SegmentList trace_streamlines(StreamlineWalker& walker, uint32_t width, uint32_t height,
                              const StreamlineParams& params);

// The order of two pixels of a streamline bucket: position along the line, then distance
// from it, then pixel index; a NaN ranks after every number, so the order is total.
bool streamline_bucket_order(float t_a, float d_a, uint32_t index_a, float t_b, float d_b, uint32_t index_b);

// The streamlines of a field through its own walker.
SegmentList trace_guided_streamlines(const VectorField& field, uint32_t width, uint32_t height,
                                     const StreamlineParams& params);

// The CPU path of the field-traced modes: the field snapped by `curveSmoothness` (below
// 99.5), traced as streamlines with dashes of `piece_length` unless `continuousStreamlines`.
SegmentList trace_field_paths_cpu(const PixelSortParameters& p, const VectorField& field, uint32_t width,
                                  uint32_t height, uint32_t piece_length);

// The field of a field-traced path mode ("perlin", "topographic", "karman",
// "flow_obstacle", "magnetic_dipole"), or none for another mode.
std::optional<VectorField> analytic_field_for_mode(const PixelSortParameters& p);

// |wavelength| truncated, 2 when below 3 (NaN counts as 0).
uint32_t streamline_piece_length(float wavelength);

// The parameter block of the GPU field pass for a field-traced mode.
gpu::FieldEvalParams field_eval_params(const PixelSortParameters& p);

// The segment list of a field-traced mode (analytic fields): from the GPU field segments
// when the streamline lane is available, else traced on the CPU.
SegmentList field_mode_segments(const PixelSortParameters& p, const VectorField& field,
                                std::span<const uint32_t> pixels);

// The whole path list of "image_gradient" / "image_isophote": the luminance gradient of the
// (optionally blurred) frame traced as streamlines, widened by the thickness.
SortPathList dispatch_image_derived_field_segments(const PixelSortParameters& p, std::span<const uint32_t> pixels,
                                                   bool isophote);

}  // namespace quorvane::effects
