#include "commands/sparkle_snapshot_command.h"

#include "assets/asset_decode.h"
#include "commands/render_commands.h"
#include "effects/dispatch/app_handle.h"
#include "renderer/render/stack_walk.h"
#include "shell/control_input_commands.h"

namespace quorvane::commands {

std::expected<std::vector<effects::LockedSparklePosition>, std::string>
capture_sparkle_position_snapshot(const std::vector<renderer::StackItem>& items,
                                  std::string_view target_id, float scale,
                                  effects::AppHandle* app, image::ImageStateManager& images,
                                  renderer::EffectCache* cache) {
  size_t index = items.size();
  const renderer::EffectDescriptor* target = nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto* e = std::get_if<renderer::EffectDescriptor>(&items[i].value);
    if (e && e->id == target_id) {
      index = i;
      target = e;
      break;
    }
  }
  if (!target) return std::unexpected(std::string(kSparkleNotAtRoot));
  auto params = effects::parse_sparkle_parameters(target->parameters);
  if (!params) return std::unexpected("Invalid sparkle parameters: " + params.error());
  const std::vector<renderer::StackItem> below(items.begin(),
                                               items.begin() + static_cast<ptrdiff_t>(index));
  auto frame = renderer::render_stack_to_pixels(below, scale, app, images, cache, false, nullptr,
                                                0, std::nullopt, nullptr);
  if (!frame) return std::unexpected(std::move(frame.error()));
  std::span<const uint8_t> pixels;
  if (frame->bytes) pixels = *frame->bytes;
  // Placed as the effect places them in a render at this scale.
  effects::scale_sparkle_pixel_lengths(*params, scale);
  return effects::sparkle_position_snapshot(pixels, frame->width, frame->height, *params);
}

void register_sparkle_snapshot_command(shell::Dispatcher& dispatcher,
                                       image::ImageStateManager& images) {
  (void)dispatcher.register_command(
      "capture_sparkle_position_snapshot",
      [&images](shell::CommandCall& call) -> shell::CommandResult {
        auto items = call.arg<std::vector<renderer::StackItem>>("items");
        if (!items) return std::unexpected(std::move(items.error()));
        auto target = call.arg<std::string>("targetId");
        if (!target) return std::unexpected(std::move(target.error()));
        auto scale = call.arg<float>("scale");
        if (!scale) return std::unexpected(std::move(scale.error()));
        RenderStates& states = render_states();
        // The layers below the effect render as in an editor render: their events go to every
        // web view and their assets (a displacement map, for one) come from the managed asset
        // store, decoded for the source image's colour space, so the placement sees the frame
        // the effect itself is drawn over (and the frames it leaves in the effect cache are
        // those of an editor render).
        effects::AppHandle app(
            [](std::string_view event, std::string_view payload) {
              (void)shell::shell_lifecycle().framework->emit(event, payload, {});
            },
            quorvane::assets::managed_decoded_image_lookup());
        app.set_canvas_color_space(images.color_space());
        auto records =
            capture_sparkle_position_snapshot(*items, *target, *scale, &app, images, &states.cache);
        if (!records) return std::unexpected(std::move(records.error()));
        return shell::Answer::from_json_text(json::to_text(*records));
      });
}

}  // namespace quorvane::commands
