#pragma once
// How many threads the process has, in all or by name, as /proc shows them now.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace quorvane::test_support {

// The process's threads named `name` (the name a thread gives itself, its "comm"), or all of
// them when `name` is empty. Counting a component's threads by name keeps the count free of
// pool threads that other parts start when the machine is busy.
inline std::size_t thread_count(std::string_view name = {}) {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (name.empty()) {
      ++count;
      continue;
    }
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string thread_name;
    if (std::getline(comm, thread_name) && thread_name == name) ++count;
  }
  ::closedir(dir);
  return count;
}

// A thread that was just joined can still be listed for a moment: the kernel takes it out of
// /proc only after the join has returned. These two wait that moment out.

// Whether the process comes to have `expected` threads named `name` within `patience`.
inline bool thread_count_reaches(std::string_view name, std::size_t expected,
                                 std::chrono::milliseconds patience = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (thread_count(name) != expected) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The threads named `name` without one that is still listed after its join: the lowest
// count seen over a few milliseconds.
inline std::size_t settled_thread_count(std::string_view name) {
  std::size_t lowest = thread_count(name);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lowest = std::min(lowest, thread_count(name));
  }
  return lowest;
}

}  // namespace quorvane::test_support
