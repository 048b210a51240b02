#pragma once
// The setup hook's services of this build: the GPU diagnostics receiver (renderer crash
// reports), the GPU probe and the detached pipeline warm-up, the FFmpeg encoder probe.
// Crash-report tags are added by the editor, which runs crash reporting; the document,
// sign-in and deep-link slots stay empty until their owners fill them.
#include <string>
#include <vector>

#include "shell/setup_hook.h"

namespace quorvane::commands::animation {

shell::SetupHookServices product_setup_services(std::vector<std::string> args);

}  // namespace quorvane::commands::animation
