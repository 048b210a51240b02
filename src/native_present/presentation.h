#pragma once
// The process's native presentation: the identity, the pending-frame queue and the one
// mailbox, with the operations that cross them.

#include <memory>
#include <mutex>
#include <optional>

#include "native_present/diagnostics.h"
#include "native_present/identity.h"
#include "native_present/mailbox.h"
#include "native_present/pending_frames.h"

namespace quorvane::native_present {

class NativePresentation {
public:
  // `mailbox` none: the process-wide mailbox is reached through `mailbox()` on first use.
  explicit NativePresentation(std::shared_ptr<NativePresentMailbox> mailbox = nullptr);

  NativePresentIdentity identity;
  PendingNativeFrameQueue pending_frames;
  // Counts the mailbox it creates; re-keyed on every epoch advance and mailbox rebind.
  NativePresentDiagnostics diagnostics;

  // The mailbox, or null when the worker could not be started.
  std::shared_ptr<NativePresentMailbox> mailbox();

private:
  std::once_flag created_;
  std::shared_ptr<NativePresentMailbox> mailbox_;
};

// The process-wide instance.
NativePresentation& native_presentation();

// `enqueue_native_frame`: checks only the mailbox binding.
std::optional<FrameSource> enqueue_native_frame(NativePresentation& presentation,
                                                NativePresentFrame frame);

// The stack renderer's GPU-resident frame: posted with its epoch and without a completion
// only while `token` is current, the identity held across the post. The resident frame is
// released on refusal.
std::optional<FrameSource> enqueue_resident_native_frame(NativePresentation& presentation,
                                                         const NativePresentAdmissionToken& token,
                                                         std::unique_ptr<FrameAttachment> resident,
                                                         FrameSource source, std::uint32_t width,
                                                         std::uint32_t height,
                                                         std::uint8_t color_space);

// Binds the mailbox to `session` (0: none), then ends the stored drain proof's generation and
// re-keys the diagnostics to (session, current epoch). False when there is no mailbox or
// binding a session to a closed one.
bool rebind_native_present_mailbox(NativePresentation& presentation, std::uint64_t session);

}  // namespace quorvane::native_present
