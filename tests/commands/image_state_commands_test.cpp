/*
 * Drives clear_image_state through a dispatcher and checks what goes, what stays and in which
 * order. The first test looks at the stored image, its generation and a video-source clearer; the
 * second holds the answer back with two presentation latches. Both install process-wide callbacks,
 * so what these capture must outlive the test or the callback must be taken out again.
 */
#include "commands/image_state_commands.h"

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::commands {
namespace {

TEST(ClearImageState, DropsTheImageKeepsTheGenerationThenClearsVideoSources) {
  auto owned = std::make_shared<image::ImageStateManager>();
  image::ImageStateManager& images = *owned;
  images.store_loaded(image::RgbaFrame{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}});
  const uint64_t generation = images.generation();
  // The clearer stays registered for the rest of the process, so it holds what it uses.
  auto image_gone_when_videos_cleared = std::make_shared<bool>(false);
  // With a weak pointer, a later clear in the same process skips this callback's work once the
  // manager is gone. The flag turns true only if the image had already been dropped when the
  // clearer ran.
  add_video_source_clearer([weak = std::weak_ptr(owned), gone = image_gone_when_videos_cleared] {
    if (auto cleared = weak.lock()) *gone = !cleared->dimensions().has_value();
  });

  shell::Dispatcher dispatcher;
  register_image_state_commands(dispatcher, images);
  std::promise<shell::CommandResult> done;
  shell::Invoke call{"clear_image_state", "main", std::string("{}"),
                     shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
  ASSERT_TRUE(dispatcher.dispatch_command(call));
  auto answer = done.get_future().get();
  ASSERT_TRUE(answer.has_value()) << answer.error();

  EXPECT_FALSE(images.dimensions().has_value());
  EXPECT_TRUE(*image_gone_when_videos_cleared);
  EXPECT_FALSE(images.clone_pixels().has_value());
  // The clear takes no generation: the next image gets the one after the dropped image's.
  images.store_loaded(image::RgbaFrame{1, 1, {0, 0, 0, 255}});
  EXPECT_EQ(images.generation(), generation + 1);
}

// Open live runs are superseded first; the image goes only once their presentations are
// complete.
TEST(ClearImageState, WaitsForTheSupersededLiveRunsFirst) {
  image::ImageStateManager images;
  images.store_loaded(image::RgbaFrame{1, 1, {9, 9, 9, 255}});
  live::PresentationLatchSetter first_run, second_run;
  int superseded = 0;
  set_source_change_live_runs([&] {
    ++superseded;
    return LiveRunDrain{{first_run.latch(), second_run.latch()}, {}};
  });
  shell::Dispatcher dispatcher;
  register_image_state_commands(dispatcher, images);
  std::promise<shell::CommandResult> done;
  // The future is taken before the dispatch so that the test can look at it while the clear is
  // still waiting.
  auto answered = done.get_future();
  shell::Invoke call{"clear_image_state", "main", std::string("{}"),
                     shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
  ASSERT_TRUE(dispatcher.dispatch_command(call));
  first_run.set();
  // Waiting for zero seconds only polls. With one latch of two set, no answer may have arrived.
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_TRUE(images.dimensions().has_value()) << "the second run still presents";
  second_run.set();
  auto answer = answered.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(superseded, 1);
  EXPECT_FALSE(images.dimensions().has_value());
  // The callback refers to locals of this test, so it has to be removed before they go out of
  // scope.
  set_source_change_live_runs(nullptr);
}

}  // namespace
}  // namespace quorvane::commands
