#pragma once
// The front end's command `set_legal_consent` (argument `version`, a string): stores the
// accepted version of the legal terms in the application configuration folder
// (commands/legal_consent.h) and answers null, or its error text. It takes effect at the
// next start of the editor.

#include "shell/dispatcher.h"

namespace quorvane::commands {

void register_legal_consent_commands(shell::Dispatcher& dispatcher);

}  // namespace quorvane::commands
