// One command through the dispatcher, as a page's call reaches it.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <future>
#include <memory>
#include <string>

#include "shell/dispatcher.h"

namespace quorvane::native_present {

// The answer of one call: its JSON text, or its error.
inline std::expected<std::string, std::string> call(shell::Dispatcher& dispatcher, std::string name,
                                                    std::string args, std::string window = "main") {
  auto answer = std::make_shared<std::promise<shell::CommandResult>>();
  auto result = answer->get_future();
  shell::Invoke invoke{std::move(name), std::move(window), std::move(args),
                       shell::Resolver([answer](shell::CommandResult r) { answer->set_value(std::move(r)); })};
  EXPECT_TRUE(dispatcher.dispatch_command(invoke));
  auto r = result.get();
  if (!r) return std::unexpected(r.error());
  return r->json;
}

}  // namespace quorvane::native_present
