#pragma once
// Fatal errors of the shell: a programming error or a start-up failure that cannot be
// recovered. `panic` runs the installed panic hook (crash reporting records the message),
// writes "quorvane: fatal error: <message>" and a line feed to standard error and ends the
// process with exit code 101.

#include <functional>
#include <string_view>

namespace quorvane::shell {

inline constexpr int kPanicExitCode = 101;

using PanicHook = std::function<void(std::string_view message)>;
void set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string_view message);

}  // namespace quorvane::shell
