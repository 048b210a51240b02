#pragma once
// The render commands of the editor canvas and what they share.
//
// `render_effect_stack` renders a whole layer stack; `update_effect_params` patches effect
// parameters and composite settings of the stack mirror (the stack of the last full render)
// and renders the patched copy; `cancel_render` stops every render issued so far. Both render
// commands answer the stack walk's bytes (18-byte header, then the payload) and end with one
// final "quorvane:render-progress" event of value 1.0 for their generation, also after an
// error or a crash. A crash inside the walk is caught, reported to the log and as the event
// "quorvane:renderer-crashed", and answered as "RENDERER_CRASH:" followed by its text.
//
// Render generations: every render takes the next generation of one process-wide counter;
// a render that is not an export supersedes every older render that is not an export, and
// `cancel_render` cancels every render issued so far, exports included. The thread that runs
// a render carries its generation for the stack walk's and the effects' checks.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"
#include "image/image_state.h"
#include "json/record.h"
#include "renderer/render/preview_warm.h"
#include "renderer/render/render_entry.h"
#include "renderer/render/render_path.h"
#include "renderer/render/stack_walk.h"
#include "renderer/stack/composite.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

namespace qj = quorvane::json;

inline constexpr std::string_view kRendererCrashedEvent = "quorvane:renderer-crashed";
inline constexpr std::string_view kRendererCrashPrefix = "RENDERER_CRASH:";

// --- Managed render states ----------------------------------------------------------------

struct RenderStates {
  renderer::EffectCache cache;
  renderer::LastRenderState last_render;
  renderer::LastStackState last_stack;
  renderer::TemporalFrameStore temporal_frames;
  renderer::PreviewWarmState preview_warm;
};
// The editor's one set, shared by the render commands, the switches and other readers.
RenderStates& render_states();

// Sends an event with its JSON payload text to every web view.
using EventSender = std::function<std::expected<void, std::string>(std::string_view event,
                                                                   std::string_view payload)>;

// --- Renderer crash report ----------------------------------------------------------------

struct RendererCrashedEvent {
  std::string error;
  std::string source;
  std::optional<uint64_t> stack_length;
};
// {"error":..,"source":..,"stack_length":n or null}
std::string renderer_crashed_payload(const RendererCrashedEvent& report);
// Logs "renderer crashed" and sends the event; a failed send is logged, never returned.
void report_renderer_crash(const EventSender& send, const RendererCrashedEvent& report);


// --- Render-path probes -------------------------------------------------------------------

using renderer::RenderPathDiagnostics;
using renderer::RenderPathProbe;
using renderer::RenderPathRecord;

inline constexpr size_t kMaxRenderPathProbes = 16;

std::expected<std::unique_ptr<RenderPathProbe>, std::string> register_render_path_probe(
    std::string_view id);
std::expected<void, std::string> complete_render_path_probe(RenderPathProbe& probe);
void release_render_path_probe(std::unique_ptr<RenderPathProbe> probe);
// Removes and answers a completed entry (the fetch command's body); "render-path probe {} is
// still active" while its render runs, "no completed render-path diagnostics for probe {}"
// for an id without an entry.
std::expected<RenderPathDiagnostics, std::string> take_render_path_diagnostics(std::string_view id);

// --- Render generations -------------------------------------------------------------------

// Takes the next generation, supersedes older renders unless `export_render`, and makes it
// the current render of this thread until the scope ends.
class RenderGenerationClaim {
public:
  explicit RenderGenerationClaim(bool export_render);
  ~RenderGenerationClaim();
  RenderGenerationClaim(const RenderGenerationClaim&) = delete;
  RenderGenerationClaim& operator=(const RenderGenerationClaim&) = delete;
  uint64_t generation() const { return generation_; }

private:
  uint64_t generation_;
  struct Scopes;
  std::unique_ptr<Scopes> scopes_;
};

// Cancels every render issued so far, exports included.
void cancel_all_renders();

// How long a render waits for a GPU readback before it fails (the test host lengthens it for
// its runs on a software GPU driver).
void set_render_readback_wait_limit(std::chrono::nanoseconds limit);

// {"generation":g,"value":1.0,"effectIndex":null,...,"ancestors":[]}
std::string final_render_progress_payload(uint64_t generation);

// --- Parameter patches --------------------------------------------------------------------

struct EffectParamPatch {
  std::string layerId;
  std::optional<qj::Value> params;
  std::optional<renderer::LayerCompositeState> composite;
};
inline const auto& describe(qj::tag<EffectParamPatch>) {
  using R = EffectParamPatch;
  static const auto desc = qj::record<R>("EffectParamPatch")
                               .field("layerId", &R::layerId)
                               .required()
                               .field("params", &R::params)
                               .optional()
                               .field("composite", &R::composite)
                               .optional();
  return desc;
}

// Replaces `parameters` of every effect item and 3D scene node with `layer_id` (through
// groups, not masks). True when any was found.
bool apply_param_patch(std::vector<renderer::StackItem>& items, std::string_view layer_id,
                       const qj::Value& params);
// An enabled image, AI image or AI video item playing a timeline video (through groups and
// masks that are not disabled).
bool stack_item_has_timeline_video(const renderer::StackItem& item);

// The display text of an item (the render area's, also the label of its progress events).
using renderer::stack_item_label;

// --- Commands -----------------------------------------------------------------------------

struct RenderCommandServices {
  // Default: every web view of the application. The effects of a render send their events
  // (the text bounds, for one) through it as well, by the render's application handle.
  EventSender send_event;
  // The stack walk; default `renderer::render_stack_temporal`. Tests may wrap it.
  std::function<std::expected<std::vector<uint8_t>, std::string>(const renderer::RenderInputs&)>
      render;
  const renderer::WalkServices* walk_services = nullptr;
};

// The editor's walk services over an asset store: an asset field's image is the store's
// decoded raster of the id with its content digest as the descriptor (none for an id that
// is not stored, not a raster or does not decode), and fields resolve with the layer mask
// and that asset; a translate effect that ends a walk with a target size moves the frame
// onto that size with `translate_layer`.
renderer::WalkServices asset_walk_services(const quorvane::assets::AssetStore& store);

// render_effect_stack, update_effect_params, cancel_render, take_render_path_diagnostics;
// registers `asset_walk_services` of the managed asset store with the stack renderer.
void register_render_commands(shell::Dispatcher& dispatcher, image::ImageStateManager& images,
                              RenderStates& states, RenderCommandServices services = {});

// Every front-end command of the editor canvas that this area owns: the render commands, the
// cache and residency switches, the canvas commands, the `.cube` probe and the palettes.
void register_canvas_area_commands(shell::Dispatcher& dispatcher, image::ImageStateManager& images);

}  // namespace quorvane::commands
