#pragma once
// The timeline preview commands: `render_animation_preview_frame` answers one animation frame
// and `render_animation_preview_frames` a batch, both as raw little-endian bytes.
//
// PreviewFrameAnswer: u32 width | u32 height | u8 colour space (0 sRGB, 1 otherwise) | pixels.
// PreviewFrameBatch: u32 count, then per frame u32 frame number | u8 kind | u32 length |
// record; kind 0 carries width, height, colour byte and pixels inline; kind 2 names the
// shared-buffer slot holding the frame: u64 sequence | u8 slot | u32 width | u32 height |
// u8 colour byte (18 bytes). At most 8 frames of one batch go through the shared buffer;
// every attempt takes the next number of one process-wide sequence (from 2^40), also when
// the transport declines. This build's transport always declines (no web-view shared
// buffers), so every record is inline.
//
// Both commands render inside the render panic guard: a crash is reported like a crashed
// render and answered as "RENDERER_CRASH:" with its text.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "animation/renderer.h"
#include "commands/render_commands.h"
#include "image/image_state.h"
#include "renderer/render/preview_warm.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::animation {

inline constexpr uint64_t kPreviewSequenceStart = uint64_t{1} << 40;
inline constexpr size_t kMaxSharedPreviewFrames = 8;
inline constexpr uint8_t kInlineFrameRecord = 0;
inline constexpr uint8_t kSharedFrameRecord = 2;

// The editor page's shared-frame buffer. `post` answers the slot now holding the frame, none
// when the frame was not posted, or an error text.
class SharedFrameTransport {
public:
  virtual ~SharedFrameTransport() = default;
  virtual std::expected<std::optional<uint8_t>, std::string> post(
      uint64_t sequence, uint32_t width, uint32_t height, uint8_t color_space,
      std::span<const uint8_t> pixels) = 0;
};

// The next preview sequence number (process-wide, atomic).
uint64_t next_preview_sequence();

// 0 for an sRGB source image, 1 otherwise (also without one).
uint8_t preview_color_space_byte(const image::ImageStateManager& images);

// The answer of one frame; the pixels are taken over when nothing else holds them.
std::vector<uint8_t> preview_frame_answer(::quorvane::animation::AnimationFrame frame,
                                          uint8_t color_space);

// The batch answer of frames in request order. `transport` may be null (nothing posted).
std::vector<uint8_t> preview_frame_batch(std::span<const renderer::PreviewFrame> frames,
                                         uint8_t color_space, bool shared_frame_transport,
                                         SharedFrameTransport* transport);

struct AnimationPreviewServices {
  image::ImageStateManager& images;
  renderer::PreviewWarmState& warm;
  // Null: this build's transport, which declines every frame.
  SharedFrameTransport* transport = nullptr;
  // The renderer-crashed event; default: every web view.
  EventSender send_event;
  const renderer::WalkServices* walk = nullptr;
  // Null: the editor's store.
  quorvane::video::video_source::VideoSourceStore* videos = nullptr;
};

void register_animation_preview_commands(shell::Dispatcher& dispatcher,
                                         AnimationPreviewServices services);

}  // namespace quorvane::commands::animation
