// Process set-up of tests whose GPU passes run on the software Vulkan driver that
// scripts/setup fetches: the loader is pointed at it unless the caller chose a driver, and
// the leak checker ignores the allocations the driver keeps past its devices.
#include <cstdlib>

namespace {

const bool kDriverChosen = [] {
  setenv("VK_ICD_FILENAMES", QV_LAVAPIPE_ICD, 0);
  setenv("VK_DRIVER_FILES", QV_LAVAPIPE_ICD, 0);
  return true;
}();

}  // namespace

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvulkan_lvp.so\n";
}
