// GPU pass timing of the mesh raster on lavapipe (which has timestamp queries): with timing on,
// a frame with a shadow caster and a translucent item logs its stages "shadow", "opaque",
// "translucency" and "output" under "scene3d", in that order (with "ground" after "opaque"
// when the ground catcher is on), and still draws.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "effects/scene3d/mesh/primitive_shapes.h"
#include "effects/scene3d/mesh_raster.h"
#include "gpu/context/gpu_context.h"
#include "gpu/timing/gpu_pass_timing.h"
#include "renderer/stack/stack_items.h"
#include "support/log_capture.h"

namespace {

namespace e = quorvane::effects;
namespace s3 = quorvane::effects::scene3d;
namespace qj = quorvane::json;
namespace gpu = quorvane::gpu;

// Builds one item to draw: a box centred on its own origin, moved along x by the item's transform
// and not by its vertices. Opacity goes into the alpha of the base colour, so 1.0 and 0.5 in the
// test below give one opaque and one translucent item, which is what makes both of those stages
// run.
s3::ResolvedMeshItem box(float x, float opacity) {
  auto mesh = std::make_shared<s3::SceneMesh>();
  s3::box_mesh(*mesh, {0, 0, 0}, {0.4f, 0.4f, 0.4f});
  s3::finalize_scene_mesh(*mesh);
  s3::ResolvedMeshItem item;
  item.mesh = mesh;
  item.material.baseColor = {0.8f, 0.3f, 0.2f, opacity};
  item.transform.translate_x = x;
  return item;
}

TEST(Scene3DMeshPassTiming, StagesAreLoggedInOrder) {
  // The last argument makes setenv replace a value that is already there. It comes before this
  // test's first GPU call, so a context created here finds timing switched on.
  setenv("QUORVANE_GPU_TIMING", "1", 1);
  const char* off = std::getenv("QUORVANE_DISABLE_GPU");
  if ((off && *off) || !gpu::gpu_context_available()) GTEST_SKIP() << "no GPU adapter";
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  if (!(*context)->gpu_timing) GTEST_SKIP() << "the adapter has no timestamp queries";

  quorvane::renderer::Scene3DDescriptor d;
  d.id = "scene";
  d.cameraId = "cam";
  e::Scene3DNode cam;
  cam.id = "cam";
  cam.kind = "camera";
  cam.nodeType = "orbitCamera";
  cam.parameters = qj::Value::parse(R"({"pitch":20})");
  e::Scene3DNode sun;
  sun.id = "sun";
  sun.kind = "light";
  sun.nodeType = "directionalLight";
  sun.parameters = qj::Value::parse(R"({"castShadows":true})");
  d.children = {cam, sun};
  e::Scene3DScene scene = e::build_scene3d_scene(d, {0, 0, 0.0f, {}});
  const std::vector<s3::ResolvedMeshItem> items{box(-0.2f, 1.0f), box(0.2f, 0.5f)};

  const uint32_t w = 48, h = 32;
  const std::vector<uint8_t> black(size_t(w) * h * 4, 0);
  const gpu::LayerBuffer in = gpu::upload_layer_buffer(**context, black);
  struct Case {
    bool ground;
    std::vector<std::string> stages;
  };
  const Case cases[] = {{false, {"shadow", "opaque", "translucency", "output"}},
                        {true, {"shadow", "opaque", "ground", "translucency", "output"}}};
  // Both cases reuse one scene, and of the ground settings only groundShadowEnabled changes
  // between them, so the extra "ground" stage can be put down to that switch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ground ? "ground" : "no ground");
    scene.environment.groundShadowEnabled = c.ground;
    scene.environment.groundShadowOpacity = 1.0f;
    scene.environment.groundShadowColor = "#000000";
    scene.environment.groundHeightMode = "manual";
    scene.environment.groundHeight = -0.4f;
    // A new capture for each case keeps the four events of the first case out of the count for the
    // second, which expects exactly five.
    quorvane::test_support::LogCapture log;
    auto out = e::render_scene3d_meshes(**context, items, scene, in, w, h);
    ASSERT_TRUE(out) << out.error();
    auto bytes = gpu::read_back_layer_buffer(**context, *out, out->size(), w, h);
    ASSERT_TRUE(bytes) << bytes.error();
    int covered = 0;
    // Alpha is the fourth byte of each pixel. The input frame is all zeros, so nonzero alpha comes
    // from what was drawn; more than 100 of the 48 x 32 = 1536 pixels must have it.
    for (size_t i = 3; i < bytes->size(); i += 4) covered += (*bytes)[i] > 0;
    EXPECT_GT(covered, 100);  // the timed passes still draw
    // The durations are read back on a later poll of the device.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Processing instance events lets the readback callbacks run, so sleeping alone would not do.
    // The ten-second limit stops a lost readback from hanging the test; the loop then simply ends
    // and the checks below judge what was logged.
    while (gpu::pending_timing_readbacks.load() > 0 && std::chrono::steady_clock::now() < until) {
      gpu::wgpu::api().InstanceProcessEvents((*context)->instance.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto events = log.with_message("gpu pass timing");
    // This must be an ASSERT, because the loop below indexes events by the position of each
    // expected stage.
    ASSERT_EQ(events.size(), c.stages.size());
    for (size_t i = 0; i < c.stages.size(); ++i) {
      EXPECT_EQ(events[i].field("pipeline"), "scene3d");
      EXPECT_EQ(events[i].field("pass"), c.stages[i]);
      EXPECT_GE(std::stod(events[i].field("duration_ms")), 0.0);
    }
  }
}

}  // namespace
