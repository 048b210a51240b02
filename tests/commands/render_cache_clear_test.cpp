// `clear_effect_cache` empties every process-wide render cache, and makes none that was never
// used.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/render_commands.h"
#include "commands/render_switches.h"
#include "effects/effect_field/field_cache.h"
#include "effects/scene3d/material_maps.h"
#include "effects/scene3d/mesh/gltf_model.h"
#include "effects/scene3d/mesh/mesh_items.h"
#include "gpu/mesh/mesh_render_pass.h"

namespace {

using namespace quorvane;
namespace s3 = effects::scene3d;

// One cache with the steps to test it. `fill` must leave something that `held` counts, and
// `created` has to answer without making the cache, or the second test would cause what it looks
// for.
struct CacheCase {
  std::string name;
  std::function<void()> fill;
  // Entries plus bytes still held: 0 once emptied.
  std::function<uint64_t()> held;
  std::function<bool()> created;
};

// Builds the case for a slot whose cache is made on first use. The lambdas keep a reference to the
// slot, so merely listing the cases creates nothing, but the slot must outlive them.
template <class V>
CacheCase lru_case(std::string name, s3::FirstUseLruCache<V>& slot) {
  // The stored value is a default-made V, since only its presence and its stated cost count. In an
  // empty cache this gives 1 entry + 64 = 65 held.
  return {std::move(name), [&slot] { slot.get().insert(0x51, std::make_shared<const V>(), 64); },
          [&slot] { return slot.get().size() + slot.get().total_cost(); },
          [&slot] { return slot.created(); }};
}

std::vector<CacheCase> render_caches() {
  std::vector<CacheCase> cases = {
      lru_case("item meshes", s3::item_mesh_cache_slot()),
      lru_case("imported models", s3::imported_model_cache_slot()),
      lru_case("glTF documents", s3::gltf_document_cache_slot()),
      lru_case("glTF templates", s3::gltf_template_cache_slot()),
      lru_case("glTF accessors", s3::gltf_accessor_cache_slot()),
      lru_case("glTF index lists", s3::gltf_index_cache_slot()),
  };
  // The key names a texture, so it differs from a default key. The map set itself can stay empty,
  // because only the entry count is read.
  cases.push_back({"material maps",
                   [] {
                     effects::MaterialMapsKey key;
                     key.ids[0] = "texture-asset";
                     effects::shared_material_maps_cache().insert(
                         key, std::make_shared<const effects::MaterialMapSet>());
                   },
                   [] { return uint64_t(effects::shared_material_maps_cache().size()); },
                   effects::shared_material_maps_cache_created});
  // The maker returns a null target, so an entry is stored without any GPU work.
  cases.push_back(
      {"mesh render targets",
       [] {
         using Made = std::expected<std::shared_ptr<const gpu::MeshTargets>, std::string>;
         (void)gpu::mesh_render_target_cache().get({8, 8, 1, 0, false, false},
                                                   [] { return Made(nullptr); });
       },
       [] {
         return gpu::mesh_render_target_cache().size() + gpu::mesh_render_target_cache().bytes();
       },
       gpu::mesh_render_target_cache_created});
  cases.push_back({"mesh object uniforms",
                   [] {
                     // Two parameter blocks make the pool hand out uniforms for more than one
                     // object, and its size then counts what it kept. The uniforms are made empty
                     // and the update step does nothing.
                     const std::vector<gpu::MeshObjectParams> blocks(2);
                     (void)gpu::mesh_object_uniform_pool().hand_out(
                         blocks,
                         [](const gpu::MeshObjectParams&) {
                           return std::make_shared<gpu::MeshObjectUniform>();
                         },
                         [](gpu::MeshObjectUniform&, const gpu::MeshObjectParams&) {});
                   },
                   [] { return uint64_t(gpu::mesh_object_uniform_pool().size()); },
                   gpu::mesh_object_uniform_pool_created});
  cases.push_back({"effect field masks",
                   [] {
                     effects::MaskBuffer mask;
                     mask.width = mask.height = 4;
                     // One byte for each pixel of the 4 x 4 mask, 16 in all.
                     mask.bytes.assign(16, 255);
                     effects::field_mask_cache_store(0x61, mask, effects::FieldSemantic::opacity);
                   },
                   [] {
                     // The total and the presence of the key are added, so an entry left behind is
                     // noticed even if its bytes were no longer counted.
                     return effects::field_mask_cache_total() +
                            (effects::field_mask_cache_contains(0x61) ? 1 : 0);
                   },
                   effects::field_mask_cache_created});
  // This cache is asked only about the one key stored here, so `held` is 1 or 0 and says nothing
  // of other entries.
  cases.push_back({"resident effect fields",
                   [] {
                     effects::ResidentField field;
                     field.width = field.height = 4;
                     effects::resident_field_cache_store(0x62, field);
                   },
                   [] { return uint64_t(effects::resident_field_cache_contains(0x62) ? 1 : 0); },
                   effects::resident_field_cache_created});
  return cases;
}

TEST(RenderCacheClear, EmptiesEveryRenderCache) {
  const std::vector<CacheCase> cases = render_caches();
  for (const CacheCase& c : cases) {
    c.fill();
    // Without this check a `fill` that stored nothing would make the comparison with 0 below pass
    // for the wrong reason.
    ASSERT_GT(c.held(), 0u) << c.name;
  }
  commands::RenderStates states;
  ASSERT_TRUE(commands::clear_effect_cache(states.cache, states.preview_warm));
  for (const CacheCase& c : cases) EXPECT_EQ(c.held(), 0u) << c.name;
  // A second clearing finds everything empty.
  ASSERT_TRUE(commands::clear_effect_cache(states.cache, states.preview_warm));
}

// Runs in a fresh process, so that no earlier test has used a cache.
TEST(RenderCacheClear, MakesNoCacheThatWasNeverUsed) {
  // The threadsafe style starts the test program anew for the child. A plain fork would inherit
  // the caches that the test above has filled.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        commands::RenderStates states;
        const bool cleared = bool(commands::clear_effect_cache(states.cache, states.preview_warm));
        std::string made;
        for (const CacheCase& c : render_caches()) {
          // The names are collected after the clearing. The expected output has a line end right
          // after "made: ", so a single name fails the match and shows which cache was made.
          if (c.created()) made += c.name + "; ";
        }
        std::fprintf(stderr, "made: %s\n", made.c_str());
        std::exit(cleared && made.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "made: \n");
}

}  // namespace
