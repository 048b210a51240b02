// The shape pass against the CPU shape kernel, and the resident arm against the CPU-visible one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "effects/mosaic/relief_checks.h"
#include "effects/optics/gpu_or_skip.h"
#include "effects/shape/shape_effect.h"
#include "effects/shatter/tess_test_frame.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

// One shape of each of the six kinds, mixing filled and outlined, rotated, feathered, translucent
// and pixel-unit strokes, so one frame takes both drawing paths through many branches. The shapes
// overlap in places, which makes the drawing order count too.
constexpr const char* kShapes = R"({"shapes":[
  {"kind":"rectangle","x":0.3,"y":0.4,"width":0.3,"height":0.2,"rotation":20,"color":"#ff8000"},
  {"kind":"ellipse","x":0.6,"y":0.5,"width":0.4,"height":0.3,"fill":false,"strokeWidth":3,"strokeWidthUnit":"px","color":"#00ff00c0"},
  {"kind":"line","x":0.5,"y":0.5,"width":0.6,"height":0.3,"strokeWidth":2,"strokeWidthUnit":"px"},
  {"kind":"triangle","x":0.2,"y":0.7,"width":0.2,"height":0.25,"feather":1,"color":"#2040ff"},
  {"kind":"star","x":0.75,"y":0.3,"width":0.3,"height":0.4,"starPoints":7,"opacity":0.7},
  {"kind":"polygon","x":0.45,"y":0.8,"width":0.25,"height":0.2,"polygonSides":6,"fill":false,"strokeWidth":1.5,"strokeWidthUnit":"px"}
],"antiAlias":true})";

TEST(ShapeTwin, ThePassDrawsWhatTheCpuKernelDraws) {
  const uint32_t w = 64, h = 48;
  const Bytes frame = quorvane::effects::testing::tess_test_frame(w, h);
  const auto value = quorvane::json::Value::parse(kShapes);
  // Hard and soft edges are compared separately; the flag set here overrides the one in the JSON.
  for (bool antialias : {true, false}) {
    auto p = parse_shape_parameters(value);
    ASSERT_TRUE(p) << p.error();
    p->antiAlias = antialias;
    auto out = apply_shape(frame, w, h, 1.0f, *p);
    ASSERT_TRUE(out) << out.error();
    // Without a GPU, apply_shape has already drawn with the CPU kernel, and the comparison below
    // would set that kernel against itself. The skip leaves the whole test, including the resident
    // check after the loop.
    if (!quorvane::gpu::gpu_context_available()) GTEST_SKIP() << "no GPU: the CPU kernel drew";
    auto pipeline = quorvane::gpu::shared_shape_pipeline();
    ASSERT_TRUE(pipeline) << pipeline.error();
    // The kernel draws in place, so it gets a copy and the source frame stays available for the
    // next round and the last check.
    Bytes cpu = frame;
    shape_kernel(cpu, w, h, resolve_shapes(*p, w, h, 1.0f));
    size_t off = 0;
    // Counts the channel bytes that differ by more than 1, which leaves room for rounding: 127
    // against 128 passes, 127 against 129 counts as off.
    for (size_t i = 0; i < cpu.size(); ++i) off += std::abs(int(cpu[i]) - int((*out)[i])) > 1;
    EXPECT_EQ(off, 0u) << antialias;
    // Two outputs that both left the frame untouched would agree as well, so the kernel must have
    // changed something.
    EXPECT_NE(cpu, frame);
  }
  auto resident = quorvane::effects::testing::resident_json("shape", kShapes, frame, w, h);
  QV_GPU_OR_SKIP(resident);
  auto visible = quorvane::effects::testing::dispatch_json("shape", kShapes, frame, w, h);
  ASSERT_TRUE(visible) << visible.error();
  // No tolerance here: the resident and the CPU-visible route must give the same bytes.
  EXPECT_EQ(*resident, visible->pixels);
}

}  // namespace
