#pragma once

// The Canvas Output window's page loads, the reload of its page into a new activation, and
// the reset of its shared frame transport by token.
//
// A document starting to load in "realtime-output" drops the claim of the one before it: the
// document, its transport nonce and readiness are cleared, and unless an activation command
// still waits (that waiter keeps the generation it expects, so the new document can still
// acknowledge it) the readiness generation moves on. A pending telemetry flush is failed. In
// every case a transport reset is scheduled.
//
// Every scheduled reset and every new shared transport takes the next value of one
// process-wide token counter (0 is skipped). A transport remembers the token it was created
// with; a reset with token t retires it only when that revision is at most t, so a reset
// scheduled before a newer transport was created leaves that transport alone.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "realtime_output/realtime_output_state.h"
#include "shell/framework.h"
#include "shell/startup.h"

namespace quorvane::realtime_output {

inline constexpr std::string_view kSharedFrameLogTarget = "quorvane::windows_shared_frame";
inline constexpr std::string_view kDocumentReloadedFlushText =
    "Canvas Output document reloaded before telemetry drained";
inline constexpr std::string_view kReadUrlFailedText = "failed to read canvas output URL: ";
inline constexpr std::string_view kReloadFailedText = "failed to reload canvas output activation: ";

// The window "realtime-output" as its life cycle uses it. Each answers the host's error text.
class CanvasOutputWindowOps {
public:
  virtual ~CanvasOutputWindowOps() = default;
  virtual bool exists() = 0;
  // The address of the page it shows.
  virtual std::expected<std::string, std::string> page_url() = 0;
  virtual std::expected<void, std::string> load_url(std::string_view url) = 0;
  // Runs `task` with the window's web view (on the host's thread for it).
  virtual std::expected<void, std::string> with_webview(std::function<void()> task) = 0;
};

// The next reset token.
uint64_t take_transport_reset_token();

// The Canvas Output's shared frame transport: at most one, with the token it was created with
// and what closes its buffers.
class SharedTransportSlot {
public:
  // Installs a new transport (closing the one it replaces) and answers its revision.
  uint64_t install(std::function<void()> close_buffers);
  // Retires the active transport when its revision is at most `token`; its buffers are closed
  // after the slot's lock is released. Answers whether it retired one.
  bool retire_through(uint64_t token);
  std::optional<uint64_t> active_revision();

private:
  struct Transport {
    uint64_t revision = 0;
    std::function<void()> close_buffers;
  };
  std::mutex mutex_;
  std::optional<Transport> active_;
};

// The process's one slot.
SharedTransportSlot& canvas_output_shared_transport();

// Takes a token and has the web view retire the transport through it; a web view that cannot
// take the request is logged (with `failure_message`) at debug level and skipped.
void schedule_transport_reset(CanvasOutputWindowOps& window, SharedTransportSlot& slot,
                              std::string_view failure_message =
                                  "could not schedule realtime-output SharedBuffer reset");

// `url` with its whole query replaced by "activationGeneration=<generation>"; scheme, host,
// path and fragment stay.
std::string activation_url(std::string_view url, uint64_t generation);

// Points the window's page at activation `generation`: "failed to read canvas output URL: "
// or "failed to reload canvas output activation: " followed by the host's error.
std::expected<void, std::string> reload_canvas_output_activation(CanvasOutputWindowOps& window,
                                                                 uint64_t generation);

// A document starts loading in "realtime-output".
void on_canvas_output_page_load_started(RealtimeOutputState& state,
                                        CanvasOutputWindowOps& window, SharedTransportSlot& slot);

// The Canvas Output's share of the page-load hook: only a started load of "realtime-output"
// acts. A poisoned record is logged, not thrown, on the event-loop thread.
void handle_realtime_output_page_load(RealtimeOutputState& state, CanvasOutputWindowOps& window,
                                      shell::Webview& webview, shell::PageLoadEvent event);

// Chains the handling onto the page-load services (the handler installed before it runs
// first).
void install_realtime_output_page_load(shell::StartupConfig& config,
                                       std::shared_ptr<RealtimeOutputState> state,
                                       std::shared_ptr<CanvasOutputWindowOps> window);

}  // namespace quorvane::realtime_output
