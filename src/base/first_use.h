// A process-wide value made on its first use. Declared at namespace scope it is constant-
// initialised, so code that must not make it (the clearing of caches, for one) can ask
// `made()` whether it exists without making it. The value lives until the process ends.
#pragma once

#include <atomic>
#include <mutex>

namespace quorvane::base {

template <class T>
class FirstUse {
public:
  constexpr FirstUse() = default;
  FirstUse(const FirstUse&) = delete;
  FirstUse& operator=(const FirstUse&) = delete;

  T& get() {
    std::call_once(once_, [this] { value_.store(new T(), std::memory_order_release); });
    return *value_.load(std::memory_order_acquire);
  }
  // The value, or null while nothing has asked for it.
  T* made() const { return value_.load(std::memory_order_acquire); }

private:
  std::once_flag once_;
  std::atomic<T*> value_{nullptr};
};

}  // namespace quorvane::base
