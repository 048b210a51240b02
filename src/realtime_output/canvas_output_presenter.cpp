/*
 * Carries Canvas Output frames into the output presenter's job queue and translates its completion
 * records back. The job supplies the header of a queued frame and the payload supplies the pixels,
 * which are moved on rather than copied. Owner, epoch and sequence tie the calls together: enqueue
 * writes them into the header, wait passes them on and a completion is read back with them. The
 * remaining calls go straight to the job interface, which the adapter obtains once from the
 * presenter it owns.
 */
#include "realtime_output/canvas_output_presenter.h"

#include <utility>

namespace quorvane::realtime_output {

uint64_t payload_byte_size(const RealtimeOutputFramePayload& payload) {
  if (auto* inline_response = std::get_if<InlineResponse>(&payload)) {
    return inline_response->bytes.size();
  }
  if (auto* rgba = std::get_if<RgbaBytes>(&payload)) return rgba->bytes.size();
  // Only the third alternative is left here, so std::get can throw only for a valueless variant. A
  // null frame counts as 0 bytes instead of being dereferenced.
  const auto& resident = std::get<GpuResident>(payload);
  return resident.frame ? resident.frame->buffer.size() : 0;
}

// presenter_ is declared before jobs_ and is therefore built first; the interface is made from
// that member, not from the moved-from parameter. Swapping the two declarations would break this.
OutputPresenterAdapter::OutputPresenterAdapter(output_presenter::WindowsOutputPresenter presenter)
    : presenter_(std::move(presenter)), jobs_(output_presenter::job_interface(presenter_)) {}

uint64_t OutputPresenterAdapter::free_capacity() {
  return jobs_.available_present_slots();
}

std::expected<void, std::string> OutputPresenterAdapter::enqueue(
    const CanvasOutputPresentJob& job, RealtimeOutputFramePayload payload) {
  output_presenter::PresentFrameHeader header;
  // The presenter's header calls the owner activation and the epoch session;
  // completion_from_present_job maps them back the same way.
  header.activation = job.owner;
  header.session = job.epoch;
  header.sequence = job.sequence;
  header.width = job.width;
  header.height = job.height;
  header.color_space = job.color_space;
  if (auto* rgba = std::get_if<RgbaBytes>(&payload)) {
    return jobs_.enqueue_output_frame(header, std::move(rgba->bytes));
  }
  if (auto* resident = std::get_if<GpuResident>(&payload)) {
    return jobs_.enqueue_output_frame(header, std::move(resident->frame));
  }
  // An inline response has a header in front of its pixels, so it is refused here, before anything
  // has been queued.
  return std::unexpected(std::string(kInlinePayloadRefusedText));
}

std::expected<void, std::string> OutputPresenterAdapter::wait(uint64_t owner, uint64_t epoch,
                                                              uint64_t sequence,
                                                              Clock::duration limit) {
  return jobs_.wait_presented_through(owner, epoch, sequence, limit);
}

std::optional<NativePresentAckModes> OutputPresenterAdapter::ack_modes() const {
  // The output presenter does not report acknowledgement modes.
  return std::nullopt;
}

std::expected<void, std::string> OutputPresenterAdapter::request_resize(uint32_t width,
                                                                        uint32_t height) {
  return jobs_.request_output_resize(width, height);
}

void OutputPresenterAdapter::close() {
  jobs_.close_output_presenter();
}

std::expected<void, std::string> OutputPresenterAdapter::shutdown(Clock::duration deadline) {
  return jobs_.shutdown_output_presenter(deadline);
}

NativePresentCompletion completion_from_present_job(
    const output_presenter::PresentJobCompletion& completion) {
  using Kind = output_presenter::PresentJobOutcome::Kind;
  using Outcome = NativePresentCompletion::Outcome;
  // The outcome starts as failed, so a kind that matched no case would read as a failure and not
  // as a presented frame.
  NativePresentCompletion out;
  out.owner = completion.header.activation;
  out.epoch = completion.header.session;
  out.sequence = completion.header.sequence;
  switch (completion.outcome.kind) {
    case Kind::presented:
      out.outcome = Outcome::presented;
      // The time inside the outcome wins, and the completion's own time stands in when that is
      // empty. The other cases leave presented_at empty.
      out.presented_at = completion.outcome.presented_at ? completion.outcome.presented_at
                                                         : completion.presented_at;
      break;
    case Kind::not_presented:
      out.outcome = Outcome::failed;
      break;
    case Kind::failed:
      // Only this outcome carries a text; a plain failed leaves error empty.
      out.outcome = Outcome::failed_with_text;
      out.error = completion.outcome.message;
      break;
    case Kind::superseded:
      out.outcome = Outcome::superseded;
      break;
    case Kind::closed:
      out.outcome = Outcome::presenter_closed;
      break;
  }
  return out;
}

}  // namespace quorvane::realtime_output
