// Shared buffers in the process's own memory, for tests and benchmarks: every buffer is a
// heap block that the host keeps a record of, with what was posted for it and whether it was
// closed. Hooks let a test fail a chosen call or act while the buffers are being created.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shared_frames/shared_frame_ring.h"

namespace quorvane::shared_frames {

class InProcessSharedBuffer final : public SharedBuffer {
public:
  explicit InProcessSharedBuffer(std::uint64_t size) : bytes_(size, 0) {}
  std::expected<std::uint8_t*, std::string> memory() override { return bytes_.data(); }
  std::expected<std::uint64_t, std::string> size() override { return bytes_.size(); }
  std::expected<void, std::string> close() override;

  bool closed() const;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
  std::vector<std::uint8_t> bytes_;
  mutable std::mutex mutex_;
  bool closed_ = false;
};

class InProcessSharedBufferHost final : public SharedBufferHost {
public:
  struct Options {
    // The size each buffer gets, whatever was requested (none: the requested size).
    std::optional<std::uint64_t> buffer_bytes;
    // Called before buffer `index` is created; an error fails that creation with its text.
    std::function<std::expected<void, std::string>(std::size_t index)> before_create;
  };
  InProcessSharedBufferHost() = default;
  explicit InProcessSharedBufferHost(Options options) : options_(std::move(options)) {}

  std::expected<void, std::string> environment12() override { return {}; }
  std::expected<void, std::string> core_webview() override { return {}; }
  std::expected<void, std::string> core_webview17() override { return {}; }
  std::expected<std::shared_ptr<SharedBuffer>, std::string> create_shared_buffer(
      std::uint64_t size) override;
  std::expected<void, std::string> post_shared_buffer_to_script(
      SharedBuffer& buffer, std::string_view metadata_json) override;

  struct Created {
    std::shared_ptr<InProcessSharedBuffer> buffer;
    std::optional<std::string> posted_metadata;
  };
  // Every buffer created so far, in order.
  std::vector<Created> created() const;

private:
  Options options_;
  mutable std::mutex mutex_;
  std::vector<Created> created_;
};

}  // namespace quorvane::shared_frames
