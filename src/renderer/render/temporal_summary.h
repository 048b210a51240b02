// What a whole layer stack asks of the temporal machinery: the videos it shows, whether an
// effect outside the temporal kinds wants earlier frames, whether a history effect needs the
// frame ring, and whether a temporal effect comes after an effect that reshapes the frame
// (crop, resolution, ai_edit, ai_outpaint), after which earlier frames no longer line up
// pixel for pixel. The live render pump reads it to choose its path.
#pragma once

#include <string>
#include <vector>

#include "renderer/stack/stack_items.h"

namespace quorvane::renderer {

struct TemporalStackSummary {
  std::vector<std::string> video_ids;  // distinct, in the order met
  bool uses_temporal_frames = false;
  bool uses_history_ring = false;
  bool temporal_after_reshape = false;
};

// Adds the enabled items of `items` (in ascending `order`, ties in list order, through group
// children, 3D scene children and active masks) to `summary`; `reshaped` is the flag in force
// before the list, the result the flag after it. At the root: a fresh summary and false.
bool collect_temporal_effect_sites(const std::vector<StackItem>& items,
                                   TemporalStackSummary& summary, bool reshaped);

}  // namespace quorvane::renderer
