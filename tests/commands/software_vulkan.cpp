// This program's GPU context is built once per process, by whichever test first renders: the
// software Vulkan driver is chosen when the program starts, so that a test that renders a 3D
// scene finds it whatever ran before it in the same process. The leak checker runs with the
// options of every other program on that driver.
#include "software_vulkan.h"
#include "support/software_gpu_leaks.h"

namespace {

const bool kSoftwareVulkanChosen = [] {
  quorvane::testing::use_software_vulkan();
  return true;
}();

}  // namespace

extern "C" const char* __lsan_default_options() {
  return QV_SOFTWARE_GPU_LSAN_OPTIONS;
}

// Besides the driver's: fontconfig keeps allocations of its once-built, process-wide
// configuration (SVG parsing builds it) that the leak checker cannot see as reachable, ONNX
// Runtime (smart masks) keeps one allocation.
extern "C" const char* __lsan_default_suppressions() {
  return QV_SOFTWARE_GPU_LSAN_SUPPRESSIONS "leak:libfontconfig.so\nleak:libonnxruntime.so\n";
}
