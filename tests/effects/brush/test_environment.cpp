// Process set-up of the brush tests: the software Vulkan driver fetched by scripts/setup
// for the brush pass, and the leak checker's suppression of the allocations the software
// driver keeps past its devices.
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
