/*
 * Translates one GPU-layer event into the editor's structured logging. The level is mapped first,
 * the log is asked whether that level is enabled for the target, and only then are the fields
 * converted and handed on together.
 */
#include "gpu/gpu_log.h"

#include <vector>

#include "logging/log.h"

namespace quorvane::gpu {

void gpu_log(GpuLogLevel level, std::string_view target, std::string_view message,
             std::initializer_list<GpuLogField> fields) {
  logging::Level to = logging::Level::info;
  switch (level) {
    case GpuLogLevel::Error:
      to = logging::Level::error;
      break;
    case GpuLogLevel::Warn:
      to = logging::Level::warn;
      break;
    case GpuLogLevel::Info:
      to = logging::Level::info;
      break;
    case GpuLogLevel::Debug:
      to = logging::Level::debug;
      break;
  }
  if (!logging::log_enabled(to, target)) return;
  std::vector<logging::Field> out;
  out.reserve(fields.size());
  for (const auto& f : fields) {
    // A number wins over the text: a field with both set writes its number, and `value` and
    // `quoted` are ignored.
    if (f.number) {
      out.emplace_back(f.key, *f.number);
    } else if (f.quoted) {
      out.emplace_back(f.key, logging::quoted(f.value));
    } else {
      out.emplace_back(f.key, std::string_view(f.value));
    }
  }
  logging::log_event(to, target, message, std::span<const logging::Field>(out));
}

}  // namespace quorvane::gpu
