#include "commands/image_state_commands.h"

#include <future>

#include <gtest/gtest.h>

namespace quorvane::commands {
namespace {

TEST(ClearImageState, DropsTheImageKeepsTheGenerationThenClearsVideoSources) {
  utils::ImageStateManager images;
  images.store_loaded(utils::RgbaFrame{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}});
  const uint64_t generation = images.generation();
  bool image_gone_when_videos_cleared = false;
  add_video_source_clearer([&] { image_gone_when_videos_cleared = !images.dimensions().has_value(); });

  shell::Dispatcher dispatcher;
  register_image_state_commands(dispatcher, images);
  std::promise<shell::CommandResult> done;
  shell::Invoke call{"clear_image_state", "main", std::string("{}"),
                     shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
  ASSERT_TRUE(dispatcher.dispatch_command(call));
  auto answer = done.get_future().get();
  ASSERT_TRUE(answer.has_value()) << answer.error();

  EXPECT_FALSE(images.dimensions().has_value());
  EXPECT_TRUE(image_gone_when_videos_cleared);
  EXPECT_FALSE(images.clone_pixels().has_value());
  // The clear takes no generation: the next image gets the one after the dropped image's.
  images.store_loaded(utils::RgbaFrame{1, 1, {0, 0, 0, 255}});
  EXPECT_EQ(images.generation(), generation + 1);
}

}  // namespace
}  // namespace quorvane::commands
