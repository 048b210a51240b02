/*
 * Keeps the shared frame transport and the activation record in step with the documents loaded in
 * the Canvas Output window. The page-load hook filters events, clears the previous document's
 * claim under the main lock, then asks the web view to retire the old transport. Resets and
 * installs draw from one token counter, so comparing two tokens tells which was taken first, even
 * when the retiring task runs late.
 */
#include "realtime_output/page_load.h"

#include <atomic>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "logging/log.h"
#include "realtime_output/lifecycle_acks.h"
#include "realtime_output/native_scheduling.h"

namespace quorvane::realtime_output {

namespace {

// The last token handed out, or 0 before the first.
std::atomic<uint64_t> reset_token_counter{0};

}  // namespace

uint64_t take_transport_reset_token() {
  // fetch_add answers the old value, so adding 1 gives this caller's own token: the first call
  // gets 1. After the largest 64-bit value the sum wraps to 0, which the next step skips.
  uint64_t token = reset_token_counter.fetch_add(1) + 1;
  // The counter wrapped onto 0: the value used is 1, and the counter goes on from there.
  if (token == 0) token = reset_token_counter.fetch_add(1) + 1;
  return token;
}

uint64_t SharedTransportSlot::install(std::function<void()> close_buffers) {
  std::optional<Transport> replaced;
  uint64_t revision = take_transport_reset_token();
  {
    std::lock_guard lock(mutex_);
    // The old transport is moved out under the lock but closed after it. The mutex is not
    // recursive, so a close callback that came back to this slot under the lock would deadlock.
    replaced = std::exchange(active_, Transport{revision, std::move(close_buffers)});
  }
  if (replaced && replaced->close_buffers) replaced->close_buffers();
  return revision;
}

// With an active revision of 5, token 4 leaves it in place and token 5 or 6 retires it. An empty
// slot answers false, so repeating a reset does no harm.
bool SharedTransportSlot::retire_through(uint64_t token) {
  std::optional<Transport> retired;
  {
    std::lock_guard lock(mutex_);
    if (!active_ || active_->revision > token) return false;
    retired = std::exchange(active_, std::nullopt);
  }
  if (retired->close_buffers) retired->close_buffers();
  return true;
}

// A snapshot: another thread may replace or retire the transport as soon as the lock is released.
std::optional<uint64_t> SharedTransportSlot::active_revision() {
  std::lock_guard lock(mutex_);
  if (!active_) return std::nullopt;
  return active_->revision;
}

SharedTransportSlot& canvas_output_shared_transport() {
  static SharedTransportSlot slot;
  return slot;
}

void schedule_transport_reset(CanvasOutputWindowOps& window, SharedTransportSlot& slot,
                              std::string_view failure_message) {
  // The token is taken now, not inside the task. If this takes 7 and a new transport is installed
  // as 8 before the task runs, 8 is above 7 and the new one survives.
  const uint64_t token = take_transport_reset_token();
  // The task holds the slot by reference, so the slot must outlive any task still waiting to run.
  auto scheduled = window.with_webview([&slot, token] { slot.retire_through(token); });
  if (!scheduled) {
    QV_DEBUG(kSharedFrameLogTarget, failure_message,
             {"error", "with_webview(reset realtime output transport): " + scheduled.error()});
  }
}

std::string activation_url(std::string_view url, uint64_t generation) {
  // The fragment is split off first so that a question mark inside it is not taken for the query.
  // For generation 7, "page?x=1#top" becomes "page?activationGeneration=7#top"; without a query or
  // fragment the whole text is the base.
  const size_t hash = url.find('#');
  const std::string_view before_fragment = url.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? "" : url.substr(hash);
  const std::string_view base = before_fragment.substr(0, before_fragment.find('?'));
  return fmt::format("{}?activationGeneration={}{}", base, generation, fragment);
}

std::expected<void, std::string> reload_canvas_output_activation(CanvasOutputWindowOps& window,
                                                                 uint64_t generation) {
  auto url = window.page_url();
  if (!url) return std::unexpected(std::string(kReadUrlFailedText) + url.error());
  if (auto loaded = window.load_url(activation_url(*url, generation)); !loaded) {
    return std::unexpected(std::string(kReloadFailedText) + loaded.error());
  }
  return {};
}

void on_canvas_output_page_load_started(RealtimeOutputState& state,
                                        CanvasOutputWindowOps& window, SharedTransportSlot& slot) {
  {
    auto core = state.lock_main();
    // Acts only when a document has claimed the open window. A second start before another claim
    // finds the field empty, so the readiness generation does not move twice.
    if (core->open && core->document_generation) {
      core->document_generation.reset();
      core->ready = false;
      core->transport_nonce.reset();
      {
        auto readiness = state.lock_readiness();
        // A waiting activation command keeps the generation it expects.
        if (!readiness->waiter) {
          // The counter and the record's copy change together while both locks are held.
          readiness->readiness_counter = next_generation(readiness->readiness_counter);
          core->readiness_generation = readiness->readiness_counter;
        }
      }
      fail_presentation_flush(state, kDocumentReloadedFlushText);
    }
  }
  // Runs after the main lock is released, so the host is not called with the record locked.
  schedule_transport_reset(window, slot,
                           "could not schedule reloading realtime-output SharedBuffer reset");
}

void handle_realtime_output_page_load(RealtimeOutputState& state, CanvasOutputWindowOps& window,
                                      shell::Webview& webview, shell::PageLoadEvent event) {
  if (event != shell::PageLoadEvent::started || webview.label() != kCanvasOutputWindow) return;
  try {
    on_canvas_output_page_load_started(state, window, canvas_output_shared_transport());
  } catch (const std::exception& e) {
    QV_ERROR(kLogTarget, "could not handle the Canvas Output page load", {"error", e.what()});
  }
}

void install_realtime_output_page_load(shell::StartupConfig& config,
                                       std::shared_ptr<RealtimeOutputState> state,
                                       std::shared_ptr<CanvasOutputWindowOps> window) {
  // The earlier handler is moved into the new closure before the assignment overwrites it.
  // Installing twice would chain the handling twice, and each started load would then schedule two
  // resets.
  config.page_load.realtime_output_page_load =
      [previous = std::move(config.page_load.realtime_output_page_load), state = std::move(state),
       window = std::move(window)](shell::App& app, shell::Webview& webview,
                                   shell::PageLoadEvent event) {
        if (previous) previous(app, webview, event);
        handle_realtime_output_page_load(*state, *window, webview, event);
      };
}

}  // namespace quorvane::realtime_output
