/*
 * Answers the commands that configure the counting, report the presenter's state as JSON and
 * change the canvas output window's fullscreen state. Configuring holds the identity lock for
 * writing while it matches the record's key to the current session and epoch. The report gathers
 * the counter snapshot, the layer, the session and the last drain proof one after another; the
 * layer is read with try-locks, so a presenter in use yields a busy flag instead of a wait. The
 * fullscreen path goes through hooks installed beforehand and polls until the change shows or the
 * time limit passes.
 */
#include "native_present/diagnostics_commands.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

namespace quorvane::native_present {
namespace {

namespace op = output_presenter;
using Json = nlohmann::ordered_json;
using Result = std::expected<json::Value, std::string>;

// How long a fullscreen change is waited for, and how often its state is read meanwhile.
constexpr auto kFullscreenSettleLimit = std::chrono::seconds(1);
constexpr auto kFullscreenSettlePoll = std::chrono::milliseconds(5);

// JSON has no form for NaN or infinity, so such a value is turned into null explicitly.
Json finite_or_null(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

Json optional_u32(const std::optional<std::uint32_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The layer as the present state shows it; the record's lock is held by the caller.
NativeLayerState layer_of(const EditorPresentState& state, const op::PresenterRecord& record) {
  // The configured size and the revealed flag are filled in regardless; without an applied
  // viewport the geometry keeps its defaults, and so does the retained size without a matching
  // frame. The attached and hidden members are left to read_diagnostics_layer.
  NativeLayerState layer;
  layer.configured_width = record.requested_width;
  layer.configured_height = record.requested_height;
  layer.layer_revealed = state.revealed;
  if (state.applied_viewport) {
    const NativeViewportPayload& p = state.applied_viewport->payload;
    // Converts surface pixels to points: at a ratio of 1.5, a surfaceX of 300 becomes 200 points.
    // A ratio of 0, a negative one or NaN divides by 1.0 instead, while contents_scale still
    // reports the ratio as received.
    const double scale = p.devicePixelRatio > 0 ? p.devicePixelRatio : 1.0;
    layer.has_viewport = true;
    layer.contents_scale = p.devicePixelRatio;
    layer.frame_x_points = p.surfaceX / scale;
    layer.frame_y_points = p.surfaceY / scale;
    layer.frame_width_points = p.surfaceWidth / scale;
    layer.frame_height_points = p.surfaceHeight / scale;
    // The drawable size stays in surface pixels, unlike the frame above it.
    layer.drawable_width = p.surfaceWidth;
    layer.drawable_height = p.surfaceHeight;
  }
  // A frame is retained only for the viewport of its own hand-off.
  if (state.applied_viewport && state.last_presented &&
      state.last_presented->handoff_nonce == state.applied_viewport->handoff_nonce) {
    layer.retained_frame_width = state.last_presented->width;
    layer.retained_frame_height = state.last_presented->height;
  }
  return layer;
}

// Puts the label in quotes and a backslash before each quote or backslash, so a"b comes out as
// "a\"b". Other characters pass through unchanged.
std::string quoted_label(std::string_view label) {
  std::string out = "\"";
  for (char c : label) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Passes the serialized text on, which keeps the members in the order they were written.
shell::CommandResult json_answer(const Json& answer) {
  return shell::Answer::from_json_text(answer.dump());
}

}  // namespace

void write_host_window_member(Json& object) {
  // The member is written as null rather than left out, so the answer keeps the same shape.
  object["hostWindow"] = nullptr;
}

// Without a layer the whole member is null. A reader tells an absent presenter from a busy one by
// "layerBusy", which the caller writes beside it.
void write_layer_member(Json& object, const std::optional<NativeLayerState>& layer) {
  if (!layer) {
    object["layer"] = nullptr;
    return;
  }
  Json j;
  j["attachedToSuperlayer"] = layer->attached_to_superlayer;
  j["hidden"] = layer->hidden;
  j["opaque"] = layer->opaque;
  j["frameXPoints"] = finite_or_null(layer->frame_x_points);
  j["frameYPoints"] = finite_or_null(layer->frame_y_points);
  j["frameWidthPoints"] = finite_or_null(layer->frame_width_points);
  j["frameHeightPoints"] = finite_or_null(layer->frame_height_points);
  j["contentsScale"] = finite_or_null(layer->contents_scale);
  j["drawableWidth"] = finite_or_null(layer->drawable_width);
  j["drawableHeight"] = finite_or_null(layer->drawable_height);
  j["configuredWidth"] = layer->configured_width;
  j["configuredHeight"] = layer->configured_height;
  j["layerRevealed"] = layer->layer_revealed;
  j["hasViewport"] = layer->has_viewport;
  j["retainedFrameWidth"] = optional_u32(layer->retained_frame_width);
  j["retainedFrameHeight"] = optional_u32(layer->retained_frame_height);
  object["layer"] = std::move(j);
}

void write_current_native_member(Json& object, const std::optional<std::string>& probe_json) {
  // The text must be valid JSON: parse throws on malformed input, and nothing here catches it.
  object["currentNative"] = probe_json ? Json::parse(*probe_json) : Json(nullptr);
}

std::optional<NativePresentAckModes> native_present_ack_modes(const NativeEditorPresenter& presenter) {
  (void)presenter;  // a window host: no acknowledgement modes
  return std::nullopt;
}

std::expected<void, std::string> configure_native_present_diagnostics(NativePresentation& presentation,
                                                                      bool enabled, bool reset) {
  NativePresentIdentity& identity = presentation.identity;
  NativePresentDiagnostics& diagnostics = presentation.diagnostics;
  // Held to the end, so session and epoch cannot change between reading them and keying the
  // record. The record's lock is taken inside it, which is the required lock order.
  std::unique_lock write(identity.lock);
  const std::uint64_t session = identity.session;
  const std::uint64_t epoch = identity.epoch;
  // Done before the record is locked, so capture goes off even when the poisoned lock makes the
  // call fail below.
  if (!enabled) diagnostics.set_capture(false);
  {
    auto record = diagnostics.record().lock(kDiagnosticsPoisonedText);
    if (!record) return std::unexpected(std::move(record.error()));
    NativePresentPerformance& r = **record;
    // A reset clears everything and sets the key, whatever `enabled` says. Otherwise, enabling
    // re-keys only when the key differs or no session is active; enabling again for the same
    // session, say (7, 3) on (7, 3), keeps the current windows. Disabling without a reset leaves
    // the record readable as it stands.
    if (reset) {
      reset_record(r, session, epoch);
    } else if (enabled && (session == 0 || r.session != session || r.epoch != epoch)) {
      rekey_record(r, session, epoch);
    }
    // Comes after the key is set and still under the record's lock: a writer that sees the switch
    // on must wait for this lock and then finds the new key.
    if (enabled) diagnostics.set_capture(true);
  }
  // Drops the stored proof and also makes a drain already under way fail to store its own, since
  // its figures would predate the reset.
  if (reset) diagnostics.raise_drain_proof_generation();
  return {};
}

// Three results are possible: busy without a layer when a lock is taken or the state cannot be
// read, neither busy nor a layer when the slot is empty, and a layer otherwise.
DiagnosticsLayerRead read_diagnostics_layer(NativeEditorPresenterSlot& slot) {
  auto tried = slot.try_lock_native_presenter_slot();
  if (!tried) return {.busy = true};
  auto& guard = *tried;
  if (!*guard) return {};
  NativeEditorPresenter& presenter = **guard;
  const auto& record = presenter.output().record;
  if (!record) return {.busy = true};
  std::optional<NativeLayerState> layer;
  // Handed to presenter_layer_state, which decides when it runs. The layer leaves through the
  // captured variable; the returned empty snapshot only says that the present state could be
  // locked.
  op::TryPresentState try_state = [&]() -> std::optional<op::EditorPresentStateSnapshot> {
    std::unique_lock state(presenter.present_state_mutex, std::try_to_lock);
    if (!state.owns_lock()) return std::nullopt;
    layer = layer_of(presenter.present_state, *record);  // the record's lock is held here
    return op::EditorPresentStateSnapshot{};
  };
  auto presenter_layer = op::presenter_layer_state(*record, try_state, {});
  // The last test covers the case where the callback did not fill the layer in; without it the
  // dereference below would be invalid.
  if (!presenter_layer || presenter_layer->layer_busy || !layer) return {.busy = true};
  layer->attached_to_superlayer = presenter_layer->layer_attached;
  // The layer counts as visible only when it is attached, revealed, has a viewport and retains a
  // frame with both sides above 0. A retained frame of 1920 by 0, or none at all, makes it hidden.
  layer->hidden = !(layer->attached_to_superlayer && layer->layer_revealed && layer->has_viewport &&
                    layer->retained_frame_width.value_or(0) != 0 &&
                    layer->retained_frame_height.value_or(0) != 0);
  return {.busy = false, .layer = std::move(layer)};
}

// The parts are read at slightly different moments, so a rebind in between can pair the new
// session with the old counters. A poisoned record fails the whole answer, while a busy layer only
// sets its flag.
std::expected<Json, std::string> native_present_diagnostics_answer(NativePresentation& presentation,
                                                                   NativeEditorPresenterSlot& slot) {
  auto snapshot = presentation.diagnostics.snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const DiagnosticsLayerRead layer = read_diagnostics_layer(slot);
  const std::uint64_t session = snapshot_identity(presentation.identity).session;
  std::optional<NativePresentAckModes> modes;
  // Session 0 means that no native presentation is active; there is then no presenter to ask for
  // its modes.
  if (session != 0) {
    if (auto presenter = slot.clone_active_native_presenter(session)) {
      modes = native_present_ack_modes(*presenter);
    }
  }
  const std::optional<NativeDrainProof> proof = presentation.diagnostics.stored_drain_proof();

  Json answer;
  answer["nativePresentActive"] = session != 0;
  answer["activeSession"] = session != 0 ? Json(session) : Json(nullptr);
  // The two members are left out when there are no modes.
  if (modes) {
    answer["completionBoundary"] = modes->completion_boundary;
    answer["compositionBackend"] = modes->composition_backend;
  }
  answer["performance"] = performance_json(*snapshot);
  answer["lastCompleted"] = proof ? drain_proof_json(*proof) : Json(nullptr);
  write_host_window_member(answer);
  answer["layerBusy"] = layer.busy;
  write_layer_member(answer, layer.layer);
  return answer;
}

// Replaces the hooks for later calls; a set_fullscreen already running keeps using the copy it
// took.
void CanvasOutputFullscreen::set_control(WindowFullscreenControl control) {
  std::lock_guard lock(mutex_);
  control_ = std::move(control);
}

// Answers the state last read, not the one requested: if the window manager refuses to enter
// fullscreen, the call succeeds with false once the limit has passed. An error means a foreign
// label, a missing hook, or a failed set or read.
std::expected<bool, std::string> CanvasOutputFullscreen::set_fullscreen(std::string_view label,
                                                                        bool fullscreen) {
  if (label != kCanvasOutputLabel) return std::unexpected(canvas_output_not_allowed(label));
  WindowFullscreenControl control;
  {
    // The hooks are copied so that the mutex is not held while they run or during the polling,
    // which can last a second.
    std::lock_guard lock(mutex_);
    control = control_;
  }
  auto set = control.set ? control.set(label, fullscreen)
                         : std::expected<void, std::string>(std::unexpect, "not a GTK host");
  if (!set) return std::unexpected("failed to set canvas output fullscreen: " + set.error());
  auto read = [&] {
    return control.read ? control.read(label)
                        : std::expected<bool, std::string>(std::unexpect, "not a GTK host");
  };
  // The window manager makes the change after the request: the state is read until it shows
  // the change, for a short while; a window manager that refuses it leaves the state as it was.
  auto state = read();
  const auto until = std::chrono::steady_clock::now() + kFullscreenSettleLimit;
  // Ends at once when the first read already shows the wanted state. Otherwise it sleeps 5 ms
  // between reads, so at most about 200 fit into the one-second limit; a failed read also ends it.
  while (state && *state != fullscreen && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kFullscreenSettlePoll);
    state = read();
  }
  if (!state)
    return std::unexpected("failed to read canvas output fullscreen state: " + state.error());
  return *state;
}

CanvasOutputFullscreen& canvas_output_fullscreen() {
  // Created on the first call and not deleted, so the reference stays valid even while static
  // objects are destroyed at exit.
  static auto* fullscreen = new CanvasOutputFullscreen();
  return *fullscreen;
}

std::string canvas_output_not_allowed(std::string_view label) {
  return fmt::format("window {} is not allowed to use this canvas output command", quoted_label(label));
}

// The handlers capture the presentation, the slot and the fullscreen object by reference, so all
// three must outlive the dispatcher's use of them.
void register_native_present_diagnostics_commands(shell::Dispatcher& dispatcher,
                                                  NativePresentation& presentation,
                                                  NativeEditorPresenterSlot& slot,
                                                  CanvasOutputFullscreen& fullscreen) {
  (void)dispatcher.register_json(
      "configure_native_present_diagnostics", [&presentation](shell::CommandCall& call) -> Result {
        // Both arguments are required and are checked before anything changes, so a bad `reset`
        // leaves the capture switch alone.
        auto enabled = call.arg<bool>("enabled");
        if (!enabled) return std::unexpected(std::move(enabled.error()));
        auto reset = call.arg<bool>("reset");
        if (!reset) return std::unexpected(std::move(reset.error()));
        auto done = configure_native_present_diagnostics(presentation, *enabled, *reset);
        if (!done) return std::unexpected(std::move(done.error()));
        return json::Value();
      });
  (void)dispatcher.register_command(
      "get_native_present_diagnostics",
      [&presentation, &slot](shell::CommandCall&) -> shell::CommandResult {
        auto answer = native_present_diagnostics_answer(presentation, slot);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return json_answer(*answer);
      });
  (void)dispatcher.register_json(
      "set_realtime_output_fullscreen", [&fullscreen](shell::CommandCall& call) -> Result {
        auto wanted = call.arg<bool>("fullscreen");
        if (!wanted) return std::unexpected(std::move(wanted.error()));
        // The label is that of the calling window, not an argument, so the command acts on its
        // caller, and set_fullscreen refuses any window but the canvas output.
        auto state = fullscreen.set_fullscreen(call.window_label(), *wanted);
        if (!state) return std::unexpected(std::move(state.error()));
        return json::Value(*state);
      });
}

}  // namespace quorvane::native_present
