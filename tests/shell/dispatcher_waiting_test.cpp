// Lists the commands whose bodies are not registered by the editor's composition yet. The
// list shrinks as each owner registers its bodies; the editor is complete when it is empty.
#include <iostream>

#include <gtest/gtest.h>

#include "shell/dispatcher_registry.h"

namespace quorvane::shell {
namespace {

TEST(DispatcherWaiting, ListsCommandsWithoutBody) {
  Dispatcher dispatcher{DispatcherOptions{1}};
  register_all_commands(dispatcher);
  const auto waiting = dispatcher.waiting_commands();
  std::string list;
  for (const auto name : waiting) {
    list += ' ';
    list += name;
  }
  if (!waiting.empty()) {
    GTEST_SKIP() << waiting.size() << " of " << command_count
                 << " commands wait for their body:" << list;
  }
}

}  // namespace
}  // namespace quorvane::shell
