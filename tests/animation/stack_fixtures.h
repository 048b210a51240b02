// Stack items for the animation tests, read from their JSON text.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/stack/stack_items.h"

namespace quorvane::animation::test {

inline std::vector<renderer::StackItem> items_of(const std::string& text) {
  auto items = renderer::stack_items_from_text(text);
  EXPECT_TRUE(items) << items.error();
  return items ? *items : std::vector<renderer::StackItem>{};
}

}  // namespace quorvane::animation::test
