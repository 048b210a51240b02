// The GPU precompile wait on the process's own registry, built on the software Vulkan driver
// by a warm-up thread as the editor's start does: once it is built, every call answers null
// from the held registry at once (before its dispatch returns) without building again.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "commands/automation_window/automation_window_commands.h"
#include "gpu/pipeline_registry.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::automation_window {
namespace {

// The answer, and whether it had come by the time the dispatch returned.
std::pair<shell::CommandResult, bool> call(shell::Dispatcher& dispatcher) {
  auto answer = std::make_shared<std::promise<shell::CommandResult>>();
  auto result = answer->get_future();
  shell::Invoke invoke{"wait_for_automation_gpu_precompile", "main", std::string("{}"),
                       shell::Resolver([answer](shell::CommandResult r) {
                         answer->set_value(std::move(r));
                       })};
  EXPECT_TRUE(dispatcher.dispatch_command(invoke));
  const bool at_once = result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  return {result.get(), at_once};
}

TEST(GpuPrecompileOnSoftwareDriver, CallsAfterTheWarmUpAnswerNullFromTheHeldRegistry) {
  gpu::GpuPipelinesOutcome warmed = std::unexpected(std::string("not warmed"));
  std::thread warm_up([&] { warmed = gpu::shared_gpu_pipelines(); });
  warm_up.join();
  ASSERT_TRUE(warmed) << warmed.error();
  const uint64_t builds = gpu::pipeline_registry_builds();
  EXPECT_EQ(builds, 1u);

  shell::Dispatcher dispatcher;
  register_automation_window_commands(dispatcher, nullptr, "");
  for (int i = 0; i < 3; ++i) {
    auto [r, at_once] = call(dispatcher);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->json, "null");
    EXPECT_TRUE(at_once);
  }
  EXPECT_EQ(gpu::pipeline_registry_builds(), builds);
  dispatcher.shutdown();
}

}  // namespace
}  // namespace quorvane::commands::automation_window
