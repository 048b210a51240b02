/*
 * Drives the frames of one live pump run, from a start-up that prepares live audio and temporal
 * history to the publication of each rendered frame. A step settles the Canvas Output target,
 * samples the stack at the frame's authored time, renders it, commits it to the temporal history
 * and publishes it over the shared-buffer ring or the native presenter, as the run's transport
 * says. Start-up and steps work on one object, so what start-up prepares has to be in place before
 * the first step. Between the stages the step asks again whether the run is still current and the
 * image source unchanged, and the answer decides between going on, ending quietly and failing.
 */
#include "live/live_frame_step.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "live/live_arm.h"
#include "live/live_prepare.h"
#include "live/live_sampling.h"
#include "live/live_settlement.h"
#include "live/native_live_audio.h"
#include "logging/log.h"

namespace quorvane::live {
namespace {

namespace np = quorvane::native_present;
using Outcome = LiveFrameStepOutcome;
using StepResult = std::expected<Outcome, LivePumpFailure>;

// Counts a published native frame for its (session, epoch) in the presenter's mailbox counts,
// with its displacement when a newer frame displaced it while it was still pending: the
// mailbox counts no submission for a frame with a completion and leaves that displacement to
// the frame's producer.
void record_native_presentation_telemetry(np::NativePresentDiagnostics& diagnostics,
                                          const np::NativePresentCompletion& completion,
                                          bool displaced) {
  // The same key serves both arguments: a displaced frame is counted against its own session and
  // epoch, not those of the frame that displaced it.
  const np::FrameKey key{completion.session(), completion.epoch()};
  diagnostics.record_native_mailbox_event(key, displaced ? std::optional(key) : std::nullopt);
}

// The 0 stands where a published outcome carries its sequence number; a stale or refused frame has
// none to report.
StepResult stale() {
  return Outcome{Outcome::Kind::stale, 0};
}
StepResult refused() {
  return Outcome{Outcome::Kind::refused, 0};
}

// Counts and totals add up, but the maximum is the larger of the two. A total of 2 samples, 300
// us, max 200 folded with 1 sample of 500 us gives 3 samples, 800 us, max 500. The sums saturate,
// so a very long run cannot wrap them round to small values.
void add_stat(logging::TimingStat& total, const logging::TimingStat& frame) {
  total.count = shell::saturating_add(total.count, frame.count);
  total.total_us = shell::saturating_add(total.total_us, frame.total_us);
  total.max_us = std::max(total.max_us, frame.max_us);
}

// Microseconds in, milliseconds out: 3 samples totalling 4500 us give 1.5. An empty stat gives
// 0.0, because 0 divided by 0 would put a NaN in the log.
double mean_ms(const logging::TimingStat& stat) {
  return stat.count == 0
             ? 0.0
             : static_cast<double>(stat.total_us) / static_cast<double>(stat.count) / 1000.0;
}

// Rebuilds the shell's override table in the type the stack sampler takes, so that overrides
// arriving with the schedule and those evaluated from live audio reach sampling in the same form.
LiveParameterOverrides overrides_of(const shell::LiveAudioOverrideTable& table) {
  LiveParameterOverrides out;
  for (const auto& [target, paths] : table) {
    auto& values = out[target];
    for (const auto& [path, value] : paths) values[path] = value;
  }
  return out;
}

// A run without a capture session cannot be revoked, so it answers false. The cast is unchecked: a
// session stored in the prepared run has to be a LiveAudioCaptureSession.
bool capture_revoked(const PreparedLivePumpRun& prepared) {
  if (!prepared.live_audio_session) return false;
  const auto* session =
      static_cast<const LiveAudioCaptureSession*>(prepared.live_audio_session.get());
  return !session->capturing();
}

// Holds the state of a single run across its frames. The members change without a lock of their
// own, so start-up and steps must be called one after another, not from several threads at once.
class FrameStep {
public:
  FrameStep(std::shared_ptr<const PreparedLivePumpRun> prepared,
            std::shared_ptr<shell::LivePumpRun> run, LiveFrameStepServices services)
      : prepared_(std::move(prepared)), run_(std::move(run)), services_(std::move(services)) {}

  // The target is read once, before the render, and handed on to publishing, so the whole frame
  // works with one answer even if the Canvas Output changes meanwhile. Asking first also lets a
  // failed drain end the run before a frame is rendered for nothing.
  StepResult operator()(const LiveFrameSchedule& frame) {
    auto target = canvas_output_target();
    if (!target) return std::unexpected(std::move(target.error()));
    auto rendered = render(frame);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    if (const auto* end = std::get_if<Outcome::Kind>(&*rendered)) return Outcome{*end, 0};
    return publish(frame, std::get<Rendered>(*rendered), *target);
  }

  // The run's start-up: its live audio bindings validated once more and prepared, then the
  // temporal pre-roll. True to go on, false when the run stopped meanwhile.
  std::expected<bool, LivePumpFailure> startup() {
    if (const auto& program = prepared_->request.liveAudioProgram) {
      auto valid =
          validate_native_live_audio_program(program->bindings, prepared_->request.project.tracks);
      if (!valid) return std::unexpected(render_failure(std::move(valid.error())));
      // A program without bindings evaluates nothing.
      if (!program->bindings.empty()) {
        // While this stays unset, render() takes the overrides that come with the frame's schedule
        // instead.
        audio_ =
            prepare_live_audio_evaluation(program->bindings, prepared_->request.project.tracks);
      }
    }
    if (services_.run_temporal) {
      // The lock lasts for this statement alone. The copied shared pointer keeps the items alive
      // and unchanged afterwards, even if the live parameters get a new set.
      std::shared_ptr<const shell::LiveStackItems> items =
          run_->live_parameters.lock_ignoring_poison()->items;
      if (items && renderer::stack_needs_temporal_frames(*items)) {
        // The decision is made here, from the items present at start-up. If they need no temporal
        // frames, temporal() falls back on the pair of history callbacks in the services.
        run_temporal_ = services_.run_temporal();
      }
    }
    return preroll();
  }

  // The temporal pre-roll: true to go on, false when the run stopped meanwhile.
  std::expected<bool, LivePumpFailure> preroll() {
    if (!temporal() || !prepared_->request.temporalPreroll) return true;
    const LiveTimeline timeline = live_timeline_of(prepared_->request.project);
    double base = prepared_->request.startTimeSeconds;
    // A continued run has moved on since its anchor, so the pre-roll starts from where playback is
    // now. With a start time of 2.0 s and an anchor 0.5 s ago, 2.5 s is resolved onto the timeline
    // and the result becomes the base.
    if (prepared_->continuation_anchor) {
      const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                         *prepared_->continuation_anchor)
                               .count();
      auto position =
          resolve_live_timeline_position(timeline, base + since, prepared_->request.targetFps, 0);
      if (!position) return std::unexpected(render_failure(std::move(position.error())));
      base = position->timeline_time_seconds;
    }
    auto ordinals = live_preroll_ordinals(timeline, base);
    if (!ordinals) return std::unexpected(render_failure(std::move(ordinals.error())));
    std::shared_ptr<const shell::LiveStackItems> items =
        run_->live_parameters.lock_ignoring_poison()->items;
    static const shell::LiveStackItems kNoItems;
    // Each frame is committed before the next one is sampled, so later pre-roll renders can build
    // on the history of earlier ones. The images themselves are dropped; what remains is the
    // history.
    for (const std::uint32_t ordinal : *ordinals) {
      if (!current()) return false;
      if (source_changed()) {
        return std::unexpected(render_failure(std::string(kSourceChangedDuringPreroll)));
      }
      auto time = live_preroll_sample_time(timeline, ordinal);
      if (!time) return std::unexpected(render_failure(std::move(time.error())));
      // The null pointer means no overrides: pre-roll frames are sampled from the items alone,
      // without live audio values.
      auto sampled = sample_live_frame_stack(prepared_->request.project.tracks,
                                             items ? *items : kNoItems, *time, nullptr);
      if (!sampled) return std::unexpected(render_failure(std::move(sampled.error())));
      if (!current() || source_changed()) return false;
      auto frame = render_stack(std::move(*sampled), *time);
      if (!frame) return std::unexpected(render_failure(std::move(frame.error())));
      if (!current()) return false;
      if (source_changed()) {
        return std::unexpected(render_failure(std::string(kSourceChangedDuringPrerollRender)));
      }
      if (auto committed = commit(*frame); !committed) return std::unexpected(committed.error());
    }
    return true;
  }

private:
  struct Rendered {
    LiveTemporalFrame frame;
    double render_ms = 0;
    std::vector<NativeLiveAudioValue> audio_values;  // the latest evaluated live audio values
  };

  // The answer may be out of date as soon as it returns. That is why it is asked again around each
  // slow stage, and why the final decision to count a frame reads the marker anew under the status
  // lock.
  bool current() const { return shell::live_pump_run_is_current(run_->slot); }
  // Whether the run's frames keep a temporal history.
  bool temporal() const {
    // Without a history of the run's own, both callbacks must be set. Either one alone counts as
    // no history, which also keeps commit() from calling an empty `commit_history`.
    return run_temporal_ ? true : services_.temporal && services_.commit_history;
  }

  // The Canvas Output target this frame is published for. A drain of the run that was
  // installed for another target (or while the Canvas Output is gone) is asked for its
  // outcome first: its failure ends the run.
  std::expected<std::optional<std::uint64_t>, LivePumpFailure> canvas_output_target() {
    std::optional<std::uint64_t> target;
    if (services_.canvas_output.target) target = services_.canvas_output.target();
    bool drain_held = false;
    {
      // The inner scope releases the binding before the run's outcome is taken below, so the two
      // are not held together.
      auto binding = run_->canvas_output_binding.lock_ignoring_poison();
      drain_held = *binding != nullptr;
    }
    // With a drain installed for target 7, a frame for target 7 goes straight on, while a frame
    // for target 8, or for no target, first has to look at the run's outcome. No drain means there
    // is nothing to ask.
    if (!drain_held || (target && *target == drain_target_)) return target;
    if (auto failed = shell::take_live_pump_run_outcome(*run_)) {
      return std::unexpected(present_failure(std::move(*failed)));
    }
    return target;
  }
  bool source_changed() const {
    // Compares for equality with the generation the run was prepared from, so the run does not
    // adopt a newer source; a change ends or fails its frames.
    return services_.image_state->generation() != prepared_->source_generation;
  }

  // The rendered frame, or how the frame ended without one: `ended` when the run stopped or
  // the source changed before the render produced anything (nothing is counted), `stale` when
  // the run stopped after that (a stale output).
  std::expected<std::variant<Rendered, Outcome::Kind>, LivePumpFailure> render(
      const LiveFrameSchedule& frame) {
    // The frame's GPU video upload costs are kept apart from other renders' while it renders.
    struct Batch {
      bool open = logging::begin_render_perf_upload_batch();
      // Runs on the early returns too, so an unfinished render does not leave its batch open.
      // `open` is cleared once the batch has been taken further down, which tells this call that
      // nothing is left to close.
      ~Batch() { logging::end_render_perf_upload_batch(open); }
    } batch;

    if (!current() || source_changed()) return Outcome::Kind::ended;
    const LiveTimeline timeline = live_timeline_of(prepared_->request.project);
    // The stack is sampled and rendered at this quantized time, whereas the live audio bindings
    // below are evaluated at the frame's timeline time as scheduled.
    auto time = quantize_authored_sample_time(timeline, frame.position.authored_time_seconds);
    if (!time) return std::unexpected(render_failure(std::move(time.error())));

    std::optional<LiveParameterOverrides> overrides;
    if (audio_) {
      const auto* session =
          static_cast<const LiveAudioCaptureSession*>(prepared_->live_audio_session.get());
      // The session pointer may be null here, since a program can have bindings in a run that
      // holds no capture session.
      auto values = evaluate_live_audio_bindings(
          *audio_, session, frame.position.timeline_time_seconds, frame.cadence_start);
      if (!values) {
        // Stopping a run can also end its capture. An error from the session in a run that is no
        // longer current therefore counts as part of the stop and ends the frame without a
        // failure.
        if (values.error().from_session && !current()) return Outcome::Kind::ended;
        return std::unexpected(render_failure(std::move(values.error().message)));
      }
      // An empty result leaves the overrides unset, so the stack is sampled from its items alone,
      // while `audio_values_` keeps the earlier list for the report.
      if (*values) {
        overrides = std::move((*values)->table);
        audio_values_ = std::move((*values)->list);
      }
    } else if (frame.audio_overrides) {
      // Reached only by runs without an audio evaluation of their own; where there is one, the
      // schedule's overrides are ignored.
      overrides = overrides_of(*frame.audio_overrides);
    }
    static const shell::LiveStackItems kNoItems;
    // Both sides are lvalues of the same const type, so this binds a reference and copies no
    // table. The empty set is static so that the reference stays valid through the sampling.
    const shell::LiveStackItems& items = frame.items ? *frame.items : kNoItems;
    auto sampled = sample_live_frame_stack(prepared_->request.project.tracks, items, *time,
                                           overrides ? &*overrides : nullptr);
    if (!sampled) return std::unexpected(render_failure(std::move(sampled.error())));
    if (!current() || source_changed()) return Outcome::Kind::ended;

    auto result = render_stack(std::move(*sampled), *time);
    if (!result) return std::unexpected(render_failure(std::move(result.error())));

    // Once the render has produced something, a changed source is a failure and no longer a quiet
    // end. It is tested before the run's currency, so if both changed during the render, the
    // source change is what gets reported.
    if (source_changed())
      return std::unexpected(render_failure(std::string(kSourceChangedDuringRender)));
    if (!current()) return Outcome::Kind::stale;
    // A capture that ended because the run stopped makes the frame stale. One that ended while the
    // run goes on is an error, because the frame may show values from audio that is no longer
    // permitted. The inner check tells the two apart.
    if (capture_revoked(*prepared_)) {
      if (current())
        return std::unexpected(render_failure(std::string(kLiveAudioRevokedDuringRender)));
      return Outcome::Kind::stale;
    }

    // Only renders that come this far enter the summary; the batches of those that ended earlier
    // are closed by the destructor and not folded in.
    if (batch.open) {
      auto taken = logging::take_render_perf_upload_batch();
      batch.open = false;
      if (taken) {
        // The fold is evaluated before the log level, so the totals keep accumulating and
        // restarting even while debug logging is off.
        if (auto fields = fold_live_render_perf(perf_, *taken);
            fields && logging::log_enabled(logging::Level::debug, logging::kPerfTarget)) {
          logging::log_event(logging::Level::debug, logging::kPerfTarget, kLivePerfSummaryMessage,
                             std::span<const logging::Field>(*fields));
        }
      }
    }

    Rendered out;
    out.audio_values = audio_values_;
    // Measured from the schedule's own start mark and before the history commit, so the commit's
    // cost is not part of it. An elapsed 0 s and 8,500,000 ns gives 1000 * 0.0085 = 8.5 ms.
    const CadenceTime took = cadence_elapsed(frame.render_start, read_monotonic_clock());
    out.render_ms =
        1000.0 * (static_cast<double>(took.seconds) + static_cast<double>(took.nanoseconds) / 1e9);
    out.frame = std::move(*result);

    // The history outlives this frame and feeds later ones, so a frame of a stopped run or of a
    // changed source must be turned away before the commit, not after it.
    if (!current()) return Outcome::Kind::stale;
    if (source_changed()) {
      return std::unexpected(render_failure(std::string(kSourceChangedBeforeHistoryCommit)));
    }
    if (auto committed = commit(out.frame); !committed) return std::unexpected(committed.error());
    if (!current()) return Outcome::Kind::stale;
    if (source_changed()) {
      return std::unexpected(render_failure(std::string(kSourceChangedAfterHistoryCommit)));
    }
    return out;
  }

  // Renders an animated stack over the canvas source at the run's scale.
  std::expected<LiveTemporalFrame, std::string> render_stack(std::vector<renderer::StackItem> items,
                                                             double time) {
    LiveFrameRender render;
    render.scale = prepared_->request.scale;
    render.app = services_.app;
    render.effect_cache = services_.effect_cache;
    render.sample_time = time;
    render.temporal = services_.temporal;
    if (services_.video_sources) {
      // The index is worked out from the items before they are moved into the render, and before
      // begin_frame(), which needs it. Without video sources it keeps its default.
      render.video_frame_index = live_video_frame_index(items, time, *services_.video_sources);
    }
    if (run_temporal_) {
      // The run's own history replaces the one from the services. It also receives the source
      // generation and the sample time, so the frame is opened for exactly the source and moment
      // about to be rendered.
      render.temporal =
          run_temporal_->begin_frame(prepared_->source_generation, render.video_frame_index, time);
    }
    return render_live_temporal_frame(std::move(items), *services_.image_state, render);
  }

  // Commits a frame of a stack with temporal effects to the history under the next
  // generation and adds the commit's copy counts to the run's counters.
  std::expected<void, LivePumpFailure> commit(LiveTemporalFrame& frame) {
    // Success without doing anything, so callers can commit every frame without asking whether the
    // run keeps a history.
    if (!temporal()) return {};
    auto generation = next_temporal_history_generation(history_generation_);
    if (!generation) return std::unexpected(render_failure(std::move(generation.error())));
    // Stored before the commit is tried, so a failed commit does not lead to its number being used
    // again. Pre-roll and live frames draw on this one counter, which keeps their generations in a
    // single sequence.
    history_generation_ = *generation;
    auto counts = run_temporal_ ? run_temporal_->commit(frame, history_generation_)
                                : services_.commit_history(frame, history_generation_);
    if (!counts) return std::unexpected(render_failure(std::move(counts.error())));
    shell::add_temporal_copy_totals(run_->status(), counts->previous_captures, counts->ring_copies,
                                    counts->ring_copy_bytes);
    return {};
  }

  // Gives the materialising and hand-off helpers the same run slot, image state and expected
  // generation that current() and source_changed() test here, so they can notice a stop or a
  // source change during their own work.
  LiveFrameChecks checks() const {
    LiveFrameChecks c;
    c.run = run_->slot;
    c.image_state = services_.image_state;
    c.expected_source_generation = prepared_->source_generation;
    c.read = services_.read;
    return c;
  }

  LiveRenderPumpFrameReport report_of(const LiveFrameSchedule& frame, const Rendered& rendered,
                                      std::uint64_t sequence) const {
    LiveRenderPumpFrameReport r;
    r.runId = run_->run_id;
    r.sequence = sequence;
    r.cadenceSlot = frame.cadence_slot;
    r.width = rendered.frame.rendered.frame.width;
    r.height = rendered.frame.rendered.frame.height;
    // Taken from the prepared run, not from the rendered frame's own colour space.
    r.colorSpace =
        prepared_->display_p3 ? LiveFrameColorSpace::display_p3 : LiveFrameColorSpace::srgb;
    r.renderStartedUnixMs = frame.render_started_unix_ms;
    r.renderMs = rendered.render_ms;
    r.latenessMs = frame.lateness_ms;
    // The report adds the deadlines still pending to those this frame skipped, while the published
    // counts take the latter alone. With 2 pending and 1 skipped, the report says 3 and the counts
    // grow by 1.
    r.skippedDeadlines = shell::saturating_add(frame.pending_skipped, frame.skipped);
    r.timelineTimeSeconds = frame.position.timeline_time_seconds;
    r.authoredTimeSeconds = frame.position.authored_time_seconds;
    r.unwrappedTimelineTimeSeconds = frame.position.unwrapped_timeline_time_seconds;
    r.authoredOrdinal = frame.position.authored_ordinal;
    r.unwrappedAuthoredOrdinal = frame.position.unwrapped_authored_ordinal;
    r.totalFrameCount = frame.position.total_frame_count;
    r.timelineDurationSeconds = prepared_->request.project.duration;
    const auto& program = prepared_->request.liveAudioProgram;
    if (program && !program->bindings.empty()) r.liveAudioValues = rendered.audio_values;
    return r;
  }

  // Does nothing without a candidate or a callback, so the failure paths can call it whether or
  // not anything was staged.
  void withdraw(const std::optional<std::string>& candidate) const {
    if (candidate && services_.canvas_output.withdraw) services_.canvas_output.withdraw(*candidate);
  }

  // Stages the frame (its bytes, or a GPU-resident frame's buffer) for a natively presented
  // Canvas Output, when there is one.
  template <typename Frame>
  std::expected<CanvasOutputStagingStep, LivePumpFailure> stage(std::optional<std::uint64_t> target,
                                                                std::uint64_t sequence,
                                                                const Frame& frame) const {
    // Chooses the callback at compile time: a rendered frame goes to `stage_resident`,
    // materialised bytes go to `stage`. The lambda is called on the spot and returns a reference,
    // so the callback is not copied for each frame.
    const auto& stage_as = [&]() -> const auto& {
      if constexpr (std::is_same_v<Frame, LiveRenderedFrame>)
        return services_.canvas_output.stage_resident;
      else
        return services_.canvas_output.stage;
    }
    ();
    // Without a target or a matching callback nothing is staged, and callers go on with the
    // default step.
    if (!target || !stage_as) return CanvasOutputStagingStep{};
    const bool producer = !shell::is_shared_buffer_transport(run_->transport);
    const std::string identity = live_frame_candidate_identity(run_->run_id, sequence);
    const LiveCanvasOutput::Staged staged =
        stage_as(*target, producer, run_->run_id, identity, frame);
    return canvas_output_staging_step(staged.answer, run_->run_id, sequence, staged.error);
  }

  // The native commit's accept of the frame's pending candidate onto the Canvas Output's
  // presenter: whether the presenter took it, or the presenter's refusal.
  std::expected<bool, LivePumpFailure> offer(const std::string& candidate) {
    // False covers two cases, no callback and an offer that brought no drain; neither is an error.
    if (!services_.canvas_output.offer) return false;
    auto offered = services_.canvas_output.offer(run_->run_id, candidate);
    if (!offered) return std::unexpected(present_failure(std::move(offered.error())));
    if (!offered->drain) return false;
    // canvas_output_target() compares the next frame's target with this value, so it has to change
    // together with the drain it describes.
    drain_target_ = offered->target;
    set_live_pump_canvas_output_drain(*run_, std::move(offered->drain));
    return true;
  }

  // Under the status lock: counts the frame when the run is current and running; false
  // otherwise (the loop counts the stale output).
  bool count(const PublishedFrameCounts& counts) const {
    shell::SharedRunStatus& status = run_->status();
    // The check and the count share one hold of the mutex, so a stop that takes the same mutex
    // falls before both or after both, and cannot slip a count into a run that has already
    // stopped.
    std::lock_guard lock(status.mutex);
    const std::uint64_t token = run_->slot.marker->current.load(std::memory_order_acquire);
    if (token != run_->run_id || status.status.phase != shell::LivePumpPhase::running) return false;
    return count_published_live_frame(token, status.status, counts);
  }

  std::expected<LiveFrameEmission, LivePumpFailure> emit(
      const LiveRenderPumpFrameReport& report) const {
    // With no one to report to, the frame counts as withheld, and the publishers treat that like a
    // stale frame.
    if (!services_.framework) return LiveFrameEmission::withheld;
    return emit_live_frame_report(*services_.framework, run_->slot.marker->current, run_->status(),
                                  run_->posted_frames, report);
  }

  StepResult publish(const LiveFrameSchedule& frame, Rendered& rendered,
                     std::optional<std::uint64_t> target) {
    if (!current()) return stale();
    auto sequence = next_live_frame_sequence(frame.previous_sequence);
    if (!sequence) return std::unexpected(std::move(sequence.error()));
    if (const auto* shared = std::get_if<shell::WindowsSharedBufferTransport>(&run_->transport)) {
      return publish_shared(frame, rendered, *sequence, shared->document_generation, target);
    }
    // std::get throws if the transport holds anything but the native alternative, so a further
    // kind of transport would need its own branch before this line.
    return publish_native(frame, rendered, *sequence,
                          std::get<shell::NativePresentTransport>(run_->transport), target);
  }

  // Order matters here: bytes first, then a ring slot, then staging, counting and the report. Once
  // the slot is posted, the step owns it until the report goes out, and each exit in between has
  // to release it.
  StepResult publish_shared(const LiveFrameSchedule& frame, Rendered& rendered,
                            std::uint64_t sequence, const std::string& document,
                            std::optional<std::uint64_t> target) {
    LiveRenderedFrame& out = rendered.frame.rendered;
    // Read before the bytes are materialised, so it describes the frame as it was rendered.
    const bool gpu_resident = out.frame.residency != gpu::FrameResidency::cpu_bytes;
    auto bytes = materialize_live_frame_bytes(checks(), out);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return stale();
    const MaterializedLiveFrame& pixels = **bytes;

    shared_frames::SharedFrameRingState& ring =
        services_.editor_ring ? *services_.editor_ring : shared_frames::editor_shared_frame_ring();
    auto posted =
        shared_frames::post_live_frame_bytes(ring, document, run_->run_id, sequence, pixels.width,
                                             pixels.height, pixels.color_space, pixels.bytes);
    if (!posted) return std::unexpected(present_failure(std::move(posted.error())));
    // A full ring is a refusal and not a failure: this frame is lost, but no error is returned.
    if (posted->post.outcome == shared_frames::kLivePostNoFreeSlot) return refused();
    // Any other outcome is reported as a buffer that is too small, with the frame's size in the
    // message, for example 1920x1080.
    if (posted->post.outcome != shared_frames::kLivePostPosted) {
      return std::unexpected(present_failure(std::string(kSharedBufferTooSmallPrefix) +
                                             std::to_string(pixels.width) + "x" +
                                             std::to_string(pixels.height)));
    }
    const auto release = [&] { shared_frames::release_live_shared_frame(ring, posted->post); };
    if (!current()) {
      release();
      return stale();
    }
    // A GPU-resident frame goes to the Canvas Output as its buffer; the ring takes the bytes.
    auto staged = gpu_resident ? stage(target, sequence, out) : stage(target, sequence, pixels);
    if (!staged) {
      release();
      return std::unexpected(std::move(staged.error()));
    }
    if (staged->refused) {
      release();
      return refused();
    }

    PublishedFrameCounts counts;
    counts.submission = LiveFrameSubmission::shared_buffer;
    counts.skipped_deadlines = frame.skipped;
    counts.gpu_resident = gpu_resident;
    // On this path a GPU-resident frame had to be read back for the ring, so residency and
    // readback coincide; on the native path they are worked out separately.
    counts.tail_readback = gpu_resident;
    // Refused here means the run stopped after staging. The candidate is withdrawn first and the
    // slot released after it, undoing the steps in reverse.
    if (!count(counts)) {
      withdraw(staged->candidate);
      release();
      return stale();
    }

    LiveRenderPumpFrameReport report = report_of(frame, rendered, sequence);
    // The slot and its generation come from the post itself, and the size from the bytes that were
    // written, replacing the size report_of() filled in.
    report.generation = posted->generation;
    report.slot = posted->post.slot;
    report.width = pixels.width;
    report.height = pixels.height;
    report.realtimeOutputCandidate = staged->candidate;
    auto emitted = emit(report);
    if (!emitted || *emitted == LiveFrameEmission::withheld) {
      withdraw(staged->candidate);
      release();
      if (!emitted) return std::unexpected(std::move(emitted.error()));
      return stale();
    }
    // The slot now belongs to the page until it settles the frame.
    return Outcome{Outcome::Kind::published, sequence};
  }

  // Byte frames are staged for the Canvas Output before the hand-off to the presenter,
  // GPU-resident ones after it. From the hand-off on, the step also holds a completion: it must be
  // released with true when the frame is published and with false when it is given up.
  StepResult publish_native(const LiveFrameSchedule& frame, Rendered& rendered,
                            std::uint64_t sequence, const shell::NativePresentTransport& native,
                            std::optional<std::uint64_t> target) {
    LiveRenderedFrame& out = rendered.frame.rendered;
    const bool gpu_resident = out.frame.residency != gpu::FrameResidency::cpu_bytes;
    const std::uint32_t width = out.frame.width;
    const std::uint32_t height = out.frame.height;
    std::optional<MaterializedLiveFrame> byte_slot;
    bool tail_readback = false;
    std::optional<std::string> candidate;
    std::optional<bool> resolved;  // the Canvas Output presenter's answer to the offer

    if (!gpu_resident) {
      auto bytes = materialize_live_frame_bytes(checks(), out);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      if (!*bytes) return stale();
      byte_slot = std::move(**bytes);
      auto staged = stage(target, sequence, *byte_slot);
      if (!staged) return std::unexpected(std::move(staged.error()));
      if (staged->refused) return refused();
      candidate = staged->candidate;
    }

    NativeHandOffRequest request;
    request.presentation = services_.presentation;
    request.admission = {native.session, native.epoch, native.handoff_nonce};
    request.width = width;
    request.height = height;
    request.color_space = out.color_space;
    request.resident_allowed = gpu_resident;
    request.bytes_required = false;
    // The resident frame's buffer stays with the step for the Canvas Output after the hand-off.
    const LiveRenderedFrame resident_copy = out;
    auto handed = hand_off_native_live_frame(checks(), request, out, byte_slot);
    if (!handed) {
      // Only a byte frame can have a candidate at this point; for a resident frame this call does
      // nothing, as its staging is still to come.
      withdraw(candidate);
      return std::unexpected(std::move(handed.error()));
    }
    if (!handed->presented) {
      withdraw(candidate);
      return stale();
    }
    std::shared_ptr<np::NativePresentCompletion> completion = handed->presented->completion;
    const bool by_bytes = handed->presented->by_bytes;
    // A colour space in the answer is taken as the sign that the hand-off had to turn the frame
    // into bytes.
    tail_readback = handed->materialized_color_space.has_value();

    if (gpu_resident && target) {
      // The Canvas Output takes the frame's GPU buffer as it is.
      auto staged = stage(target, sequence, resident_copy);
      // The presenter already holds the frame as pending, so both a failed and a refused staging
      // must release the completion as not published before returning.
      if (!staged || staged->refused) {
        np::release_present_completion(completion, false);
        if (!staged) return std::unexpected(std::move(staged.error()));
        return refused();
      }
      candidate = staged->candidate;
    }

    // The commit, with the presenter's ownership held for reading throughout, so that the
    // owner it checks is still the owner when the frame is published.
    {
      np::NativePresentIdentity& identity = services_.presentation->identity;
      // The locks are taken in a fixed order: lifecycle, then identity, then the run's status.
      // Code that needs more than one of them must keep to this order, or two threads could each
      // wait for the other.
      std::lock_guard lifecycle(identity.lifecycle_mutex);
      std::shared_lock owner(identity.lock);
      // The hand-off was admitted under this session, epoch and nonce, but ownership may have
      // moved on since. A mismatch is an error, where a stopped run is merely stale.
      if (!np::token_matches(identity, request.admission)) {
        np::release_present_completion(completion, false);
        withdraw(candidate);
        return std::unexpected(present_failure(std::string(kNativeOwnershipChanged)));
      }
      shell::SharedRunStatus& status = run_->status();
      std::lock_guard lock(status.mutex);
      const std::uint64_t token = run_->slot.marker->current.load(std::memory_order_acquire);
      if (token != run_->run_id || status.status.phase != shell::LivePumpPhase::running) {
        np::release_present_completion(completion, false);
        withdraw(candidate);
        return stale();
      }
      // Staging and hand-off came after the last look at the source in render(), so the source,
      // and the capture below, are checked once more right before the commit.
      if (source_changed()) {
        np::release_present_completion(completion, false);
        withdraw(candidate);
        return std::unexpected(render_failure(std::string(kSourceChangedBeforeNativePublication)));
      }
      if (capture_revoked(*prepared_)) {
        np::release_present_completion(completion, false);
        withdraw(candidate);
        return std::unexpected(render_failure(std::string(kLiveAudioStoppedAtPublication)));
      }
      if (candidate) {
        // The offer comes last of the steps that can fail. Once the presenter has taken the
        // candidate, nothing before the release can turn the frame back, so the Canvas Output does
        // not accept a frame that is then abandoned here.
        auto taken = offer(*candidate);
        if (!taken) {
          np::release_present_completion(completion, false);
          withdraw(candidate);
          return std::unexpected(std::move(taken.error()));
        }
        // Without a candidate this stays empty, so the report can tell "nothing was offered" from
        // "offered but not taken", which is false.
        resolved = *taken;
      }
      // Published; a frame that a newer one displaced while it was pending is counted as
      // displaced too, since the presenter never sees it.
      const bool displaced = completion->release_for_presentation();
      record_native_presentation_telemetry(services_.presentation->diagnostics, *completion,
                                           displaced);
      // Comes after the telemetry, which still reads the session and epoch from the completion.
      np::release_present_completion(completion, true);

      // The run's token and phase were checked under the status lock that is still held, so the
      // answer of the count is not needed and is discarded.
      PublishedFrameCounts counts;
      counts.submission =
          by_bytes ? LiveFrameSubmission::native_bytes : LiveFrameSubmission::native_gpu;
      counts.skipped_deadlines = frame.skipped;
      counts.gpu_resident = gpu_resident;
      counts.tail_readback = tail_readback;
      (void)count_published_live_frame(token, status.status, counts);
    }

    LiveRenderPumpFrameReport report = report_of(frame, rendered, sequence);
    report.width = width;
    report.height = height;
    report.nativePresented = true;
    report.realtimeOutputResolved = resolved;
    // May hand back no report at all. The frame is published by then, so the step still answers
    // with its sequence.
    auto to_emit = publish_native_terminal_frame(*run_, report);
    if (!to_emit) return Outcome{Outcome::Kind::published, sequence};
    auto emitted = emit(*to_emit);
    if (!emitted) return std::unexpected(std::move(emitted.error()));
    if (*emitted == LiveFrameEmission::withheld) {
      withdraw(candidate);
      return stale();
    }
    return Outcome{Outcome::Kind::published, sequence};
  }

  std::shared_ptr<const PreparedLivePumpRun> prepared_;
  std::shared_ptr<shell::LivePumpRun> run_;
  LiveFrameStepServices services_;
  LiveRenderPerfTotals perf_;
  std::uint64_t history_generation_ = 0;
  std::optional<LiveRunTemporal> run_temporal_;  // the run's own temporal history
  // The Canvas Output activation the run's drain was installed for (the worker alone installs
  // one).
  std::uint64_t drain_target_ = 0;
  std::optional<LiveAudioEvaluation> audio_;  // runs with a live audio program
  // The values of the last frame that evaluated them; a frame without an analysis frame
  // reports them again.
  std::vector<NativeLiveAudioValue> audio_values_;
};

}  // namespace

// Adds one frame to the running totals and returns nothing until kRenderPerfSummaryFrames frames
// have been gathered; that frame gets the summary. Means are taken over all samples of the window,
// total time by total count, so a frame with many uploads weighs more than one with few. Byte
// totals are given in MiB: 5,242,880 bytes become 5.0.
std::optional<std::vector<logging::Field>> fold_live_render_perf(
    LiveRenderPerfTotals& totals, const logging::RenderPerfUploadBatch& frame) {
  add_stat(totals.upload_miss, frame.gpu_upload_miss);
  totals.upload_hits = shell::saturating_add(totals.upload_hits, frame.gpu_upload_hits);
  totals.upload_bytes = shell::saturating_add(totals.upload_bytes, frame.gpu_upload_bytes);
  add_stat(totals.encode_submit, frame.gpu_encode_submit);
  totals.frames = shell::saturating_add(totals.frames, 1);
  if (totals.frames < logging::kRenderPerfSummaryFrames) return std::nullopt;
  std::vector<logging::Field> fields{
      {"frames", totals.frames},
      {"video_gpu_upload_hits", totals.upload_hits},
      {"video_gpu_upload_misses", totals.upload_miss.count},
      {"video_gpu_upload_cpu_stage_mean_ms", mean_ms(totals.upload_miss)},
      {"video_gpu_upload_cpu_stage_max_ms",
       static_cast<double>(totals.upload_miss.max_us) / 1000.0},
      {"video_gpu_upload_mib", static_cast<double>(totals.upload_bytes) / 1048576.0},
      {"video_gpu_encode_submit_count", totals.encode_submit.count},
      {"video_gpu_cpu_encode_submit_mean_ms", mean_ms(totals.encode_submit)},
      {"video_gpu_cpu_encode_submit_max_ms",
       static_cast<double>(totals.encode_submit.max_us) / 1000.0},
  };
  // Cleared only after the fields have copied their values, so the next window starts from zero.
  totals = LiveRenderPerfTotals{};
  return fields;
}

LiveFramePipeline make_live_frame_pipeline(std::shared_ptr<const PreparedLivePumpRun> prepared,
                                           std::shared_ptr<shell::LivePumpRun> run,
                                           LiveFrameStepServices services) {
  // Both callables hold the same step, which lives as long as either of them. That is how the
  // audio evaluation and history made by start-up reach the frames.
  auto step = std::make_shared<FrameStep>(std::move(prepared), std::move(run), std::move(services));
  return {[step] { return step->startup(); },
          [step](const LiveFrameSchedule& frame) { return (*step)(frame); }};
}

LiveFrameLoop make_live_frame_loop(LiveFrameStepServices services) {
  return [services = std::move(services)](const LiveWorkerPackage& package) {
    // Every package gets a pipeline of its own, built from a copy of the services, so history,
    // audio values and totals do not carry over from one run to the next.
    LiveFramePipeline pipeline = make_live_frame_pipeline(package.prepared, package.run, services);
    LiveLoopServices loop;
    loop.startup = std::move(pipeline.startup);
    loop.step = std::move(pipeline.step);
    loop.editor_ring = services.editor_ring;
    loop.source_generation = [images = services.image_state] { return images->generation(); };
    return run_live_render_pump({*package.prepared, *package.run}, loop, *package.startup);
  };
}

LiveFrameStep make_live_frame_step(std::shared_ptr<const PreparedLivePumpRun> prepared,
                                   std::shared_ptr<shell::LivePumpRun> run,
                                   LiveFrameStepServices services) {
  // Keeps the step and drops the start-up, so no audio evaluation is prepared, no history of the
  // run's own is created and no pre-roll runs. Such a step relies on the schedule's overrides and
  // on the history callbacks in the services.
  return make_live_frame_pipeline(std::move(prepared), std::move(run), std::move(services)).step;
}

}  // namespace quorvane::live
