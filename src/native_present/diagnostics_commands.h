#pragma once
// The native presenter's diagnostics commands: `configure_native_present_diagnostics`
// switches capture on or off and resets the record, `get_native_present_diagnostics` answers
// the record with the stored drain proof and the installed presenter's layer (read without
// waiting for any presenter lock), and `set_realtime_output_fullscreen` lets the Canvas Output
// window enter or leave fullscreen. Also the JSON members other answers share ("hostWindow",
// "layer", "currentNative") and the acknowledgement modes.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/nlohmann.h"
#include "native_present/diagnostics.h"
#include "native_present/editor_presenter.h"
#include "native_present/presentation.h"
#include "shell/dispatcher.h"

namespace quorvane::native_present {

inline constexpr std::string_view kCanvasOutputLabel = "realtime-output";

// The layer state of the installed presenter, the member "layer".
struct NativeLayerState {
  bool attached_to_superlayer = false;
  bool hidden = true;
  bool opaque = true;
  double frame_x_points = 0, frame_y_points = 0, frame_width_points = 0, frame_height_points = 0;
  double contents_scale = 1;
  double drawable_width = 0, drawable_height = 0;
  std::uint32_t configured_width = 0, configured_height = 0;
  bool layer_revealed = false;
  bool has_viewport = false;
  std::optional<std::uint32_t> retained_frame_width, retained_frame_height;
};

// The member writers: each writes its key and value into `object`.
void write_host_window_member(nlohmann::ordered_json& object);  // always null here
void write_layer_member(nlohmann::ordered_json& object, const std::optional<NativeLayerState>& layer);
// `probe_json`: the window probe record's JSON text, or none.
void write_current_native_member(nlohmann::ordered_json& object,
                                 const std::optional<std::string>& probe_json);

// `native_present_ack_modes`: the window hosts of this platform report none.
std::optional<NativePresentAckModes> native_present_ack_modes(const NativeEditorPresenter& presenter);

// `configure_native_present_diagnostics`: with the identity's write lock held throughout,
// `enabled` false clears capture at once; a reset restarts every counter under the current
// (session, epoch) and ends the stored drain proof; enabling without reset re-keys only when
// the session is 0 or the key is another (session, epoch). Fails only for a poisoned record.
std::expected<void, std::string> configure_native_present_diagnostics(NativePresentation& presentation,
                                                                      bool enabled, bool reset);

// The layer read of the diagnostics answer: busy when the slot, the presenter's record or its
// present state is held elsewhere; none without a presenter.
struct DiagnosticsLayerRead {
  bool busy = false;
  std::optional<NativeLayerState> layer;
};
DiagnosticsLayerRead read_diagnostics_layer(NativeEditorPresenterSlot& slot);

// `get_native_present_diagnostics`'s answer, or the snapshot's poisoned-lock text.
std::expected<nlohmann::ordered_json, std::string> native_present_diagnostics_answer(
    NativePresentation& presentation, NativeEditorPresenterSlot& slot);

// The fullscreen of a window as the host does it: set, then read back. No control: the
// host has no windows to change ("not a GTK host").
struct WindowFullscreenControl {
  std::function<std::expected<void, std::string>(std::string_view label, bool fullscreen)> set;
  std::function<std::expected<bool, std::string>(std::string_view label)> read;
};

class CanvasOutputFullscreen {
public:
  void set_control(WindowFullscreenControl control);
  // `set_realtime_output_fullscreen` from the window `label`: the state read back, once it
  // shows the change or after a second in which it did not.
  std::expected<bool, std::string> set_fullscreen(std::string_view label, bool fullscreen);

private:
  std::mutex mutex_;
  WindowFullscreenControl control_;
};

// The process-wide one, set up by the program's host.
CanvasOutputFullscreen& canvas_output_fullscreen();

// "window \"LABEL\" is not allowed to use this canvas output command", the label quoted with
// its quotes and backslashes escaped.
std::string canvas_output_not_allowed(std::string_view label);

// Registers `configure_native_present_diagnostics`, `get_native_present_diagnostics` and
// `set_realtime_output_fullscreen`.
void register_native_present_diagnostics_commands(shell::Dispatcher& dispatcher,
                                                  NativePresentation& presentation,
                                                  NativeEditorPresenterSlot& slot,
                                                  CanvasOutputFullscreen& fullscreen);

}  // namespace quorvane::native_present
