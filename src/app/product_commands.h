#pragma once
// Registers the body of every front-end command with the dispatcher, each from its owner.
#include "commands/stock_media/stock_media.h"
#include "commands/stock_models/model_library.h"
#include "shell/dispatcher.h"

namespace quorvane::app {

// The outside libraries the commands reach: the build's, except in the test host, which
// points them at its fakes.
struct OutsideLibraries {
  commands::stock_models::ModelLibrarySettings models = commands::stock_models::built_in_model_library();
  commands::stock_media::StockMediaSettings media;
};

void register_product_commands(shell::Dispatcher& dispatcher, const OutsideLibraries& outside = {});

// Ends the work that commands left running on threads of their own (video prefetch readers,
// desktop captures, audio analyses) and waits for it, and cancels a running animation export;
// the process calls it on its way out, after the dispatcher stopped taking calls and before
// its runtime is joined.
void stop_product_workers();

}  // namespace quorvane::app
