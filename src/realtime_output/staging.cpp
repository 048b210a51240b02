/*
 * Puts rendered RGBA frames into the bounded deque `staged_frames` and takes them out again by
 * candidate name or by owner. The entry points check liveness and payload size, then meet in
 * `stage_realtime_output_candidate`, which tests the generation, replaces an older frame and
 * decides on capacity under one hold of the main lock. Results for the live pump also pass through
 * `settle_staging_outcome`, which takes that lock a second time; the editor path gets them raw.
 * The editor hook keeps the generation it was made with, so its frames are tested against that one
 * and not against whichever is active when they arrive.
 */
#include "realtime_output/staging.h"

#include <fmt/format.h>

#include <algorithm>

namespace quorvane::realtime_output {

namespace {

// Keeps `pixels * 4` inside 64 bits: the largest product let through, 2^62 - 1, gives 2^64 - 4.
constexpr uint64_t kDimensionLimit = uint64_t{1} << 62;

// Checks in order: dimensions non-zero, their product within 62 bits, the payload's size.
std::expected<void, std::string> validate_frame(uint32_t width, uint32_t height,
                                                uint64_t payload_size, bool resident) {
  if (width == 0 || height == 0) {
    return std::unexpected(std::string("realtime output frame dimensions must be non-zero"));
  }
  // Widening one factor first makes this a 64-bit multiplication, which two 32-bit factors cannot
  // overflow.
  uint64_t pixels = uint64_t{width} * height;
  if (pixels >= kDimensionLimit) {
    return std::unexpected(std::string("realtime output frame dimensions overflow"));
  }
  // Four bytes a pixel with no row padding: 1920x1080 needs exactly 8294400 bytes, and a longer
  // payload is refused just as a shorter one is.
  uint64_t expected = pixels * 4;
  if (payload_size != expected) {
    return std::unexpected(fmt::format(
        "{} {} != {} for {}x{} RGBA",
        resident ? "resident realtime output buffer size" : "realtime output frame length",
        payload_size, expected, width, height));
  }
  return {};
}

// Keeps the order of the frames that stay and answers how many went. The caller must hold the main
// lock, since the deque belongs to the guarded core.
size_t remove_matching(std::deque<RealtimeOutputStagedFrame>& frames, auto&& matches) {
  return std::erase_if(frames, matches);
}

// `EditorRender` does not count as live, so discarding by owner leaves editor frames alone even
// when the owner number matches, such as the 0 the editor hook passes.
bool is_live(RealtimeOutputFrameOrigin origin) {
  return origin == RealtimeOutputFrameOrigin::LiveScheduled ||
         origin == RealtimeOutputFrameOrigin::LiveProducer;
}

// All that describes a frame except its pixels. `candidate` is only a view, so the caller's string
// must last for the whole call; the core copies it into the staged frame.
struct FrameShape {
  uint64_t generation;
  std::string_view candidate;
  RealtimeOutputFrameOrigin origin;
  uint64_t owner;
  uint32_t width;
  uint32_t height;
  uint8_t color_space;
};

// The entry points' validation (the `live` check comes first) and the core.
StagingResult stage_validated(RealtimeOutputState* state, const FrameShape& f,
                              RealtimeOutputFramePayload payload, bool check_empty_candidate) {
  // Tested before the arguments, so a malformed frame sent to an inactive output answers
  // `Inactive` and not an error.
  if (state == nullptr || !state->live.load()) return RealtimeOutputStagingOutcome::Inactive;
  // Passing false does not let an empty name in: the core refuses it too, but after the size
  // check. The flag decides which error is reported when both name and size are wrong.
  if (check_empty_candidate && f.candidate.empty()) {
    return std::unexpected(std::string("realtime output candidate must not be empty"));
  }
  // Only picks the wording of the size error; it must be read before `payload` is moved into the
  // core.
  bool resident = std::holds_alternative<GpuResident>(payload);
  if (auto valid = validate_frame(f.width, f.height, payload_byte_size(payload), resident);
      !valid) {
    return std::unexpected(valid.error());
  }
  return stage_realtime_output_candidate(*state, f.generation, f.candidate, f.origin, f.owner,
                                         f.width, f.height, f.color_space, std::move(payload));
}

// Evaluating `result` has already run the staging call, so null is tested here just to protect the
// dereference below.
StagingResult settled(RealtimeOutputState* state, uint64_t generation, StagingResult result) {
  if (state == nullptr) return RealtimeOutputStagingOutcome::Inactive;
  return settle_staging_outcome(*state, generation, std::move(result));
}

}  // namespace

StagingResult stage_realtime_output_candidate(RealtimeOutputState& state, uint64_t generation,
                                              std::string_view candidate,
                                              RealtimeOutputFrameOrigin origin, uint64_t owner,
                                              uint32_t width, uint32_t height, uint8_t color_space,
                                              RealtimeOutputFramePayload payload) {
  // A cheap look without the lock. The state may change before the lock is taken, so the
  // generation test under it has the last word.
  if (!state.live.load()) return RealtimeOutputStagingOutcome::Inactive;
  if (candidate.empty()) {
    return std::unexpected(std::string("realtime output candidate must not be empty"));
  }
  auto core = state.lock_main();
  if (!current_for(*core, generation)) return RealtimeOutputStagingOutcome::Inactive;
  auto& frames = core->staged_frames;
  // Keeps one frame per candidate at most, and frees its slot before the capacity test: with 8
  // staged and a limit of 8, restaging one of them leaves 7 and goes through. The removal stands
  // even if a later test answers `Inactive` or `Full`.
  remove_matching(frames, [&](const auto& frame) { return frame.candidate == candidate; });
  auto presenter = native_presenter_for(state, core->activation_generation);
  // Without a native presenter for this activation, frames are staged only while `page_presents`
  // is set.
  if (!presenter && !state.page_presents.load()) return RealtimeOutputStagingOutcome::Inactive;
  // A presenter can lower the limit but not raise it: a free capacity of 3 gives 3, and 20 gives
  // 8. At 0 even an empty deque is full, and the answer is `Full`.
  uint64_t limit = presenter ? std::min<uint64_t>(presenter->free_capacity(), kMaxStagedFrames)
                             : kMaxStagedFrames;
  if (frames.size() >= limit) {
    // Frames are appended at the back, so this finds the editor frame staged longest ago. It gives
    // way to a newcomer of any origin, while live frames are never evicted here.
    auto editor = std::find_if(frames.begin(), frames.end(), [](const auto& frame) {
      return frame.origin == RealtimeOutputFrameOrigin::EditorRender;
    });
    if (editor == frames.end()) return RealtimeOutputStagingOutcome::Full;
    frames.erase(editor);
  }
  // Taken after the last refusal, so only a frame that is really staged uses up a sequence.
  core->last_staging_sequence = next_generation(core->last_staging_sequence);
  frames.push_back(RealtimeOutputStagedFrame{origin, owner, std::move(payload),
                                             std::string(candidate), core->last_staging_sequence,
                                             width, height, color_space});
  return RealtimeOutputStagingOutcome::Staged;
}

StagingResult settle_staging_outcome(RealtimeOutputState& state, uint64_t generation,
                                     StagingResult core) {
  if (core && *core != RealtimeOutputStagingOutcome::Full) return core;
  // The core has let go of the lock by now, so the activation may have moved on since the refusal
  // was decided.
  if (realtime_output_current_for(state, generation)) return core;
  return RealtimeOutputStagingOutcome::Inactive;
}

// The span is borrowed, so the pixels are copied and the caller may reuse its buffer after the
// call.
StagingResult stage_live_producer_frame_bytes(RealtimeOutputState* state, uint64_t generation,
                                              uint64_t owner, std::string_view candidate,
                                              uint32_t width, uint32_t height, uint8_t color_space,
                                              std::span<const uint8_t> rgba) {
  return settled(state, generation,
                 stage_realtime_output_frame_copy(state, generation, candidate,
                                                  RealtimeOutputFrameOrigin::LiveProducer, owner,
                                                  width, height, color_space, rgba));
}

// Takes over the caller's buffer, so the pixels are moved along and not copied.
StagingResult stage_live_frame_bytes(RealtimeOutputState* state, uint64_t generation,
                                     uint64_t owner, std::string_view candidate, uint32_t width,
                                     uint32_t height, uint8_t color_space,
                                     std::vector<uint8_t> rgba) {
  return settled(state, generation,
                 stage_realtime_output_frame_owned(state, generation, candidate,
                                                   RealtimeOutputFrameOrigin::LiveScheduled, owner,
                                                   width, height, color_space, std::move(rgba)));
}

StagingResult stage_live_frame_resident(RealtimeOutputState* state, uint64_t generation,
                                        bool producer, uint64_t owner, std::string_view candidate,
                                        uint32_t width, uint32_t height, uint8_t color_space,
                                        GpuResident frame) {
  // `producer` only picks the stored origin; `discard_live_frames_of_owner` removes either kind.
  FrameShape shape{
      generation,
      candidate,
      producer ? RealtimeOutputFrameOrigin::LiveProducer : RealtimeOutputFrameOrigin::LiveScheduled,
      owner,
      width,
      height,
      color_space};
  return settled(state, generation, stage_validated(state, shape, std::move(frame), false));
}

StagingResult stage_realtime_output_frame_copy(RealtimeOutputState* state, uint64_t generation,
                                               std::string_view candidate,
                                               RealtimeOutputFrameOrigin origin, uint64_t owner,
                                               uint32_t width, uint32_t height, uint8_t color_space,
                                               std::span<const uint8_t> rgba) {
  // Liveness and size are tested before the copy, so a frame that fails either costs no
  // allocation. `stage_validated` then tests both once more.
  if (state == nullptr || !state->live.load()) return RealtimeOutputStagingOutcome::Inactive;
  if (auto valid = validate_frame(width, height, rgba.size(), false); !valid) {
    return std::unexpected(valid.error());
  }
  FrameShape shape{generation, candidate, origin, owner, width, height, color_space};
  return stage_validated(state, shape, RgbaBytes{std::vector<uint8_t>(rgba.begin(), rgba.end())},
                         false);
}

// Reports an empty name before a wrong length, while the copying entry point reports the length
// first.
StagingResult stage_realtime_output_frame_owned(RealtimeOutputState* state, uint64_t generation,
                                                std::string_view candidate,
                                                RealtimeOutputFrameOrigin origin, uint64_t owner,
                                                uint32_t width, uint32_t height,
                                                uint8_t color_space, std::vector<uint8_t> rgba) {
  FrameShape shape{generation, candidate, origin, owner, width, height, color_space};
  return stage_validated(state, shape, RgbaBytes{std::move(rgba)}, true);
}

// Goes by name alone, whatever the frame's origin or owner; a name with no staged frame changes
// nothing.
void withdraw_realtime_output_candidate(RealtimeOutputState* state, std::string_view candidate) {
  if (state == nullptr) return;
  auto core = state->lock_main_ignoring_poison();
  remove_matching(core->staged_frames,
                  [&](const auto& frame) { return frame.candidate == candidate; });
}

uint64_t discard_live_frames_of_owner(RealtimeOutputState* state, uint64_t owner) {
  if (state == nullptr) return 0;
  auto core = state->lock_main_ignoring_poison();
  return remove_matching(core->staged_frames, [&](const auto& frame) {
    return is_live(frame.origin) && frame.owner == owner;
  });
}

// Holds the main lock only for the test, so the answer can be out of date as soon as it returns.
bool realtime_output_current_for(RealtimeOutputState& state, uint64_t generation) {
  return current_for(*state.lock_main(), generation);
}

// Reads the flag and the generation under one lock, so the two belong together. A null state gives
// the defaults: not current, generation 0.
NativeCanvasOutputTarget native_canvas_output_target(RealtimeOutputState* state) {
  if (state == nullptr) return {};
  auto core = state->lock_main();
  return {current_for(*core, core->activation_generation), core->activation_generation};
}

// Whether there is a hook is decided once, here. Callers must test for an empty one, since calling
// an empty `std::function` throws. The hook shares ownership of the state, which therefore lives
// at least as long as the hook.
EditorCanvasOutputHook editor_canvas_output_hook(std::shared_ptr<RealtimeOutputState> state,
                                                 std::string candidate) {
  const NativeCanvasOutputTarget target = native_canvas_output_target(state.get());
  if (!target.current) return {};
  return [state = std::move(state), generation = target.activation_generation,
          candidate = std::move(candidate)](std::span<const uint8_t> rgba, uint32_t width,
                                            uint32_t height,
                                            uint8_t color_space) -> std::expected<void, std::string> {
    auto staged = stage_realtime_output_frame_copy(state.get(), generation, candidate,
                                                   RealtimeOutputFrameOrigin::EditorRender, 0,
                                                   width, height, color_space, rgba);
    // Only errors are passed on: a frame answered with `Full` or `Inactive` is dropped, yet the
    // hook reports success.
    if (!staged) return std::unexpected(std::move(staged.error()));
    return {};
  };
}

}  // namespace quorvane::realtime_output
