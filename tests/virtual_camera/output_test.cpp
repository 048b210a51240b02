// The camera output on a stand-in camera library: start and its refusals, the black first
// frame and the 30 frames a second, the one-frame slot, stop, output errors, and the Canvas
// Output's camera slot and reset.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "realtime_output/activation.h"
#include "realtime_output/realtime_output_state.h"
#include "virtual_camera/camera_output.h"
#include "virtual_camera/stand_in_camera.h"

namespace quorvane::virtual_camera {
namespace {

using testing::stand_in;
using Bgr = std::array<uint8_t, 3>;

class CameraOutput : public ::testing::Test {
protected:
  void SetUp() override {
    stand_in().reset();
    ASSERT_TRUE(resolve_camera_resource_dir());
    set_live(true);
  }
  // A send in progress on the output thread holds the camera's last reference past the stop,
  // and that thread then deletes the camera and unloads the library: the next test's record
  // starts once every library this test loaded is unloaded.
  void TearDown() override {
    stop_virtual_camera(*camera);
    EXPECT_TRUE(stand_in().wait([] { return stand_in().unloads == stand_in().loads; }));
  }

  void set_live(bool live) {
    auto core = output->lock_main();
    core->open = live;
    core->ready = live;
  }
  std::expected<VirtualCameraStatus, std::string> start() {
    return start_virtual_camera(camera, *output, true);
  }
  // A camera-sized opaque frame of one colour (RGB).
  void offer(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> bytes(size_t{kCameraWidth} * kCameraHeight * 4, 255);
    for (size_t i = 0; i < bytes.size(); i += 4) {
      bytes[i] = r;
      bytes[i + 1] = g;
      bytes[i + 2] = b;
    }
    submit_camera_frame(*camera, kCameraWidth, kCameraHeight, kColorSpaceSrgb, std::move(bytes));
  }
  static bool sent_centre(const Bgr& bgr) {
    const auto& sends = stand_in().sends;
    return std::any_of(sends.begin(), sends.end(), [&](auto& s) { return s.centre == bgr; });
  }

  std::shared_ptr<realtime_output::RealtimeOutputState> output =
      std::make_shared<realtime_output::RealtimeOutputState>();
  std::shared_ptr<VirtualCameraState> camera =
      std::make_shared<VirtualCameraState>(testing::stand_in_platform());
};

TEST_F(CameraOutput, StartNeedsALiveCanvasOutputAndLoadsNothingWithout) {
  struct Row {
    bool open, ready;
  };
  for (Row row : {Row{false, false}, Row{true, false}, Row{false, true}}) {
    {
      auto core = output->lock_main();
      core->open = row.open;
      core->ready = row.ready;
    }
    auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), kCanvasOutputNotLiveText);
  }
  EXPECT_EQ(stand_in().loads, 0);
  EXPECT_FALSE(virtual_camera_running(*camera));
}

TEST_F(CameraOutput, StartingTwiceCreatesOneCamera) {
  for (int i = 0; i < 2; ++i) {
    auto started = start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->running);
    EXPECT_FALSE(started->error);
  }
  std::lock_guard lock(stand_in().mutex);
  EXPECT_EQ(stand_in().loads, 1);
  EXPECT_EQ(stand_in().creates, 1);
}

TEST_F(CameraOutput, ACameraHeldElsewhereIsAlreadyInUseAndTheLibraryIsUnloaded) {
  stand_in().refuse_create = true;
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kAlreadyInUseText);
  EXPECT_EQ(stand_in().unloads, 1);
  EXPECT_FALSE(virtual_camera_running(*camera));
}

TEST_F(CameraOutput, SendsBlackFirstThenThirtyFramesASecond) {
  ASSERT_TRUE(start());
  {
    std::lock_guard lock(stand_in().mutex);
    ASSERT_FALSE(stand_in().sends.empty());
    EXPECT_TRUE(stand_in().sends.front().black);
  }
  offer(255, 0, 0);
  const Bgr red{0, 0, 255};
  ASSERT_TRUE(stand_in().wait([] { return sent_centre({0, 0, 255}); }));
  size_t first = 0;
  {
    std::lock_guard lock(stand_in().mutex);
    auto& sends = stand_in().sends;
    first = std::find_if(sends.begin(), sends.end(), [&](auto& s) { return s.centre == red; }) -
            sends.begin();
  }
  // The last image is sent again on every tick, one tick each 33,333,333 ns.
  ASSERT_TRUE(stand_in().wait([&] { return stand_in().sends.size() >= first + 31; }));
  std::lock_guard lock(stand_in().mutex);
  const auto& sends = stand_in().sends;
  for (size_t i = first; i < first + 31; ++i) EXPECT_EQ(sends[i].centre, red) << i;
  const auto span = sends[first + 30].at - sends[first].at;
  EXPECT_GE(span, std::chrono::nanoseconds(29 * kOutputTickNanoseconds));
  EXPECT_LT(span, std::chrono::seconds(5));
}

TEST_F(CameraOutput, AFrameOfferedWhileStoppedIsDropped) {
  offer(0, 255, 0);
  ASSERT_TRUE(start());
  ASSERT_TRUE(stand_in().wait([] { return stand_in().sends.size() >= 4; }));
  std::lock_guard lock(stand_in().mutex);
  for (const auto& sent : stand_in().sends) EXPECT_TRUE(sent.black);
}

TEST_F(CameraOutput, OfTwoFramesInOneTickOnlyTheSecondIsSent) {
  ASSERT_TRUE(start());
  {
    std::lock_guard lock(stand_in().mutex);
    stand_in().hold_sends = true;
  }
  // The output thread is inside a send: both frames land before its next tick.
  ASSERT_TRUE(stand_in().wait([] { return stand_in().in_send; }));
  offer(0, 255, 0);
  offer(0, 0, 255);
  stand_in().release_sends();
  ASSERT_TRUE(stand_in().wait([] { return sent_centre({255, 0, 0}); }));
  std::lock_guard lock(stand_in().mutex);
  EXPECT_FALSE(sent_centre({0, 255, 0}));
}

TEST_F(CameraOutput, StopSendsBlackThenDeletesTheCameraThenUnloads) {
  ASSERT_TRUE(start());
  offer(255, 0, 0);
  ASSERT_TRUE(stand_in().wait([] { return sent_centre({0, 0, 255}); }));
  stop_virtual_camera(*camera);
  EXPECT_FALSE(virtual_camera_running(*camera));
  ASSERT_TRUE(stand_in().wait([] { return stand_in().unloads == 1; }));
  std::lock_guard lock(stand_in().mutex);
  const auto& events = stand_in().events;
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 3], "send black");
  EXPECT_EQ(events[events.size() - 2], "delete");
  EXPECT_EQ(events.back(), "unload");
  EXPECT_EQ(stand_in().deletes, 1);
}

TEST_F(CameraOutput, AConversionErrorStopsTheCameraUntilTheNextStart) {
  ASSERT_TRUE(start());
  submit_camera_frame(*camera, 4, 4, kColorSpaceSrgb, std::vector<uint8_t>(63));
  ASSERT_TRUE(stand_in().wait([] { return stand_in().unloads == 1; }));
  EXPECT_FALSE(virtual_camera_running(*camera));
  auto status = virtual_camera_status(*camera);
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->running);
  EXPECT_EQ(status->error, std::string(kFrameLengthText));
  EXPECT_EQ(virtual_camera_status_json(*status),
            R"({"running":false,"installation":"notInstalled","bundled":false,)"
            R"("error":"Invalid camera frame length"})");

  auto again = start();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->running);
  EXPECT_FALSE(again->error);
}

// The publish that holds the library last, the failing one here or the output thread's in
// progress, deletes the camera; a start in the meantime waits for it instead of finding the
// process's own camera still there and answering that the camera is in use.
TEST_F(CameraOutput, AStartWhileTheLastCameraIsStillBeingDeletedWaitsForItAndStarts) {
  ASSERT_TRUE(start());
  uint64_t generation = 0;
  {
    std::lock_guard lock(camera->mutex);
    generation = camera->record.generation;
  }
  {
    std::lock_guard lock(stand_in().mutex);
    stand_in().hold_deletes = true;
  }
  std::thread failing([&] { publish_camera_frame(*camera, generation, std::string("boom"), {}); });
  ASSERT_TRUE(stand_in().wait([] { return stand_in().in_delete; }));
  EXPECT_FALSE(virtual_camera_running(*camera));

  std::optional<std::expected<VirtualCameraStatus, std::string>> restarted;
  std::atomic<bool> answered{false};
  std::thread starter([&] {
    restarted = start();
    answered = true;
  });
  // Long enough for a start that does not wait to answer.
  for (int i = 0; i < 200 && !answered; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(answered) << "the start answered while the last camera was being deleted";
  stand_in().release_deletes();
  failing.join();
  starter.join();
  ASSERT_TRUE(restarted);
  ASSERT_TRUE(*restarted) << restarted->error();
  EXPECT_TRUE((*restarted)->running);
  EXPECT_FALSE((*restarted)->error);
  std::lock_guard lock(stand_in().mutex);
  const auto& events = stand_in().events;
  const auto unload = std::find(events.begin(), events.end(), "unload");
  ASSERT_NE(unload, events.end());
  EXPECT_EQ(std::count(unload, events.end(), "create"), 1);
  EXPECT_EQ(stand_in().creates, 2);
}

TEST_F(CameraOutput, StopWithStatusWhenNotEnabledKeepsTheError) {
  ASSERT_TRUE(start());
  uint64_t generation = 0;
  {
    std::lock_guard lock(camera->mutex);
    generation = camera->record.generation;
  }
  publish_camera_frame(*camera, generation, std::string("boom"), {});
  auto stopped = start_virtual_camera(camera, *output, false);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->running);
  EXPECT_EQ(stopped->error, std::string("boom"));
}

TEST_F(CameraOutput, TheCanvasOutputOffersAcceptedFramesAndItsResetStopsTheCamera) {
  install_virtual_camera_output(*output, camera);
  auto slot = output->lock_main()->camera;
  ASSERT_TRUE(slot);
  EXPECT_FALSE(slot->running());
  ASSERT_TRUE(start());
  EXPECT_TRUE(slot->running());
  std::vector<uint8_t> bytes(size_t{kCameraWidth} * kCameraHeight * 4, 255);
  slot->submit(realtime_output::RgbaBytes{std::move(bytes)}, kCameraWidth, kCameraHeight, 0);
  ASSERT_TRUE(stand_in().wait([] { return sent_centre({255, 255, 255}); }));

  {
    auto core = output->lock_main();
    realtime_output::reset_realtime_output(*output, *core);
  }
  EXPECT_FALSE(slot->running());
  // The camera is deleted by the last holder of its library: here, or on the output thread
  // when a send in progress ends.
  ASSERT_TRUE(stand_in().wait([] { return stand_in().unloads == 1; }));
  std::lock_guard lock(stand_in().mutex);
  EXPECT_EQ(stand_in().deletes, 1);
}

}  // namespace
}  // namespace quorvane::virtual_camera
