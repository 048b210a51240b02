#pragma once
// How many threads the process has, in all or by name, as /proc shows them now.
#include <dirent.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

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

}  // namespace quorvane::test_support
