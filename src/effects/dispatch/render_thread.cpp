/*
 * Gives each thread its own render state, created on first use.
 */
#include "effects/dispatch/render_thread.h"

namespace quorvane::effects {

RenderThreadState& render_thread_state() {
  thread_local RenderThreadState state;
  return state;
}

}  // namespace quorvane::effects
