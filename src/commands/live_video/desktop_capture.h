#pragma once
// Desktop capture: a screen or a window of the user's desktop as a live video session.
//
// `list_desktop_video_sources` lists what can be captured; `start_desktop_video` checks the
// request, creates a session in `LiveVideoState` and starts its capture thread, which grabs
// frames at the requested rate, fits them into the requested size without enlarging them,
// converts them to the canvas colour space, publishes them and sends a notice per frame on
// the page's channel. A capture ends when its session is removed (at its next frame), when
// the channel's page is gone (the session is removed), or when a grab, conversion or publish
// fails (the session keeps the error, drops its frame and a last notice carries the error).
//
// Listing and starting run on the blocking pool; each session has one thread of its own, at
// most four. The screens and windows are the X11 display's (platform/x11_capture.h).

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/image_state.h"
#include "json/record.h"
#include "shell/dispatcher.h"
#include "video/live_video/live_video_state.h"

namespace quorvane::commands::live_video {

using quorvane::video::live_video::LiveVideoFrameInfo;
using quorvane::video::live_video::LiveVideoState;

inline constexpr std::string_view kUnsupportedCapture =
    "Unsupported capture resolution or frame rate.";
inline constexpr std::string_view kChooseSource = "Choose a screen or window source.";
inline constexpr std::string_view kNoCanvas = "No canvas loaded.";
inline constexpr std::string_view kWorkerStopped =
    "Desktop capture worker stopped during initialization.";
inline constexpr std::string_view kScreenUnavailable = "The selected screen is unavailable.";
inline constexpr std::string_view kWindowUnavailable = "The selected window is unavailable.";
inline constexpr std::string_view kNoColorConversion =
    "Could not initialize live video color conversion.";
// The capture thread's name as logs and diagnostics give it, and as the system shows it: cut
// to the 15 bytes that Linux keeps of a thread name.
inline constexpr std::string_view kCaptureWorkerName = "live-video-capture";
inline constexpr std::string_view kCaptureThreadName = kCaptureWorkerName.substr(0, 15);
static_assert(kCaptureThreadName == "live-video-capt");

struct DesktopVideoSource {
  uint32_t id = 0;  // the low 32 bits of the screen's or window's handle
  std::string label;
};

inline const auto& describe(json::tag<DesktopVideoSource>) {
  static const auto desc = json::record<DesktopVideoSource>("DesktopVideoSource")
                               .field("id", &DesktopVideoSource::id)
                               .field("label", &DesktopVideoSource::label);
  return desc;
}

enum class CaptureKind : uint8_t { screen, window };

// "screen" or "window", byte for byte; anything else is `kChooseSource`.
std::expected<CaptureKind, std::string> capture_kind(std::string_view kind);

// One of 640x480, 1280x720, 1920x1080 at 15, 30 or 60 frames per second.
bool capture_request_allowed(uint32_t width, uint32_t height, uint32_t fps);

// The size an image of `width` x `height` takes inside the requested size: scaled by the
// smaller ratio, never enlarged, rounded down, each edge at least 1.
std::pair<uint32_t, uint32_t> fit_capture_size(uint32_t width, uint32_t height,
                                               uint32_t max_width, uint32_t max_height);

// The screens, or the windows other than this program's own and minimized ones.
std::expected<std::vector<DesktopVideoSource>, std::string> enumerate_desktop_video_sources(
    std::string_view kind);

// Sends one notice to the page; fails once the page is gone.
using FrameNotice = std::function<std::expected<void, std::string>(std::string_view json)>;

struct DesktopCaptureRequest {
  CaptureKind kind = CaptureKind::screen;
  uint32_t source_id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
  image::ColorSpace color_space = image::ColorSpace::Srgb;  // fixed for the session
};

// The one-shot channel over which a capture thread reports its start-up: success once it
// found its target, else why not.
using CaptureStartup = std::promise<std::expected<void, std::string>>;

// Starts `body` on a new capture thread and waits only for its start-up report: the report,
// kWorkerStopped when the thread ends (an exception included) without reporting, or the
// system's text when no thread can be made. The thread goes on after that on its own; the
// process joins it before it exits (stop_desktop_captures).
std::expected<void, std::string> start_capture_thread(std::function<void(CaptureStartup&)> body);

// Creates the session and starts its capture thread; answers the session id once the thread
// found its target, or the start-up error (no session is left behind then).
std::expected<std::string, std::string> start_desktop_capture_worker(
    LiveVideoState& state, const DesktopCaptureRequest& request, FrameNotice notify);

// The checks of `start_desktop_video` in their order (size and rate, kind, canvas), then
// the worker.
std::expected<std::string, std::string> start_desktop_video(
    const image::ImageStateManager& images, LiveVideoState& state, std::string_view kind,
    uint32_t source_id, uint32_t width, uint32_t height, uint32_t fps, FrameNotice notify);

// Ends every capture of `state` (its sessions are removed) and waits until each capture
// thread has returned. The process calls it before it exits.
void stop_desktop_captures(LiveVideoState& state);

// Registers `list_desktop_video_sources` and `start_desktop_video`.
void register_live_video_commands(shell::Dispatcher& dispatcher,
                                  const image::ImageStateManager& images, LiveVideoState& state);

}  // namespace quorvane::commands::live_video
