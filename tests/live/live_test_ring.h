/*
 * Gives a test a real shared-frame ring without a page: install sends a set-up request to an
 * in-process buffer host and reports whether it completed, and slot_statuses then copies the slot
 * states out for checks. Install must come first, as there are no slots before it.
 */
#pragma once
// An editor shared-frame ring of a test's own, in process memory, bound to one document.
#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared_frames/in_process_buffers.h"
#include "shared_frames/shared_frame_ring.h"

namespace quorvane::live::testing {

struct TestEditorRing {
  std::shared_ptr<shared_frames::SharedFrameRings> rings =
      std::make_shared<shared_frames::SharedFrameRings>();
  // Points at the editor ring but shares ownership of the whole set, so a copy of this pointer
  // keeps the set alive.
  std::shared_ptr<shared_frames::SharedFrameRingState> ring{rings, &rings->editor};
  shared_frames::InProcessSharedBufferHost host;

  explicit TestEditorRing(std::uint64_t buffer_bytes) : host({.buffer_bytes = buffer_bytes}) {}

  // Installs the ring's 8 slots for `document`; true when the set-up succeeded.
  bool install(std::string_view document) {
    shared_frames::SharedFrameRingRequest request;
    request.rings = rings.get();
    request.target = shared_frames::SharedFrameRingKind::editor;
    request.editor_revision = shared_frames::take_ring_init_revision(rings->editor_init_revision);
    request.document_generation = std::string(document);
    // The completion writes this local by reference, so it has to run before the install call
    // returns. An empty outcome or an error leaves the result false.
    bool installed = false;
    request.completion = shared_frames::SharedFrameRingCompletion(
        [&](std::optional<std::expected<void, std::string>> outcome) {
          installed = outcome && outcome->has_value();
        });
    shared_frames::install_shared_frame_ring(std::move(request), host);
    return installed;
  }

  std::vector<shared_frames::SharedFrameSlotStatus> slot_statuses() {
    auto locked = ring->lock_ignoring_poison();
    std::vector<shared_frames::SharedFrameSlotStatus> out;
    if (*locked) {
      for (const auto& slot : (*locked)->slot_states) out.push_back(slot.status);
    }
    return out;
  }
};

}  // namespace quorvane::live::testing
