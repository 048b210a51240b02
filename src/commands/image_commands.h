#pragma once
// Registers the image load, export and size estimate commands with the dispatcher (the
// histogram command reads the last render: commands/histogram). Their bodies live with the
// image code (image/image_commands.h); here each argument is read by its key so errors name
// the argument and the command.

#include "image/image_state.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

void register_image_commands(shell::Dispatcher& dispatcher, image::ImageStateManager& images);

}  // namespace quorvane::commands
