#pragma once
// The attachment of a frame posted GPU-resident by a producer that keeps the frame's pixels
// in a layer buffer (packed RGBA8 words, rows without padding): the presenter copies the
// pixels straight out of that buffer.

#include "gpu/layer/layer_buffer.h"
#include "native_present/mailbox.h"

namespace quorvane::native_present {

class ResidentBufferAttachment : public FrameAttachment {
public:
  // The buffer that holds the frame's pixels; it stays valid while the attachment lives.
  virtual const gpu::LayerBuffer& resident_buffer() const = 0;
};

}  // namespace quorvane::native_present
