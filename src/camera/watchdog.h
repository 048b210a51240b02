// One watchdog thread of a channel side: a heartbeat that calls its callback every interval
// (the callback bumps this side's counter byte), or a monitor that watches the other side's
// counter byte and declares the other side gone when the byte has not changed for longer than
// the timeout. A monitor starts alive, so for its first timeout it reports the other side
// alive even if the byte never changes.
//
// A `Watchdog` shares ownership of its thread record; when the last handle goes, the stop flag
// is set and the thread joined (up to one interval, for its current sleep to end). Starting
// the thread can throw std::system_error; the caller turns that into its own failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace framewell {

class Watchdog {
public:
  Watchdog() = default;

  static Watchdog createHeartbeat(float interval, std::function<void()> callback);
  static Watchdog createMonitor(float interval, float timeout,
                                std::function<unsigned int()> callback);

  // The alive flag; a heartbeat stays alive, an empty handle answers false.
  bool alive() const;

private:
  struct Record;
  explicit Watchdog(std::shared_ptr<Record> record) : record_(std::move(record)) {}

  std::shared_ptr<Record> record_;
};

}  // namespace framewell
