// Included by the fuzz targets whose every input makes hundreds of small allocations (a JSON
// value, a document's strings): while fuzzing, AddressSanitizer records 4 frames of the stack
// of each allocation and release instead of 30. Unwinding and storing those stacks took 5-10 %
// of each run (2-4 % with 4 frames); what the sanitizer detects is the same, only its report of
// where a bad block was allocated or freed is shorter. A kept input replays in test_fuzz_replay,
// which keeps the full stacks (this is left out there), and an ASAN_OPTIONS naming
// malloc_context_size wins over this default.
#pragma once

#ifndef QV_FUZZ_REPLAY
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "malloc_context_size=4";
}
#endif
