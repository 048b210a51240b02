/*
 * Fills the table of callbacks through which the shell's setup hook reaches the GPU, video,
 * document and deep-link code. Building the table only stores the arguments and the lambdas; the
 * work happens when a slot is called, so a failure shows up there and not here. The emit slot is
 * set first because two later slots keep a copy of it.
 */
#include "commands/animation/setup_services.h"

#include "animation/encoder_caps.h"
#include "commands/assets/openable_document.h"
#include "commands/auth/deep_link_source.h"
#include "commands/deep_links/deep_links.h"
#include "commands/gpu_failure_report.h"
#include "gpu/context/gpu_context.h"
#include "gpu/pipeline_registry.h"
#include "shell/control_input_commands.h"
#include "shell/framework.h"
#include "shell/liveness.h"
#include "video/sidecar.h"

namespace quorvane::commands::animation {

shell::SetupHookServices product_setup_services(std::vector<std::string> args) {
  shell::SetupHookServices s;
  s.args = std::move(args);
  // Looks the framework up on each call instead of capturing it, so the table can be built before
  // the framework exists. The pointer must be set by the time an event is emitted.
  s.emit = [](std::string_view event, std::string_view payload) {
    return shell::shell_lifecycle().framework->emit(event, payload, {});
  };
  // The capture copies emit as it is now, so this line has to stay below the assignment of s.emit.
  s.install_gpu_diagnostic_sink = [emit = s.emit] { install_gpu_failure_reporting(emit); };
  s.gpu_adapter = []() -> std::expected<shell::AdapterDescription, std::string> {
    auto context = gpu::shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    return adapter_description((*context)->adapter_info);
  };
  s.warm_gpu_pipelines = [] {
    // Only the success or the error text of fetching the shared registry is passed on; the
    // registry itself is dropped here.
    shell::warm_gpu_pipelines([]() -> std::expected<void, std::string> {
      auto registry = gpu::shared_gpu_pipelines();
      if (!registry) return std::unexpected(registry.error());
      return {};
    });
  };
  s.resolve_ffmpeg = [] {
    return video::resolve_sidecar_path(video::default_sidecar_locations(), video::kFfmpegFileName);
  };
  s.probe_encoders = [](const std::filesystem::path& ffmpeg) {
    const auto caps = ::quorvane::animation::probe_encoder_capabilities(ffmpeg);
    // Filled by position: the order must match the member order of EncoderProbeSummary, or codecs
    // would be reported under each other's names.
    return shell::EncoderProbeSummary{caps.h264, caps.h265, caps.prores, caps.vp9};
  };
  // Documents and sign-in links named on the command line wait in their queues until the
  // page drains them. A link that arrives while the editor runs comes from a later start of
  // the program, which hands its arguments over the single-instance channel.
  s.supported_document_path = [](const std::filesystem::path& path) {
    return assets::openable_document_path(path).has_value();
  };
  s.queue_documents = [](std::vector<std::string> paths) -> std::optional<size_t> {
    return deep_links::managed_document_open_state()->append(std::move(paths));
  };
  s.parse_auth_callback_url = [](std::string_view url) {
    return deep_links::parse_auth_callback_url(url);
  };
  // Holds its own copy of emit, so the handler does not depend on the local table that this
  // function returns.
  s.handle_deep_link_urls = [emit = s.emit](std::vector<std::string> urls) {
    deep_links::handle_deep_link_urls(deep_links::managed_auth_deeplink_state().get(), emit,
                                      std::move(urls));
  };
  s.listen = [](std::function<void(std::string_view payload)> listener) {
    auth::listen_for_product_links(std::move(listener));
  };
  return s;
}

}  // namespace quorvane::commands::animation
