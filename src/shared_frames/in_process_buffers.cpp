/*
 * Records what is done with heap-backed shared buffers. Creation runs the hook, allocates and
 * appends a record; posting finds that record by the buffer's address and stores the metadata in
 * it.
 */
#include "shared_frames/in_process_buffers.h"

namespace quorvane::shared_frames {

std::expected<void, std::string> InProcessSharedBuffer::close() {
  std::lock_guard lock(mutex_);
  // Only the flag changes, so the bytes can still be read after closing.
  closed_ = true;
  return {};
}

bool InProcessSharedBuffer::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::expected<std::shared_ptr<SharedBuffer>, std::string>
InProcessSharedBufferHost::create_shared_buffer(std::uint64_t size) {
  std::size_t index = 0;
  {
    // The lock ends before the hook runs, so the hook may call created() without deadlock. A
    // failed creation adds no record, and the next attempt gets the same index.
    std::lock_guard lock(mutex_);
    index = created_.size();
  }
  if (options_.before_create) {
    if (auto ok = options_.before_create(index); !ok) return std::unexpected(ok.error());
  }
  auto buffer = std::make_shared<InProcessSharedBuffer>(options_.buffer_bytes.value_or(size));
  std::lock_guard lock(mutex_);
  created_.push_back({.buffer = buffer, .posted_metadata = std::nullopt});
  return buffer;
}

std::expected<void, std::string> InProcessSharedBufferHost::post_shared_buffer_to_script(
    SharedBuffer& buffer, std::string_view metadata_json) {
  std::lock_guard lock(mutex_);
  for (auto& entry : created_) {
    if (entry.buffer.get() == &buffer) {
      entry.posted_metadata = std::string(metadata_json);
      return {};
    }
  }
  return std::unexpected(std::string("buffer of another host"));
}

std::vector<InProcessSharedBufferHost::Created> InProcessSharedBufferHost::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

}  // namespace quorvane::shared_frames
