/*
 * Moves staged Canvas Output frames to whoever shows them and feeds the results back into
 * telemetry. A candidate is taken out of the staging queue by name, checked for origin, owner and
 * age, then either queued on the native presenter or held for a page that paints itself.
 * Completions come back through a channel and are folded into telemetry at the start of the next
 * scheduling call or refusal. When queuing fails, the two entry points record the error and close
 * the activation it belonged to. Staging sequences order candidates, while presentation sequences
 * number accepted frames; the two must not be mixed.
 */
#include "realtime_output/native_scheduling.h"

#include <algorithm>

#include "logging/log.h"

namespace quorvane::realtime_output {

namespace {

// A live producer may settle only its own frames, and the other side may settle anything except
// live producer frames. For a frame of owner 3, a producer call with owner 4 fails, and so does a
// non-producer call whatever owner it passes.
bool resolvable_by(const RealtimeOutputStagedFrame& frame, bool producer, uint64_t owner) {
  if (frame.origin == RealtimeOutputFrameOrigin::LiveProducer) {
    return producer && frame.owner == owner;
  }
  return !producer;
}

// The camera's copy: a resident frame is shared, bytes are copied.
RealtimeOutputFramePayload copy_payload_for_camera(const RealtimeOutputFramePayload& payload) {
  if (auto* rgba = std::get_if<RgbaBytes>(&payload)) return RgbaBytes{rgba->bytes};
  return payload;
}

std::optional<RealtimeOutputPresentationBatch> batch_for_completion(
    const NativePresentCompletion& completion, uint64_t session) {
  using Outcome = NativePresentCompletion::Outcome;
  RealtimeOutputPresentationBatch batch;
  batch.session = session;
  switch (completion.outcome) {
    case Outcome::presented:
      // A presented outcome without a time cannot be placed on the clock, so it falls through and
      // is counted as a native present error.
      if (completion.presented_at) {
        batch.app_presented.push_back({completion.sequence,
                                       realtime_output_clock_ms_at(*completion.presented_at),
                                       kNativeCompletionTransport, kNativeCompletionPresenter});
        return batch;
      }
      [[fallthrough]];
    case Outcome::failed:
    case Outcome::failed_with_text:
      batch.errors.push_back({RealtimeOutputStage::native_present});
      return batch;
    // Being superseded or closed is no presentation and no error, so it yields no batch.
    case Outcome::superseded:
    case Outcome::presenter_closed:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> RealtimeOutputPresentTicket::operator()() const {
  // The activation is passed twice because jobs are queued with it as both owner and epoch; the
  // wait has to name the same pair.
  return presenter_->wait(activation_, activation_, sequence_, kTicketWaitLimit);
}

namespace {

// The accepted frame of a host whose page paints: held for the page's take under the next
// presentation sequence (frames resident on the GPU are not offered to a page).
ScheduleResult accept_for_page(RealtimeOutputCore& core, RealtimeOutputStagedFrame frame) {
  // The caller has already taken the candidate out of the queue, so returning nothing here drops
  // the frame.
  if (std::holds_alternative<GpuResident>(frame.payload)) return std::nullopt;
  // The camera gets its copy first, because the payload is moved into `latest_frame` below.
  if (core.camera && core.camera->running()) {
    core.camera->submit(copy_payload_for_camera(frame.payload), frame.width, frame.height,
                        frame.color_space);
  }
  const uint64_t next = next_generation(core.native_presentation_sequence);
  core.last_accepted_staging_sequence = frame.sequence;
  // Accepting a frame retires everything staged up to it: with 5, 6 and 9 waiting, accepting 7
  // leaves only 9.
  std::erase_if(core.staged_frames,
                [&](const auto& other) { return other.sequence <= frame.sequence; });
  core.native_presentation_sequence = next;
  record_native_accept(core.telemetry, next, realtime_output_clock_ms());
  core.telemetry.last_accepted_size = std::make_pair(frame.width, frame.height);
  // Replaces a frame the page has not taken yet, so the page skips to the newest one.
  core.latest_frame = RealtimeOutputLatestFrame{std::move(frame.payload), next, frame.width,
                                                frame.height, frame.color_space};
  // The null ticket marks a frame held for the page; `resolve_realtime_output_frame` relies on it
  // to decide whether to announce the frame.
  return ScheduledFrame{next, nullptr};
}

}  // namespace

void collect_realtime_output_telemetry(RealtimeOutputState& state) {
  // The receiver's lock is released at the end of this statement, before the main lock is taken.
  std::vector<NativePresentCompletion> completions = state.lock_completion_receiver()->drain();
  if (completions.empty()) return;
  auto core = state.lock_main();
  auto& t = core->telemetry;
  for (const auto& completion : completions) {
    // Completions of an earlier activation, or arriving while no presentation session runs, are
    // discarded so they cannot count towards the current one.
    if (!core->open || completion.owner != core->activation_generation ||
        completion.epoch != completion.owner || t.presentation_session == 0) {
      continue;
    }
    bool accepted = std::any_of(t.accept_stamps.begin(), t.accept_stamps.end(),
                                [&](auto& stamp) { return stamp.first == completion.sequence; });
    if (!accepted) continue;
    if (auto batch = batch_for_completion(completion, t.presentation_session)) {
      (void)ingest_presentation_batch(t, *batch);
    }
    // The stamp goes even when the outcome gave no batch, and a second completion for the same
    // sequence then finds no stamp and is skipped.
    std::erase_if(t.accept_stamps,
                  [&](const auto& stamp) { return stamp.first == completion.sequence; });
  }
}

namespace {

// The pending candidate taken out of the queue; none without a current activation or when no
// candidate of that name may be resolved by this side.
std::optional<RealtimeOutputStagedFrame> take_candidate(RealtimeOutputCore& core,
                                                        std::string_view candidate, bool producer,
                                                        uint64_t owner) {
  if (!core.open) return std::nullopt;
  auto& frames = core.staged_frames;
  auto found = std::find_if(frames.begin(), frames.end(),
                            [&](const auto& frame) { return frame.candidate == candidate; });
  // A candidate this side may not settle stays queued for the side that may.
  if (found == frames.end() || !resolvable_by(*found, producer, owner)) return std::nullopt;
  RealtimeOutputStagedFrame frame = std::move(*found);
  frames.erase(found);
  return frame;
}

}  // namespace

// Gives three kinds of answer: a scheduled frame, nothing when the candidate was dropped or not
// found, or an error when an accepted frame could not be queued. The main lock is held from taking
// the candidate until the bookkeeping is done, so no other holder of that lock sees a
// half-accepted frame.
ScheduleResult schedule_native_candidate(RealtimeOutputState& state, std::string_view candidate,
                                         bool accepted, bool producer, uint64_t owner) {
  // Must come before the main lock below, which this call takes for itself.
  collect_realtime_output_telemetry(state);
  auto core = state.lock_main();
  std::optional<RealtimeOutputStagedFrame> taken =
      take_candidate(*core, candidate, producer, owner);
  // From here on the candidate has left the queue, so each early return below also discards it.
  if (!taken || !accepted) return std::nullopt;
  RealtimeOutputStagedFrame frame = std::move(*taken);
  auto& frames = core->staged_frames;
  // An editor render gives way while a frame of any other origin is still staged.
  if (frame.origin == RealtimeOutputFrameOrigin::EditorRender &&
      std::any_of(frames.begin(), frames.end(), [](const auto& other) {
        return other.origin != RealtimeOutputFrameOrigin::EditorRender;
      })) {
    return std::nullopt;
  }
  // Keeps the order from going backwards: after staging sequence 7 was accepted, a late 6 or a
  // second 7 is dropped.
  if (frame.sequence <= core->last_accepted_staging_sequence) return std::nullopt;

  uint64_t activation = core->activation_generation;
  auto presenter = native_presenter_for(state, activation);
  // Only the non-producer side can fall back to the page; a live producer without a presenter gets
  // the error below.
  if (!presenter && state.page_presents.load() && !producer) {
    return accept_for_page(*core, std::move(frame));
  }
  if (!presenter) return std::unexpected(std::string(kPresenterNotReadyText));
  // Only computed here and stored after the enqueue succeeds, so a failed attempt does not use up
  // a presentation number.
  uint64_t next = next_generation(core->native_presentation_sequence);
  if (std::holds_alternative<InlineResponse>(frame.payload)) {
    return std::unexpected(std::string(kInlinePayloadRefusedText));
  }
  CanvasOutputPresentJob job{activation,  activation,   next,
                             frame.width, frame.height, frame.color_space};
  std::optional<RealtimeOutputFramePayload> camera_copy;
  // Copied before the enqueue moves the payload away, but submitted only once the presenter has
  // accepted the job, so the camera does not show a frame that was refused.
  if (core->camera && core->camera->running()) camera_copy = copy_payload_for_camera(frame.payload);
  double stamp = realtime_output_clock_ms();
  if (auto queued = presenter->enqueue(job, std::move(frame.payload)); !queued) {
    return std::unexpected(queued.error());
  }

  if (camera_copy) {
    core->camera->submit(std::move(*camera_copy), frame.width, frame.height, frame.color_space);
  }
  core->last_accepted_staging_sequence = frame.sequence;
  std::erase_if(frames, [&](const auto& other) { return other.sequence <= frame.sequence; });
  core->native_presentation_sequence = next;
  record_native_accept(core->telemetry, next, stamp);
  core->telemetry.last_accepted_size = std::make_pair(frame.width, frame.height);
  // The ticket shares ownership of the presenter, so waiting on it stays possible after this
  // function's own reference is gone.
  return ScheduledFrame{next,
                        std::make_shared<RealtimeOutputPresentTicket>(presenter, activation, next)};
}

// Takes the main lock, so it may run only after the scheduling call has returned and let go of it.
// An error from an activation that has since been replaced is not counted.
void record_native_enqueue_failure(RealtimeOutputState& state, uint64_t generation) {
  auto core = state.lock_main();
  auto& t = core->telemetry;
  if (!core->open || generation != core->activation_generation || t.presentation_session == 0) {
    return;
  }
  RealtimeOutputPresentationBatch batch;
  batch.session = t.presentation_session;
  batch.errors.push_back({RealtimeOutputStage::native_present});
  (void)ingest_presentation_batch(t, batch);
}

void close_canvas_output_after_transport_failure(RealtimeOutputState& state, uint64_t generation,
                                                 std::string_view error, std::string_view failure) {
  auto effects = state.lock_lifecycle_effects();
  auto lifecycle = state.lifecycle();
  // Retiring by generation decides whether this failure still matters; when it is refused, the
  // window now open belongs to another activation and must stay.
  bool retired = lifecycle && lifecycle->retire_realtime_output_activation(generation);
  if (!retired) {
    QV_DEBUG(kLogTarget, "ignored transport failure from a stale Canvas Output activation",
             {"activation_generation", generation}, {"failure", failure});
    return;
  }
  QV_WARN(kLogTarget, "closing Canvas Output after a generation-owned transport failure",
          {"error", error}, {"failure", failure}, {"activation_generation", generation});
  lifecycle->begin_canvas_output_window_close();
  lifecycle->emit_realtime_output_state(realtime_output_enabled(state));
}

bool resolve_realtime_output_frame(RealtimeOutputState* state, std::string_view candidate,
                                   bool accepted) {
  if (state == nullptr) return false;
  if (!accepted) {
    // A refused candidate is settled by dropping it.
    collect_realtime_output_telemetry(*state);
    auto core = state->lock_main();
    // Owner 0 is a filler: with `producer` false the owner is not compared.
    return take_candidate(*core, candidate, false, 0).has_value();
  }
  // Read before scheduling, so that a failure is reported against this generation and ignored if
  // another has become current by then.
  uint64_t generation = realtime_output_activation_generation(*state);
  auto result = schedule_native_candidate(*state, candidate, accepted, false, 0);
  if (result) {
    // Held for the page (no ticket): the page hears which frame waits.
    if (*result && !(*result)->ticket) {
      // The main lock was released when scheduling returned, so the lifecycle is called without
      // it.
      if (auto lifecycle = state->lifecycle()) {
        lifecycle->emit_realtime_output_frame((*result)->sequence);
      }
    }
    // False here means the candidate was dropped or unknown, which is no transport failure and
    // leaves the window open.
    return result->has_value();
  }
  record_native_enqueue_failure(*state, generation);
  QV_ERROR(kLogTarget, "native Canvas Output rejected an accepted scheduler candidate",
           {"error", result.error()}, {"candidate", candidate});
  close_canvas_output_after_transport_failure(*state, generation, result.error(),
                                              "accepted native frame could not be enqueued");
  return false;
}

std::expected<std::optional<LiveProducerSchedule>, std::string> schedule_live_producer_frame(
    RealtimeOutputState* state, uint64_t owner, std::string_view candidate) {
  if (state == nullptr) return std::nullopt;
  uint64_t generation = realtime_output_activation_generation(*state);
  auto result = schedule_native_candidate(*state, candidate, true, true, owner);
  // Unlike the resolve path, the error text also goes back to the producer, after the activation
  // has been closed.
  if (!result) {
    record_native_enqueue_failure(*state, generation);
    close_canvas_output_after_transport_failure(*state, generation, result.error(),
                                                "native Live producer frame could not be enqueued");
    return std::unexpected(result.error());
  }
  // Nothing was scheduled but nothing failed either, as when another owner's candidate was named.
  if (!result->has_value()) return std::nullopt;
  auto& scheduled = **result;
  return LiveProducerSchedule{scheduled.ticket, generation, scheduled.sequence};
}

void deliver_native_completion(CompletionChannel& sender, NativePresentCompletion completion) {
  // A failed send is only logged, because a presenter may finish a job after the receiving state
  // is gone.
  if (!sender.send(std::move(completion))) {
    QV_DEBUG(kLogTarget, "native Canvas Output completion arrived after state teardown");
  }
}

output_presenter::PresentCompletionCallback native_completion_callback(
    std::shared_ptr<CompletionChannel> sender) {
  // The callback shares ownership of the channel, so a late completion still has a valid object to
  // send through.
  return [sender = std::move(sender)](const output_presenter::PresentJobCompletion& completion) {
    deliver_native_completion(*sender, completion_from_present_job(completion));
  };
}

}  // namespace quorvane::realtime_output
