#pragma once
// The front-end commands of the smart masks: `smart_mask_generate`, `smart_mask_sam_prepare`
// and `smart_mask_sam_predict` (asynchronous: the request is read and its model id checked,
// registered for cancellation under its `requestId`, worked on the blocking pool, then
// unregistered whatever the outcome), the two model status commands and
// `cancel_smart_mask_request`.

#include "smart_mask/smart_mask_models.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

// Registers the six smart-mask commands over `app` (the editor's: managed_smart_mask_app()).
void register_smart_mask_commands(shell::Dispatcher& dispatcher,
                                  const smart_mask::SmartMaskApp& app);

}  // namespace quorvane::commands
