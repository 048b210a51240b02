#pragma once
// The stack renderer's side of the native hand-off: a render made for the native presenter
// stages its frame into the pending-frame queue under the identity it was started with
// (lane 0: answered to the page as handed over; lane 1: a copy beside the inline pixels),
// and the page promotes it with `present_pending_frame`. There is no shared-buffer ring on
// this platform, so `post_shared` answers none.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "native_present/presentation.h"
#include "renderer/render/render_entry.h"

namespace quorvane::native_present {

// The renderer's hand-off names the entry's lane byte its source kind: 1 for CPU bytes, 0 for
// the other kind.
inline constexpr std::uint8_t kByteSourceKind = 1;

// `offer_native_present_frame`: none when queued, otherwise the source back unchanged.
std::optional<std::optional<std::vector<std::uint8_t>>> offer_native_present_frame(
    NativePresentation& presentation, std::uint8_t source_kind,
    const NativePresentAdmissionToken& token, std::uint64_t frame_key, std::uint32_t width,
    std::uint32_t height, std::uint8_t color_space, std::optional<std::vector<std::uint8_t>> source);

// `offer_native_present_bytes`: true when the CPU byte frame was queued.
bool offer_native_present_bytes(NativePresentation& presentation,
                                const NativePresentAdmissionToken& token, std::uint64_t frame_key,
                                std::uint32_t width, std::uint32_t height, std::uint8_t color_space,
                                std::vector<std::uint8_t> bytes);

class PendingFramePresenter final : public renderer::FramePresenter {
public:
  PendingFramePresenter(NativePresentation& presentation, NativePresentAdmissionToken token)
      : presentation_(presentation), token_(token) {}

  bool present(std::span<const std::uint8_t> pixels, std::uint64_t token, std::uint32_t width,
               std::uint32_t height, std::uint8_t color_space, bool immediate) override;
  bool park(std::span<const std::uint8_t> pixels, std::uint64_t token, std::uint32_t width,
            std::uint32_t height, std::uint8_t color_space) override;
  std::optional<std::uint8_t> post_shared(std::span<const std::uint8_t>, std::uint64_t,
                                          std::uint32_t, std::uint32_t, std::uint8_t) override {
    return std::nullopt;
  }

private:
  bool stage(std::uint8_t lane, std::span<const std::uint8_t> pixels, std::uint64_t generation,
             std::uint32_t width, std::uint32_t height, std::uint8_t color_space);

  NativePresentation& presentation_;
  NativePresentAdmissionToken token_;
};

// The identity a render command names (session and hand-off nonce), when it is current.
std::optional<renderer::NativePresentIdentity> current_render_identity(
    NativePresentation& presentation, std::uint64_t session, std::uint64_t handoff_nonce);

}  // namespace quorvane::native_present
