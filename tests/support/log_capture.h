// Records every log event while alive, for tests that check what the code logged.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/log.h"

namespace quorvane::test_support {

// Holds its own copies of the event's text, so a test can read it after the logging call has
// returned.
struct CapturedEvent {
  logging::Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;  // printed values

  // Returns the first field with this name. A missing field gives an empty string, the same as a
  // field whose value is empty.
  std::string field(std::string_view key) const {
    for (const auto& [k, v] : fields) {
      if (k == key) return v;
    }
    return {};
  }
};

// Records every log event while alive (through a logging pipeline that admits everything).
class LogCapture {
public:
  // The pipeline in place is saved before the new one is installed, so the destructor can put it
  // back. Captures that overlap must therefore end in reverse order of their creation.
  LogCapture() : previous_(logging::installed_pipeline()) {
    auto sink = std::make_shared<CaptureSink>(this);
    auto pipeline = std::make_shared<logging::Pipeline>();
    pipeline->sinks.push_back({*logging::Filter::parse("trace"), sink});
    logging::install_pipeline(pipeline);
  }
  ~LogCapture() { logging::install_pipeline(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<CapturedEvent> with_message(const std::string& message) const {
    std::vector<CapturedEvent> out;
    // Searches a copy of the events, so the lock is not held during the comparison.
    for (auto& e : events()) {
      if (e.message == message) out.push_back(e);
    }
    return out;
  }

private:
  struct CaptureSink : logging::Sink {
    explicit CaptureSink(LogCapture* owner) : owner(owner) {}
    void write(const logging::Event& event) override {
      CapturedEvent e{event.level, std::string(event.target), std::string(event.message), {}};
      for (const auto& f : event.fields) e.fields.emplace_back(std::string(f.name), f.rendered());
      // The event is copied before the lock is taken, which keeps the locked part down to one push
      // when several threads log.
      std::lock_guard lock(owner->mutex_);
      owner->events_.push_back(std::move(e));
    }
    // A plain pointer, so nothing may log through this sink after the capture is destroyed.
    LogCapture* owner;
  };

  std::shared_ptr<logging::Pipeline> previous_;
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

}  // namespace quorvane::test_support
