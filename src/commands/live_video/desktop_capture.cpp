/*
 * Feeds a live session from a screen or window through a thread of its own. A start request is
 * checked on the blocking pool, then gets a session and a thread, and waits for that thread's
 * start-up report; from there the thread loops alone through grabbing, fitting, converting,
 * publishing and notifying. `LiveVideoState` is where the two sides meet: removing a session there
 * tells its capture to stop, and errors after start-up are recorded there. The threads hold the
 * state by reference, so they must be joined before it is destroyed.
 */
#include "commands/live_video/desktop_capture.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "base/thread_group.h"
#include "image/color_management.h"
#include "logging/log.h"
#include "platform/x11_capture.h"
#include "shell/blocking_pool.h"
#include "shell/message_channel.h"

namespace quorvane::commands::live_video {
namespace {

using platform::CapturedImage;
using platform::X11Capture;

constexpr std::array<std::pair<uint32_t, uint32_t>, 3> kCaptureSizes{
    {{640, 480}, {1280, 720}, {1920, 1080}}};
constexpr std::array<uint32_t, 3> kFrameRates{15, 30, 60};

// The screen or window a capture thread grabs, on a display connection of its own.
class DesktopCaptureTarget {
public:
  static std::expected<DesktopCaptureTarget, std::string> find(CaptureKind kind,
                                                               uint32_t source_id) {
    // The source is looked up again in a fresh list, because it may have vanished since the page
    // listed it; an id without a match is reported as unavailable.
    auto x = X11Capture::connect();
    if (!x) return std::unexpected(std::move(x.error()));
    DesktopCaptureTarget target(std::move(*x), kind);
    if (kind == CaptureKind::screen) {
      auto screens = target.x_->list_screens();
      if (!screens) return std::unexpected(std::move(screens.error()));
      auto it = std::ranges::find(*screens, source_id, &platform::CaptureScreen::handle);
      if (it == screens->end()) return std::unexpected(std::string(kScreenUnavailable));
      target.screen_ = *it;
    } else {
      auto windows = target.x_->list_windows();
      if (!windows) return std::unexpected(std::move(windows.error()));
      auto it = std::ranges::find(*windows, source_id, &platform::CaptureWindow::handle);
      if (it == windows->end()) return std::unexpected(std::string(kWindowUnavailable));
      target.window_ = it->handle;
    }
    return target;
  }

  std::expected<CapturedImage, std::string> grab() {
    return kind_ == CaptureKind::screen ? x_->grab_screen(screen_) : x_->grab_window(window_);
  }

private:
  DesktopCaptureTarget(std::unique_ptr<X11Capture> x, CaptureKind kind)
      : x_(std::move(x)), kind_(kind) {}
  std::unique_ptr<X11Capture> x_;
  // Decides which of the two fields below names the target; the other keeps its default and is not
  // read by `grab`.
  CaptureKind kind_;
  platform::CaptureScreen screen_;
  uint32_t window_ = 0;
};

std::string notice_json(const LiveVideoFrameInfo& info) { return json::to_text(info); }

// Sends the session's notice; false when the page is gone or the session was removed.
bool send_notice(LiveVideoState& state, const std::string& id, const FrameNotice& notify) {
  // The info is read back from the state at sending time, so the same function serves the notice
  // after a frame and the one after a failure.
  auto info = state.frame_info(id);
  if (!info) return false;
  return notify(notice_json(*info)).has_value();
}

// The capture thread's frame: the grabbed image fitted into the requested size and converted
// to the session's colour space.
std::expected<CapturedImage, std::string> prepare_frame(CapturedImage image,
                                                        const DesktopCaptureRequest& request) {
  // Resizing comes before the colour conversion, so only the reduced image has to be converted. An
  // image that already fits skips the resize.
  const auto [w, h] = fit_capture_size(image.width, image.height, request.width, request.height);
  if (w != image.width || h != image.height) {
    image.rgba = image::resize_rgba(image.rgba, image.width, image.height, w, h, false);
    image.width = w;
    image.height = h;
  }
  // Grabbed pixels are taken as sRGB: for a Display P3 session they go through the table,
  // otherwise they pass unchanged.
  if (request.color_space == image::ColorSpace::DisplayP3) {
    const std::vector<uint8_t>* table = image::srgb_to_display_p3_table();
    if (table == nullptr) return std::unexpected(std::string(kNoColorConversion));
    image::convert_rgba_color_space(*table, image.rgba);
  }
  return image;
}

void run_desktop_capture(LiveVideoState& state, const std::string& id,
                         const DesktopCaptureRequest& request, const FrameNotice& notify,
                         CaptureStartup& startup) {
  auto target = DesktopCaptureTarget::find(request.kind, request.source_id);
  if (!target) {
    // The report must be made once on either path: a second `set_value` on the same promise would
    // throw.
    startup.set_value(std::unexpected(std::move(target.error())));
    return;
  }
  // Releases the waiting starter. Later errors can no longer reach it and go into the session
  // instead.
  startup.set_value({});

  using Clock = std::chrono::steady_clock;
  // Needs a nonzero rate, which `start_desktop_video` ensures by its table check. At 30 frames per
  // second the period is about 33.3 ms.
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / request.fps));
  for (;;) {
    if (!state.contains(id)) return;  // removed: ends without a further notice
    const auto started = Clock::now();
    auto grabbed = target->grab();
    // A grab error is carried over into the frame's error, so grab and conversion failures share
    // the branch below.
    auto frame = grabbed ? prepare_frame(std::move(*grabbed), request)
                         : std::expected<CapturedImage, std::string>(
                               std::unexpected(std::move(grabbed.error())));
    std::optional<std::string> failure;
    if (!frame) {
      failure = std::move(frame.error());
    } else {
      auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(frame->rgba));
      if (auto published = state.publish_frame(id, frame->width, frame->height, std::move(bytes));
          !published) {
        failure = std::move(published.error());
      }
    }
    if (failure) {
      // The last notice is sent only if `fail_session` returns true; the thread ends in either
      // case.
      if (state.fail_session(id, std::move(*failure))) (void)send_notice(state, id, notify);
      return;
    }
    // False also covers a session removed since the check at the top of the loop, so the removal
    // below may name an id that is already gone.
    if (!send_notice(state, id, notify)) {
      state.remove_session(id);
      return;
    }
    // Only the rest of the period is slept. At 30 frames per second, 20 ms of work leaves about 13
    // ms of sleep; 40 ms leaves none, and the lost time is not caught up. A removal during the
    // sleep is noticed once it is over.
    const auto spent = Clock::now() - started;
    if (spent < period) std::this_thread::sleep_for(period - spent);
  }
}

// The capture threads of the process, joined before it exits.
base::ThreadGroup& capture_threads() {
  // Allocated on first use and never deleted, so static destruction at exit cannot pull the group
  // away from a running thread. Joining is left to `stop_desktop_captures`.
  static auto* group = new base::ThreadGroup();
  return *group;
}

}  // namespace

std::expected<CaptureKind, std::string> capture_kind(std::string_view kind) {
  if (kind == "screen") return CaptureKind::screen;
  if (kind == "window") return CaptureKind::window;
  return std::unexpected(std::string(kChooseSource));
}

bool capture_request_allowed(uint32_t width, uint32_t height, uint32_t fps) {
  // The size is matched as a pair: 1280x1080 is refused although both numbers occur in the table.
  return std::ranges::find(kCaptureSizes, std::pair{width, height}) != kCaptureSizes.end() &&
         std::ranges::find(kFrameRates, fps) != kFrameRates.end();
}

std::pair<uint32_t, uint32_t> fit_capture_size(uint32_t width, uint32_t height,
                                               uint32_t max_width, uint32_t max_height) {
  // The factor as the exact fraction num / den: in floating point an image whose limiting
  // edge the request fills exactly (1162 wide into 640) could come out one pixel short.
  const uint64_t w = std::max<uint32_t>(width, 1), h = std::max<uint32_t>(height, 1);
  uint64_t num = max_width, den = w;
  // Compares the two ratios by cross-multiplying in 64 bits. For 1920x1200 into 1280x720, 720 *
  // 1920 = 1382400 is less than 1280 * 1200 = 1536000, so the height limits: the factor is 720 /
  // 1200 and the result 1152x720.
  if (uint64_t{max_height} * w < uint64_t{max_width} * h) {
    num = max_height;
    den = h;
  }
  // An image of 320x200 into 640x480 arrives here with 640 / 320 and keeps its size.
  if (num >= den) num = den = 1;  // never enlarged
  auto edge = [num, den](uint32_t v) {
    // Multiplies before dividing, so rounding happens once. The lower bound matters for extreme
    // shapes: 5000x2 into 640x480 gives a height of 1280 / 5000, which truncates to 0 and is
    // raised to 1.
    return std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{v} * num / den));
  };
  return {edge(width), edge(height)};
}

std::expected<std::vector<DesktopVideoSource>, std::string> enumerate_desktop_video_sources(
    std::string_view kind) {
  auto which = capture_kind(kind);
  if (!which) return std::unexpected(std::move(which.error()));
  auto x = X11Capture::connect();
  if (!x) return std::unexpected(std::move(x.error()));
  std::vector<DesktopVideoSource> out;
  if (*which == CaptureKind::screen) {
    auto screens = (*x)->list_screens();
    if (!screens) return std::unexpected(std::move(screens.error()));
    for (auto& s : *screens) out.push_back({s.handle, std::move(s.name)});
    return out;
  }
  auto windows = (*x)->list_windows();
  if (!windows) return std::unexpected(std::move(windows.error()));
  const auto own_pid = static_cast<uint32_t>(::getpid());
  for (auto& w : *windows) {
    if (w.minimized || w.pid == own_pid) continue;
    out.push_back({w.handle, w.application + " \u2014 " + w.title});
  }
  return out;
}

std::expected<void, std::string> start_capture_thread(std::function<void(CaptureStartup&)> body) {
  // The thread holds the only reference to the channel's sending end: a thread that ends
  // without reporting breaks it, which ends the wait below.
  auto startup = std::make_shared<CaptureStartup>();
  // The future has to be taken before `startup` is moved into the thread's closure; afterwards
  // this function has no promise left to ask.
  auto reported = startup->get_future();
  try {
    capture_threads().spawn([body = std::move(body), startup = std::move(startup)]() mutable {
      ::pthread_setname_np(::pthread_self(), std::string(kCaptureThreadName).c_str());
      // An exception is logged and goes no further. If `body` had not reported by then, the reset
      // below turns it into `kWorkerStopped` for the waiting caller.
      try {
        body(*startup);
      } catch (const std::exception& e) {
        QV_ERROR("quorvane::live_video", "desktop capture worker failed",
                 {"thread", kCaptureWorkerName}, {"error", std::string_view(e.what())});
      } catch (...) {
        QV_ERROR("quorvane::live_video", "desktop capture worker failed",
                 {"thread", kCaptureWorkerName});
      }
      // Destroys the promise as soon as the body is done. Without a stored value this makes `get`
      // throw a `future_error` in the starter, whenever the closure itself is freed.
      startup.reset();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
  try {
    return reported.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string(kWorkerStopped));
  }
}

std::expected<std::string, std::string> start_desktop_capture_worker(
    LiveVideoState& state, const DesktopCaptureRequest& request, FrameNotice notify) {
  // The session must exist before the thread runs, because the loop returns at its first check
  // when the state does not contain the id.
  auto id = state.create_session();
  if (!id) return std::unexpected(std::move(id.error()));
  // The id, request and notifier are owned by the closure, since the thread outlives this call;
  // only the state is borrowed.
  auto started = start_capture_thread(
      [&state, id = *id, request, notify = std::move(notify)](CaptureStartup& startup) {
        run_desktop_capture(state, id, request, notify, startup);
      });
  if (!started) {
    state.remove_session(*id);
    return std::unexpected(std::move(started.error()));
  }
  return *id;
}

std::expected<std::string, std::string> start_desktop_video(
    const image::ImageStateManager& images, LiveVideoState& state, std::string_view kind,
    uint32_t source_id, uint32_t width, uint32_t height, uint32_t fps, FrameNotice notify) {
  // The checks here all precede the worker, so a request they refuse creates neither a session nor
  // a thread.
  if (!capture_request_allowed(width, height, fps)) {
    return std::unexpected(std::string(kUnsupportedCapture));
  }
  auto which = capture_kind(kind);
  if (!which) return std::unexpected(std::move(which.error()));
  const auto color_space = images.color_space();
  if (!color_space) return std::unexpected(std::string(kNoCanvas));
  return start_desktop_capture_worker(
      state, DesktopCaptureRequest{*which, source_id, width, height, fps, *color_space},
      std::move(notify));
}

void stop_desktop_captures(LiveVideoState& state) {
  // Clearing must come first: the capture loops end when they find their session gone, and joining
  // before that would wait on threads that still have reason to run.
  state.clear();
  capture_threads().join_all();
}

void register_live_video_commands(shell::Dispatcher& dispatcher,
                                  const image::ImageStateManager& images, LiveVideoState& state) {
  (void)dispatcher.register_deferred(
      "list_desktop_video_sources", [](shell::CommandCall& call, shell::Resolver resolver) {
        auto kind = call.text("kind");
        if (!kind) return (void)resolver.resolve(std::unexpected(std::move(kind.error())));
        shell::answer_from_blocking_pool(std::move(resolver), "desktop capture task failed: ",
                                  [kind = std::move(*kind)]() -> shell::CommandResult {
                                    auto sources = enumerate_desktop_video_sources(kind);
                                    if (!sources) return std::unexpected(sources.error());
                                    return shell::Answer::from_json_text(json::to_text(*sources));
                                  });
      });
  (void)dispatcher.register_deferred(
      "start_desktop_video",
      [&images, &state](shell::CommandCall& call, shell::Resolver resolver) {
        // Borrows the resolver, so it may be used only until the resolver is moved into the pool
        // call below.
        auto fail = [&resolver](std::string e) { resolver.resolve(std::unexpected(std::move(e))); };
        auto kind = call.text("kind");
        if (!kind) return fail(std::move(kind.error()));
        uint32_t numbers[4] = {};
        // The order fixes the meaning of `n` further down: `n[0]` is the source id, followed by
        // width, height and rate.
        const std::string_view keys[4] = {"sourceId", "width", "height", "fps"};
        for (int i = 0; i < 4; ++i) {
          auto v = call.arg<uint32_t>(keys[i]);
          if (!v) return fail(std::move(v.error()));
          numbers[i] = *v;
        }
        auto channel = shell::channel_arg(call, "onFrame");
        if (!channel) return fail(std::move(channel.error()));
        // The notifier owns the channel and moves along to the capture thread, which goes on
        // sending after the command has been answered.
        FrameNotice notify = [channel = std::move(*channel)](std::string_view message) {
          return channel.send(message);
        };
        // A failure of this task is answered with its description alone.
        shell::answer_from_blocking_pool(
            std::move(resolver),
            [&images, &state, kind = std::move(*kind), n = std::to_array(numbers),
             notify = std::move(notify)]() mutable -> shell::CommandResult {
              auto id = start_desktop_video(images, state, kind, n[0], n[1], n[2], n[3],
                                            std::move(notify));
              if (!id) return std::unexpected(std::move(id.error()));
              return shell::Answer::from_value(json::Value(*id));
            });
      });
}

}  // namespace quorvane::commands::live_video
