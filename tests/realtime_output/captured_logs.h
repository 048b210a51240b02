#pragma once

// The log events of the running test: installs a pipeline that keeps every event of the
// quorvane targets at debug level and above, by level and message.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/filter.h"
#include "logging/log.h"

namespace quorvane::realtime_output::testing {

class Messages final : public logging::Sink {
public:
  void write(const logging::Event& e) override {
    std::lock_guard lock(mutex_);
    seen_.push_back({e.level, std::string(e.message)});
  }
  std::size_t count(logging::Level level, std::string_view message) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [l, m] : seen_) n += l == level && m == message;
    return n;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::pair<logging::Level, std::string>> seen_;
};

inline std::shared_ptr<Messages> capture_logs() {
  auto messages = std::make_shared<Messages>();
  auto pipeline = std::make_shared<logging::Pipeline>();
  pipeline->sinks.push_back({*logging::Filter::parse("quorvane=debug"), messages});
  logging::install_pipeline(pipeline);
  return messages;
}

}  // namespace quorvane::realtime_output::testing
