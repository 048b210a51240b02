// The editor page's commands of the playback pump: `start_windows_shared_playback_pump`
// starts a run that plays the project's animation into the editor's shared-frame ring, on the
// blocking pool, and `stop_windows_shared_playback_pump` ends it. Which run is live is decided
// by the run counter alone: a start or a stop raises it, and so does a new main document.
//
// This build's web views have no shared buffers, so the editor ring is never bound to a
// document and a start answers {"started":false,"runId":0} without playing anything.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image/image_state.h"
#include "json/record.h"
#include "live/playback_pump.h"
#include "shell/dispatcher.h"
#include "shell/startup.h"

namespace quorvane::commands {

namespace qj = quorvane::json;

inline constexpr std::size_t kMaxPlaybackDocumentGenerationBytes = 128;

struct WindowsPlaybackStartResponse {
  bool started = false;
  std::uint64_t runId = 0;
  bool operator==(const WindowsPlaybackStartResponse&) const = default;
};

inline const auto& describe(qj::tag<WindowsPlaybackStartResponse>) {
  using R = WindowsPlaybackStartResponse;
  static const auto desc = qj::record<R>("WindowsPlaybackStartResponse")
                               .field("started", &R::started)
                               .field("runId", &R::runId);
  return desc;
}

struct PlaybackPumpCommandServices {
  // The worker's reach; its counters and ring are also the commands'.
  live::PlaybackPumpServices worker;
  // Runs a worker; default: the blocking pool.
  std::function<void(std::function<void()>)> spawn;
};

// The start with its checks: "invalid Windows shared-frame document generation" outside 1 to
// 128 bytes; not started while the editor ring is not bound to that document; otherwise the
// counter is raised and the worker spawned with the new value as its run id (the request's
// `runId` is set here); the worker holds `services` while it runs.
std::expected<WindowsPlaybackStartResponse, std::string> start_windows_shared_playback_pump(
    std::shared_ptr<const PlaybackPumpCommandServices> services,
    live::WindowsPlaybackRequest request);

// True, with the counter raised, when `run_id` is absent or the counter's value; else false.
bool stop_windows_shared_playback_pump(live::PlaybackPumpCounters& counters,
                                       std::optional<std::uint64_t> run_id);

void register_playback_pump_commands(shell::Dispatcher& dispatcher,
                                     std::shared_ptr<const PlaybackPumpCommandServices> services);

// The process's counters and editor ring, rendering over `images`, events to every web view.
void register_product_playback_pump_commands(shell::Dispatcher& dispatcher,
                                             const image::ImageStateManager& images);

// A new main document ends a playing run: the page-load chain raises the run counter.
void install_playback_pump_page_load(shell::StartupConfig& config);

}  // namespace quorvane::commands
