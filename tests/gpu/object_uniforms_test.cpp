// The per-object uniform blocks: their layout and the pool that reuses them across frames.
#include "gpu/mesh/object_uniforms.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

#include "gpu/render/render_target.h"

namespace {

namespace gpu = quorvane::gpu;

// The row index stands in for the expected offset, so the rows must keep the order of the members
// in the block. Twelve slots of 16 bytes put the last one, field, at 176 and end the block at 192;
// the size check therefore leaves no room for a further member or for tail padding.
TEST(MeshObjectParams, LayoutOfTheBlock) {
  struct Row {
    const char* field;
    size_t offset;
  };
  const Row rows[] = {
      {"translate", offsetof(gpu::MeshObjectParams, translate)},
      {"rotate", offsetof(gpu::MeshObjectParams, rotate)},
      {"scale", offsetof(gpu::MeshObjectParams, scale)},
      {"color", offsetof(gpu::MeshObjectParams, color)},
      {"material", offsetof(gpu::MeshObjectParams, material)},
      {"pattern", offsetof(gpu::MeshObjectParams, pattern)},
      {"finish", offsetof(gpu::MeshObjectParams, finish)},
      {"optical", offsetof(gpu::MeshObjectParams, optical)},
      {"attenuation", offsetof(gpu::MeshObjectParams, attenuation)},
      {"mapped", offsetof(gpu::MeshObjectParams, mapped)},
      {"emissive", offsetof(gpu::MeshObjectParams, emissive)},
      {"field", offsetof(gpu::MeshObjectParams, field)},
  };
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].offset, 16 * i) << rows[i].field;
  EXPECT_EQ(sizeof(gpu::MeshObjectParams), 192u);
}

// A plain entry recording the block it holds and how often it was written.
struct Slot {
  float tag = 0;
  int writes = 0;
};

// Runs the pool with two callbacks that leave different traces. Making an entry raises made and
// leaves writes at 0, while rewriting a pooled entry raises its writes, so a test can tell a new
// entry from a reused one.
struct Counting {
  gpu::ObjectUniformPool<Slot> pool;
  int made = 0;
  std::vector<std::shared_ptr<Slot>> frame(size_t count, float tag) {
    std::vector<gpu::MeshObjectParams> blocks(count);
    // Gives each block of a frame its own tag: frame(3, 30) yields 30, 31 and 32.
    for (size_t i = 0; i < count; ++i) blocks[i].translate[0] = tag + float(i);
    return pool.hand_out(
        blocks,
        [&](const gpu::MeshObjectParams& b) {
          ++made;
          return std::make_shared<Slot>(Slot{b.translate[0], 0});
        },
        [](Slot& s, const gpu::MeshObjectParams& b) {
          s.tag = b.translate[0];
          ++s.writes;
        });
  }
};

TEST(ObjectUniformPool, ReusesWhatNoFrameHolds) {
  Counting c;
  { const auto first = c.frame(3, 10); }
  // The frame's vector is already destroyed here, so the pool alone keeps the three entries alive
  // and can hand them out again.
  EXPECT_EQ(c.made, 3);
  EXPECT_EQ(c.pool.size(), 3u);
  // A later frame rewrites the pooled entries with its own blocks.
  {
    const auto second = c.frame(2, 20);
    EXPECT_EQ(c.made, 3);
    EXPECT_EQ(second[0]->tag, 20);
    EXPECT_EQ(second[1]->tag, 21);
    EXPECT_EQ(second[0]->writes, 1);
    EXPECT_NE(second[0], second[1]);
    // While it holds two, a third frame gets the free one and two new ones.
    const auto third = c.frame(3, 30);
    // Two of the three pooled entries are still held by second, which leaves one to reuse and two
    // to make: 3 + 2 = 5.
    EXPECT_EQ(c.made, 5);
    EXPECT_EQ(c.pool.size(), 5u);
    for (const auto& slot : third) {
      EXPECT_NE(slot, second[0]);
      EXPECT_NE(slot, second[1]);
    }
    EXPECT_EQ(third[0]->tag, 30);
    EXPECT_EQ(third[2]->tag, 32);
  }
}

TEST(ObjectUniformPool, The129thObjectOfAFrameIsNotPooled) {
  Counting c;
  {
    const auto frame = c.frame(129, 0);
    EXPECT_EQ(c.made, 129);
    EXPECT_EQ(c.pool.size(), 128u);
    EXPECT_EQ(frame[128]->tag, 128);
  }
  // The next frame of 129 reuses the 128 and makes one more, again unpooled.
  const auto again = c.frame(129, 1000);
  // The unpooled entry went away with its frame, so one more is made: 129 + 1 = 130.
  EXPECT_EQ(c.made, 130);
  EXPECT_EQ(c.pool.size(), 128u);
  // Index 128 was freshly made, hence no write; index 127 is a pooled entry rewritten once.
  EXPECT_EQ(again[128]->writes, 0);
  EXPECT_EQ(again[127]->writes, 1);
}

TEST(ObjectUniformPool, EntriesOnTheDevice) {
  if (const char* v = std::getenv("QUORVANE_DISABLE_GPU"); v && *v) GTEST_SKIP() << "GPU disabled";
  auto context = gpu::shared_gpu_context();
  if (!context) GTEST_SKIP() << context.error();
  const gpu::RenderBinding bindings[] = {gpu::RenderBinding::Uniform};
  auto layout = gpu::make_render_bind_group_layout(**context, "quorvane.gpu.mesh.object.bgl", bindings);
  ASSERT_TRUE(layout) << layout.error();
  gpu::ObjectUniformPool<gpu::MeshObjectUniform> pool;
  const std::vector<gpu::MeshObjectParams> blocks(2);
  // A raw pointer does not count as a holder. A shared_ptr kept here would mark the entry as in
  // use, and the second pass would be given another one.
  gpu::MeshObjectUniform* first = nullptr;
  {
    const auto entries = gpu::encode_mesh_object_pass(pool, **context, layout->get(), blocks);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
      ASSERT_TRUE(e);
      EXPECT_NE(e->buffer.get(), nullptr);
      EXPECT_NE(e->group.get(), nullptr);
    }
    first = entries[0].get();
  }
  const auto again = gpu::encode_mesh_object_pass(pool, **context, layout->get(), blocks);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].get(), first);
  EXPECT_EQ(pool.size(), 2u);
}

}  // namespace
