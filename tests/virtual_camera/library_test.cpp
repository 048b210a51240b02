// The camera output on the built camera library, with the registration check answering true:
// a receiver in this process (as a video application's filter opens the channel) sees the
// 1920 x 1080 camera at 30 fps, black and then the offered frame in BGR order, and the camera
// gone after a stop; a channel that another sender holds makes the start fail.

#include <gtest/gtest.h>

#include <vector>

#include "camera/camera_fixture.h"
#include "camera/frame_buffer.h"
#include "realtime_output/realtime_output_state.h"
#include "virtual_camera/camera_output.h"

namespace quorvane::virtual_camera {
namespace {

CameraPlatform built_library_platform() {
  CameraPlatform platform;
  platform.registered_in_both_views = [](const std::filesystem::path&) { return true; };
  platform.load = [](const std::filesystem::path&) {
    return load_camera_module(camera_test::kCameraLibrary);
  };
  return platform;
}

class BuiltCameraLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(resolve_camera_resource_dir());
    auto core = output->lock_main();
    core->open = core->ready = true;
  }
  void TearDown() override { stop_virtual_camera(*camera); }

  // The receiver's centre pixel (its rows come bottom row first) and frame counter.
  std::pair<std::array<uint8_t, 3>, uint64_t> read_centre(const framewell::FrameBuffer& receiver) {
    std::vector<uint8_t> image(kCameraImageBytes);
    uint64_t counter = 0;
    receiver.read(image.data(), &counter);
    const size_t at = (size_t{kCameraHeight - 1 - 540} * kCameraWidth + 960) * 3;
    return {{image[at], image[at + 1], image[at + 2]}, counter};
  }

  camera_test::RuntimeFolder runtime;
  std::shared_ptr<realtime_output::RealtimeOutputState> output =
      std::make_shared<realtime_output::RealtimeOutputState>();
  std::shared_ptr<VirtualCameraState> camera =
      std::make_shared<VirtualCameraState>(built_library_platform());
};

TEST_F(BuiltCameraLibrary, AReceiverSeesBlackThenTheOfferedFrameAndTheCameraStop) {
  auto started = start_virtual_camera(camera, *output, true);
  ASSERT_TRUE(started) << started.error();
  framewell::FrameBuffer receiver = framewell::FrameBuffer::open();
  ASSERT_TRUE(receiver.valid());
  EXPECT_EQ(receiver.width(), 1920);
  EXPECT_EQ(receiver.height(), 1080);
  EXPECT_EQ(receiver.framerate(), 30.0f);
  auto [first, first_counter] = read_centre(receiver);
  EXPECT_EQ(first, (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_GE(first_counter, 1u);

  std::vector<uint8_t> bytes(size_t{kCameraWidth} * kCameraHeight * 4, 255);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    bytes[i] = 10;
    bytes[i + 1] = 20;
    bytes[i + 2] = 30;
  }
  submit_camera_frame(*camera, kCameraWidth, kCameraHeight, kColorSpaceSrgb, std::move(bytes));
  // The frame arrives within a few ticks, and every tick sends it again.
  std::array<uint8_t, 3> centre{};
  uint64_t counter = first_counter;
  for (int waits = 0; waits < 300 && centre != std::array<uint8_t, 3>{30, 20, 10}; ++waits) {
    ASSERT_TRUE(receiver.waitForNewFrame(counter, 5.0f));
    std::tie(centre, counter) = read_centre(receiver);
  }
  EXPECT_EQ(centre, (std::array<uint8_t, 3>{30, 20, 10}));
  const uint64_t seen = counter;
  for (int frames = 0; frames < 5; ++frames) {
    ASSERT_TRUE(receiver.waitForNewFrame(counter, 5.0f));
    counter = receiver.frameCounter();
  }
  EXPECT_GE(counter, seen + 5);

  stop_virtual_camera(*camera);
  EXPECT_FALSE(receiver.waitForNewFrame(receiver.frameCounter(), 5.0f));
  EXPECT_FALSE(receiver.active());
}

TEST_F(BuiltCameraLibrary, AChannelHeldByAnotherSenderIsAlreadyInUse) {
  framewell::FrameBuffer other = framewell::FrameBuffer::create(1920, 1080, 30.0f);
  ASSERT_TRUE(other.valid());
  auto started = start_virtual_camera(camera, *output, true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kAlreadyInUseText);
  EXPECT_FALSE(virtual_camera_running(*camera));
  // Once the other sender lets go, the camera starts.
  other = framewell::FrameBuffer();
  auto again = start_virtual_camera(camera, *output, true);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->running);
}

}  // namespace
}  // namespace quorvane::virtual_camera
