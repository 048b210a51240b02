/*
 * Checks that clearing the effect cache also empties the text layout cache and the resolved mesh
 * cache. Each test inserts into a shared cache through its accessor, calls clear_effect_cache with
 * fresh RenderStates, then looks the same keys up again.
 */
#include <gtest/gtest.h>

#include <memory>

#include "commands/render_commands.h"
#include "commands/render_switches.h"
#include "effects/scene3d/mesh/mesh_items.h"
#include "effects/text/text_layout.h"

namespace {

using namespace quorvane;

TEST(RenderSwitches, ClearDropsTheTextLayouts) {
  auto& text_cache = effects::text_layout_cache();
  auto layout = std::make_shared<effects::TextLayout>();
  // Sixteen elements are four for each pixel of the 2 by 2 layout.
  layout->pixels.assign(16, 0);
  layout->off_w = layout->off_h = 2;
  ASSERT_TRUE(text_cache.insert(0x1234, layout));
  ASSERT_TRUE(text_cache.insert(0x5678, layout));
  commands::RenderStates states;
  ASSERT_TRUE(commands::clear_effect_cache(states.cache, states.preview_warm));
  EXPECT_EQ(text_cache.size(), 0u);
  EXPECT_EQ(text_cache.lookup(0x1234), nullptr);
  // A render still holding a layout keeps it.
  EXPECT_EQ(layout->pixels.size(), 16u);
  ASSERT_TRUE(commands::clear_effect_cache(states.cache, states.preview_warm));  // empty: fine
}

TEST(RenderSwitches, ClearDropsTheResolvedMeshes) {
  auto& meshes = effects::scene3d::item_mesh_cache();
  meshes.insert(0x42, std::make_shared<const effects::scene3d::SceneMesh>(), 64);
  // Without this hit, the null after the clear could mean that nothing was ever inserted.
  ASSERT_NE(meshes.lookup(0x42), nullptr);
  commands::RenderStates states;
  ASSERT_TRUE(commands::clear_effect_cache(states.cache, states.preview_warm));
  EXPECT_EQ(meshes.lookup(0x42), nullptr);
}

}  // namespace
