#pragma once
// Registration of the five relink commands (relink_media.h, relink_image.h).

#include "commands/relink/relink_image.h"
#include "commands/relink/relink_media.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::relink {

void register_relink_commands(shell::Dispatcher& dispatcher, RelinkServices services,
                              RelinkImageStates states);

}  // namespace quorvane::commands::relink
