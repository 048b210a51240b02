// Render generations and cancellation.
//
// Every render command takes the next value of one process-wide counter (the first render
// has generation 1) and makes it, with a protected flag for export renders, the current
// render of its thread (`RenderScope`). Two watermarks only ever grow:
//   - `cancel_render` raises the cancelled watermark to the newest generation handed out;
//   - every new render that is not protected raises the superseded watermark to its own
//     generation minus one, so starting a render supersedes all older interactive renders.
// A render stops at its next check when its generation is at or below the cancelled
// watermark or, unless protected, at or below the superseded watermark. Generation 0 (no
// current render) is never cancelled. Every walk uses `render_cancelled` for its checks.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "effects/runtime/module_frame.h"

namespace quorvane::renderer {

inline constexpr std::string_view kRenderCancelledPrefix = "RENDER_CANCELLED:";

struct CurrentRender {
  uint64_t generation = 0;
  bool protected_render = false;
};

// Takes the next generation (fetch-and-add; first value 1).
uint64_t take_render_generation();
// Newest generation handed out (0 before the first render).
uint64_t newest_render_generation();
// Raises the superseded watermark to `generation` - 1 unless `protected_render` is set.
void announce_render(uint64_t generation, bool protected_render);
// Raises the cancelled watermark to the newest generation handed out.
void cancel_render();

uint64_t cancelled_through();
uint64_t superseded_through();

const CurrentRender& current_render();

// Makes a render the thread's current one and puts the previous value back on exit.
class RenderScope {
public:
  RenderScope(uint64_t generation, bool protected_render);
  ~RenderScope();
  RenderScope(const RenderScope&) = delete;
  RenderScope& operator=(const RenderScope&) = delete;

private:
  CurrentRender previous_;
  effects::runtime::RenderGenerationScope runtime_scope_;
};

// The one cancellation check: true when the thread's current render must stop.
bool render_cancelled();
// The check as a result: the error "RENDER_CANCELLED:" + `reason` when cancelled.
std::expected<void, std::string> check_render_cancelled(std::string_view reason);

// Test support: puts the counter and both watermarks back to their start values.
void reset_render_generations_for_tests();

}  // namespace quorvane::renderer
