/*
 * Hands out render numbers and holds each thread's current render, while the watermarks and the
 * stop test itself live in effects::runtime.
 */
#include "renderer/render/cancellation.h"

#include <atomic>

namespace quorvane::renderer {
namespace {

// The watermarks and the thread's render live in the effect runtime, so the walk and the
// effects' own checks read one state.
namespace rt = effects::runtime;

std::atomic<uint64_t> g_next_generation{1};
thread_local CurrentRender t_current{};

}  // namespace

uint64_t take_render_generation() {
  return g_next_generation.fetch_add(1);
}

uint64_t newest_render_generation() {
  // The counter holds the next value: after three renders it is 4, and the newest is 3.
  return g_next_generation.load() - 1;
}

void announce_render(uint64_t generation, bool protected_render) {
  // Generation 0 must return here, since 0 - 1 would wrap to the largest value and supersede every
  // unprotected render.
  if (protected_render || generation == 0) return;
  rt::raise_superseded_watermark(generation - 1);
}

void cancel_render() {
  rt::raise_cancel_watermark(newest_render_generation());
}

uint64_t cancelled_through() {
  return rt::cancel_watermark();
}
uint64_t superseded_through() {
  return rt::superseded_watermark();
}

const CurrentRender& current_render() {
  return t_current;
}

// previous_ is saved before the body overwrites t_current, so scopes may nest; they must end on
// the thread that opened them.
RenderScope::RenderScope(uint64_t generation, bool protected_render)
    : previous_(t_current), runtime_scope_(generation, protected_render) {
  t_current = CurrentRender{generation, protected_render};
}
RenderScope::~RenderScope() {
  t_current = previous_;
}

bool render_cancelled() {
  return rt::is_render_cancelled();
}

std::expected<void, std::string> check_render_cancelled(std::string_view reason) {
  if (!render_cancelled()) return {};
  std::string text(kRenderCancelledPrefix);
  text += reason;
  return std::unexpected(std::move(text));
}

void reset_render_generations_for_tests() {
  g_next_generation.store(1);
  rt::reset_render_watermarks_for_tests();
}

}  // namespace quorvane::renderer
