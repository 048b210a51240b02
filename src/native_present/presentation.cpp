/*
 * Ties the identity, the staged frames, the mailbox and the diagnostics into one presentation
 * object. Frames reach the mailbox directly or, for resident ones, after their token is checked
 * under the identity's locks. An epoch advance empties the staged frames and moves the diagnostics
 * to the new key, and a rebind does the same for the diagnostics once the mailbox has accepted the
 * session.
 */
#include "native_present/presentation.h"

namespace quorvane::native_present {

NativePresentation::NativePresentation(std::shared_ptr<NativePresentMailbox> mailbox)
    : mailbox_(std::move(mailbox)) {
  // The hook captures `this`, so the object must stay at its address while the identity can call
  // it. It takes none of the identity's locks itself.
  identity.on_epoch_advanced = [this] {
    pending_frames.clear();
    diagnostics.rekey(identity.session, identity.epoch);
  };
}

std::shared_ptr<NativePresentMailbox> NativePresentation::mailbox() {
  // Concurrent first callers get the same mailbox. One passed to the constructor is kept, with
  // whatever counter it was built with.
  std::call_once(created_, [this] {
    if (!mailbox_) mailbox_ = std::make_shared<NativePresentMailbox>(&diagnostics);
  });
  return mailbox_;
}

NativePresentation& native_presentation() {
  // Never deleted, so threads still running at process exit do not meet a destroyed object.
  static auto* presentation = new NativePresentation();
  return *presentation;
}

std::optional<FrameSource> enqueue_native_frame(NativePresentation& presentation,
                                                NativePresentFrame frame) {
  auto mailbox = presentation.mailbox();
  if (!mailbox) return std::move(frame.source);
  return mailbox->enqueue(std::move(frame));
}

std::optional<FrameSource> enqueue_resident_native_frame(NativePresentation& presentation,
                                                         const NativePresentAdmissionToken& token,
                                                         std::unique_ptr<FrameAttachment> resident,
                                                         FrameSource source, std::uint32_t width,
                                                         std::uint32_t height,
                                                         std::uint8_t color_space) {
  NativePresentIdentity& identity = presentation.identity;
  // Both locks stay held through the enqueue, so the token cannot go stale under them between the
  // check and the post.
  std::lock_guard lifecycle(identity.lifecycle_mutex);
  std::shared_lock read(identity.lock);
  // `resident` is released on this return, while the source goes back to the caller.
  if (!token_matches(identity, token)) return source;
  NativePresentFrame frame;
  frame.session = token.session;
  frame.handoff_nonce = token.handoff_nonce;
  frame.epoch = token.epoch;
  frame.source = std::move(source);
  frame.attachment = std::move(resident);
  frame.width = width;
  frame.height = height;
  frame.color_space = color_space;
  return enqueue_native_frame(presentation, std::move(frame));
}

bool rebind_native_present_mailbox(NativePresentation& presentation, std::uint64_t session) {
  auto mailbox = presentation.mailbox();
  // A refused rebind returns before the diagnostics are touched, so they keep their former key.
  if (!mailbox || !mailbox->rebind(session)) return false;
  presentation.diagnostics.raise_drain_proof_generation();
  std::uint64_t epoch = 0;
  {
    // Taken only after the mailbox has released its mutex, which respects the lock order. The
    // caller must not already hold this lock exclusively, or it would wait for itself.
    std::shared_lock read(presentation.identity.lock);
    epoch = presentation.identity.epoch;
  }
  presentation.diagnostics.rekey(session, epoch);
  return true;
}

}  // namespace quorvane::native_present
