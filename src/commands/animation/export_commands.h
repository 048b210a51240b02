#pragma once
// The animation export commands (log target `quorvane::export`): `export_animation` renders
// and encodes, `retry_encode_animation` re-encodes the frames a failed or cancelled export
// kept, `cancel_animation_export`, `discard_animation_export_artifacts`,
// `get_animation_export_session`, `estimate_animation_render_time`, and the encoder queries
// `get_supported_export_formats`, `get_supported_codecs` and `verify_ffmpeg_available`.
//
// The export and the retry answer a failure with the JSON object `AnimationExportError`
// (all eight members, absent ones null), sent as the command's error text. Only one export
// or retry runs at a time; a second start is refused with kind "io". Every export renders
// into a fresh private frames folder under the per-user temporary root. A frames folder is
// encoded only when it holds every frame of its export; otherwise the answer is kind "io"
// and the session and folder stay as they were.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "animation/encoder_caps.h"
#include "animation/ffmpeg.h"
#include "commands/render_commands.h"
#include "image/image_state.h"
#include "project/export_request.h"
#include "renderer/stack/stack_items.h"
#include "shell/dispatcher.h"
#include "state/animation_export.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::commands::animation {

inline constexpr std::string_view kExportLogTarget = "quorvane::export";
inline constexpr std::string_view kFramesDirPrefix = "quorvane_animation_";
inline constexpr std::string_view kExportRunningMessage = "An animation export is already running";

struct AnimationExportError {
  std::string kind;  // "config", "render", "io", "encode", "cancelled"
  std::string message;
  std::optional<int32_t> exit_code;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> last_stderr_lines;
  std::optional<std::string> full_stderr;
  std::optional<std::string> frames_dir;
  std::optional<uint32_t> total_frames;
  bool operator==(const AnimationExportError&) const = default;
};

std::string export_error_json(const AnimationExportError& error);
AnimationExportError export_error_config(std::string message);
AnimationExportError export_outcome_encode(::quorvane::animation::EncodeFailure failure,
                                           std::optional<std::string> frames_dir,
                                           uint32_t total_frames);
AnimationExportError export_outcome_cancelled(std::optional<std::string> frames_dir,
                                              uint32_t total_frames);

// A double in validation messages: shortest form without exponent; "NaN", "inf", "-inf".
std::string plain_number_text(double value);

struct AnimationExportServices {
  image::ImageStateManager& images;
  state::AnimationExportState& state;
  // Every web view's events; default: the framework's emitter.
  EventSender send_event;
  // The FFmpeg executable; default: the sidecar resolution.
  std::function<std::optional<std::filesystem::path>()> ffmpeg;
  // The encoder capabilities; default: the process-wide probed value.
  std::function<::quorvane::animation::EncoderCapabilities()> caps;
  const renderer::WalkServices* walk = nullptr;
  // Null: the editor's store.
  quorvane::video::video_source::VideoSourceStore* videos = nullptr;
};

// Fills the defaults of the services left empty.
void complete_export_services(AnimationExportServices& services);

std::optional<AnimationExportError> run_animation_export(
    const project::export_request::AnimationProject& project,
    const std::vector<renderer::StackItem>& items, const project::AnimationExportConfig& config,
    const AnimationExportServices& services);

std::optional<AnimationExportError> retry_encode_animation(
    const project::AnimationExportConfig& config, const AnimationExportServices& services);

void cancel_animation_export(state::AnimationExportState& state);
std::expected<void, std::string> discard_animation_export_artifacts(
    state::AnimationExportState& state);
// {"frames_dir":…,"total_frames":…,"project_id":…} or null.
std::string animation_export_session_json(const state::AnimationExportState& state);

uint64_t count_enabled_stack_items(const std::vector<renderer::StackItem>& items);
double estimate_animation_render_time(const project::export_request::AnimationProject& project,
                                      const std::vector<renderer::StackItem>& items);

void register_animation_export_commands(shell::Dispatcher& dispatcher,
                                        AnimationExportServices services);

}  // namespace quorvane::commands::animation
