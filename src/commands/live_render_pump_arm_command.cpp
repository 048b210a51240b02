#include "commands/live_render_pump_arm_command.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "assets/asset_decode.h"
#include "audio/capture/live_capture_shared.h"
#include "commands/render_commands.h"
#include "effects/dispatch/app_handle.h"
#include "live/blocking_tasks.h"
#include "live/live_frame_step.h"
#include "live/live_temporal_history.h"
#include "native_present/presentation.h"
#include "realtime_output/lifecycle_acks.h"
#include "video/video_source/video_source_store.h"
#include "shell/blocking_pool.h"
#include "shell/control_input_commands.h"

namespace quorvane::commands {

void register_live_render_pump_arm_command(shell::Dispatcher& dispatcher,
                                           std::shared_ptr<shell::LiveRenderPumpRuntimeState> state,
                                           live::LiveArmServices services) {
  auto shared = std::make_shared<const live::LiveArmServices>(std::move(services));
  (void)dispatcher.register_deferred(
      "arm_live_render_pump",
      [state = std::move(state), shared](shell::CommandCall& call, shell::Resolver resolver) {
        auto run_id = call.arg<std::uint64_t>("runId");
        if (!run_id) {
          resolver.resolve(std::unexpected(std::move(run_id.error())));
          return;
        }
        auto continuation = call.optional_arg<double>("continuationTimeSeconds");
        if (!continuation) {
          resolver.resolve(std::unexpected(std::move(continuation.error())));
          return;
        }
        auto token = call.optional_arg<std::string>("captureSessionToken");
        if (!token) {
          resolver.resolve(std::unexpected(std::move(token.error())));
          return;
        }
        live::LivePumpArmRequest request{*run_id, *continuation, std::move(*token)};
        shell::answer_from_blocking_pool(
            std::move(resolver), std::string(live::kStartupWaitTaskFailed),
            [state, shared, request = std::move(request),
             label = std::string(call.window_label())]() -> shell::CommandResult {
              auto armed = live::arm_live_render_pump(*state, *shared, request, label);
              if (!armed) return std::unexpected(std::move(armed.error()));
              return shell::Answer::from_json_text(*armed ? "true" : "false");
            });
      });
}

std::function<std::optional<live::ArmedLiveAudioCapture>()> live_audio_arm_source(
    std::shared_ptr<state::live_audio::LiveAudioState> live_audio) {
  return [live_audio = std::move(live_audio)]() -> std::optional<live::ArmedLiveAudioCapture> {
    auto handle = state::live_audio::live_audio_capture_handle(*live_audio);
    if (!handle) return std::nullopt;
    auto session = std::make_shared<live::LiveAudioCaptureSession>();
    std::shared_ptr<quorvane::audio::capture::LiveCaptureShared> shared = handle->shared;
    session->read_stopped = [shared] { return shared->stop_requested.load(); };
    session->read_failed = [shared] {
      auto ended = shared->capture_ended.lock();
      return !ended || **ended;  // a poisoned flag counts as failed
    };
    session->latest_frame =
        [shared]() -> std::expected<std::optional<records::LiveAudioFrame>, std::string> {
      auto latest = shared->latest_frame.lock(quorvane::audio::capture::kLatestFrameLockName);
      if (!latest) return std::unexpected(std::string(live::kLiveAudioFrameLockPoisoned));
      return **latest;
    };
    return live::ArmedLiveAudioCapture{std::move(handle->token), std::move(session)};
  };
}

live::LiveArmServices product_live_arm_services(live::LiveFrameLoop loop) {
  shell::ShellLifecycle& lifecycle = shell::shell_lifecycle();
  auto worker = std::make_shared<live::LiveWorkerServices>();
  worker->loop = std::move(loop);
  worker->discard_canvas_output_frames =
      lifecycle.process_cleanup_services().drop_canvas_output_run_entries;
  worker->emit_stopped = [framework = lifecycle.framework](
                             const shell::LiveRenderPumpStopResult& result) {
    (void)shell::emit_live_render_pump_stopped(*framework, result);
  };
  live::LiveArmServices services;
  services.worker = std::move(worker);
  services.live_audio = live_audio_arm_source(state::live_audio::managed_live_audio_state());
  return services;
}

void register_product_live_render_pump_arm_command(shell::Dispatcher& dispatcher,
                                                   image::ImageStateManager& images) {
  shell::ShellLifecycle& lifecycle = shell::shell_lifecycle();
  // The effects of live frames take their assets from the managed store; their events are
  // not sent (a live frame is not a render the page waits on).
  static effects::AppHandle app(effects::AppHandle::EventSink{},
                                quorvane::assets::managed_decoded_image_lookup());
  live::LiveFrameStepServices step;
  step.image_state = &images;
  step.app = &app;
  step.effect_cache = &render_states().cache;
  step.video_sources = &video::video_source::managed_video_source_store();
  step.framework = lifecycle.framework.get();
  step.editor_ring = lifecycle.live_render_pump->editor_ring.get();
  step.presentation = &native_present::native_presentation();
  step.canvas_output = live::live_canvas_output(realtime_output::managed_realtime_output_state());
  // A run of a stack with temporal effects keeps its own history, on the GPU while residency
  // is on.
  step.run_temporal = live::live_run_temporal_history();
  register_live_render_pump_arm_command(
      dispatcher, lifecycle.live_render_pump,
      product_live_arm_services(live::make_live_frame_loop(std::move(step))));
}

bool drain_live_render_pump_for_exit() {
  shell::ShellLifecycle& lifecycle = shell::shell_lifecycle();
  return live::drain_live_render_pump_at_exit(*lifecycle.live_render_pump,
                                              lifecycle.process_cleanup_services());
}

}  // namespace quorvane::commands
