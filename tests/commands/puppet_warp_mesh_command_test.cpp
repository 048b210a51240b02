/*
 * Checks the JSON text answered for a warp mesh: an error above the canvas limit, an empty array
 * for very small canvases, and otherwise triangles whose members come in a fixed order.
 */
#include "commands/puppet_warp_mesh_command.h"

#include <gtest/gtest.h>

#include <string>

#include "json/record.h"

namespace {

using quorvane::commands::puppet_warp_mesh_json;
using quorvane::effects::PuppetWarpParameters;

TEST(PuppetWarpMeshCommand, LimitsComeFirstAndSmallCanvasesHaveNoMesh) {
  const PuppetWarpParameters p;
  EXPECT_EQ(puppet_warp_mesh_json(1, 500, p).value(), "[]");
  EXPECT_EQ(puppet_warp_mesh_json(0, 0, p).value(), "[]");
  // This canvas is both over the limit and one pixel high, so the error shows that the limit is
  // tested before the small-canvas answer.
  auto too_wide = puppet_warp_mesh_json(32769, 1, p);
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error(), "Canvas dimensions exceed Puppet Warp limits");
  auto widest = puppet_warp_mesh_json(32768, 2, p);
  ASSERT_TRUE(widest.has_value());
  EXPECT_NE(*widest, "[]");
}

TEST(PuppetWarpMeshCommand, TrianglesCarryRestDeformedAndDepthKeyInOrder) {
  PuppetWarpParameters p;
  p.meshExpansion = 0;
  auto text = puppet_warp_mesh_json(40, 30, p);
  ASSERT_TRUE(text.has_value());
  auto value = quorvane::json::parse(*text);
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(value->is_array());
  ASSERT_FALSE(value->empty());
  // Searched as text because parsing could hide member order.
  EXPECT_EQ(text->rfind("[{\"rest\":[[", 0), 0u);
  EXPECT_NE(text->find("],\"deformed\":[["), std::string::npos);
  EXPECT_NE(text->find("]],\"depthKey\":0"), std::string::npos);
}

}  // namespace
