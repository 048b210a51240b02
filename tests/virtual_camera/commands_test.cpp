// The three camera commands refuse every window but the editor's before touching anything,
// and enabling needs a live Canvas Output.

#include <gtest/gtest.h>

#include "realtime_output/realtime_output_state.h"
#include "virtual_camera/camera_commands.h"
#include "virtual_camera/stand_in_camera.h"

namespace quorvane::virtual_camera {
namespace {

using testing::stand_in;

TEST(CameraCommands, OtherWindowsAreRefusedBeforeAnythingIsTouched) {
  stand_in().reset();
  auto camera = std::make_shared<VirtualCameraState>(testing::stand_in_platform());
  auto output = std::make_shared<realtime_output::RealtimeOutputState>();
  {
    auto core = output->lock_main();
    core->open = core->ready = true;
  }
  struct Row {
    const char* command;
    std::function<StatusAnswer(std::string_view)> call;
  };
  const Row rows[] = {
      {"install_virtual_camera",
       [&](std::string_view caller) { return install_virtual_camera(*camera, caller, true); }},
      {"set_virtual_camera_enabled",
       [&](std::string_view caller) {
         return set_virtual_camera_enabled(camera, output, caller, true);
       }},
      {"get_virtual_camera_status",
       [&](std::string_view caller) { return get_virtual_camera_status(camera, caller); }},
  };
  for (const Row& row : rows) {
    for (std::string_view caller : {"realtime-output", "", "Main"}) {
      auto answer = row.call(caller);
      ASSERT_FALSE(answer) << row.command;
      EXPECT_EQ(answer.error(), kEditorOnlyText) << row.command << " from " << caller;
    }
  }
  EXPECT_EQ(stand_in().loads, 0);
  EXPECT_TRUE(stand_in().events.empty());
}

TEST(CameraCommands, EnablingNeedsALiveCanvasOutput) {
  auto camera = std::make_shared<VirtualCameraState>(testing::stand_in_platform());
  auto output = std::make_shared<realtime_output::RealtimeOutputState>();
  auto answer = set_virtual_camera_enabled(camera, output, "main", true);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kCanvasOutputNotLiveText);
  auto off = set_virtual_camera_enabled(camera, output, "main", false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(*off, R"({"running":false,"installation":"notInstalled","bundled":false,"error":null})");
}

TEST(CameraCommands, ThisSystemHasNoCameraRegistration) {
  auto camera = std::make_shared<VirtualCameraState>(system_camera_platform());
  EXPECT_FALSE(camera_registered_in_both_views("/any/libquorvane-camera.so"));
  // The test binary's folder holds no camera library.
  auto answer = install_virtual_camera(*camera, "main", false);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kReinstallText);
  auto updated = update_camera_registration(false);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), kReinstallText);
  // The status says that this system cannot have the camera, not that it could be installed.
  auto status = get_virtual_camera_status(camera, "main");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status,
            R"({"running":false,"installation":"unsupported","bundled":false,"error":null})");
}

// Starting the camera with a live Canvas Output says that this system cannot have it, rather
// than asking for an install that the install command refuses.
TEST(CameraCommands, StartingOnThisSystemSaysItHasNoCameraRegistration) {
  auto camera = std::make_shared<VirtualCameraState>(system_camera_platform());
  auto output = std::make_shared<realtime_output::RealtimeOutputState>();
  {
    auto core = output->lock_main();
    core->open = core->ready = true;
  }
  auto started = set_virtual_camera_enabled(camera, output, "main", true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kRegistrationUnsupportedText);
  EXPECT_FALSE(virtual_camera_running(*camera));
  // Without a live Canvas Output the answer stays the one that asks for it.
  {
    auto core = output->lock_main();
    core->open = core->ready = false;
  }
  auto closed = set_virtual_camera_enabled(camera, output, "main", true);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), kCanvasOutputNotLiveText);
}

}  // namespace
}  // namespace quorvane::virtual_camera
