// Process set-up shared by every GPU test: the software Vulkan driver fetched by
// scripts/setup, and the leak checker's options and suppressions.
#include <cstdlib>

#include "support/software_gpu_leaks.h"

namespace {

const bool kDriverChosen = [] {
  setenv("VK_ICD_FILENAMES", QV_LAVAPIPE_ICD, 0);
  setenv("VK_DRIVER_FILES", QV_LAVAPIPE_ICD, 0);
  return true;
}();

}  // namespace

extern "C" const char* __lsan_default_options() {
  return QV_SOFTWARE_GPU_LSAN_OPTIONS;
}

extern "C" const char* __lsan_default_suppressions() {
  return QV_SOFTWARE_GPU_LSAN_SUPPRESSIONS;
}
