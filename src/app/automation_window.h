// The native window commands of automation on each host: the focus commands and the window
// probe on the product window (GTK, X11), answered as unavailable by the test host, which
// has no native window; the GPU precompile wait on both.
#pragma once

#include <functional>

#include "host/gtk_window_host.h"
#include "shell/dispatcher.h"

namespace quorvane::app {

// `windows` gives the product window host, or nullptr once it is gone.
void register_product_automation_window_commands(shell::Dispatcher& dispatcher,
                                                 std::function<host::GtkWindowHost*()> windows);

inline constexpr std::string_view kTestHostNoNativeWindow =
    "quorvane-testhost has no native window";
void register_test_host_automation_window_commands(shell::Dispatcher& dispatcher);

}  // namespace quorvane::app
