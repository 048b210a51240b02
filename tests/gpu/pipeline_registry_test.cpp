/*
 * Drives the pipeline registry through small hand-written group tables and through the shared
 * process-wide registry. The build functions at the top act as table rows and hand their results
 * back through one global pointer, which is valid only while a registry is being built. The first
 * test then runs the surviving pipeline on real buffers, so a handle that exists but does not work
 * would also fail. The later tests cover failed composition, the build-once cell, concurrent first
 * requests and the disabled-GPU path, which needs a fresh process because the outcome is kept
 * after the first request.
 */
#include "gpu/pipeline_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include "gpu/context/readback.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/once_cell.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using testing::LogCapture;

// Adds one to each element, with unsigned wraparound. The arrayLength guard matters because a
// workgroup has 64 invocations while the test binds only four elements: ids 4 to 63 do nothing.
constexpr std::string_view kGoodProgram = R"(
@group(0) @binding(0) var<storage, read> src: array<u32>;
@group(0) @binding(1) var<storage, read_write> dst: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x < arrayLength(&src)) { dst[id.x] = src[id.x] + 1u; }
}
)";

// Groups kept by the test rows (the registry has no members for test groups).
struct TestGroups {
  BindGroupLayoutHandle good_bgl;
  ComputePipelineHandle good_pipeline;
  bool mislaid_stored = false;
};
// Build functions receive only the builder and the registry, so results leave through this
// pointer. They dereference it unchecked, so it must be set before a table using them is built.
TestGroups* g_groups = nullptr;

const LayoutEntry kInOut[] = {{0, BindingKind::ReadStorage}, {1, BindingKind::ReadWriteStorage}};

void build_good(PipelineGroupBuilder& b, GpuPipelineRegistry&) {
  auto module = b.module("shader", kGoodProgram);
  auto bgl = b.bind_group_layout("bgl", kInOut);
  wgpu::WGPUBindGroupLayout layouts[] = {bgl.get()};
  auto pl = b.pipeline_layout("pl", layouts);
  auto pipeline = b.compute_pipeline("pipeline", pl, module, "main");
  // Handles are kept only once finish() reports success, so a rejected group leaves the TestGroups
  // members empty.
  if (b.finish()) {
    g_groups->good_bgl = std::move(bgl);
    g_groups->good_pipeline = std::move(pipeline);
  }
}

// The row never calls finish() itself, yet the test expects its error to be recorded, so the
// registry build has to collect errors after the function returns.
void build_broken(PipelineGroupBuilder& b, GpuPipelineRegistry&) {
  auto module = b.module("shader", "fn main( {");
  auto bgl = b.bind_group_layout("bgl", kInOut);
  wgpu::WGPUBindGroupLayout layouts[] = {bgl.get()};
  auto pl = b.pipeline_layout("pl", layouts);
  b.compute_pipeline("pipeline", pl, module, "main");
}

// The program writes binding 1, the layout declares it read-only: the device rejects the
// pipeline, not the module.
void build_mislaid(PipelineGroupBuilder& b, GpuPipelineRegistry&) {
  auto module = b.module("shader", kGoodProgram);
  const LayoutEntry wrong[] = {{0, BindingKind::ReadStorage}, {1, BindingKind::ReadStorage}};
  auto bgl = b.bind_group_layout("bgl", wrong);
  wgpu::WGPUBindGroupLayout layouts[] = {b.empty_layout(), bgl.get()};
  // Dropping the first of the two entries leaves bgl at index 0, matching @group(0) in the
  // program. The only mismatch left is the access mode of binding 1.
  auto pl = b.pipeline_layout("pl", std::span(layouts).subspan(1));
  b.compute_pipeline("pipeline", pl, module, "main");
  // Must not be reached with a true result; the test checks that the flag stays false.
  if (b.finish()) g_groups->mislaid_stored = true;
}

TEST(PipelineRegistry, RejectedProgramsMakeOnlyTheirGroupUnavailable) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  TestGroups groups;
  g_groups = &groups;
  // The good row comes last, so its success shows that two earlier failures neither stop the build
  // nor leak into a later group.
  const EffectGroupRow rows[] = {
      {"test_broken", build_broken}, {"test_mislaid", build_mislaid}, {"test_good", build_good}};
  // Has to exist before the build, since the unavailable-group messages are logged during it.
  LogCapture log;
  auto registry = build_pipeline_registry_from(*ctx, rows);
  // Cleared before the assertion below, which can return early and would otherwise leave the
  // global pointing at a dead stack object.
  g_groups = nullptr;
  ASSERT_TRUE(registry.has_value()) << registry.error();

  // The broken program's translation error is caught by the build, with the module's label.
  const std::string broken = (*registry)->group_error("test_broken");
  EXPECT_NE(broken.find("quorvane.gpu.test_broken.shader"), std::string::npos) << broken;
  EXPECT_NE(broken.find("expected ')'"), std::string::npos) << broken;
  const std::string mislaid = (*registry)->group_error("test_mislaid");
  EXPECT_NE(mislaid.find("quorvane.gpu.test_mislaid.pipeline"), std::string::npos) << mislaid;
  EXPECT_FALSE(groups.mislaid_stored);
  EXPECT_EQ((*registry)->group_error("test_good"), "");
  // One message for each rejected row: test_broken and test_mislaid.
  EXPECT_EQ(log.with_message("GPU pipeline group unavailable").size(), 2u);
  // Caught errors are not also reported as uncaptured.
  EXPECT_TRUE(log.with_message("dawn uncaptured error").empty());

  // The good group's pipeline runs.
  ASSERT_TRUE(groups.good_pipeline);
  testing::ComputeKernel kernel{std::move(groups.good_bgl), std::move(groups.good_pipeline)};
  // The last value checks wraparound: 0xffffffff + 1 gives 0. Four 4-byte values make up the 16
  // bytes used for every buffer here.
  const uint32_t values[4] = {1, 2, 3, 0xffffffffu};
  auto in = testing::make_buffer(*ctx, 16, wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopyDst);
  auto out =
      testing::make_buffer(*ctx, 16, wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopySrc);
  auto staging =
      testing::make_buffer(*ctx, 16, wgpu::BufferUsage::MapRead | wgpu::BufferUsage::CopyDst);
  wgpu::api().QueueWriteBuffer(ctx->queue.get(), in.get(), 0, values, 16);
  auto enc = testing::make_encoder(*ctx);
  testing::record_dispatch(*ctx, enc.get(), kernel, in.get(), out.get(), 1);
  // WebGPU lets a MapRead buffer be combined only with CopyDst, so the shader's output cannot be
  // mapped directly and is copied to a staging buffer first.
  wgpu::api().CommandEncoderCopyBufferToBuffer(enc.get(), out.get(), 0, staging.get(), 0, 16);
  testing::submit(*ctx, std::move(enc));
  auto bytes = read_back_gpu_buffer(*ctx, staging.get(), 16, "test.readback");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  uint32_t got[4];
  std::memcpy(got, bytes->data(), 16);
  EXPECT_EQ(got[0], 2u);
  EXPECT_EQ(got[1], 3u);
  EXPECT_EQ(got[2], 4u);
  EXPECT_EQ(got[3], 0u);
}

// A composition that cannot compose (a fragment named twice) stops the build with the
// program's own message followed by the composer's text.
TEST(PipelineRegistry, FailedCompositionIsABrokenInvariant) {
  const std::map<std::string_view, std::string_view> kFailures = {
      {"halftone", "halftone shader should compose"},
      {"risograph", "risograph shader should compose"},
      {"optics-glow", "optics glow shader should compose"},
      {"field-composite", "field composite shader should compose"},
      {"enhanced-chromatic-aberration", "enhanced chromatic shader should compose"},
      {"enhanced-height-material", "enhanced height material shader should compose"},
      {"material-transmission-prefilter", "material transmission prefilter should compose"},
      {"enhanced-toon", "enhanced toon shader should compose"},
      {"depth-bokeh", "depth bokeh shader should compose"},
      {"watercolor", "watercolor shader should compose"},
  };
  // Equal sizes together with the contains() check in the loop catch a program added to or removed
  // from the table without updating this list.
  ASSERT_EQ(composed_programs().size(), kFailures.size());
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  for (const ComposedProgram& real : composed_programs()) {
    ASSERT_TRUE(kFailures.contains(real.name)) << real.name;
    std::vector<std::string_view> twice(real.fragments.begin(), real.fragments.end());
    // Repeating the last fragment is enough to make composition fail while the rest of the program
    // stays real.
    twice.push_back(twice.back());
    const ComposedProgram program{real.name, twice, real.failure};
    PipelineGroupBuilder builder(*ctx, real.name);
    try {
      builder.composed_module("shader", program, "");
      ADD_FAILURE() << real.name << " should not compose";
    } catch (const std::logic_error& e) {
      // For watercolor the text is "watercolor shader should compose: shader `watercolor` includes
      // duplicate fragment `...`", ending with the repeated fragment's name.
      EXPECT_EQ(std::string(e.what()), std::string(kFailures.at(real.name)) + ": shader `" +
                                           std::string(real.name) + "` includes duplicate fragment `" +
                                           std::string(twice.back()) + "`");
    }
  }
  // A composed module of the table compiles and labels its module after the effect.
  PipelineGroupBuilder ok(*ctx, "watercolor");
  ok.composed_module("shader", composed_program("watercolor"),
                     "@compute @workgroup_size(1) fn main() {}");
  EXPECT_TRUE(ok.finish().has_value());
}

TEST(PipelineRegistry, AThrowingBuildLeavesTheCellEmpty) {
  OnceCell<int> cell;
  int runs = 0;
  EXPECT_THROW(cell.get_or_build([&]() -> int {
    ++runs;
    throw std::logic_error("watercolor shader should compose");
  }),
               std::logic_error);
  EXPECT_FALSE(cell.peek().has_value());
  // The throwing run already raised runs to 1, so this retry yields 2. The next call must return
  // the stored 2; running its function again would give 3.
  EXPECT_EQ(cell.get_or_build([&] { return ++runs; }), 2);
  EXPECT_EQ(cell.get_or_build([&] { return ++runs; }), 2);
}

TEST(PipelineRegistry, ConcurrentFirstRequestsShareOneBuild) {
  // The counter covers the whole process and an earlier test may already have triggered the build,
  // so the checks below allow a difference of 0 or 1.
  const uint64_t before = pipeline_registry_builds();
  std::vector<std::shared_ptr<const GpuPipelineRegistry>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop changes it. Each thread writes only its own
    // slot of a vector that is never resized, so no lock is needed, and join() makes the writes
    // visible.
    threads.emplace_back([&seen, i] {
      auto outcome = shared_gpu_pipelines();
      if (outcome) seen[i] = *outcome;
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(seen[0]);
  // A thread whose request failed leaves a null slot, which fails this comparison.
  for (auto& s : seen) EXPECT_EQ(s.get(), seen[0].get());
  EXPECT_LE(pipeline_registry_builds() - before, 1u);
  EXPECT_EQ(shared_gpu_pipelines()->get(), seen[0].get());
  EXPECT_LE(pipeline_registry_builds() - before, 1u);
  EXPECT_TRUE(seen[0]->unavailable_groups.empty());
}

// The GPU core's programs are the registry's group "core", built with the rest of the table.
TEST(PipelineRegistry, CoreProgramsAreTheRegistrysCoreGroup) {
  ASSERT_FALSE(effect_group_table().empty());
  EXPECT_EQ(effect_group_table().front().key, kCoreGroupKey);
  auto registry = shared_gpu_pipelines();
  ASSERT_TRUE(registry) << registry.error();
  ASSERT_TRUE((*registry)->core);
  EXPECT_EQ((*registry)->group_error(kCoreGroupKey), "");
  auto core = shared_core_pipelines();
  ASSERT_TRUE(core) << core.error();
  // Compares addresses: the core accessor must hand out the registry's own object, not a second
  // build of it.
  EXPECT_EQ(core->get(), (*registry)->core.get());
  EXPECT_TRUE((*core)->rgba_blur.pipeline);
}

// In a process of its own: the switches are read once, by the first request.
TEST(PipelineRegistryDeathTest, DisabledGpuGivesTheContextsTextAndBuildsNothing) {
  // The threadsafe style re-executes the test binary for the child, so it does not inherit a
  // registry or context that earlier tests created in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The variable is set inside the child, before its first request, and so never reaches the
  // parent. Results return through the exit code, and _Exit skips static destructors and exit
  // handlers.
  EXPECT_EXIT(
      {
        setenv("QUORVANE_DISABLE_GPU", "1", 1);
        auto first = shared_gpu_pipelines();
        auto second = shared_gpu_pipelines();
        const bool ok = !first && !second &&
                        first.error() == "GPU disabled by QUORVANE_DISABLE_GPU" &&
                        second.error() == first.error() && !shared_core_pipelines() &&
                        shared_core_pipelines().error() == first.error() &&
                        pipeline_registry_builds() == 0 &&
                        gpu_instances_created() == 0 && !gpu_context_available();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvane::gpu
