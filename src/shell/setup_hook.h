#pragma once
// The setup hook: run once on the main thread after the application is built and before
// front-end invocations are delivered. In order: the GPU diagnostics receiver, the GPU probe
// (crash-report tags, then the detached pipeline warm-up unless the adapter is constrained),
// the FFmpeg encoder probe (start-up waits for it), the documents and sign-in links named on
// the command line, and the deep-link listener. Every failure is logged and start-up goes on.
//
// The shell reaches the other areas only through the slots of `SetupHookServices`; an empty
// slot skips its step (its owner fills it when it is built). The main-webview decision hook
// lives here too.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crash/scope.h"

namespace quorvane::shell {

inline constexpr std::string_view kStartupLogTarget = "quorvane::startup";
inline constexpr std::string_view kDocumentOpenLogTarget = "quorvane::document_open";
inline constexpr std::string_view kDocumentOpenEvent = "quorvane:document-open";
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// What the GPU probe found, with the GPU layer's names for device type and back end.
struct AdapterDescription {
  std::string name;
  std::string driver;
  std::string driver_info;
  std::string device_type;  // the GPU layer's word
  std::string backend;      // the GPU layer's word
  bool integrated_or_discrete = false;
};

// Constrained: a device that is neither an integrated nor a discrete GPU, or one whose
// name, driver or driver information holds one of the software or virtual-machine markers.
bool is_constrained_adapter(const AdapterDescription& adapter);

// False for the window "main" with event code 1; no answer otherwise.
std::optional<bool> main_webview_decision(std::string_view label, std::uint8_t event_code);

// A command-line argument as a document path: a "file:" URL as the local path it names, any
// other argument as it is; none when it does not parse or `supported` refuses it.
std::optional<std::string> document_path_from_argument(
    std::string_view argument, const std::function<bool(const std::filesystem::path&)>& supported);

// What the encoder probe found, for the start-up log.
struct EncoderProbeSummary {
  std::optional<std::string> h264;
  std::optional<std::string> h265;
  bool prores = false;
  bool vp9 = false;
};

struct SetupHookServices {
  // The command line without the program path.
  std::vector<std::string> args;
  // Step 1: installs the process-wide GPU diagnostics receiver.
  std::function<void()> install_gpu_diagnostic_sink;
  // Step 2: the shared GPU context's adapter, or its error text.
  std::function<std::expected<AdapterDescription, std::string>()> gpu_adapter;
  // Applies a change to the crash-report scope as one step (crash::configure_scope); empty
  // while crash reporting is inactive.
  std::function<void(const std::function<void(crash::Scope&)>& change)> configure_crash_scope;
  // The warm-up thread's body.
  std::function<void()> warm_gpu_pipelines;
  // Step 3.
  std::function<std::optional<std::filesystem::path>()> resolve_ffmpeg;
  std::function<EncoderProbeSummary(const std::filesystem::path& ffmpeg)> probe_encoders;
  // Step 4: the supported-file rule and the pending-document queue (appends, answers the
  // queue's length; none while the state is not managed).
  std::function<bool(const std::filesystem::path&)> supported_document_path;
  std::function<std::optional<size_t>(std::vector<std::string> paths)> queue_documents;
  // Events to every web view.
  std::function<std::expected<void, std::string>(std::string_view event, std::string_view payload)>
      emit;
  // Step 5 and the deep-link listener: the sign-in callback rule and the link handler.
  std::function<std::optional<std::string>(std::string_view url)> parse_auth_callback_url;
  std::function<void(std::vector<std::string> urls)> handle_deep_link_urls;
  // Step 6: registers a listener for kDeepLinkEvent.
  std::function<void(std::function<void(std::string_view payload)> listener)> listen;
};

// Runs the six steps; always succeeds.
void run_setup_hook(const SetupHookServices& services);

// The listener of kDeepLinkEvent: a JSON array of absolute URLs, handed on in order as their
// serialisations by the URL standard; any other payload, or an element that is not a URL,
// drops the event.
void deep_link_url_listener(std::string_view payload,
                            const std::function<void(std::vector<std::string>)>& handle);

}  // namespace quorvane::shell
