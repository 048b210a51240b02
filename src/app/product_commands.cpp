#include "app/product_commands.h"

#include "commands/assets/asset_commands.h"
#include "commands/frontend_logging.h"
#include "commands/image_commands.h"
#include "commands/image_state_commands.h"
#include "commands/legal_consent_command.h"
#include "commands/render_commands.h"
#include "shell/dispatcher_registry.h"

namespace quorvane::app {

void register_product_commands(shell::Dispatcher& dispatcher) {
  shell::register_all_commands(dispatcher);  // the shell's own commands
  commands::register_frontend_logging_commands(dispatcher);
  // The current source image, shared by every command that reads or replaces it.
  static utils::ImageStateManager images;
  commands::register_image_commands(dispatcher, images);
  commands::register_image_state_commands(dispatcher, images);  // clear_image_state
  commands::register_canvas_area_commands(dispatcher, images);  // render, canvas, LUT, palettes
  commands::assets::register_asset_commands(dispatcher);  // the managed asset store
  commands::assets::register_system_font_commands(dispatcher);  // installed font families
  commands::register_legal_consent_commands(dispatcher);  // account: the legal-consent record
}

}  // namespace quorvane::app
