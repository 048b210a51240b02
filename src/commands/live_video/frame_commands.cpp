/*
 * Lets the page feed a live session itself: one command creates a session, one removes it and one
 * pushes a raw frame of four bytes per pixel behind an eight-byte size prefix. A push is checked
 * step by step, converted if the canvas is Display P3 and then published under the session named
 * in a request header. One registration template serves both public overloads, which differ in how
 * a call finds its states: through fixed references or a registry lookup.
 */
#include "commands/live_video/frame_commands.h"

#include <lcms2.h>

#include <cstring>
#include <memory>
#include <utility>

#include "image/color_management.h"

namespace quorvane::commands::live_video {
namespace {

// Accepts tab and the bytes 0x20 to 0x7E; a line break, a DEL or a byte of a multi-byte character
// refuses the whole value.
bool session_header_ok(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

// Assembled byte by byte, so neither the host's byte order nor the alignment of `p` matters. The
// bytes 80 02 00 00 give 0x280, which is 640.
uint32_t read_u32_le(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

const image::SdrColorTransform* live_video_p3_transform() {
  // Built on first use, with the language making concurrent first callers wait. A null result is
  // kept too: later calls return it without another attempt.
  static const std::unique_ptr<image::SdrColorTransform> transform =
      []() -> std::unique_ptr<image::SdrColorTransform> {
    image::IccProfile srgb = image::parse_fixed_sdr_icc_profile(0);
    image::IccProfile p3 = image::parse_fixed_sdr_icc_profile(1);
    if (!srgb || !p3) return nullptr;
    // No cache: the transform runs on several pool threads at once.
    cmsHTRANSFORM xf = cmsCreateTransform(srgb.get(), TYPE_RGBA_8, p3.get(), TYPE_RGBA_8,
                                          INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    if (xf == nullptr) return nullptr;
    // Little CMS does not need the profiles once the transform exists, so they may go out of scope
    // here.
    return std::make_unique<image::SdrColorTransform>(xf);
  }();
  return transform.get();
}

std::expected<void, std::string> push_live_video_frame(const image::ImageStateManager& images,
                                                       LiveVideoState& state,
                                                       shell::RawBody* request) {
  // A call with JSON arguments carries no request headers to look at: it is no frame.
  if (request == nullptr) return std::unexpected(std::string(kExpectedRawFrame));
  // The header is checked before the body is looked at.
  const auto session = request->header("x-capture-session");
  if (!session || !session_header_ok(*session)) {
    return std::unexpected(std::string(kMissingCaptureSession));
  }
  const auto& body = request->bytes;
  // Ensures both size fields can be read and that the subtraction of 8 below cannot wrap.
  if (body.size() < 8) return std::unexpected(std::string(kIncompleteFrame));
  const uint32_t width = read_u32_le(body.data());
  const uint32_t height = read_u32_le(body.data() + 4);
  // Widened before multiplying: 65536 x 65536 would come out as 0 in 32 bits. A 2x1 frame has area
  // 2 and needs a body of exactly 8 + 2 * 4 = 16 bytes.
  const uint64_t area = uint64_t{width} * height;
  if (area == 0 || area > quorvane::video::live_video::kMaxLiveVideoFramePixels ||
      body.size() - 8 != area * 4) {
    return std::unexpected(std::string(quorvane::video::live_video::kInvalidFrame));
  }
  // Takes over the request's buffer, so `body`, a reference to it, must not be read from here on.
  // The pixels are shifted over the prefix within the same allocation; the ranges overlap, hence
  // `memmove`.
  std::vector<uint8_t> bytes = std::move(request->bytes);
  std::memmove(bytes.data(), bytes.data() + 8, bytes.size() - 8);
  bytes.resize(bytes.size() - 8);
  // Read anew for each push, unlike a desktop capture, which keeps the colour space it started
  // with.
  const auto color_space = images.color_space();
  if (!color_space) return std::unexpected(std::string(kNoCanvas));
  if (*color_space == image::ColorSpace::DisplayP3) {
    const image::SdrColorTransform* transform = live_video_p3_transform();
    if (transform == nullptr) return std::unexpected(std::string(kNoColorConversion));
    image::apply_color_transform_parallel(*transform, bytes);
  }
  return state.publish_frame(*session, width, height,
                             std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
}

namespace {

// The three commands, their states taken through `live` and `images`: callables that give
// the state for a call, or the error that answers it.
template <class LiveSource, class ImageSource>
void register_frame_commands(shell::Dispatcher& dispatcher, LiveSource live, ImageSource images) {
  (void)dispatcher.register_json(
      "create_live_video_session",
      [live](shell::CommandCall& call) -> std::expected<json::Value, std::string> {
        auto state = live(call);
        if (!state) return std::unexpected(std::move(state.error()));
        auto id = (*state)->create_session();
        if (!id) return std::unexpected(std::move(id.error()));
        return json::Value(std::move(*id));
      });
  (void)dispatcher.register_json(
      "stop_live_video",
      [live](shell::CommandCall& call) -> std::expected<json::Value, std::string> {
        auto id = call.text("sessionId");
        if (!id) return std::unexpected(std::move(id.error()));
        auto state = live(call);
        if (!state) return std::unexpected(std::move(state.error()));
        (*state)->remove_session(*id);
        return json::Value();
      });
  (void)dispatcher.register_json(
      "push_live_video_frame",
      [live, images](shell::CommandCall& call) -> std::expected<json::Value, std::string> {
        // Both states are resolved before the body is looked at, so a state error takes precedence
        // over a bad frame.
        auto state = live(call);
        if (!state) return std::unexpected(std::move(state.error()));
        auto image_state = images(call);
        if (!image_state) return std::unexpected(std::move(image_state.error()));
        auto pushed = push_live_video_frame(**image_state, **state, call.raw_body());
        if (!pushed) return std::unexpected(std::move(pushed.error()));
        return json::Value();
      });
}

}  // namespace

void register_live_video_frame_commands(shell::Dispatcher& dispatcher,
                                        const image::ImageStateManager& images,
                                        LiveVideoState& state) {
  // The handlers keep plain pointers to the caller's two objects, which must outlive their use by
  // the dispatcher.
  register_frame_commands(
      dispatcher,
      [&state](shell::CommandCall&) -> std::expected<LiveVideoState*, std::string> {
        return &state;
      },
      [&images](shell::CommandCall&) -> std::expected<const image::ImageStateManager*, std::string> {
        return &images;
      });
}

void register_live_video_frame_commands(shell::Dispatcher& dispatcher,
                                        std::shared_ptr<const state::StateRegistry> states) {
  // Both callables share ownership of the registry and look the state up on each call; a failed
  // lookup becomes the command's error.
  register_frame_commands(
      dispatcher,
      [states](shell::CommandCall& call) { return shell::state_param<LiveVideoState>(*states, call, "state"); },
      [states](shell::CommandCall& call) {
        return shell::state_param<image::ImageStateManager>(*states, call, "imageState");
      });
}

}  // namespace quorvane::commands::live_video
