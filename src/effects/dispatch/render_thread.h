#pragma once
// The render the calling thread works for: its generation (0 when it renders nothing) and
// whether it is protected (an export, which is never superseded and must fail where a
// preview may fall back). Set by the runtime's RenderGenerationScope; read by the runtime's
// cancellation checks and by the dispatch frame.

#include <cstdint>

namespace quorvane::effects {

struct RenderThreadState {
  uint64_t generation = 0;
  bool exempt = false;
};

RenderThreadState& render_thread_state();

}  // namespace quorvane::effects
