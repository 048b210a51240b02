/*
 * Runs a callback on its own thread until the last handle goes; a monitor also turns changes in
 * the callback's value into the alive flag.
 */
#include "camera/watchdog.h"

#include <thread>

#include "camera/timing.h"

namespace framewell {

struct Watchdog::Record {
  std::atomic<std::uint8_t> stop{0};
  std::atomic<std::uint8_t> aliveFlag{1};
  std::thread thread;

  ~Record() {
    stop.exchange(1);
    if (thread.joinable()) thread.join();
  }
};

Watchdog Watchdog::createHeartbeat(float interval, std::function<void()> callback) {
  auto record = std::make_shared<Record>();
  // The thread gets a raw pointer: a shared one would keep the record alive from inside, and the
  // destructor that stops the thread would not run.
  Record* r = record.get();
  r->thread = std::thread([r, interval, callback = std::move(callback)] {
    while (r->stop.load() == 0) {
      // Stop is tested before the sleep, so one more callback can follow a stop request.
      preciseSleep(interval);
      callback();
    }
  });
  return Watchdog(std::move(record));
}

Watchdog Watchdog::createMonitor(float interval, float timeout,
                                 std::function<unsigned int()> callback) {
  auto record = std::make_shared<Record>();
  Record* r = record.get();
  r->thread = std::thread([r, interval, timeout, callback = std::move(callback)] {
    unsigned int last = callback();
    Timer timer;
    while (r->stop.load() == 0) {
      preciseSleep(interval);
      const unsigned int value = callback();
      if (value != last) {
        last = value;
        r->aliveFlag.exchange(1);
        timer.reset();
      }
      // At 0.02 s and 0.5 s, about 25 unchanged samples clear the flag; a later change sets it
      // again.
      if (timer.elapsed() > timeout) r->aliveFlag.exchange(0);
    }
  });
  return Watchdog(std::move(record));
}

bool Watchdog::alive() const {
  return record_ != nullptr && record_->aliveFlag.load() != 0;
}

}  // namespace framewell
