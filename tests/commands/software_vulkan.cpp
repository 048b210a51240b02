// This program's GPU context is built once per process, by whichever test first renders: the
// software Vulkan driver is chosen when the program starts, so that a test that renders a 3D
// scene finds it whatever ran before it in the same process. The leak checker runs as for
// every other program on that driver: its scan of thread-local storage faults now and then on
// the driver's threads at exit, after the test has passed.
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
// Runtime (smart masks) keeps one allocation, and what lives only in thread-local storage,
// which the scan skips: OpenSSL's and libxml2's per-thread state and the C library's
// per-thread message of the last failed dlopen.
extern "C" const char* __lsan_default_suppressions() {
  return QV_SOFTWARE_GPU_LSAN_SUPPRESSIONS
      "leak:libfontconfig.so\nleak:libonnxruntime.so\nleak:libcrypto.so\n"
      "leak:xmlGetGlobalState\nleak:_dlerror_run\n";
}
