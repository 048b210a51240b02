// Process set-up of tests whose GPU passes run on the software Vulkan driver that
// scripts/setup fetches: the loader is pointed at it unless the caller chose a driver, the
// readback wait is long enough for the driver's first compile of a program on a loaded machine
// (it compiles inside the first wait: the sonification scan took 87 s on an idle machine with
// an empty shader cache), the effects that have CPU kernels too run their GPU passes on it
// (as on a hardware device), and the leak checker ignores the allocations the driver keeps past
// its devices.
#include <chrono>
#include <cstdlib>

#include "gpu/context/cpu_kernel_preference.h"
#include "gpu/context/readback.h"
#include "support/software_gpu_leaks.h"
#include "test_paths.h"

namespace {

const bool kDriverChosen = [] {
  setenv("VK_ICD_FILENAMES", QV_LAVAPIPE_ICD, 0);
  setenv("VK_DRIVER_FILES", QV_LAVAPIPE_ICD, 0);
  quorvane::gpu::set_gpu_readback_wait_limit(std::chrono::minutes(5));
  quorvane::gpu::set_software_gpu_preferred_to_cpu_kernels(true);
  return true;
}();

}  // namespace

extern "C" const char* __lsan_default_options() {
  return QV_SOFTWARE_GPU_LSAN_OPTIONS;
}

// Besides the driver's: fontconfig keeps allocations of its once-built, process-wide
// configuration (text asks it for the stand-in of a family that is not installed) that the
// leak checker cannot see as reachable.
extern "C" const char* __lsan_default_suppressions() {
  return QV_SOFTWARE_GPU_LSAN_SUPPRESSIONS "leak:libfontconfig.so\n";
}
