// Process set-up shared by every GPU test: the software Vulkan driver fetched by
// scripts/setup, and the leak checker's options and suppressions.
#include <cstdlib>

namespace {

const bool kDriverChosen = [] {
  setenv("VK_ICD_FILENAMES", QV_LAVAPIPE_ICD, 0);
  setenv("VK_DRIVER_FILES", QV_LAVAPIPE_ICD, 0);
  return true;
}();

}  // namespace

// LeakSanitizer's scan of thread-local storage faults on the threads of the dlopen'ed
// WebGPU library and the software driver; heap and stacks are still scanned.
extern "C" const char* __lsan_default_options() {
  return "use_tls=0";
}

// Mesa's software driver keeps some compiler allocations past the destruction of its
// devices now and then; they are the driver's own (every frame of the allocation is in it).
// The dynamic loader's global-scope array, grown when the driver opens its libraries with
// RTLD_GLOBAL, is reported now and then too; all of its frames are the loader's. GLib keeps
// its per-thread type data in thread-local storage, which the scan above skips; so do the
// CPU blurs' per-worker scratch buffers and the C library's list of thread-local destructors
// of the worker threads that are still alive at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvulkan_lvp.so\nleak:add_to_global_resize\nleak:libglib-2.0.so\n"
         "leak:effects/runtime/separable_passes.cpp\nleak:__cxa_thread_atexit_impl\n";
}
