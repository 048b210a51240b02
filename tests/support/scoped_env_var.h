#pragma once
// One environment variable set for a scope, then put back as it was (set or unset).
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace quorvane::testing {

class ScopedEnvVar {
public:
  ScopedEnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvVar() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quorvane::testing
