// The leak checker's options and suppressions of test processes whose GPU passes run on the
// software Vulkan driver.
//
// LeakSanitizer's scan of thread-local storage faults now and then on the threads of the
// dlopen'ed WebGPU library and the software driver at exit (the test has passed by then);
// heap and stacks are still scanned.
//
// Suppressed: the software driver's own allocations, which it keeps past the destruction of
// its devices now and then, including those of the LLVM it compiles programs with (every
// frame of the allocation is in them); the dynamic loader's global-scope array, grown when
// the driver opens its libraries with RTLD_GLOBAL; and what lives only in thread-local
// storage, which the scan skips: GLib's per-thread type data and the C library's list of
// thread-local destructors of worker threads still alive.
#pragma once

#define QV_SOFTWARE_GPU_LSAN_OPTIONS "use_tls=0"
#define QV_SOFTWARE_GPU_LSAN_SUPPRESSIONS                                                \
  "leak:libvulkan_lvp.so\nleak:libLLVM\nleak:add_to_global_resize\nleak:libglib-2.0.so\n" \
  "leak:__cxa_thread_atexit_impl\n"
