/*
 * Starts and stops playback runs by means of a shared run counter. A start checks the document,
 * raises the counter, gives the new value to the request as its run id and hands the pump to a
 * worker; a stop raises the counter again, so the id no longer matches. Start and stop must
 * therefore use the same counters, which both commands get through `counters_of`. The product
 * registration fills the services with process-wide objects, and the page-load hook raises the run
 * counter as well.
 */
#include "commands/playback_pump_commands.h"

#include <memory>
#include <utility>

#include "assets/asset_decode.h"
#include "shell/blocking_pool.h"
#include "shell/control_input_commands.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::commands {

namespace {

// Counters set in the services win; otherwise the process-wide ones are used.
live::PlaybackPumpCounters& counters_of(const PlaybackPumpCommandServices& services) {
  return services.worker.counters != nullptr ? *services.worker.counters
                                             : live::playback_pump_counters();
}

// Reads the arguments one by one and answers the first error, before any run state is touched.
// `runId` stays unset here because the start function assigns it.
shell::CommandResult start_command(const std::shared_ptr<const PlaybackPumpCommandServices>& services,
                                   shell::CommandCall& call) {
  live::WindowsPlaybackRequest request;
  auto project = call.arg<quorvane::animation::AnimationProject>("project");
  if (!project) return std::unexpected(std::move(project.error()));
  auto items = call.arg<std::vector<renderer::StackItem>>("items");
  if (!items) return std::unexpected(std::move(items.error()));
  auto scale = call.arg<float>("previewScale");
  if (!scale) return std::unexpected(std::move(scale.error()));
  auto start = call.arg<std::uint32_t>("startFrame");
  if (!start) return std::unexpected(std::move(start.error()));
  auto drop = call.arg<bool>("dropFrames");
  if (!drop) return std::unexpected(std::move(drop.error()));
  auto document = call.text("documentGeneration");
  if (!document) return std::unexpected(std::move(document.error()));
  request.project = std::move(*project);
  request.items = std::move(*items);
  request.previewScale = *scale;
  request.startFrame = *start;
  request.dropFrames = *drop;
  request.documentGeneration = std::move(*document);
  auto response = start_windows_shared_playback_pump(services, std::move(request));
  if (!response) return std::unexpected(std::move(response.error()));
  return shell::Answer::from_json_text(qj::to_text(*response));
}

}  // namespace

std::expected<WindowsPlaybackStartResponse, std::string> start_windows_shared_playback_pump(
    std::shared_ptr<const PlaybackPumpCommandServices> services,
    live::WindowsPlaybackRequest request) {
  if (request.documentGeneration.empty() ||
      request.documentGeneration.size() > kMaxPlaybackDocumentGenerationBytes) {
    return std::unexpected(std::string("invalid Windows shared-frame document generation"));
  }
  if (services->worker.editor_ring == nullptr ||
      !shared_frames::shared_frame_document_matches(*services->worker.editor_ring,
                                                    request.documentGeneration)) {
    // A document mismatch is a normal answer, not an error. It comes before the counter is raised,
    // so a refused start does not end a run in progress.
    return WindowsPlaybackStartResponse{false, 0};
  }
  // `fetch_add` returns the old value, so adding 1 gives this start's own number: a counter at 4
  // yields run 5. Racing starts get different ids.
  const std::uint64_t run_id = counters_of(*services).run.fetch_add(1) + 1;
  request.runId = run_id;
  // The lambda is mutable because it moves the captured request into the pump, so it is meant to
  // be called once. Its copy of `services` keeps the pointer alive for the whole run.
  std::function<void()> worker = [services, request = std::move(request)]() mutable {
    live::run_windows_shared_playback_pump(std::move(request), services->worker);
  };
  if (services->spawn) {
    services->spawn(std::move(worker));
  } else {
    shell::post_blocking(std::move(worker));
  }
  // This answers once the worker has been handed over and says nothing about how playback goes.
  return WindowsPlaybackStartResponse{true, run_id};
}

bool stop_windows_shared_playback_pump(live::PlaybackPumpCounters& counters,
                                       std::optional<std::uint64_t> run_id) {
  std::uint64_t current = counters.run.load();
  if (!run_id) {
    // Without an id the counter is raised unconditionally, so the result is true even when nothing
    // is playing.
    counters.run.fetch_add(1);
    return true;
  }
  // Only the current value is raised, even when another start or stop races this one.
  while (current == *run_id) {
    // A failed exchange reloads `current`: the loop retries after a spurious failure and ends if
    // another call changed the value. With the counter at 5, stopping run 5 makes it 6 and answers
    // true; stopping run 5 again answers false.
    if (counters.run.compare_exchange_weak(current, current + 1)) return true;
  }
  return false;
}

void register_playback_pump_commands(shell::Dispatcher& dispatcher,
                                     std::shared_ptr<const PlaybackPumpCommandServices> services) {
  (void)dispatcher.register_command(
      "start_windows_shared_playback_pump",
      [services](shell::CommandCall& call) { return start_command(services, call); });
  (void)dispatcher.register_command(
      "stop_windows_shared_playback_pump",
      [services](shell::CommandCall& call) -> shell::CommandResult {
        auto run_id = call.optional_arg<std::uint64_t>("runId");
        if (!run_id) return std::unexpected(std::move(run_id.error()));
        const bool stopped = stop_windows_shared_playback_pump(counters_of(*services), *run_id);
        return shell::Answer::from_json_text(stopped ? "true" : "false");
      });
}

void register_product_playback_pump_commands(shell::Dispatcher& dispatcher,
                                             const image::ImageStateManager& images) {
  struct Held {
    effects::AppHandle app;
  };
  // Static because the services store a pointer to `held.app` and workers may still use it after
  // this function returns. `images` is also kept by address and must outlive the runs.
  static Held held{effects::AppHandle(
      [](std::string_view event, std::string_view payload) {
        (void)shell::shell_lifecycle().framework->emit(event, payload, {});
      },
      quorvane::assets::managed_decoded_image_lookup())};
  auto services = std::make_shared<PlaybackPumpCommandServices>();
  services->worker.editor_ring = &shared_frames::editor_shared_frame_ring();
  services->worker.images = &images;
  services->worker.render = {{&held.app, nullptr},
                             &quorvane::video::video_source::managed_video_source_store()};
  services->worker.emit = [](std::string_view event, std::string_view payload) {
    return shell::shell_lifecycle().framework->emit(event, payload, {});
  };
  register_playback_pump_commands(dispatcher, std::move(services));
}

void install_playback_pump_page_load(shell::StartupConfig& config) {
  // Raises the counter without comparing ids, since a new page ends whichever run is current.
  config.page_load.stop_playback_pump = [](shell::App&) { live::playback_run_counter().fetch_add(1); };
}

}  // namespace quorvane::commands
