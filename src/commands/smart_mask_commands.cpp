/*
 * Puts the smart-mask functions behind dispatcher commands. The three worker commands share one
 * template and differ in their request type, model check, worker and JSON writer; the status and
 * cancel commands answer straight from the handler. Workers and the cancel command meet in the
 * cancellation registry of `app`, where a running request is listed under its `requestId`.
 */
#include "commands/smart_mask_commands.h"

#include "smart_mask/smart_mask_workers.h"
#include "shell/blocking_pool.h"
#include "shell/response_records.h"

namespace quorvane::commands {

namespace sm = smart_mask;

namespace {

// The designated initialisers must stay in the order in which the shell record declares its
// fields.
shell::CommandResult status_answer(const sm::SmartMaskModelStatus& s) {
  return shell::serialize_smart_mask_model_status(shell::SmartMaskModelStatus{
      .available = s.available,
      .model_installed = s.modelInstalled,
      .model_id = s.modelId,
      .providers = s.providers,
      .model_path = s.modelPath,
      .message = s.message});
}

// The command flow the three asynchronous commands share: read `request`, check its model
// id, register it, run the worker on the blocking pool, unregister, answer.
template <typename Request, typename Result, typename CheckId, typename Worker, typename Write>
void register_worker_command(shell::Dispatcher& dispatcher, std::string_view name,
                             const sm::SmartMaskApp& app, std::string failure_prefix,
                             CheckId check_id, Worker worker, Write write) {
  (void)dispatcher.register_command(
      name, [app, failure_prefix = std::move(failure_prefix), check_id, worker,
             write](shell::CommandCall& call) -> shell::CommandResult {
        auto request = call.strict_arg<Request>("request");
        if (!request) return std::unexpected(std::move(request.error()));
        // Checked before registering, so a refused model id leaves no entry behind.
        if (auto known = check_id(request->modelId); !known) {
          return std::unexpected(std::move(known.error()));
        }
        auto registration =
            sm::register_smart_mask_cancellation(*app.cancellations, request->requestId);
        // The job holds its own copies of the request and of the entry handle, so the bare pointer
        // given to the worker stays valid while it runs. `app` is the handler's copy, taken by
        // reference.
        auto outcome = shell::run_blocking<Result>(
            failure_prefix, [&app, request = *request, entry = registration.entry, worker] {
              return worker(request, app, entry.get());
            });
        // Comes before the outcome is examined, so that the error return below cannot skip it.
        sm::unregister_smart_mask_cancellation(*app.cancellations, registration);
        registration.entry.reset();
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        return shell::Answer::from_json_text(write(*outcome));
      });
}

}  // namespace

void register_smart_mask_commands(shell::Dispatcher& dispatcher, const sm::SmartMaskApp& app) {
  // The failure prefix names the worker, so the text of a failed job tells generation, preparation
  // and prediction apart.
  register_worker_command<sm::SmartMaskGenerateRequest, sm::SmartMaskAssetResult>(
      dispatcher, "smart_mask_generate", app, "SMART_MASK_WORKER:generation worker failed: ",
      sm::check_generate_model_id, sm::smart_mask_generate_worker, sm::smart_mask_result_json);
  register_worker_command<sm::SmartMaskSamPrepareRequest, sm::SmartMaskSamPrepareResult>(
      dispatcher, "smart_mask_sam_prepare", app, "SMART_MASK_SAM_WORKER:prepare worker failed: ",
      sm::check_sam_model_id, sm::smart_mask_sam_prepare_worker,
      sm::smart_mask_prepare_result_json);
  // Predict yields the same result type as generate and therefore shares its writer, but its model
  // id is checked against the SAM rule.
  register_worker_command<sm::SmartMaskSamPredictRequest, sm::SmartMaskAssetResult>(
      dispatcher, "smart_mask_sam_predict", app, "SMART_MASK_SAM_WORKER:predict worker failed: ",
      sm::check_sam_model_id, sm::smart_mask_sam_predict_worker, sm::smart_mask_result_json);
  (void)dispatcher.register_command("smart_mask_status", [app](shell::CommandCall&) {
    return status_answer(sm::smart_mask_status(app));
  });
  (void)dispatcher.register_command("smart_mask_sam_status", [app](shell::CommandCall&) {
    return status_answer(sm::smart_mask_sam_status(app));
  });
  (void)dispatcher.register_command(
      "cancel_smart_mask_request", [app](shell::CommandCall& call) -> shell::CommandResult {
        auto id = call.u64("requestId");
        if (!id) return std::unexpected(std::move(id.error()));
        // The answer tells what the registry reported for the id; only an unreadable `requestId`
        // is an error.
        return shell::Answer::from_json_text(
            sm::cancel_smart_mask_request(*app.cancellations, *id) ? "true" : "false");
      });
}

}  // namespace quorvane::commands
