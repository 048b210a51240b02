#include "commands/live_render_pump_commands.h"

#include "live/blocking_tasks.h"
#include "native_present/identity.h"
#include "native_present/presentation.h"
#include "shared_frames/shared_frame_ring.h"
#include "shell/blocking_pool.h"
#include "shell/control_input_commands.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::commands {
namespace {

// The status members followed by "terminalFrame".
std::string stop_response(const shell::LiveRenderPumpRunStatus& status,
                          const std::optional<std::string>& terminal_frame) {
  std::string out = shell::write_live_pump_run_status(status);
  out.pop_back();  // the status object's closing brace
  out += ",\"terminalFrame\":";
  out += terminal_frame ? *terminal_frame : std::string("null");
  out += '}';
  return out;
}

}  // namespace

std::expected<void, std::string> require_live_pump_main_window(std::string_view label) {
  if (label == "main") return {};
  return std::unexpected(std::string(live::kMainWindowRequired) + std::string(label));
}

std::string live_render_pump_status_json(shell::LiveRenderPumpRuntimeState& state) {
  const auto snapshot = shell::live_render_pump_status_snapshot(state);
  return snapshot ? shell::write_live_pump_run_status(*snapshot) : std::string("null");
}

std::expected<std::string, std::string> get_live_render_pump_status(
    shell::LiveRenderPumpRuntimeState& state, std::string_view window_label) {
  if (auto main = require_live_pump_main_window(window_label); !main) {
    return std::unexpected(std::move(main.error()));
  }
  return live_render_pump_status_json(state);
}

std::expected<std::string, std::string> stop_live_render_pump(
    shell::LiveRenderPumpRuntimeState& state, std::string_view window_label,
    std::optional<std::uint64_t> run_id) {
  if (auto main = require_live_pump_main_window(window_label); !main) {
    return std::unexpected(main.error());
  }
  shell::LivePumpStopRequest stopped =
      shell::request_live_pump_stop(state, run_id.has_value(), run_id.value_or(0));
  try {
    (void)live::wait_presentation_latches(std::move(stopped.latches), 0);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(live::kStopDrainTaskFailed) + e.what());
  }
  std::optional<std::string> answer;
  if (stopped.run) {
    if (auto error = shell::take_live_pump_run_outcome(*stopped.run)) {
      return std::unexpected(std::move(*error));
    }
    answer = stop_response(shell::read_live_pump_run_status(*stopped.run),
                           shell::live_pump_run_terminal_frame(*stopped.run));
  }
  shell::prune_finalized_live_pump_runs(*state.registry.lock_ignoring_poison());
  return answer.value_or("null");
}

LiveRunDrain supersede_live_runs_for_source_change(
    const std::shared_ptr<shell::LiveRenderPumpRuntimeState>& state,
    shell::DiscardCanvasOutputFrames discard) {
  shell::LivePumpCleanupRuns collected = shell::supersede_and_collect_live_runs(*state);
  LiveRunDrain drain;
  drain.latches = std::move(collected.latches);
  if (collected.run_ids.empty()) return drain;
  drain.finalize = [state, discard = std::move(discard),
                    ids = std::move(collected.run_ids)]() -> std::expected<void, std::string> {
    for (std::uint64_t id : ids) {
      if (auto error = shell::take_live_pump_run_outcome_by_id(*state, id)) {
        return std::unexpected(std::move(*error));
      }
      if (shell::finalize_live_pump_run(*state, id, discard) !=
          shell::LivePumpFinalization::finalized) {
        return std::unexpected("could not finalize source-change Live run " + std::to_string(id));
      }
    }
    return {};
  };
  return drain;
}

LiveRenderPumpCommandServices product_live_render_pump_services(image::ImageStateManager& images) {
  LiveRenderPumpCommandServices services;
  services.state = shell::shell_lifecycle().live_render_pump;
  services.prepare.images = &images;
  services.prepare.videos = &video::video_source::managed_video_source_store();
  services.prepare.gpu = live::shared_live_gpu_results();
  services.prepare.shared_frame_document_matches = [ring = services.state->editor_ring](
                                                       std::string_view document) {
    return shared_frames::shared_frame_document_matches(*ring, document);
  };
  services.prepare.native_identity_is_current = [](std::uint64_t session, std::uint64_t epoch,
                                                   std::uint64_t nonce) {
    return native_present::native_present_token_is_current(
        native_present::native_presentation().identity, {session, epoch, nonce});
  };
  services.prepare.discard_canvas_output_frames =
      shell::shell_lifecycle().process_cleanup_services().drop_canvas_output_run_entries;
  return services;
}

void register_live_render_pump_commands(shell::Dispatcher& dispatcher,
                                        LiveRenderPumpCommandServices services) {
  auto shared = std::make_shared<const LiveRenderPumpCommandServices>(std::move(services));
  set_source_change_live_runs([shared] {
    return supersede_live_runs_for_source_change(shared->state,
                                                 shared->prepare.discard_canvas_output_frames);
  });
  (void)dispatcher.register_deferred(
      "prepare_live_render_pump", [shared](shell::CommandCall& call, shell::Resolver resolver) {
        auto request = call.strict_arg<live::PrepareLiveRenderPumpRequest>("request");
        if (!request) {
          resolver.resolve(std::unexpected(std::move(request.error())));
          return;
        }
        shell::answer_from_blocking_pool(
            std::move(resolver),
            [shared, request = std::move(*request),
             label = std::string(call.window_label())]() mutable -> shell::CommandResult {
              auto response =
                  live::prepare_live_render_pump(*shared->state, shared->prepare, std::move(request), label);
              if (!response) return std::unexpected(std::move(response.error()));
              return shell::Answer::from_json_text(live::write_prepare_response(*response));
            });
      });
  (void)dispatcher.register_command(
      "get_live_render_pump_status", [shared](shell::CommandCall& call) -> shell::CommandResult {
        auto status = get_live_render_pump_status(*shared->state, call.window_label());
        if (!status) return std::unexpected(std::move(status.error()));
        return shell::Answer::from_json_text(std::move(*status));
      });
  (void)dispatcher.register_deferred(
      "stop_live_render_pump", [shared](shell::CommandCall& call, shell::Resolver resolver) {
        auto run_id = call.optional_arg<std::uint64_t>("runId");
        if (!run_id) {
          resolver.resolve(std::unexpected(std::move(run_id.error())));
          return;
        }
        shell::answer_from_blocking_pool(
            std::move(resolver), std::string(live::kStopDrainTaskFailed),
            [shared, run_id = *run_id,
             label = std::string(call.window_label())]() -> shell::CommandResult {
              auto answer = stop_live_render_pump(*shared->state, label, run_id);
              if (!answer) return std::unexpected(std::move(answer.error()));
              return shell::Answer::from_json_text(std::move(*answer));
            });
      });
}

}  // namespace quorvane::commands
