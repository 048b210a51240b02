#include "app/product_commands.h"

#include "commands/assets/asset_commands.h"
#include "commands/frontend_logging.h"
#include "commands/image_commands.h"
#include "commands/render_commands.h"
#include "shell/dispatcher_registry.h"

namespace quorvane::app {

void register_product_commands(shell::Dispatcher& dispatcher) {
  shell::register_all_commands(dispatcher);  // the shell's own commands
  commands::register_frontend_logging_commands(dispatcher);
  // The current source image, shared by every command that reads or replaces it.
  static utils::ImageStateManager images;
  commands::register_image_commands(dispatcher, images);
  commands::register_canvas_area_commands(dispatcher, images);  // render, canvas, LUT, palettes
  commands::assets::register_asset_commands(dispatcher);  // the managed asset store
  commands::assets::register_system_font_commands(dispatcher);  // installed font families
}

}  // namespace quorvane::app
