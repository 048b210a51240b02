// The two set-up commands through which a page asks for its shared-frame ring. Each takes a
// fresh set-up revision (which makes the older set-ups of the same ring obsolete), hands the
// set-up job to the calling web view's thread and answers true when the ring was installed,
// false when the page keeps receiving frames inline. Only faults of the call are errors.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shared_frames/shared_frame_ring.h"

namespace quorvane::shared_frames {

inline constexpr std::string_view kInitFailedWarning =
    "Windows shared-frame transport init failed; falling back to inline IPC";

using SharedFrameInitAnswer = std::function<void(std::expected<bool, std::string>)>;

struct SharedFrameCommandServices {
  SharedFrameRings* rings = nullptr;  // null: the process's rings
  // Runs `job` on the web view of the window `window_label`, on that view's thread, with its
  // shared-buffer facility; the error is the framework's text when it cannot be sent.
  std::function<std::expected<void, std::string>(std::string_view window_label,
                                                 std::function<void(SharedBufferHost&)> job)>
      with_webview;
  // Whether the identity is the Canvas Output page's current one; an error when the state
  // cannot be reached.
  std::function<std::expected<bool, std::string>(const RealtimeOutputIdentity&)>
      output_transport_matches;
};

// The services of our hosts: the job runs at once on the caller's thread with the host
// without shared buffers; the identity check is the caller's.
SharedFrameCommandServices no_shared_buffer_services(
    std::function<std::expected<bool, std::string>(const RealtimeOutputIdentity&)>
        output_transport_matches);

// The editor page's set-up. `answer` is called exactly once, possibly on another thread.
void init_windows_shared_frame_transport(const SharedFrameCommandServices& services,
                                         std::string_view window_label,
                                         std::string document_generation,
                                         SharedFrameInitAnswer answer);

// The Canvas Output page's set-up, only from the window "realtime-output".
void init_windows_realtime_output_transport(const SharedFrameCommandServices& services,
                                            std::string_view window_label,
                                            RealtimeOutputIdentity identity,
                                            SharedFrameInitAnswer answer);

// Takes the Canvas Output ring out, closes and releases it, when it is bound to exactly
// `identity` (a poisoned lock: nothing). Runs on the Canvas Output web view's thread.
void reset_exact_realtime_output_ring(SharedFrameRings& rings,
                                      const RealtimeOutputIdentity& identity);

}  // namespace quorvane::shared_frames
