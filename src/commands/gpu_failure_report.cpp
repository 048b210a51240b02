#include "commands/gpu_failure_report.h"

#include <optional>
#include <string>
#include <utility>

#include "gpu/context/gpu_context.h"

namespace quorvane::commands {

void install_gpu_failure_reporting(EventSender send) {
  gpu::install_gpu_diagnostic_sink(
      [send = std::move(send)](std::string_view target, std::string_view message) {
        report_renderer_crash(send, RendererCrashedEvent{.error = std::string(message),
                                                         .source = std::string(target),
                                                         .stack_length = std::nullopt});
      });
}

}  // namespace quorvane::commands
