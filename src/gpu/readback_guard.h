// The panic guard of GPU passes: a readback failure that escapes a step of a pass as an
// exception comes back as the pass's error text; any other exception keeps unwinding.
#pragma once

#include <fmt/format.h>
#include <exception>
#include <expected>
#include <string>
#include <string_view>

#include "gpu/context/gpu_context.h"
#include "gpu/context/readback.h"
#include "gpu/gpu_log.h"

namespace quorvane::gpu {

// The text of a caught exception: a thrown text or an exception's message, else
// "unknown panic".
std::string panic_payload_message(const std::exception_ptr& payload);

// Runs `work` (returning std::expected<T, std::string>) and converts readback exceptions.
template <typename Work>
auto convert_gpu_readback_panic(std::string_view operation, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    std::exception_ptr payload = std::current_exception();
    const std::string message = panic_payload_message(payload);
    if (!is_gpu_readback_error(message)) std::rethrow_exception(payload);
    std::string text = fmt::format("GPU readback failed in {}: panic: {}", operation, message);
    gpu_log(GpuLogLevel::Error, "quorvane::gpu",
            "GPU readback panic converted to recoverable error",
            {{"operation", std::string(operation)}, {"error", text}});
    forward_gpu_diagnostic("quorvane::gpu::readback", text);
    return std::unexpected(std::move(text));
  }
}

}  // namespace quorvane::gpu
