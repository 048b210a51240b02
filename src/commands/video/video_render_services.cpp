/*
 * Connects the stack renderer and the image layer to one video source store by filling their
 * service structs with lambdas. Both take timing and frames through the same store calls, so they
 * agree on what an id and a frame number mean. The lambdas hold the store by reference, so it must
 * outlive whatever keeps the services.
 */
#include "commands/video/video_render_services.h"

#include "effects/dispatch/video_source_timing.h"
#include "effects/image_layer/placement.h"
#include "effects/image_layer/video_frame.h"
#include "gpu/resident/video_composite.h"
#include "renderer/render/render_entry.h"
#include "video/video_source/fetch.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::commands::video {

renderer::VideoShortcutServices video_shortcut_services(
    quorvane::video::video_source::VideoSourceStore& store) {
  namespace vs = quorvane::video::video_source;
  renderer::VideoShortcutServices services;
  services.lookup = [&store](const std::string& id) -> std::optional<renderer::VideoSourceInfo> {
    auto timing = quorvane::effects::video_source_timing(store, id);
    if (!timing) return std::nullopt;
    return renderer::VideoSourceInfo{timing->frame_rate, timing->frame_count};
  };
  services.fetch = [&store](const std::string& id, uint64_t frame, float scale)
      -> std::expected<renderer::DecodedVideoFrame, std::string> {
    auto fetched = vs::fetch_video_frame_up_to_end(store, id, frame, scale);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    // The frame carries the store's epoch, the same counter the upload cache is reset to when the
    // store is cleared, which ties the frame to one generation.
    return renderer::DecodedVideoFrame{*fetched->frame, fetched->width, fetched->height,
                                       vs::video_source_epoch()};
  };
  services.place = [](uint32_t width, uint32_t height, const renderer::DecodedVideoFrame& frame,
                      const effects::Transform& transform) {
    // Widening to `size_t` comes before the multiplication, because a 32-bit product could wrap:
    // 40000 x 40000 x 4 is 6,400,000,000, above the 32-bit limit of 4,294,967,295.
    const std::vector<uint8_t> canvas(size_t{width} * height * 4, 0);
    return effects::draw_image_layer(canvas, width, height, frame.pixels, frame.width,
                                     frame.height, transform);
  };
  return services;
}

effects::VideoFrameServices video_frame_services(
    quorvane::video::video_source::VideoSourceStore& store) {
  namespace vs = quorvane::video::video_source;
  effects::VideoFrameServices services;
  services.timing = [&store](const std::string& id) {
    return quorvane::effects::video_source_timing(store, id);
  };
  services.fetch = [&store](const std::string& id, uint64_t frame, float scale)
      -> std::expected<effects::FetchedVideoFrame, std::string> {
    auto fetched = vs::fetch_video_frame_up_to_end(store, id, frame, scale);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    // The frame pointer itself is handed on here, where the shortcut's fetch dereferences it.
    return effects::FetchedVideoFrame{fetched->frame, fetched->width, fetched->height};
  };
  return services;
}

// The clearer captures nothing and reads the epoch when it runs, so the cache gets the generation
// current at clearing time, not the one at registration.
void register_video_render_services(quorvane::video::video_source::VideoSourceStore& store) {
  renderer::register_video_shortcut_services(video_shortcut_services(store));
  effects::register_video_frame_services(video_frame_services(store));
  // Clearing the store empties the GPU upload cache and moves it to the new generation.
  quorvane::video::video_source::set_video_upload_cache_clearer(
      [] { gpu::reset_video_upload_cache(quorvane::video::video_source::video_source_epoch()); });
}

}  // namespace quorvane::commands::video
