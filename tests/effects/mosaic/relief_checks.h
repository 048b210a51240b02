// What the tests of the GPU stylise effects (mosaic, shape grid, paper rip, wireframe) share:
// an effect run through the editor's dispatch tables on a JSON parameters text, the same
// effect through the GPU-resident dispatch, and the effect's text on a machine without a GPU.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/context/gpu_context.h"

namespace quorvane::effects::testing {

inline std::expected<CpuFrame, std::string> dispatch_json(const char* type, const char* json,
                                                          const std::vector<uint8_t>& frame,
                                                          uint32_t width, uint32_t height) {
  const auto value = quorvane::json::Value::parse(json);
  DispatchRequest req;
  req.effect_type = type;
  req.pixels = frame;
  req.width = width;
  req.height = height;
  req.parameters = &value;
  return dispatch_effect(req, default_dispatch_services());
}

// The effect through `execute_effect_resident` on the frame uploaded to the shared context:
// the read-back frame, or the outcome's error; "not resident" when the arm declined.
inline std::expected<std::vector<uint8_t>, std::string> resident_json(
    const char* type, const char* json, const std::vector<uint8_t>& frame, uint32_t width,
    uint32_t height) {
  auto context = quorvane::gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  const auto value = quorvane::json::Value::parse(json);
  ResidentRequest req;
  req.effect_type = type;
  req.input = resident_frame_of(
      std::make_shared<const gpu::LayerBuffer>(gpu::upload_layer_buffer(**context, frame)),
      width, height);
  req.parameters = &value;
  auto out = execute_effect_resident(req);
  if (!out) return std::unexpected(out.error());
  if (out->kind != ResidentOutcomeKind::frame) return std::unexpected(std::string("not resident"));
  const gpu::LayerBuffer* b = layer_buffer_of(out->frame);
  return gpu::read_back_layer_buffer(**context, *b, b->size(), width, height);
}

// Without a GPU context `run(pixels, width, height)` fails with "<label> requires a GPU
// adapter: " and the context's text; with one there is nothing to check here.
template <class Run>
void expect_gpu_adapter_text(const std::string& label, Run run) {
  auto context = quorvane::gpu::shared_gpu_context();
  if (context) return;
  auto none = run(std::vector<uint8_t>(16, 9), 2u, 2u);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), label + " requires a GPU adapter: " + context.error());
}

}  // namespace quorvane::effects::testing
