#pragma once
// The preview commands: generate_preset_preview, get_preview_catalog and
// generate_catalog_preview. Their work runs on the blocking pool.
#include "commands/preview/preset_preview.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::preview {

void register_preview_commands(shell::Dispatcher& dispatcher, PreviewContext ctx = {});

}  // namespace quorvane::commands::preview
