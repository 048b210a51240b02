/*
 * Runs the start-up steps that depend on other areas, each reached through a function slot that
 * may be empty. The GPU and FFmpeg probes log a failure and return, so the later steps still run.
 * The command line is then scanned twice, once for documents and once for sign-in links. Those
 * links and the URLs of later deep-link events end in the same handler.
 */
#include "shell/setup_hook.h"

#include <thread>

#include "base/whatwg_url.h"
#include "crash/gpu_tags.h"
#include "json/nlohmann.h"
#include "logging/log.h"

namespace quorvane::shell {

namespace {

// Must stay lower case, because holds_marker lowers only the text it searches. A match anywhere
// counts, so "VMware SVGA" is caught by "vmware".
constexpr std::string_view kMarkers[] = {"microsoft basic render", "software adapter", "swiftshader",
                                         "llvmpipe", "lavapipe", "warp", "virtualbox", "vmware",
                                         "parallels"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool holds_marker(std::string_view text) {
  const std::string lower = ascii_lower(text);
  for (auto marker : kMarkers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path a file URL names: "file:" then an optional "//host", the percent-decoded path.
std::optional<std::string> file_url_path(std::string_view url) {
  std::string_view rest = url.substr(5);
  std::string host;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    host = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Query and fragment are cut before decoding, so an encoded %23 stays in the file name as '#'.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    // Both digits must lie inside the text. For %41 the values 4 and 1 give 4 * 16 + 1 = 65, the
    // letter A; a cut-off or non-hex escape refuses the whole URL.
    if (i + 2 >= rest.size() || hex_value(rest[i + 1]) < 0 || hex_value(rest[i + 2]) < 0) {
      return std::nullopt;
    }
    path.push_back(static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2])));
    i += 2;
  }
  // A decoded %00 would end the name early in calls that take a C string.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (!host.empty() && ascii_lower(host) != "localhost") return "//" + host + path;
  return path;
}

void probe_gpu(const SetupHookServices& s) {
  auto adapter = s.gpu_adapter();
  if (!adapter) {
    if (s.configure_crash_scope) {
      s.configure_crash_scope(
          [&](crash::Scope& scope) { crash::report_gpu_unavailable_tags(scope, adapter.error()); });
    }
    QV_WARN(kStartupLogTarget, "GPU compute unavailable; CPU path is the default",
            {"error", adapter.error()});
    return;
  }
  const bool constrained = is_constrained_adapter(*adapter);
  if (s.configure_crash_scope) {
    s.configure_crash_scope([&](crash::Scope& scope) {
      crash::report_gpu_adapter_tags(scope, adapter->name, adapter->backend, adapter->device_type,
                                     constrained);
    });
  }
  QV_INFO(kStartupLogTarget, "GPU compute available", {"adapter", adapter->name},
          {"backend", adapter->backend}, {"device_type", adapter->device_type},
          {"constrained_adapter", constrained});
  if (constrained) {
    QV_WARN(kStartupLogTarget, "skipping GPU pipeline warmup on constrained adapter",
            {"adapter", adapter->name}, {"backend", adapter->backend},
            {"device_type", adapter->device_type});
    return;
  }
  // std::thread keeps its own copy of the function, so the detached thread does not need `s` to
  // outlive this call.
  if (s.warm_gpu_pipelines) std::thread(s.warm_gpu_pipelines).detach();
}

void probe_ffmpeg(const SetupHookServices& s) {
  auto ffmpeg = s.resolve_ffmpeg();
  if (!ffmpeg) {
    QV_WARN(kStartupLogTarget,
            "no ffmpeg binary resolved \u2014 animation export disabled until a sidecar is available");
    return;
  }
  if (!s.probe_encoders) return;
  const EncoderProbeSummary caps = s.probe_encoders(*ffmpeg);
  const std::string h264 = caps.h264 ? "Some(" + *caps.h264 + ")" : "None";
  const std::string h265 = caps.h265 ? "Some(" + *caps.h265 + ")" : "None";
  QV_INFO(kStartupLogTarget, "ffmpeg encoder probe complete", {"h264", h264}, {"h265", h265},
          {"prores", caps.prores}, {"vp9", caps.vp9});
}

void queue_command_line_documents(const SetupHookServices& s) {
  if (!s.supported_document_path || !s.queue_documents) return;
  std::vector<std::string> paths;
  for (const auto& arg : s.args) {
    if (auto p = document_path_from_argument(arg, s.supported_document_path)) paths.push_back(*p);
  }
  if (paths.empty()) return;
  // Taken now because the vector is moved away in the next statement and the warning still needs
  // its size.
  const size_t count = paths.size();
  auto pending = s.queue_documents(std::move(paths));
  if (!pending) {
    QV_WARN(kDocumentOpenLogTarget, "document-open paths arrived before state was managed",
            {"count", count});
    return;
  }
  if (!s.emit) return;
  // The number is the queue's length, not just this batch: one document already waiting and two
  // new ones give {"pendingCount":3}.
  const std::string payload = "{\"pendingCount\":" + std::to_string(*pending) + "}";
  if (auto sent = s.emit(kDocumentOpenEvent, payload); !sent) {
    QV_WARN(kDocumentOpenLogTarget,
            "failed to emit document-open event; frontend can still drain pending paths",
            {"error", sent.error()}, {"pending_count", *pending});
  }
}

void hand_command_line_sign_in_links(const SetupHookServices& s) {
  if (!s.parse_auth_callback_url || !s.handle_deep_link_urls) return;
  std::vector<std::string> links;
  for (const auto& arg : s.args) {
    // An argument may hold bytes that are not valid UTF-8, on which dump throws by default. The
    // replace handler puts U+FFFD in their place, and parsing the text again gives the repaired
    // string.
    const std::string text = nlohmann::json(arg).dump(-1, ' ', false,
                                                      nlohmann::json::error_handler_t::replace);
    // The argument with invalid sequences replaced (the JSON text without its quotes).
    auto decoded = nlohmann::json::parse(text).get<std::string>();
    if (auto link = s.parse_auth_callback_url(decoded)) links.push_back(*link);
  }
  // Called even when no argument was a link, so the handler can receive an empty list.
  s.handle_deep_link_urls(std::move(links));
}

}  // namespace

bool is_constrained_adapter(const AdapterDescription& adapter) {
  // The device type decides first; the marker search then covers software or virtual devices that
  // report themselves as integrated or discrete.
  if (!adapter.integrated_or_discrete) return true;
  return holds_marker(adapter.name) || holds_marker(adapter.driver) ||
         holds_marker(adapter.driver_info);
}

std::optional<bool> main_webview_decision(std::string_view label, std::uint8_t event_code) {
  if (label == "main" && event_code == 1) return false;
  return std::nullopt;
}

std::optional<std::string> document_path_from_argument(
    std::string_view argument, const std::function<bool(const std::filesystem::path&)>& supported) {
  std::string path;
  if (argument.size() > 4 && argument.starts_with("file:")) {
    auto local = file_url_path(argument);
    if (!local) return std::nullopt;
    path = std::move(*local);
  } else {
    path = std::string(argument);
  }
  if (!supported || !supported(std::filesystem::path(path))) return std::nullopt;
  return path;
}

void deep_link_url_listener(std::string_view payload,
                            const std::function<void(std::vector<std::string>)>& handle) {
  // Parses without exceptions: malformed JSON comes back as a discarded value.
  auto parsed = nlohmann::json::parse(payload, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& v : parsed) {
    if (!v.is_string()) return;
    auto url = base::parse_url(v.get_ref<const std::string&>());
    // One bad element drops the whole batch, because the list is handed over only after the loop
    // has accepted every element.
    if (!url) return;
    urls.push_back(url->href());
  }
  if (handle) handle(std::move(urls));
}

void run_setup_hook(const SetupHookServices& s) {
  if (s.install_gpu_diagnostic_sink) s.install_gpu_diagnostic_sink();
  if (s.gpu_adapter) probe_gpu(s);
  if (s.resolve_ffmpeg) probe_ffmpeg(s);
  queue_command_line_documents(s);
  hand_command_line_sign_in_links(s);
  if (s.listen && s.handle_deep_link_urls) {
    // The handler is copied into the listener because `s` is only a reference and may be gone when
    // an event arrives.
    s.listen([handle = s.handle_deep_link_urls](std::string_view payload) {
      deep_link_url_listener(payload, handle);
    });
  }
}

}  // namespace quorvane::shell
