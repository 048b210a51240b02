// Field-following pixel paths that cover the frame, each pixel in at most one path: the
// dense tracer (a streamline stops where it meets a pixel another one owns) and the
// continuous tracer (a streamline passes through pixels others own and goes on beyond).
#pragma once

#include <cstdint>

#include "effects/pixel_sort/paths.h"
#include "effects/pixel_sort/vector_field.h"

namespace quorvane::effects {

// Every free pixel in row order seeds a streamline traced both ways with half-pixel RK4
// steps (at most min(4 × max(w, h), step_limit) a direction), claiming the cells it
// crosses. A cancelled render returns the paths finished so far.
SegmentList trace_dense_streamlines(const VectorField& field, uint32_t width, uint32_t height, uint64_t step_limit);

// Seeds in bit-reversed pixel order, traced 256 at a time on the worker pool against the
// claims of earlier chunks and merged in seed order; a streamline leaves out pixels others
// own, ends on re-entering its seed cell or after 32 cell changes in a row that add
// nothing. The result does not depend on the number of workers.
SegmentList trace_continuous_streamlines(const VectorField& field, uint32_t width, uint32_t height);

}  // namespace quorvane::effects
