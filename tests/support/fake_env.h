#pragma once
// An environment of the given variables only, for code that reads it through an EnvLookup.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.h"

namespace quorvane::testing {

inline platform::EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace quorvane::testing
