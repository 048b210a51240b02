#pragma once
// What the arms of the one-pass GPU effects share: the CPU-visible arm of a kind that needs
// its execution plan, and the decline rule and result of a resident arm that records its pass
// on an encoder of its own. A resident arm declines (the CPU-visible path then runs) without
// a GPU-resident input buffer, on an empty frame, without a GPU context, or when a region
// field is given, which only the CPU-visible path composites.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"

namespace quorvane::effects {

// The record read with the kind's parameter line, the plan check ("<missing>" without one),
// then `run(pixels, width, height, record, plan)` giving the frame's bytes or an error.
template <class Parse, class Run>
std::expected<CpuArmResult, std::string> planned_cpu_arm(const CpuArmCall& call, Parse parse,
                                                         ParameterError error,
                                                         std::string_view missing, Run run) {
  auto record = read_effect_parameters(parse, call.parameters, error);
  if (!record) return std::unexpected(std::move(record.error()));
  if (call.plan == nullptr) return std::unexpected(std::string(missing));
  const DispatchRequest& r = call.request;
  auto out = run(r.pixels, r.width, r.height, *record, *call.plan);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

struct OnePassInput {
  uint32_t width = 0;
  uint32_t height = 0;
  const gpu::LayerBuffer* buffer = nullptr;
  const gpu::GpuContext* context = nullptr;
};

// The input of a one-pass resident arm, or none when the arm declines.
inline std::optional<OnePassInput> one_pass_input(const ResidentArmCall& call) {
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  const bool region = call.fields != nullptr && call.fields->count("regionField") > 0;
  if (buffer == nullptr || w == 0 || h == 0 || region || !call.gpu.context) return std::nullopt;
  return OnePassInput{w, h, buffer, call.gpu.context.get()};
}

// The buffer of a field among the call's resolved resident fields, or none.
inline const gpu::LayerBuffer* resident_field_buffer(const ResidentArmCall& call,
                                                     std::string_view name) {
  if (call.fields == nullptr) return nullptr;
  const auto it = call.fields->find(name);
  if (it == call.fields->end()) return nullptr;
  return static_cast<const gpu::LayerBuffer*>(it->second.buffer.get());
}

// The pass's output as the arm's new frame.
inline ResidentResult one_pass_frame(gpu::LayerBuffer out, const OnePassInput& in) {
  return ResidentOutcome::new_frame(resident_frame_of(
      std::make_shared<const gpu::LayerBuffer>(std::move(out)), in.width, in.height));
}

}  // namespace quorvane::effects
