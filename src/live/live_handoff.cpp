/*
 * Offers a rendered frame to the native presenter, first as a GPU buffer and then as bytes, and
 * keeps the bookkeeping of reports awaiting acknowledgement. Each offer gets its own job and
 * completion; ownership is checked and the frame enqueued under one pair of locks. A refused
 * resident offer falls through to the byte path, which reads the frame back if the caller's slot
 * is empty. The observer functions are separate from this path: they change only the slot passed
 * in and rely on the caller's lock.
 */
#include "live/live_handoff.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "native_present/resident_attachment.h"

namespace quorvane::live {
namespace {

namespace np = native_present;

// What travels with an offered frame: the run it belongs to, whether its bytes were also
// needed elsewhere, and for a resident frame the buffer that holds its pixels.
class LiveFrameJob final : public np::ResidentBufferAttachment {
public:
  LiveFrameJob(shell::LivePumpRunHandle run, bool bytes_required, gpu::LayerBuffer buffer)
      : run_(std::move(run)), bytes_required_(bytes_required), buffer_(std::move(buffer)) {}

  bool may_show() const override {
    // The answer is worked out when asked, not stored at enqueue, so a frame already waiting is
    // judged by the run's present marker and status. A handle without marker or status answers no.
    // The mutex keeps the status from changing while it is judged.
    if (!run_.marker || !run_.status) return false;
    std::lock_guard lock(run_.status->mutex);
    return live_frame_may_be_shown(run_.marker->current.load(std::memory_order_acquire),
                                   run_.generation, run_.status->status);
  }
  const gpu::LayerBuffer& resident_buffer() const override { return buffer_; }
  bool bytes_required() const { return bytes_required_; }

private:
  shell::LivePumpRunHandle run_;
  bool bytes_required_;
  gpu::LayerBuffer buffer_;
};

// With not_owner the admission no longer matched and nothing was enqueued; with refused the
// mailbox turned the frame down. The hand-off treats both alike.
enum class Offer { accepted, not_owner, refused };

// Compares the admission with the presenter's owner and enqueues, both under the admission
// lock. The job and the completion were allocated before.
Offer offer_frame(np::NativePresentation& presentation, const np::NativePresentAdmissionToken& admission,
                  np::NativePresentFrame frame) {
  np::NativePresentIdentity& identity = presentation.identity;
  // Both locks are held through the enqueue, in this order, so that the owner compared here is
  // still the owner when the frame enters the mailbox.
  std::lock_guard lifecycle(identity.lifecycle_mutex);
  std::shared_lock read(identity.lock);
  if (!np::token_matches(identity, admission)) return Offer::not_owner;
  // A truthy result from the enqueue means the frame was not taken.
  return np::enqueue_native_frame(presentation, std::move(frame)) ? Offer::refused : Offer::accepted;
}

// The frame takes over the job but only shares the completion: the caller keeps its own handle, to
// release it on refusal or return it on acceptance.
np::NativePresentFrame mailbox_frame(const NativeHandOffRequest& request, np::FrameSource source,
                                     std::unique_ptr<LiveFrameJob> job,
                                     std::shared_ptr<np::NativePresentCompletion> completion) {
  np::NativePresentFrame frame;
  frame.session = request.admission.session;
  frame.handoff_nonce = request.admission.handoff_nonce;
  frame.epoch = request.admission.epoch;
  frame.source = std::move(source);
  frame.attachment = std::move(job);
  frame.completion = std::move(completion);
  frame.width = request.width;
  frame.height = request.height;
  frame.color_space = request.color_space;
  return frame;
}

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

std::expected<std::optional<MaterializedLiveFrame>, LivePumpFailure> materialize_live_frame_bytes(
    const LiveFrameChecks& checks, const LiveRenderedFrame& frame) {
  auto read = checks.read ? checks.read(frame) : materialize_frame_to_bytes(frame);
  if (!read) {
    // A failed readback counts as an error only while the run is current; for a stopped run it is
    // a skip.
    if (shell::live_pump_run_is_current(checks.run)) return std::unexpected(render_failure(read.error()));
    return std::nullopt;
  }
  if (checks.image_state != nullptr &&
      checks.image_state->generation() != checks.expected_source_generation) {
    return std::unexpected(render_failure(std::string(kSourceChangedDuringMaterializationText)));
  }
  if (!shell::live_pump_run_is_current(checks.run)) return std::nullopt;
  // The mailbox frame is labelled with the request's size, so bytes of another size must not get
  // that far.
  if (read->width != frame.frame.width || read->height != frame.frame.height) {
    return std::unexpected(render_failure("Live render pump materialized dimensions changed from " +
                                          size_text(frame.frame.width, frame.frame.height) + " to " +
                                          size_text(read->width, read->height)));
  }
  MaterializedLiveFrame out;
  if (read->bytes) out.bytes = *read->bytes;  // the renderer's bytes stay shared with it
  out.width = read->width;
  out.height = read->height;
  out.color_space = read->color_space;
  return std::optional<MaterializedLiveFrame>(std::move(out));
}

bool resident_frame_is_presentable(const LiveRenderedFrame& frame) {
  const std::uint64_t width = frame.frame.width;
  const std::uint64_t height = frame.frame.height;
  // The buffer is tested before its size is asked, and 64-bit arithmetic keeps the products from
  // overflowing. A 1920x1080 frame passes with rows of 7680 = 30 x 256 bytes and a buffer of
  // 8294400; a width of 1366 gives rows of 5464 bytes, not a multiple of 256, and goes out as
  // bytes.
  return frame.frame.residency == gpu::FrameResidency::gpu_resident && frame.frame.buffer &&
         width != 0 && height != 0 && width <= kMaxResidentWidth &&
         (width * 4) % kResidentRowAlignment == 0 && frame.frame.buffer.size() == width * 4 * height;
}

std::expected<NativeHandOff, LivePumpFailure> hand_off_native_live_frame(
    const LiveFrameChecks& checks, const NativeHandOffRequest& request, LiveRenderedFrame& frame,
    std::optional<MaterializedLiveFrame>& byte_slot) {
  NativeHandOff result;
  const np::NativePresentAdmissionToken& admission = request.admission;
  if (request.presentation == nullptr) return std::unexpected(present_failure(std::string(kPresenterRejectedText)));

  if (request.resident_allowed && !request.bytes_required) {
    if (frame.frame.residency == gpu::FrameResidency::cpu_bytes) {
      return std::unexpected(render_failure(std::string(kCpuFrameMarkedResidentText)));
    }
    if (resident_frame_is_presentable(frame)) {
      // The job gets a copy of the buffer handle, because the frame still needs its own for the
      // readback if the offer is refused.
      auto job = std::make_unique<LiveFrameJob>(checks.run, false, frame.frame.buffer);
      auto completion = std::make_shared<np::NativePresentCompletion>(admission.session, admission.epoch);
      const Offer offer = offer_frame(
          *request.presentation, admission,
          mailbox_frame(request, np::ResidentSource{}, std::move(job), completion));
      if (offer == Offer::accepted) {
        result.presented = NativeHandOff::Presented{false, std::move(completion)};
        return result;
      }
      // This completion belongs to the refused offer; the byte path below makes a new one.
      np::release_present_completion(completion, false);
    }
    // Presented as bytes instead.
    if (byte_slot) {
      frame.frame.buffer = gpu::LayerBuffer();
    } else {
      auto materialized = materialize_live_frame_bytes(checks, frame);
      if (!materialized) return std::unexpected(std::move(materialized.error()));
      // An empty result means the run stopped during the readback; the slot then stays empty and
      // the call returns as skipped.
      if (*materialized) {
        result.materialized_color_space = (*materialized)->color_space;
        byte_slot = std::move(**materialized);
      }
    }
  }

  if (!byte_slot) return result;
  MaterializedLiveFrame bytes = std::move(*byte_slot);
  // Moving out of an optional leaves it engaged, so the slot has to be reset explicitly.
  byte_slot.reset();
  auto job = std::make_unique<LiveFrameJob>(checks.run, request.bytes_required, gpu::LayerBuffer());
  auto completion = std::make_shared<np::NativePresentCompletion>(admission.session, admission.epoch);
  const Offer offer =
      offer_frame(*request.presentation, admission,
                  mailbox_frame(request, std::move(bytes.bytes), std::move(job), completion));
  if (offer != Offer::accepted) {
    np::release_present_completion(completion, false);
    return std::unexpected(present_failure(std::string(kPresenterRejectedText)));
  }
  result.presented = NativeHandOff::Presented{true, std::move(completion)};
  return result;
}

std::optional<std::string> settlement_candidate_error(std::uint64_t run_id, std::uint64_t sequence,
                                                      std::string_view candidate,
                                                      bool run_presents_natively) {
  // Identity is checked first, so a wrong candidate on a native run reports the mismatch.
  if (candidate != live_frame_candidate_identity(run_id, sequence)) {
    return std::string(kCandidateMismatchText);
  }
  if (run_presents_natively) return std::string(kNativeCandidateText);
  return std::nullopt;
}

std::optional<LiveRenderPumpFrameReport> publish_observer_frame(LiveObserverSlot& slot,
                                                                LiveRenderPumpFrameReport report) {
  if (slot.worker_exited) return std::nullopt;
  // An equal sequence is dropped too. Reports stay in the slot after being emitted, which is what
  // makes this comparison work. While 4 is awaited, publishing 5 and then 6 leaves only 6 waiting,
  // and acknowledging 4 hands out 6.
  if (slot.last_report && slot.last_report->sequence >= report.sequence) return std::nullopt;
  slot.last_report = std::move(report);
  if (slot.awaiting_sequence) return std::nullopt;
  slot.awaiting_sequence = slot.last_report->sequence;
  return slot.last_report;
}

ObserverAcknowledgement acknowledge_observer_frame(LiveObserverSlot& slot, std::uint64_t sequence) {
  ObserverAcknowledgement result;
  // An empty optional differs from any number, so an acknowledgement while nothing is awaited also
  // ends here.
  if (slot.awaiting_sequence != sequence) return result;
  result.awaited = true;
  slot.awaiting_sequence.reset();
  // The slot may still hold the very report just acknowledged; only a higher sequence is new.
  // After the worker has ended the acknowledgement still clears the wait but hands out nothing.
  if (!slot.worker_exited && slot.last_report && slot.last_report->sequence > sequence) {
    result.next_frame = slot.last_report;
    slot.awaiting_sequence = slot.last_report->sequence;
  }
  return result;
}

}  // namespace quorvane::live
