// The window commands of the framework for the product window: queries and actions done on
// the GtkWindow itself, on the GTK main thread (callers on other threads wait for it).
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "host/framework_plugins.h"
#include "host/gtk_window_host.h"

namespace quorvane::host {

class GtkWindowControls final : public WindowControls {
public:
  // `windows` outlives the controls.
  explicit GtkWindowControls(GtkWindowHost& windows) : windows_(windows) {}

  std::expected<WindowFacts, std::string> facts(std::string_view label) override;
  std::expected<void, std::string> apply(std::string_view label,
                                         const WindowRequest& request) override;

private:
  GtkWindowHost& windows_;
};

// How long a caller off the main thread waits for the main loop to run its window call.
inline constexpr std::chrono::milliseconds kMainThreadCallBound{5000};

}  // namespace quorvane::host
