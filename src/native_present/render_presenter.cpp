/*
 * Turns finished renders into entries of the pending-frame queue. Both present and park go through
 * stage, which drops a stale render before copying its pixels, and then through
 * offer_native_present_frame, the one place here that stages into the queue. The sense of the
 * result flips on the way up: the offer answers none for a queued frame, and its callers negate
 * that into true. current_render_identity only reads the identity.
 */
#include "native_present/render_presenter.h"

namespace quorvane::native_present {

std::optional<std::optional<std::vector<std::uint8_t>>> offer_native_present_frame(
    NativePresentation& presentation, std::uint8_t source_kind,
    const NativePresentAdmissionToken& token, std::uint64_t frame_key, std::uint32_t width,
    std::uint32_t height, std::uint8_t color_space, std::optional<std::vector<std::uint8_t>> source) {
  auto back = stage_pending_native_frame(
      presentation.identity, presentation.pending_frames,
      StagedNativeFrame{source_kind, token, frame_key, width, height, color_space, std::move(source)});
  // An engaged result is the refused frame. Its bytes may themselves be an empty optional when the
  // source came without any, so only the outer optional tells whether the frame was queued.
  if (!back) return std::nullopt;
  return std::move(back->bytes);
}

bool offer_native_present_bytes(NativePresentation& presentation,
                                const NativePresentAdmissionToken& token, std::uint64_t frame_key,
                                std::uint32_t width, std::uint32_t height, std::uint8_t color_space,
                                std::vector<std::uint8_t> bytes) {
  return !offer_native_present_frame(presentation, kByteSourceKind, token, frame_key, width, height,
                                     color_space, std::move(bytes));
}

bool PendingFramePresenter::stage(std::uint8_t lane, std::span<const std::uint8_t> pixels,
                                  std::uint64_t generation, std::uint32_t width,
                                  std::uint32_t height, std::uint8_t color_space) {
  // Cheap refusals first, so that a stale render copies nothing.
  if (generation == 0 || !native_present_token_is_current(presentation_.identity, token_)) {
    return false;
  }
  // The span is only borrowed, so the pixels are copied into a vector that the staged frame can
  // own. The generation becomes the frame key.
  return !offer_native_present_frame(presentation_, lane, token_, generation, width, height,
                                     color_space,
                                     std::vector<std::uint8_t>(pixels.begin(), pixels.end()));
}

bool PendingFramePresenter::present(std::span<const std::uint8_t> pixels, std::uint64_t token,
                                    std::uint32_t width, std::uint32_t height,
                                    std::uint8_t color_space, bool) {
  // `token` is the render's generation here, not the admission token in token_, which stage adds
  // itself. The last flag has no effect.
  return stage(0, pixels, token, width, height, color_space);
}

bool PendingFramePresenter::park(std::span<const std::uint8_t> pixels, std::uint64_t token,
                                 std::uint32_t width, std::uint32_t height,
                                 std::uint8_t color_space) {
  return stage(1, pixels, token, width, height, color_space);
}

std::optional<renderer::NativePresentIdentity> current_render_identity(
    NativePresentation& presentation, std::uint64_t session, std::uint64_t handoff_nonce) {
  auto token = native_present_identity_if_current(presentation.identity, session, handoff_nonce);
  if (!token) return std::nullopt;
  return renderer::NativePresentIdentity{token->session, token->epoch, token->handoff_nonce};
}

}  // namespace quorvane::native_present
