/*
 * Connects the dispatcher to the shared-frame code: two deferred commands read their arguments and
 * hand over a callback that resolves the request, so the answer need not be ready when the handler
 * returns. Both handlers work from one constant services object. The identity check given to those
 * services and the preview's transport into the editor ring are defined here too.
 */
#include "commands/shared_frame_commands.h"

#include <memory>
#include <utility>

#include "realtime_output/lifecycle_acks.h"
#include "realtime_output/realtime_output_state.h"

namespace quorvane::commands {

namespace {

// No managed state counts as no match, not as an error. A poisoned state is reported by an
// exception, which is turned into error text here so that callers only have to deal with the
// returned value.
std::expected<bool, std::string> managed_output_identity_matches(
    const shared_frames::RealtimeOutputIdentity& identity) {
  auto state = realtime_output::managed_realtime_output_state();
  if (!state) return false;
  try {
    return realtime_output::realtime_output_transport_matches(
        *state, identity.activation_generation, identity.document_generation,
        identity.transport_nonce);
  } catch (const realtime_output::RealtimeOutputPoisoned&) {
    return std::unexpected(std::string("RealtimeOutputState poisoned"));
  }
}

// The callback owns the resolver, so it can be called after the command handler has ended. A
// result becomes the JSON text true or false, an error rejects the request.
shared_frames::SharedFrameInitAnswer answer_with(shell::Resolver resolver) {
  return [resolver = std::move(resolver)](std::expected<bool, std::string> result) {
    if (!result) return (void)resolver.resolve(std::unexpected(std::move(result.error())));
    resolver.resolve(shell::Answer::from_json_text(*result ? "true" : "false"));
  };
}

class EditorRingPreviewTransport final : public animation::SharedFrameTransport {
public:
  std::expected<std::optional<uint8_t>, std::string> post(
      uint64_t sequence, uint32_t width, uint32_t height, uint8_t color_space,
      std::span<const uint8_t> pixels) override {
    auto posted = shared_frames::post_shared_frame(shared_frames::editor_shared_frame_ring(),
                                                   false, std::nullopt, nullptr, sequence, width,
                                                   height, color_space, pixels);
    if (!posted) return std::unexpected(std::move(posted.error()));
    // A frame that was not posted is no failure: the caller gets a success without a slot number.
    if (!posted->posted) return std::nullopt;
    return posted->slot;
  }
};

}  // namespace

animation::SharedFrameTransport& editor_ring_preview_transport() {
  // The class has no state of its own, so one object can serve every caller for the whole run.
  static EditorRingPreviewTransport transport;
  return transport;
}

shared_frames::SharedFrameCommandServices host_shared_frame_services() {
  return shared_frames::no_shared_buffer_services(managed_output_identity_matches);
}

void register_shared_frame_commands(shell::Dispatcher& dispatcher,
                                    shared_frames::SharedFrameCommandServices services) {
  // Each handler keeps a share of this object, so it lives as long as either of them.
  auto shared = std::make_shared<const shared_frames::SharedFrameCommandServices>(
      std::move(services));
  (void)dispatcher.register_deferred(
      "init_windows_shared_frame_transport",
      [shared](shell::CommandCall& call, shell::Resolver resolver) {
        auto document = call.text("documentGeneration");
        // Argument errors are resolved on the spot, as the callback that would answer is made only
        // after the arguments are read.
        if (!document) return (void)resolver.resolve(std::unexpected(std::move(document.error())));
        shared_frames::init_windows_shared_frame_transport(
            *shared, call.window_label(), std::move(*document), answer_with(std::move(resolver)));
      });
  (void)dispatcher.register_deferred(
      "init_windows_realtime_output_transport",
      [shared](shell::CommandCall& call, shell::Resolver resolver) {
        // Refers to the local resolver, so it may be used only before the resolver is moved into
        // answer_with at the end.
        auto fail = [&resolver](std::string e) { resolver.resolve(std::unexpected(std::move(e))); };
        auto activation = call.u64("activationGeneration");
        if (!activation) return fail(std::move(activation.error()));
        auto document = call.text("documentGeneration");
        if (!document) return fail(std::move(document.error()));
        auto nonce = call.u64("transportNonce");
        if (!nonce) return fail(std::move(nonce.error()));
        shared_frames::init_windows_realtime_output_transport(
            *shared, call.window_label(),
            {.document_generation = std::move(*document),
             .activation_generation = *activation,
             .transport_nonce = *nonce},
            answer_with(std::move(resolver)));
      });
}

}  // namespace quorvane::commands
