/*
 * Turns a page's request for a ring into a job on its web view and one answer back. Each entry
 * point checks its arguments, takes a new revision and passes the request to a common sender,
 * which ties the answer to the job's completion. An answer can come from the job or from a refused
 * send, so a shared call object lets just one through. The Canvas Output path checks its identity
 * before sending and again after installation.
 */
#include "shared_frames/shared_frame_commands.h"

#include <memory>
#include <mutex>
#include <utility>

#include "logging/log.h"

namespace quorvane::shared_frames {

namespace {

constexpr std::size_t kMaxDocumentGenerationBytes = 128;
constexpr std::string_view kCanvasOutputWindow = "realtime-output";

// The command's one answer; a job dropped after the framework refused it stays silent.
struct InitCall {
  SharedFrameInitAnswer answer;
  std::mutex mutex;
  bool answered = false;
  bool refused = false;

  // `from_job` marks answers that arrive through the completion. Once the send has been refused
  // these are ignored, which leaves the single answer to the refusal's error.
  void reply(std::expected<bool, std::string> result, bool from_job) {
    {
      std::lock_guard lock(mutex);
      if (answered || (from_job && refused)) return;
      answered = true;
    }
    // Called after the lock is released, so a callback that takes long or leads back here does not
    // block on the mutex.
    answer(std::move(result));
  }
};

SharedFrameRings& rings_of(const SharedFrameCommandServices& services) {
  return services.rings != nullptr ? *services.rings : shared_frame_rings();
}

// A request for the ring `kind` with a fresh revision, which makes the older set-ups of that
// ring obsolete.
SharedFrameRingRequest new_request(SharedFrameRings& rings, SharedFrameRingKind kind) {
  SharedFrameRingRequest request;
  request.rings = &rings;
  request.target = kind;
  if (kind == SharedFrameRingKind::editor) {
    request.editor_revision = take_ring_init_revision(rings.editor_init_revision);
  } else {
    request.realtime_output_revision =
        take_ring_init_revision(rings.realtime_output_init_revision);
  }
  return request;
}

// Sends the set-up job to the window's web view; `installed` decides the answer of a job that
// succeeded.
void create_shared_frame_buffer(
    const SharedFrameCommandServices& services, std::string_view window_label,
    SharedFrameRingRequest request, SharedFrameInitAnswer answer,
    std::function<void(std::shared_ptr<InitCall>)> installed = {}) {
  auto call = std::make_shared<InitCall>();
  call->answer = std::move(answer);
  // Copied into a string of its own because the completion may run after this function has
  // returned.
  const std::string label(shared_frame_ring_traits(request.target).transport_label);
  request.completion = SharedFrameRingCompletion(
      [call, label, installed = std::move(installed)](
          std::optional<std::expected<void, std::string>> outcome) {
        if (!outcome) {
          call->reply(false, true);  // the job was dropped unanswered
          return;
        }
        if (!*outcome) {
          QV_WARN(kSharedFrameLogTarget, kInitFailedWarning, {"error", outcome->error()},
                  {"transport", label});
          call->reply(false, true);
          return;
        }
        // The hook takes over the duty to reply; if it returned without doing so, the page would
        // get no answer.
        if (installed) {
          installed(call);
        } else {
          call->reply(true, true);
        }
      });
  // Held here until the framework has taken the job, so that a refused job cannot answer.
  SharedFrameRingCompletion held = request.completion;
  // The job gives its request away when it runs, so it is good for one run only.
  auto job = [request = std::move(request)](SharedBufferHost& host) mutable {
    install_shared_frame_ring(std::move(request), host);
  };
  auto sent = services.with_webview
                  ? services.with_webview(window_label, std::move(job))
                  : std::expected<void, std::string>(std::unexpect, "no web view");
  if (!sent) {
    {
      std::lock_guard lock(call->mutex);
      // Must be set before the held completion is dropped. Dropping the last copy reports a
      // missing outcome, which would otherwise answer false ahead of the error below.
      call->refused = true;
    }
    held = SharedFrameRingCompletion();
    call->reply(std::unexpected("with_webview: " + sent.error()), false);
  }
}

}  // namespace

SharedFrameCommandServices no_shared_buffer_services(
    std::function<std::expected<bool, std::string>(const RealtimeOutputIdentity&)>
        output_transport_matches) {
  SharedFrameCommandServices services;
  services.with_webview = [](std::string_view, std::function<void(SharedBufferHost&)> job)
      -> std::expected<void, std::string> {
    // The job runs to its end inside this call. The host refuses whatever the set-up asks of it,
    // so a set-up command sent this way ends with the answer false.
    job(unavailable_shared_buffer_host());
    return {};
  };
  services.output_transport_matches = std::move(output_transport_matches);
  return services;
}

void init_windows_shared_frame_transport(const SharedFrameCommandServices& services,
                                         std::string_view window_label,
                                         std::string document_generation,
                                         SharedFrameInitAnswer answer) {
  // The limit counts bytes, not characters: 128 pass, 129 are refused. The check comes before a
  // revision is taken, so a bad request does not make a running set-up obsolete.
  if (document_generation.empty() || document_generation.size() > kMaxDocumentGenerationBytes) {
    answer(std::unexpected(std::string("invalid Windows shared-frame document generation")));
    return;
  }
  SharedFrameRingRequest request = new_request(rings_of(services), SharedFrameRingKind::editor);
  request.document_generation = std::move(document_generation);
  create_shared_frame_buffer(services, window_label, std::move(request), std::move(answer));
}

void init_windows_realtime_output_transport(const SharedFrameCommandServices& services,
                                            std::string_view window_label,
                                            RealtimeOutputIdentity identity,
                                            SharedFrameInitAnswer answer) {
  if (window_label != kCanvasOutputWindow) {
    answer(std::unexpected("window " + std::string(window_label) +
                           " is not allowed to initialize Canvas Output transport"));
    return;
  }
  const auto matches = services.output_transport_matches;
  if (!matches) {
    answer(false);
    return;
  }
  auto current = matches(identity);
  if (!current) {
    answer(std::unexpected(std::move(current.error())));
    return;
  }
  if (!*current) {
    answer(false);  // not, or no longer, the current page: nothing is created
    return;
  }
  SharedFrameRings& rings = rings_of(services);
  // The revision is taken only after the page has proved current; otherwise an outdated page could
  // cancel the set-up of the current one.
  SharedFrameRingRequest request = new_request(rings, SharedFrameRingKind::realtime_output);
  request.output_identity = identity;
  request.output_identity_current = matches;
  // After the ring went in, a page that was replaced meanwhile gets its ring taken out again.
  auto installed = [services, label = std::string(window_label), identity,
                    rings = &rings](std::shared_ptr<InitCall> call) {
    // An error from this second check counts as not current. The rings are captured by address, so
    // they must outlive the job.
    auto still = services.output_transport_matches(identity);
    if (still && *still) {
      call->reply(true, true);
      return;
    }
    // The reset names this identity, so a ring that a newer page has installed by then is left in
    // place.
    auto reset = services.with_webview(
        label, [rings, identity](SharedBufferHost&) { reset_exact_realtime_output_ring(*rings, identity); });
    if (!reset) {
      call->reply(std::unexpected("with_webview(reset exact realtime output transport): " +
                                  reset.error()),
                  true);
      return;
    }
    call->reply(false, true);
  };
  create_shared_frame_buffer(services, window_label, std::move(request), std::move(answer),
                             std::move(installed));
}

void reset_exact_realtime_output_ring(SharedFrameRings& rings,
                                      const RealtimeOutputIdentity& identity) {
  std::optional<SharedFrameRing> taken;
  {
    auto locked = rings.realtime_output.lock();
    if (!locked) return;
    std::optional<SharedFrameRing>& ring = **locked;
    if (!ring || !ring->output_identity || *ring->output_identity != identity) return;
    // Taken out under the lock but closed after it, so writers wait only for the swap and then
    // find no ring.
    taken = std::exchange(ring, std::nullopt);
  }
  close_shared_frame_ring(*taken);
  release_shared_frame_ring(*taken);
}

}  // namespace quorvane::shared_frames
