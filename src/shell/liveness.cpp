/*
 * Probes whether the main page still answers, and sends small JSON events to web views. The focus
 * side claims an in-flight flag, draws a nonce, sends the first ping and hands the waiting to
 * another thread, which may ping once more and decides about the reload. The page's
 * acknowledgement meets that thread only through the atomics of the shared health record. Whoever
 * claims the flag must see it cleared on every way out, or no later probe starts. The event
 * senders and the pipeline warm-up stand apart from this.
 */
#include "shell/liveness.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "json/record.h"
#include "logging/log.h"

namespace quorvane::shell {
namespace {

void wait(const LivenessServices& services, std::chrono::milliseconds d) {
  if (services.sleep) {
    services.sleep(d);
    return;
  }
  // sleep_until on the monotonic clock: the whole wait, whatever wakes the thread early.
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

void ping(const LivenessServices& services, std::uint64_t nonce) {
  (void)services.framework->emit(kLivenessPingEvent, std::to_string(nonce), {});
}

struct AudioAnalysisProgress {
  std::string path;
  std::optional<double> fraction;
};

inline const auto& describe(json::tag<AudioAnalysisProgress>) {
  static const auto desc = json::record<AudioAnalysisProgress>("AudioAnalysisProgress")
                               .field("path", &AudioAnalysisProgress::path)
                               .field("fraction", &AudioAnalysisProgress::fraction);
  return desc;
}

}  // namespace

inline const auto& describe(json::tag<OutputDiagnosticsMode>) {
  static const auto desc = json::enumeration<OutputDiagnosticsMode>({"off", "fps", "detailed"});
  return desc;
}

void begin_liveness_probe(const LivenessServices& services) {
  state::WebviewHealth& health = *services.health;
  if (!health.enabled.load(std::memory_order_acquire)) return;
  // The exchange returns the earlier value, so of two callers at once only one reads false and
  // goes on; the other leaves without drawing a nonce.
  if (health.probe_in_flight.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint64_t nonce = health.next_nonce.fetch_add(1, std::memory_order_acq_rel) + 1;
  ping(services, nonce);
  // The copied services hold the shared pointers, so the health record and the framework outlive
  // the caller during the waits, up to 4 s in all.
  auto body = [services, nonce] { send_liveness_ping(services, nonce); };
  if (services.start_thread) {
    services.start_thread(std::move(body));
    return;
  }
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    // No thread will run to clear the flag, so it is released here and the next focus can probe
    // again.
    health.probe_in_flight.store(false, std::memory_order_release);
  }
}

void send_liveness_ping(const LivenessServices& services, std::uint64_t nonce) {
  state::WebviewHealth& health = *services.health;
  wait(services, kLivenessFirstWait);
  // At least, not equal: an acknowledgement of nonce 8 also settles the probe for 7.
  if (health.acknowledged_nonce.load(std::memory_order_acquire) >= nonce) {
    health.probe_in_flight.store(false, std::memory_order_release);
    return;
  }
  ping(services, nonce);
  wait(services, kLivenessSecondWait);
  // Read once before the flag is freed, so the verdict belongs to this probe even when a new focus
  // starts the next one during the reload.
  const std::uint64_t acknowledged = health.acknowledged_nonce.load(std::memory_order_acquire);
  health.probe_in_flight.store(false, std::memory_order_release);
  if (acknowledged >= nonce) return;

  if (services.exit_guard &&
      services.exit_guard->awaiting_front_end.load(std::memory_order_acquire)) {
    QV_WARN("quorvane::webview",
            "content-process liveness probe failed while the front end answers an exit "
            "request — not reloading the webview");
    return;
  }
  QV_WARN("quorvane::webview",
          "content-process liveness probe failed twice after focus — reloading the webview");
  if (!services.framework->has_webview("main")) {
    QV_ERROR("quorvane::webview", "no main webview window to reload", {"label", "main"});
    return;
  }
  if (auto reloaded = services.framework->reload_webview("main"); !reloaded) {
    const std::string& error = reloaded.error();
    QV_ERROR("quorvane::webview", "webview reload failed", {"error", error});
  }
}

void ack_webview_alive(state::WebviewHealth& health, std::uint64_t nonce,
                       state::AppExitGuard* exit_guard) {
  // A failed exchange loads the newer value into current, so the loop retries only while the
  // stored number is still lower: with 5 stored, a late 3 changes nothing and a 6 replaces it.
  std::uint64_t current = health.acknowledged_nonce.load(std::memory_order_acquire);
  while (current < nonce && !health.acknowledged_nonce.compare_exchange_weak(
                                current, nonce, std::memory_order_acq_rel)) {
  }
  health.enabled.store(true, std::memory_order_release);
  // An answering page is no longer held by an exit dialog.
  if (exit_guard) exit_guard->awaiting_front_end.store(false, std::memory_order_release);
}

std::expected<void, std::string> emit_audio_analysis_progress(ShellFramework& framework,
                                                              std::string_view event,
                                                              std::string_view path,
                                                              double fraction) {
  AudioAnalysisProgress payload{std::string(path), std::nullopt};
  // JSON has no NaN or infinity, so for those the field stays empty.
  if (std::isfinite(fraction)) payload.fraction = fraction;
  return framework.emit(event, json::to_text(payload), {});
}

std::expected<void, std::string> emit_output_diagnostics_mode(ShellFramework& framework,
                                                              std::string_view label,
                                                              OutputDiagnosticsMode mode) {
  return framework.emit("quorvane:output-diagnostics-mode", json::to_text(mode), label);
}

void warm_gpu_pipelines(const std::function<std::expected<void, std::string>()>& obtain_registry) {
  const auto started = std::chrono::steady_clock::now();
  auto outcome = obtain_registry();
  if (outcome) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The clamp comes before the cast because a negative count would become a huge unsigned one;
    // the cast to milliseconds truncates, so 12.9 ms is logged as 12.
    const auto elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    QV_INFO("quorvane::startup", "GPU effect pipelines precompiled", {"elapsed_ms", elapsed_ms});
    return;
  }
  const std::string& error = outcome.error();
  QV_WARN("quorvane::startup", "GPU pipeline warmup failed; pipelines compile on first use",
          {"error", error});
}

}  // namespace quorvane::shell
