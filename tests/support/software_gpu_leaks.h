// The leak checker's options and suppressions of test processes whose GPU passes run on the
// software Vulkan driver.
//
// LeakSanitizer scans thread-local storage here as everywhere, but without AddressSanitizer's
// record of the dynamic thread-local blocks it sees handed out (`intercept_tls_get_addr=0`):
// walking that record faulted now and then on the threads of the dlopen'ed WebGPU library and
// the software driver ("Tracer caught signal 11" at a small address, after the test had
// passed), also when the check ran after the last test with every thread alive and idle. The
// blocks are still reached through each thread's static storage and descriptor, where the C
// library keeps its own table of them.
//
// Suppressed: the software driver's own allocations, which it keeps past the destruction of
// its devices now and then, including those of the LLVM it compiles programs with (every
// frame of the allocation is in them); the dynamic loader's global-scope array, grown when
// the driver opens its libraries with RTLD_GLOBAL.
#pragma once

#define QV_SOFTWARE_GPU_LSAN_OPTIONS "intercept_tls_get_addr=0"
#define QV_SOFTWARE_GPU_LSAN_SUPPRESSIONS \
  "leak:libvulkan_lvp.so\nleak:libLLVM\nleak:add_to_global_resize\n"
