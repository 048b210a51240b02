/*
 * Answers a stack of one plain video layer by decoding one frame and placing it.
 * `video_shortcut_eligible` goes first: it tests the layer, looks up the source and returns both
 * in a choice. `render_video_shortcut` then needs only that choice, not the stack, and reads its
 * video id unchecked, so the choice must come from the eligibility test.
 */
#include "renderer/render/video_shortcut.h"

#include <cmath>

#include "effects/dispatch/dispatch_support.h"
#include "pixel/blend.h"
#include "renderer/render/walk_support.h"

namespace quorvane::renderer {

std::optional<uint64_t> video_shortcut_frame(const effects::ImageParameters& p,
                                             std::optional<double> time, uint64_t frame_index,
                                             const VideoSourceInfo& source) {
  // Trim, loop and rate apply only with a time; otherwise the index passes through as is.
  if (!time) return frame_index;
  return effects::video_frame_for_time(p, *time,
                                       effects::VideoSourceTiming{source.fps, source.frame_count});
}

std::optional<VideoShortcutChoice> video_shortcut_eligible(
    const std::vector<StackItem>& items, const std::optional<image::RgbaColor>& background,
    const VideoShortcutServices& services) {
  if (items.size() != 1) return std::nullopt;
  // Any non-zero channel declines, even at alpha 0: {8, 0, 0, 0} gives 8, and only four zeros
  // pass.
  if (background && ((*background)[0] | (*background)[1] | (*background)[2] | (*background)[3])) {
    return std::nullopt;
  }
  const auto* e = std::get_if<EffectDescriptor>(&items[0].value);
  if (e == nullptr || e->type != "image") return std::nullopt;
  if (e->blendMode && *e->blendMode != "normal") return std::nullopt;
  // The negated comparison also declines a NaN opacity, which `>= 1e-6f` would let through.
  if (e->opacity && !(std::fabs(*e->opacity - 1.0f) < 1e-6f)) return std::nullopt;
  if (e->channelOpacity && !pixel::channel_opacity_is_full(*e->channelOpacity)) return std::nullopt;
  // Only an active mask (one with enabled content) limits the layer; a mask holding nothing
  // but empty groups draws nothing and leaves the layer plain.
  if (walk::mask_has_enabled_content(e->mask)) return std::nullopt;
  auto params = effects::parse_image_parameters(qj::Value(e->parameters));
  if (!params || params->sourceKind != effects::ImageSourceKind::video || !params->videoId) {
    return std::nullopt;
  }
  if (!services.lookup) return std::nullopt;
  auto source = services.lookup(*params->videoId);
  if (!source) return std::nullopt;
  return VideoShortcutChoice{std::move(*params), *source};
}

std::expected<std::vector<uint8_t>, std::string> render_video_shortcut(
    const VideoShortcutChoice& choice, uint32_t canvas_width, uint32_t canvas_height,
    std::optional<double> time, uint64_t frame_index, float scale,
    const VideoShortcutServices& services) {
  auto frame = video_shortcut_frame(choice.params, time, frame_index, choice.source);
  // Returned before the services are checked, since a blank canvas needs neither. Widening first
  // keeps the product out of 32 bits, where 32768 x 32768 x 4 would wrap to 0.
  if (!frame) return std::vector<uint8_t>(size_t{canvas_width} * canvas_height * 4, 0);
  if (!services.fetch || !services.place) {
    return std::unexpected(std::string("video source store unavailable"));
  }
  auto decoded = services.fetch(*choice.params.videoId, *frame, scale);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // Checked before placing, which gets the pixels and their size together: a 2 x 2 frame must hold
  // 16 bytes.
  if (decoded->pixels.size() != size_t{decoded->width} * decoded->height * 4) {
    return std::unexpected(std::string("video frame byte length doesn't match its dimensions"));
  }
  return services.place(canvas_width, canvas_height, *decoded, choice.params.transform);
}

}  // namespace quorvane::renderer
