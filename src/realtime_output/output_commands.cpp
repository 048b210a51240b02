/*
 * Connects command names to the functions that do the work and translates between the two sides. A
 * body unpacks its arguments from the CommandCall, hands the worker the caller's window label, and
 * turns the worker's std::expected into an Answer of JSON text, null or raw bytes. QV_TAKE ends a
 * body at its first error, so the worker runs only once the arguments before it have been read.
 * The bodies own shared pointers to the same state, so that record lives at least as long as the
 * registered commands.
 */
#include "realtime_output/output_commands.h"

#include <string>
#include <utility>

#include "json/output.h"
#include "realtime_output/frame_take.h"
#include "realtime_output/presentation_commands.h"
#include "realtime_output/telemetry_records.h"

namespace quorvane::realtime_output {

namespace {

using shell::Answer;
using shell::CommandCall;
using shell::CommandResult;

// Expands to two statements because the variable must stay visible to the lines after it. It
// therefore needs a braced block and can't be the lone body of an if. The variable remains the
// std::expected itself, so callers still dereference it to reach the value.
#define QV_TAKE(var, expr)                                          \
  auto var = (expr);                                                \
  if (!var) return std::unexpected(std::move(var.error()))

// Serves results that are a bool or a number, whose text is already valid JSON and needs no
// escaping.
template <typename T>
CommandResult answer_json(const std::expected<T, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  // std::to_string would turn true into 1, so bool takes its own branch. With if constexpr only
  // the matching branch is instantiated for T.
  if constexpr (std::is_same_v<T, bool>) return Answer::from_json_text(*result ? "true" : "false");
  else return Answer::from_json_text(std::to_string(*result));
}

// For structured results: the writer fills a local string through the JSON output, and that string
// is then moved into the answer. The writer is not called for an error.
template <typename T, typename Writer>
CommandResult answer_written(const std::expected<T, std::string>& result, Writer write) {
  if (!result) return std::unexpected(result.error());
  std::string text;
  json::TextOutput out(text);
  write(out, *result);
  return Answer::from_json_text(std::move(text));
}

// The page's identity arguments, in their order.
struct IdentityArgs {
  uint64_t activation_generation = 0;
  std::string document_generation;
  uint64_t transport_nonce = 0;
  FrameIdentity view() const { return {activation_generation, document_generation, transport_nonce}; }
};

// The order of the reads decides which error is reported: if both activationGeneration and
// transportNonce are rejected, the caller gets the first one's error.
std::expected<IdentityArgs, std::string> identity_args(CommandCall& call) {
  QV_TAKE(activation, call.u64("activationGeneration"));
  QV_TAKE(document, call.text("documentGeneration"));
  QV_TAKE(nonce, call.u64("transportNonce"));
  return IdentityArgs{*activation, std::move(*document), *nonce};
}

}  // namespace

void register_canvas_output_commands(shell::Dispatcher& dispatcher,
                                     std::shared_ptr<RealtimeOutputState> state,
                                     std::shared_ptr<shell::ShellFramework> framework,
                                     WallClockMs clock) {
  // Holds the dispatcher by reference, which is enough because this helper is used only while the
  // registration runs. The command bodies outlive it and capture shared pointers by value instead.
  auto add = [&dispatcher](std::string_view name, shell::Dispatcher::Body body) {
    (void)dispatcher.register_command(name, std::move(body));
  };
  add("disable_windows_realtime_output_transport", [state](CommandCall& call) -> CommandResult {
    QV_TAKE(identity, identity_args(call));
    return answer_json(
        disable_windows_realtime_output_transport(*state, call.window_label(), identity->view()));
  });
  add("get_output_diagnostics_mode", [state](CommandCall& call) -> CommandResult {
    QV_TAKE(mode, get_output_diagnostics_mode(*state, call.window_label()));
    return Answer::from_json_text(json::to_text(*mode));
  });
  add("set_output_diagnostics_mode", [state, framework](CommandCall& call) -> CommandResult {
    QV_TAKE(mode, call.arg<OutputDiagnosticsMode>("mode"));
    // The variable set exists only to pass an error on. Success carries nothing to report, so the
    // command answers null.
    QV_TAKE(set, set_output_diagnostics_mode(*state, call.window_label(), *mode, *framework));
    return Answer::null();
  });
  add("get_output_diagnostics", [state, clock](CommandCall& call) -> CommandResult {
    return answer_written(get_output_diagnostics(*state, call.window_label(), clock),
                          write_output_diagnostics);
  });
  add("get_realtime_output_enabled", [state](CommandCall& call) -> CommandResult {
    return answer_json(get_realtime_output_enabled(*state, call.window_label()));
  });
  add("invalidate_realtime_output_frames", [state](CommandCall& call) -> CommandResult {
    QV_TAKE(enabled, invalidate_realtime_output_frames(*state, call.window_label()));
    // The answer is an object with one boolean field, so two fixed texts replace a writer.
    return Answer::from_json_text(*enabled ? R"({"enabled":true})" : R"({"enabled":false})");
  });
  add("get_realtime_output_presentation_session", [state](CommandCall& call) -> CommandResult {
    return answer_json(get_realtime_output_presentation_session(*state, call.window_label()));
  });
  add("report_realtime_output_app_presentations", [state](CommandCall& call) -> CommandResult {
    QV_TAKE(batch, call.strict_arg<RealtimeOutputPresentationBatch>("batch"));
    return answer_json(report_realtime_output_app_presentations(*state, call.window_label(), *batch));
  });
  add("resolve_realtime_output_frame", [state](CommandCall& call) -> CommandResult {
    QV_TAKE(candidate, call.text("candidate"));
    QV_TAKE(accepted, call.boolean("accepted"));
    // The worker takes a plain pointer because it also accepts a null record. The captured shared
    // pointer keeps the record alive during the call.
    return answer_json(
        resolve_realtime_output_frame(state.get(), call.window_label(), *candidate, *accepted));
  });
  add("take_realtime_output_frame", [state](CommandCall& call) -> CommandResult {
    QV_TAKE(identity, identity_args(call));
    QV_TAKE(after, call.u64("afterSequence"));
    QV_TAKE(shared, call.boolean("sharedFrameTransport"));
    QV_TAKE(body, take_realtime_output_frame(*state, call.window_label(), identity->view(), *after,
                                             *shared));
    // The frame body is moved out of its result and answered as bytes, without passing through
    // JSON text.
    return Answer::from_bytes(std::move(*body));
  });
  add("get_realtime_output_presentation_metrics",
      [state, framework](CommandCall& call) -> CommandResult {
        // Here reset is an expected around an optional, so there are two cases: a failed read ends
        // the command, while an argument left out becomes false and the metrics are read without
        // starting a new session.
        QV_TAKE(reset, call.optional_arg<bool>("reset"));
        return answer_written(get_realtime_output_presentation_metrics(
                                  *state, call.window_label(), reset->value_or(false), *framework),
                              write_presentation_metrics);
      });
}

#undef QV_TAKE

}  // namespace quorvane::realtime_output
