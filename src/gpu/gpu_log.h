// The GPU layer's log events. Every event of src/gpu goes through gpu_log, which hands it
// to the editor's structured logging (logging/log.h).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::gpu {

enum class GpuLogLevel { Error, Warn, Info, Debug };

// One structured field; `quoted` fields are written in double quotes, `number` fields as
// the logging library writes floating-point values.
struct GpuLogField {
  std::string key;
  std::string value;
  bool quoted = false;
  std::optional<double> number;
};

void gpu_log(GpuLogLevel level, std::string_view target, std::string_view message,
             std::initializer_list<GpuLogField> fields = {});

}  // namespace quorvane::gpu
