#pragma once

// What travels through an output presenter: the frame header, its pixels (bytes or a
// GPU-resident layer buffer), the queued job, how a job ended and the completion record the
// presenter's callback receives, the editor viewport, and the two error types of the job
// interface with their texts.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/byte_buffer_pool.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/webgpu_api.h"

namespace quorvane::output_presenter {

using Clock = std::chrono::steady_clock;

struct PresentFrameHeader {
  std::optional<uint64_t> epoch;  // required in editor mode
  uint64_t activation = 0;
  uint64_t session = 0;
  uint64_t sequence = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t color_space = 0;  // 0 sRGB, 1 Display P3
};

// A GPU-resident frame: packed RGBA8 words, red in the lowest byte, and the buffer's usage.
struct ResidentFrame {
  gpu::LayerBuffer buffer;
  // Buffers made by the GPU layer carry storage, copy destination and copy source.
  gpu::wgpu::WGPUFlags usage = gpu::wgpu::BufferUsage::Storage | gpu::wgpu::BufferUsage::CopyDst |
                               gpu::wgpu::BufferUsage::CopySrc;
};

// Bytes: packed RGBA8 rows without padding, width * height * 4 of them.
using PresentPayload = std::variant<std::vector<uint8_t>, std::shared_ptr<const ResidentFrame>>;

inline bool is_byte_payload(const PresentPayload& payload) {
  return payload.index() == 0;
}

struct PresentJob {
  PresentFrameHeader header;
  std::optional<uint64_t> handoff;
  PresentPayload payload;
  Clock::time_point admitted_at;
  uint64_t generation = 0;
  // Where a byte payload's buffer goes once the job is done with (none: it is freed).
  std::shared_ptr<base::ByteBufferPool> bytes_pool;
};

struct PresentJobOutcome {
  enum class Kind { presented, not_presented, failed, superseded, closed };
  Kind kind = Kind::not_presented;
  std::optional<Clock::time_point> presented_at;  // presented
  std::string message;                            // failed
};

// How long the stages of one presented frame took: the upload of its pixels (byte frames
// only), acquiring the surface texture, and recording, submitting and presenting the pass.
struct PresentStageTimings {
  std::optional<Clock::duration> upload;
  Clock::duration acquire{};
  std::optional<Clock::duration> encode_submit_present;
  friend bool operator==(const PresentStageTimings&, const PresentStageTimings&) = default;
};

struct PresentJobCompletion {
  PresentFrameHeader header;
  std::optional<uint64_t> handoff;
  PresentJobOutcome outcome;
  Clock::time_point admitted_at;
  Clock::time_point started_at;
  Clock::time_point completed_at;
  Clock::duration queue_wait{};
  Clock::duration present_duration{};
  std::optional<Clock::time_point> presented_at;
  std::optional<PresentStageTimings> timings;  // presented, when the surface timed them
  bool byte_payload = false;
};

// Called only on the presenter thread, one completion at a time; must not block on the
// presenter.
using PresentCompletionCallback = std::function<void(const PresentJobCompletion&)>;

// The refusal of enqueue_present_job.
struct WindowsPresentEnqueueError {
  enum class Kind { queue_full, closed, wrong_owner, non_increasing_sequence, invalid_frame };
  Kind kind = Kind::invalid_frame;
  uint64_t last_accepted = 0;  // non_increasing_sequence
  std::string message;         // invalid_frame
  // "QueueFull", "Closed", "WrongOwner", "NonIncreasingSequence { last_accepted: 5 }",
  // "InvalidFrame(\"...\")".
  std::string debug_text() const;
};

// The failure of the other operations of the job interface.
struct WindowsPresenterCommandError {
  enum class Kind { closed, wrong_owner, unsupported_mode, not_accepted, wait_timed_out, failed };
  Kind kind = Kind::failed;
  uint64_t last_accepted = 0;  // not_accepted
  std::string message;         // failed
  std::string text() const;
};

// Where the editor canvas lies on the presenter's surface (all lengths physical pixels).
struct EditorViewport {
  std::array<float, 4> checker_a{};
  std::array<float, 4> checker_b{};
  std::array<float, 4> background{};
  std::array<float, 4> grid{};
  uint64_t handoff = 0;
  double surface_x = 0, surface_y = 0, surface_width = 1, surface_height = 1;
  double canvas_x = 0, canvas_y = 0, canvas_width = 1, canvas_height = 1;
  double checker_cell = 1;
  double grid_spacing = 1;
  double grid_line_width = 0;
};

}  // namespace quorvane::output_presenter
