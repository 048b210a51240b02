// The virtual camera end to end in the product window under a real X server: the main page
// switches the Canvas Output on (its window runs the front end's own Canvas Output page, its
// presenter on the software Vulkan driver), starts the camera through the camera's own
// command, on the built camera library with the system's registration check answering true,
// and then prepares and arms a live run of its picture on the editor canvas. The run's frames
// reach the Canvas Output through the run's own accept, which presents them and offers them
// to the camera. Once the run has stopped, a receiver in another process (camera_peer, as a
// video application's capture filter uses the channel) sees the 1920 x 1080 camera at 30 fps,
// 30 new frames a second and the last frame's centre pixel in sRGB and BGR order. Switching the camera off sends a waiting
// receiver away at once, and once it has let the channel go a new camera starts.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera/camera_fixture.h"
#include "live_window_fixture.h"
#include "virtual_camera/camera_commands.h"

namespace quorvane::virtual_camera {
namespace {

using host::testing::run_script;
using host::testing::spin_until;

// The picture: one colour whose three channels differ, so that the camera's byte order shows.
constexpr std::uint8_t kRed = 200, kGreen = 120, kBlue = 40;
// The picture's colour goes from sRGB into the editor's Display P3 and back to sRGB for the
// camera, each step rounding to 8 bits.
constexpr int kRoundTrip = 1;

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The built library's fwDeleteCamera, stamped on the monotonic clock as it is called: the
// moment receivers may see the camera stop.
DeleteCameraFn library_delete = nullptr;
std::atomic<std::int64_t> deleted_at_ns{0};
void stamped_delete(void* camera) {
  deleted_at_ns = monotonic_ns();
  library_delete(camera);
}

// The camera's system as the product has it, except that the camera counts as registered and
// the library comes from the build tree.
CameraPlatform registered_built_library() {
  CameraPlatform platform;
  platform.registered_in_both_views = [](const std::filesystem::path&) { return true; };
  platform.load = [](const std::filesystem::path&) {
    auto module = load_camera_module(camera_test::kCameraLibrary);
    if (module) {
      library_delete = module->destroy;
      module->destroy = stamped_delete;
    }
    return module;
  };
  return platform;
}

class CameraWindowTest : public live::window_test::LiveWindowTest {
protected:
  void SetUp() override {
    with_canvas_output = true;
    open_page("quorvane-camera-window", {kRed, kGreen, kBlue}, "camera");
    register_virtual_camera_commands(dispatcher, output, camera);
    stack = R"([{"kind":"effect","id":"img","type":"image","enabled":true,"order":0,)"
            R"("parameters":{"assetId":")" + asset_id + R"("}}])";
  }

  void TearDown() override {
    stop_virtual_camera(*camera);
    close_page();
  }

  // The camera switch through the page; the status's "running", or none when it failed.
  std::optional<bool> switch_camera(bool enabled) {
    json::Value status = page_json(std::string("return await camera.setEnabled(") +
                                   (enabled ? "true" : "false") + ");");
    EXPECT_TRUE(status.is_object()) << status.dump();
    if (!status.is_object()) return std::nullopt;
    EXPECT_EQ(status["error"].dump(), "null") << status.dump();
    return status.value("running", !enabled);
  }

  camera_test::RuntimeFolder runtime;  // the camera's channel files, for this test only
  std::shared_ptr<VirtualCameraState> camera =
      std::make_shared<VirtualCameraState>(registered_built_library());
  std::string stack;  // the picture as an image layer
};

TEST_F(CameraWindowTest, AReceiverSeesTheLiveRunAtThirtyFramesASecondUntilTheCameraIsSwitchedOff) {
  // The camera needs the Canvas Output in Live mode.
  const auto refused = run_script(
      view, "try { await camera.setEnabled(true); return 'started'; } catch (e) { return String(e); }",
      60000);
  EXPECT_EQ(refused, json::Value(std::string(kCanvasOutputNotLiveText)).dump());
  ASSERT_EQ(run_script(view, "return await canvasOutput.setEnabled(true);", 60000), "true");
  ASSERT_EQ(switch_camera(true), true);

  // A live run of the picture: its frames reach the Canvas Output through the run's own
  // accept, which presents them and offers them to the camera.
  json::Value started = start_run(stack);
  ASSERT_EQ(started["prepared"]["transport"].dump(), "\"nativePresent\"") << started.dump();
  ASSERT_EQ(started["armed"].dump(), "true") << started.dump();
  ASSERT_TRUE(spin_until(
      [&] {
        const json::Value taken =
            page_json("return livePlayback.frames.filter(f => f.realtimeOutputResolved).length;");
        return taken.is_number() && taken.get<int>() >= 1;
      },
      60000))
      << page_json("return livePlayback.frames;").dump();
  // The run stops on request; the camera goes on sending its last frame 30 times a second.
  // (While the run goes on, the camera converts each of its new frames to 1080p; in the
  // sanitizer build that takes longer than a tick, so the rate is counted without it.)
  json::Value stopped = page_json("return await livePlayback.stop();");
  ASSERT_EQ(stopped["stopReason"].dump(), "\"requested\"") << stopped.dump();
  // The editor works in Display P3; the camera shows the run's frame in sRGB, in BGR order:
  // the picture's own colour again.
  const auto shows_picture = [&](const std::string& line) {
    int b = -1, g = -1, r = -1;
    if (std::sscanf(line.c_str(), "centre %d %d %d", &b, &g, &r) != 3) return false;
    return std::abs(b - kBlue) <= kRoundTrip && std::abs(g - kGreen) <= kRoundTrip &&
           std::abs(r - kRed) <= kRoundTrip;
  };

  // A receiver in another process, for 2 s.
  {
    camera_test::Peer receiver({"receive", "2"});
    EXPECT_EQ(receiver.line(), "opened 1920 1080 30");
    std::string line;
    while ((line = receiver.line()).starts_with("read ")) {
    }
    ASSERT_TRUE(line.starts_with("frames ")) << line;
    const int frames = std::stoi(line.substr(7));
    EXPECT_GE(frames, 55);
    EXPECT_LE(frames, 65);
    std::printf("the receiver read %d frames in 2 s\n", frames);
    line = receiver.line();
    EXPECT_TRUE(shows_picture(line)) << line;
    EXPECT_EQ(receiver.line(), "end time");
    EXPECT_EQ(receiver.line(), "released");
    EXPECT_EQ(receiver.wait(), 0);
  }

  // A receiver waiting for frames when the camera is switched off is sent away at once, well
  // before the half second after which a silent sender counts as gone. Its output is read as
  // it comes, to stamp the moment it saw the camera stop.
  {
    camera_test::Peer receiver({"receive"});
    ASSERT_EQ(receiver.line(), "opened 1920 1080 30");
    ASSERT_TRUE(receiver.line().starts_with("read "));
    std::vector<std::string> rest;
    std::int64_t gone_at_ns = 0;
    std::thread reader([&] {
      for (std::string line; !(line = receiver.line(60.0)).empty();) {
        if (line == "end gone") gone_at_ns = monotonic_ns();
        if (!line.starts_with("read ")) rest.push_back(line);
        if (line == "released") break;
      }
    });
    deleted_at_ns = 0;
    const std::optional<bool> running = switch_camera(false);
    reader.join();
    EXPECT_EQ(running, false);
    ASSERT_EQ(rest.size(), 4u);
    EXPECT_TRUE(rest[0].starts_with("frames ")) << rest[0];
    EXPECT_TRUE(rest[1].starts_with("centre ")) << rest[1];
    EXPECT_EQ(rest[2], "end gone");
    EXPECT_EQ(rest[3], "released");
    ASSERT_GT(deleted_at_ns.load(), 0);
    ASSERT_GT(gone_at_ns, 0);
    const double after_ms = static_cast<double>(gone_at_ns - deleted_at_ns.load()) / 1e6;
    EXPECT_LT(after_ms, 100.0);
    std::printf("the receiver saw the camera stop %.1f ms after its deletion\n", after_ms);
    EXPECT_EQ(receiver.wait(), 0);
  }

  // The receiver let go: a new camera starts.
  EXPECT_EQ(switch_camera(true), true);
}

}  // namespace
}  // namespace quorvane::virtual_camera
