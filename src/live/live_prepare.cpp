/*
 * Decides whether a live pump run may start and, if so, registers it and clears away the runs it
 * replaces. prepare_live_render_pump drives the work: validation, the stack, the canvas, the GPU
 * and the transport come first, then registration and the wait for the replaced runs. Negative
 * results travel in two ways: an error string goes through std::expected, while a refusal is an
 * ordinary response built by prepare_refusal. What held before registration may be stale after the
 * wait, so the run and its native presenter identity are tested again before the run is reported
 * as prepared.
 */
#include "live/live_prepare.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "animation/frame_count.h"
#include "json/output.h"
#include "live/blocking_tasks.h"
#include "logging/log.h"
#include "renderer/render/temporal_summary.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::live {
namespace {

constexpr std::string_view kLogTarget = "quorvane::live_render_pump";
constexpr std::uint64_t kMaxAuthoredFrames = 4294967295ull;
// The largest pixel count whose byte size still fits 64 bits: four bytes a pixel plus the 24-byte
// header gives 2^64 - 4 here, and one pixel more would wrap to 0.
constexpr std::uint64_t kMaxSharedBufferPixels = 4611686018427387897ull;

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// A number of a validation message as plain decimal digits (the shortest that reads back to
// the same value, never with an exponent); NaN and the infinities as "nan", "inf", "-inf".
template <class Float>
std::string plain_number(Float value) {
  if (!std::isfinite(value)) return fmt::format("{}", value);
  char digits[400];  // the smallest double takes 327 characters in fixed form
  // The value is written in its own type: a float scale of 1.1 reads "1.1", where widening it to
  // double first would give 1.100000023841858. The buffer holds the longest finite value with its
  // sign, so the error code needs no test.
  const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  return std::string(digits, end.ptr);
}

// The request's live audio program, checked against the project's tracks.
std::expected<void, std::string> validate_live_audio(const PrepareLiveRenderPumpRequest& r) {
  if (!r.liveAudioProgram) return {};
  // Only the session is asked for here; whether epoch and nonce came with it is settled later by
  // validate_identity.
  if (!r.nativePresentSession) return fail(std::string(kLiveAudioNeedsNativePresent));
  return validate_native_live_audio_program(r.liveAudioProgram->bindings, r.project.tracks);
}

// The order matters: the frame count multiplies a duration and a rate already known to be finite
// and positive, and the start time is compared with a valid duration.
std::expected<void, std::string> validate_timeline(const PrepareLiveRenderPumpRequest& r) {
  const float scale = r.scale;
  if (!std::isfinite(scale) || !(scale > 0.0f) || scale > 1.0f) {
    return fail("Live render pump scale must be finite and in (0, 1], got " + plain_number(scale));
  }
  const double duration = r.project.duration;
  if (!std::isfinite(duration) || !(duration > 0.0)) {
    return fail("Live render pump timeline duration must be finite and positive, got " +
                plain_number(duration));
  }
  const double rate = r.project.frameRate;
  if (!std::isfinite(rate) || !(rate > 0.0)) {
    return fail("Live render pump authored frame rate must be finite and positive, got " +
                plain_number(rate));
  }
  // Two finite factors can still multiply to infinity, such as 1e200 and 1e200, so the count is
  // tested for finiteness as well. Ten seconds at 30 frames a second is a product of 300; the
  // upper bound is the largest 32-bit unsigned value.
  const double frames = animation::ceil_frame_count(duration * rate);
  if (!std::isfinite(frames) || frames < 1.0 || frames > static_cast<double>(kMaxAuthoredFrames)) {
    return fail("Live render pump authored frame count is out of range");
  }
  const double start = r.startTimeSeconds;
  // The end is exclusive: with a duration of 10, a start of 9.99 passes and 10 does not. Negative
  // zero equals 0.0 and passes, while NaN fails both halves of the first test.
  if (!(start == 0.0 || (std::isfinite(start) && start > 0.0)) || !(start < duration)) {
    return fail(fmt::format("Live render pump start time must be within [0, {}), got {}",
                            plain_number(duration), plain_number(start)));
  }
  const double fps = r.targetFps;
  if (!std::isfinite(fps) || !(fps >= 1.0) || fps > kMaxLiveTargetFps) {
    return fail(
        fmt::format("Live render pump target FPS must be finite and between 1 and {}, got {}",
                    kMaxLiveTargetFps, plain_number(fps)));
  }
  return {};
}

std::expected<void, std::string> validate_identity(const PrepareLiveRenderPumpRequest& r) {
  // An empty optional does not compare equal to 0, so this catches only a zero that was really
  // sent. The epoch is left out because 0 is an accepted epoch.
  if (r.nativePresentSession == 0u || r.nativePresentHandoffNonce == 0u) {
    return fail("Live render pump native presenter identities must be positive");
  }
  const int present = int(r.nativePresentSession.has_value()) +
                      int(r.nativePresentEpoch.has_value()) +
                      int(r.nativePresentHandoffNonce.has_value());
  // All three or none: a session with an epoch but no nonce counts 2 and is an error, while a
  // count of 0 selects the shared buffer later.
  if (present != 0 && present != 3) {
    return fail(
        "Live render pump native presenter identity must include session, epoch, and handoff");
  }
  if (const auto& doc = r.windowsSharedFrameDocumentGeneration;
      doc && (doc->empty() || doc->size() > 128)) {
    return fail("Live render pump Windows document generation must contain 1 to 128 bytes");
  }
  return {};
}

// Gathers the video ids of the stack through the temporal summary and stops at the first one the
// store knows. Ids unknown to the store do not count, so a stack naming only those skips the
// compositor check.
bool stack_uses_known_video_source(const std::vector<renderer::StackItem>& items,
                                   video::video_source::VideoSourceStore* store) {
  if (store == nullptr) return false;
  renderer::TemporalStackSummary summary;
  (void)renderer::collect_temporal_effect_sites(items, summary, false);
  for (const std::string& id : summary.video_ids) {
    if (video::video_source::lookup_video_source(*store, id)) return true;
  }
  return false;
}

std::string join(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

// The shared-buffer bytes of a frame with its header, or none when the count overflows.
std::optional<std::uint64_t> shared_buffer_bytes(LiveRenderSize size) {
  // One side is widened before multiplying, since a 32-bit product could wrap; two 32-bit sides
  // always fit 64 bits. A 1920 x 1080 frame has 2073600 pixels and needs 8294424 bytes.
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  if (pixels > kMaxSharedBufferPixels) return std::nullopt;
  return pixels * 4 + shared_frames::kSharedFrameHeaderBytes;
}

// Takes the handles by value and hands them on, either to the drain service or to the inline wait.
// Both ways report a failure under the same prefix, so the caller cannot tell them apart and need
// not.
std::expected<void, std::string> wait_for_latches(const LivePrepareServices& services,
                                                  std::vector<shell::PresentationLatchHandle> l) {
  if (l.empty()) return {};
  if (services.drain) {
    auto drained = services.drain(std::move(l));
    if (!drained) return fail(std::string(kPrepareDrainTaskFailed) + drained.error());
    return {};
  }
  try {
    (void)wait_presentation_latches(std::move(l), 0);
  } catch (const std::exception& e) {
    return fail(std::string(kPrepareDrainTaskFailed) + e.what());
  }
  return {};
}

// Finalises the runs the new registration superseded, in order.
std::expected<void, std::string> finalize_superseded(shell::LiveRenderPumpRuntimeState& state,
                                                     const LivePrepareServices& services,
                                                     const std::vector<std::uint64_t>& ids) {
  for (std::uint64_t id : ids) {
    // A run that ended with an error passes its text on as the error of this prepare. The outcome
    // is taken before the run is finalised, and the first failure ends the loop.
    if (auto error = shell::take_live_pump_run_outcome_by_id(state, id)) return fail(*error);
    if (shell::finalize_live_pump_run(state, id, services.discard_canvas_output_frames) !=
        shell::LivePumpFinalization::finalized) {
      return fail(fmt::format("could not finalize superseded Live render pump run {}", id));
    }
  }
  return {};
}

// Takes the registry lock first and the run's status lock second, and holds both while comparing.
// Code that needs both locks has to keep this order, or two threads could each wait for the other.
bool still_current_prepared(shell::LiveRenderPumpRuntimeState& state, std::uint64_t id) {
  auto registry = state.registry.lock_ignoring_poison();
  if (!registry->current_run || registry->current_run->run->run_id != id) return false;
  std::lock_guard lock(registry->current_run->run->status().mutex);
  return registry->current_run->run->status().status.phase == shell::LivePumpPhase::prepared;
}

bool identity_is_current(const LivePrepareServices& services,
                         const shell::NativePresentTransport& t) {
  // Zero session or nonce and an absent callback all count as not current, without a call. The
  // callback is tested for emptiness first because calling an empty std::function throws.
  return t.session != 0 && t.handoff_nonce != 0 && services.native_identity_is_current &&
         services.native_identity_is_current(t.session, t.epoch, t.handoff_nonce);
}

}  // namespace

const qj::RecordDesc<PrepareLiveRenderPumpRequest>& describe(
    qj::tag<PrepareLiveRenderPumpRequest>) {
  using R = PrepareLiveRenderPumpRequest;
  // Built once on first use and kept for the life of the program, so the returned reference stays
  // valid; initialisation of a local static is thread-safe.
  static const auto desc =
      qj::record<R>("PrepareLiveRenderPumpRequest")
          .field("project", &R::project)
          .required()
          .field("effects", &R::effects)
          .required()
          .field("scale", &R::scale)
          .required()
          .field("startTimeSeconds", &R::startTimeSeconds)
          .required()
          .field("targetFps", &R::targetFps)
          .required()
          .field("temporalPreroll", &R::temporalPreroll)
          .field("nativePresentSession", &R::nativePresentSession)
          .field("nativePresentEpoch", &R::nativePresentEpoch)
          .field("nativePresentHandoffNonce", &R::nativePresentHandoffNonce)
          .field("windowsSharedFrameDocumentGeneration", &R::windowsSharedFrameDocumentGeneration)
          .field("liveAudioProgram", &R::liveAudioProgram);
  return desc;
}

// The "prepared" member is written unconditionally and first, so each optional member can begin
// with its own comma. A refusal comes out as {"prepared":false,"reason":"ineligible"}.
std::string write_prepare_response(const PrepareLiveRenderPumpResponse& response) {
  std::string out = response.prepared ? "{\"prepared\":true" : "{\"prepared\":false";
  if (response.runId) out += fmt::format(",\"runId\":{}", *response.runId);
  if (response.transport) {
    out += ",\"transport\":";
    json::append_quoted(out, *response.transport);
  }
  if (response.reason) {
    out += ",\"reason\":";
    json::append_quoted(out, *response.reason);
  }
  out += '}';
  return out;
}

// Relies on the default of false for prepared, and leaves the run id and transport empty so that
// they are not written.
PrepareLiveRenderPumpResponse prepare_refusal(std::string_view reason) {
  PrepareLiveRenderPumpResponse response;
  response.reason = std::string(reason);
  return response;
}

std::expected<void, std::string> validate_prepare_request(const PrepareLiveRenderPumpRequest& r,
                                                          std::string_view window_label) {
  if (window_label != "main")
    return fail(std::string(kMainWindowRequired) + std::string(window_label));
  if (auto ok = validate_live_audio(r); !ok) return ok;
  if (auto ok = validate_timeline(r); !ok) return ok;
  return validate_identity(r);
}

std::vector<std::string_view> live_lane_exclusions(const std::vector<renderer::StackItem>& items) {
  renderer::TemporalStackSummary summary;
  const bool reshaped = renderer::collect_temporal_effect_sites(items, summary, false);
  std::vector<std::string_view> names;
  if (summary.uses_temporal_frames) names.push_back("temporalFrames");
  // Two separate signs of a size change lead to this one name, so it is added at most once. An
  // empty result means the stack may be rendered by the pump.
  if (reshaped || summary.temporal_after_reshape) names.push_back("dimensionChanging");
  return names;
}

LiveRenderSize live_render_size(std::uint32_t width, std::uint32_t height, float scale) {
  const auto side = [scale](std::uint32_t source) -> std::uint32_t {
    // The lower bound keeps a tiny source from vanishing: a side of 1 at scale 0.25 floors to 0
    // and becomes 1. With 1.0f as the first argument, std::max also turns a NaN product into 1.
    const float scaled = std::max(1.0f, std::floor(static_cast<float>(source) * scale));
    if (!(scaled >= 0.0f)) return 0;
    // Converting a float of 2^32 or more to 32 bits is undefined. It can happen even at scale 1,
    // because 4294967295 rounds up to 4294967296 as a float.
    if (scaled >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(scaled);
  };
  return {side(width), side(height)};
}

std::optional<std::string_view> check_shared_buffer_transport(
    LiveRenderSize size, const std::optional<std::string>& document_generation,
    const std::function<bool(std::string_view)>& document_matches) {
  const auto bytes = shared_buffer_bytes(size);
  // Size is judged before readiness, so an oversized frame gets "transportUnavailable" even when
  // the document generation is missing too. A frame that fills the slot exactly is accepted.
  if (!bytes || *bytes > kSharedBufferSlotBytes) return "transportUnavailable";
  if (!document_generation || !document_matches || !document_matches(*document_generation)) {
    return "transportNotReady";
  }
  return std::nullopt;
}

std::expected<PrepareLiveRenderPumpResponse, std::string> prepare_live_render_pump(
    shell::LiveRenderPumpRuntimeState& state, const LivePrepareServices& services,
    PrepareLiveRenderPumpRequest request, std::string_view window_label) {
  if (auto valid = validate_prepare_request(request, window_label); !valid) {
    return std::unexpected(std::move(valid.error()));
  }

  // The lane comes before the source image is read.
  if (auto exclusions = live_lane_exclusions(request.effects); !exclusions.empty()) {
    QV_DEBUG(kLogTarget, "Live render pump request is outside the first portable lane",
             {"exclusions", join(exclusions)});
    return prepare_refusal("ineligible");
  }

  if (services.images == nullptr) return fail(std::string(kNoCanvasSource));
  // Two layers of result: the outer one is a failed read, passed on with its own text, and the
  // inner one is empty when no canvas is loaded.
  auto facts = services.images->canvas_facts();
  if (!facts) return std::unexpected(std::move(facts.error()));
  if (!*facts) return fail(std::string(kNoCanvasSource));
  // Size, generation and colour space are all taken from this one copy below; asking the manager
  // again could mix the facts of two images.
  const image::ImageStateManager::CanvasFacts source = **facts;
  const LiveRenderSize size = live_render_size(source.width, source.height, request.scale);

  if (stack_uses_known_video_source(request.effects, services.videos)) {
    if (auto ok = check_resident_video_compositor(services.gpu); !ok) {
      QV_DEBUG(kLogTarget, "Live render pump resident video compositor is unavailable",
               {"error", ok.error()});
      return prepare_refusal("ineligible");
    }
  }
  // Sites are classified at the scaled size, not the source size, so the history budget is judged
  // for the frames the run would render. A stack without sites skips the budget check.
  const auto sites = renderer::classify_stack_temporal_sites(request.effects, size.width,
                                                             size.height, request.scale);
  if (!sites.empty()) {
    if (auto ok = check_resident_temporal_budget(sites, services.gpu); !ok) {
      QV_DEBUG(kLogTarget, "Live render pump resident temporal history is unavailable",
               {"error", ok.error()});
      return prepare_refusal("ineligible");
    }
  }

  // The transport.
  std::optional<shell::LivePumpTransport> transport;
  if (!request.nativePresentSession) {
    if (auto refused =
            check_shared_buffer_transport(size, request.windowsSharedFrameDocumentGeneration,
                                          services.shared_frame_document_matches)) {
      if (*refused == "transportUnavailable") {
        // Computed again only for the log, where an overflowing size has no byte count to show.
        const auto bytes = shared_buffer_bytes(size);
        if (bytes) {
          QV_DEBUG(kLogTarget, "Live render pump frame exceeds the Windows SharedBuffer slot",
                   {"width", size.width}, {"height", size.height}, {"required", *bytes},
                   {"capacity", kSharedBufferSlotBytes});
        } else {
          QV_DEBUG(kLogTarget, "Live render pump frame exceeds the Windows SharedBuffer slot",
                   {"width", size.width}, {"height", size.height},
                   {"capacity", kSharedBufferSlotBytes});
        }
      }
      return prepare_refusal(*refused);
    }
    // The dereference is valid because the check above refuses a request without a document
    // generation.
    transport = shell::WindowsSharedBufferTransport{*request.windowsSharedFrameDocumentGeneration};
  } else {
    const shell::NativePresentTransport native{*request.nativePresentSession,
                                               request.nativePresentEpoch.value_or(0),
                                               request.nativePresentHandoffNonce.value_or(0)};
    // Validation already demands the complete identity; this also keeps the zeros filled in above
    // from standing for a real one. The presenter is then asked whether the identity is still its
    // own.
    if (!request.nativePresentEpoch || !request.nativePresentHandoffNonce ||
        !identity_is_current(services, native)) {
      return prepare_refusal("transportUnavailable");
    }
    transport = native;
  }

  // Registration and supersession.
  auto items = std::make_shared<const shell::LiveStackItems>(request.effects);
  auto prepared = std::make_shared<PreparedLivePumpRun>();
  // The effects were copied into the shared items just before, because this move empties the
  // request; nothing below may read it.
  prepared->request = std::move(request);
  prepared->source_generation = source.generation;
  prepared->display_p3 = source.color_space == image::ColorSpace::DisplayP3;
  const bool native = !shell::is_shared_buffer_transport(*transport);
  // A copy is kept because registration consumes the transport, while the second identity check
  // and the response still need it.
  const shell::LivePumpTransport chosen = *transport;
  auto registered =
      shell::register_live_pump_run(state, std::move(*transport), std::move(items), prepared);
  if (!registered) return std::unexpected(std::move(registered.error()));
  const std::uint64_t run_id = registered->run_id;
  const std::vector<std::uint64_t> superseded = std::move(registered->superseded_ids);
  auto latches = std::move(registered->latches);
  // Both local references are dropped before the wait, so this call does not keep the run alive;
  // from here on it is addressed by its id.
  registered->run.reset();
  prepared.reset();
  if (services.registered) services.registered(run_id);

  // The latches must open before finalising, since the replaced runs may still be presenting until
  // then.
  if (auto drained = wait_for_latches(services, std::move(latches)); !drained)
    return fail(drained.error());
  if (auto finalized = finalize_superseded(state, services, superseded); !finalized) {
    return std::unexpected(std::move(finalized.error()));
  }

  // Another prepare or a stop may have come in during the wait; then this run is no longer the one
  // to report.
  if (!still_current_prepared(state, run_id)) return prepare_refusal("superseded");
  // The presenter may also have been replaced meanwhile. The new run is already registered here,
  // so it is stopped and finalised before refusing; if that cannot be done, the answer is an error
  // instead of a refusal.
  if (native && !identity_is_current(services, std::get<shell::NativePresentTransport>(chosen))) {
    (void)shell::request_live_pump_stop(state, true, run_id);
    if (shell::finalize_stale_live_pump_run(state, run_id, services.discard_canvas_output_frames)) {
      return prepare_refusal("transportUnavailable");
    }
    return fail(fmt::format("could not finalize stale prepared Live render pump run {}", run_id));
  }

  PrepareLiveRenderPumpResponse response;
  response.prepared = true;
  response.runId = run_id;
  response.transport = std::string(shell::live_pump_transport_name(chosen));
  return response;
}

}  // namespace quorvane::live
