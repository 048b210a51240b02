#include "commands/histogram/canvas_histogram.h"

#include "logging/log.h"

namespace quorvane::commands {

namespace {
constexpr const char* kTarget = "quorvane::effects::image_correction::histogram";
}

image::LastRenderFrame last_render_frame_reader(renderer::LastRenderState& last_render) {
  return [&last_render]() -> std::expected<std::optional<image::RgbaFrame>, std::string> {
    renderer::SharedBytes pixels;
    uint32_t width = 0, height = 0;
    {
      auto guard = last_render.data.lock("LastRenderState poisoned");
      if (!guard) return std::unexpected(std::move(guard.error()));
      pixels = (*guard)->pixels;
      width = (*guard)->width;
      height = (*guard)->height;
    }
    // The stored bytes are never written once shared: the copy is made outside the lock.
    if (!pixels) return std::optional<image::RgbaFrame>{};
    return std::optional<image::RgbaFrame>(image::RgbaFrame{width, height, *pixels});
  };
}

void register_canvas_histogram_command(shell::Dispatcher& dispatcher,
                                       const image::ImageStateManager& images,
                                       renderer::LastRenderState& last_render) {
  // The answer keeps the member order of the histogram record.
  (void)dispatcher.register_command(
      "compute_canvas_histogram",
      [&images,
       read = last_render_frame_reader(last_render)](shell::CommandCall&) -> shell::CommandResult {
        auto histogram = image::compute_canvas_histogram(images, read);
        if (!histogram) return std::unexpected(std::move(histogram.error()));
        if (histogram->sourceFallback) {
          QV_DEBUG(kTarget, "computed canvas histogram (source fallback)",
                   {"source", "source_image"}, {"width", histogram->width},
                   {"height", histogram->height});
        } else {
          QV_DEBUG(kTarget, "computed canvas histogram", {"source", "last_render"},
                   {"width", histogram->width}, {"height", histogram->height});
        }
        return shell::Answer::from_json_text(json::to_text(*histogram));
      });
}

}  // namespace quorvane::commands
