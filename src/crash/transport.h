#pragma once
// Delivers envelopes to the crash-report service over HTTPS with libcurl, one at a time on
// a background thread. Certificates are always verified (an extra CA bundle may be added
// to the system's authorities); proxies come from the client options. Delivery failures
// are dropped silently: reports never stop the program.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "crash/options.h"

namespace quorvane::crash {

// One blocking POST of an envelope; true when the service answered 2xx. `abort` stops a
// transfer in progress; `timeout` bounds the whole transfer.
bool post_envelope(const ClientOptions& options, const std::string& envelope,
                   std::chrono::milliseconds timeout, const std::atomic<bool>* abort = nullptr);

class Transport {
public:
  explicit Transport(ClientOptions options);
  // Flushes for at most the shutdown time, then abandons what is left.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  void send(std::string envelope);
  // Waits until everything queued was attempted or `timeout` passed; true when drained.
  bool flush(std::chrono::milliseconds timeout);
  // Flushes for at most `timeout`, then stops the transfer in progress and drops the rest;
  // later envelopes are dropped.
  void close(std::chrono::milliseconds timeout);
  // Envelopes the service accepted so far.
  int delivered() const { return delivered_.load(); }

private:
  void run();
  ClientOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::atomic<bool> abort_{false};
  std::atomic<int> delivered_{0};
  std::thread thread_;
};

}  // namespace quorvane::crash
