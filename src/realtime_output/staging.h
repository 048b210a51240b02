#pragma once

// Staging of Canvas Output frames: producers (the editor render path and the live render
// pump) stage each frame under a candidate name; the front end or the pump later accepts or
// rejects the candidate (native_scheduling.h). A null state means the record is not
// registered: every entry point answers `Inactive` and drops the payload.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "realtime_output/realtime_output_state.h"

namespace quorvane::realtime_output {

enum class RealtimeOutputStagingOutcome : uint8_t { Staged = 0, Inactive = 1, Full = 2 };
using StagingResult = std::expected<RealtimeOutputStagingOutcome, std::string>;

inline constexpr size_t kMaxStagedFrames = 8;

// ---- the live render pump ----
StagingResult stage_live_producer_frame_bytes(RealtimeOutputState* state, uint64_t generation,
                                              uint64_t owner, std::string_view candidate,
                                              uint32_t width, uint32_t height, uint8_t color_space,
                                              std::span<const uint8_t> rgba);
StagingResult stage_live_frame_bytes(RealtimeOutputState* state, uint64_t generation,
                                     uint64_t owner, std::string_view candidate, uint32_t width,
                                     uint32_t height, uint8_t color_space,
                                     std::vector<uint8_t> rgba);
StagingResult stage_live_frame_resident(RealtimeOutputState* state, uint64_t generation,
                                        bool producer, uint64_t owner, std::string_view candidate,
                                        uint32_t width, uint32_t height, uint8_t color_space,
                                        GpuResident frame);

// ---- the editor render path (raw results) ----
StagingResult stage_realtime_output_frame_copy(RealtimeOutputState* state, uint64_t generation,
                                               std::string_view candidate,
                                               RealtimeOutputFrameOrigin origin, uint64_t owner,
                                               uint32_t width, uint32_t height, uint8_t color_space,
                                               std::span<const uint8_t> rgba);
StagingResult stage_realtime_output_frame_owned(RealtimeOutputState* state, uint64_t generation,
                                                std::string_view candidate,
                                                RealtimeOutputFrameOrigin origin, uint64_t owner,
                                                uint32_t width, uint32_t height,
                                                uint8_t color_space, std::vector<uint8_t> rgba);

// The core every entry point ends in.
StagingResult stage_realtime_output_candidate(RealtimeOutputState& state, uint64_t generation,
                                              std::string_view candidate,
                                              RealtimeOutputFrameOrigin origin, uint64_t owner,
                                              uint32_t width, uint32_t height, uint8_t color_space,
                                              RealtimeOutputFramePayload payload);
// What the pump receives: `Full` and errors turn into `Inactive` once the output is no longer
// current for `generation`.
StagingResult settle_staging_outcome(RealtimeOutputState& state, uint64_t generation,
                                     StagingResult core);

// Removes every frame staged under `candidate`; carries on over a poisoned lock.
void withdraw_realtime_output_candidate(RealtimeOutputState* state, std::string_view candidate);
// Removes the live frames (scheduled or producer) of `owner`; answers how many.
uint64_t discard_live_frames_of_owner(RealtimeOutputState* state, uint64_t owner);

struct NativeCanvasOutputTarget {
  bool current = false;
  uint64_t activation_generation = 0;
};
NativeCanvasOutputTarget native_canvas_output_target(RealtimeOutputState* state);
bool realtime_output_current_for(RealtimeOutputState& state, uint64_t generation);

// The editor render path's copy of one interactive frame (the render entry's Canvas Output
// hook): empty unless the native Canvas Output presenter is the active output target; else it
// stages each frame it is given under `candidate` as an `EditorRender` frame of the current
// activation, and answers the staging error (a frame length that does not match its size).
using EditorCanvasOutputHook = std::function<std::expected<void, std::string>(
    std::span<const uint8_t> rgba, uint32_t width, uint32_t height, uint8_t color_space)>;
EditorCanvasOutputHook editor_canvas_output_hook(std::shared_ptr<RealtimeOutputState> state,
                                                 std::string candidate);

}  // namespace quorvane::realtime_output
