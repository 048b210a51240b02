// Process set-up of tests whose GPU passes run on the software Vulkan driver that
// scripts/setup fetches: the loader is pointed at it unless the caller chose a driver, the
// readback wait is long enough for the driver's first compile of a program on a loaded machine
// (it compiles inside the first wait, which took over 10 s with every test running at once),
// and the leak checker ignores the allocations the driver keeps past its devices.
#include <chrono>
#include <cstdlib>

#include "gpu/context/readback.h"

namespace {

const bool kDriverChosen = [] {
  setenv("VK_ICD_FILENAMES", QV_LAVAPIPE_ICD, 0);
  setenv("VK_DRIVER_FILES", QV_LAVAPIPE_ICD, 0);
  quorvane::gpu::set_gpu_readback_wait_limit(std::chrono::minutes(2));
  return true;
}();

}  // namespace

// LeakSanitizer's scan of thread-local storage faults now and then on the software driver's
// threads at exit (the test has passed by then); heap and stacks are still scanned.
extern "C" const char* __lsan_default_options() {
  return "use_tls=0";
}

// The software driver's own allocations, and what lives only in thread-local storage, which
// the scan above skips: GLib's per-thread type data, the dynamic loader's global-scope array,
// the CPU blurs' per-worker scratch and the C library's list of thread-local destructors.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvulkan_lvp.so\nleak:add_to_global_resize\nleak:libglib-2.0.so\n"
         "leak:effects/runtime/separable_passes.cpp\nleak:__cxa_thread_atexit_impl\n";
}
