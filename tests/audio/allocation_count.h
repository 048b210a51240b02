#pragma once
// Counts the heap allocations that the calling thread makes while a scope is open, through
// the AddressSanitizer allocator's hooks (the test tree is built with it). Elsewhere the
// count is unavailable and tests that need it skip.
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace quorvane::testing {

inline thread_local bool counting_allocations = false;
inline thread_local std::size_t counted_allocations = 0;

inline constexpr bool allocation_count_available() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

class AllocationCount {
public:
  AllocationCount() {
#if defined(__SANITIZE_ADDRESS__)
    // The hooks cannot be removed; they are installed once and count only inside a scope.
    [[maybe_unused]] static const int installed = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, std::size_t) {
          if (counting_allocations) ++counted_allocations;
        },
        [](const volatile void*) {});
#endif
    counted_allocations = 0;
    counting_allocations = true;
  }
  ~AllocationCount() {
    counting_allocations = false;
  }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  std::size_t count() const {
    return counted_allocations;
  }
};

}  // namespace quorvane::testing
