#pragma once
// One command call through a dispatcher as the page makes it from the main window, waited
// for until it is answered.

#include <future>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "shell/dispatcher.h"

namespace quorvane::testing {

inline shell::CommandResult invoke(shell::Dispatcher& d, std::string name, std::string args) {
  std::promise<shell::CommandResult> done;
  auto answer = done.get_future();
  shell::Invoke call{
      std::move(name), "main", std::move(args),
      shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
  EXPECT_TRUE(d.dispatch_command(call));
  return answer.get();
}

}  // namespace quorvane::testing
