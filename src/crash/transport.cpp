/*
 * Queues envelopes and posts them one by one from a worker thread. `send` puts an envelope in the
 * queue and wakes `run`, which takes it out and calls `post_envelope` without holding the lock.
 * `mutex_` guards the queue, `busy_` and `stop_`; the abort flag and delivery count are atomics
 * because they are used outside it. `close` drains for a limited time, then stops and joins the
 * worker.
 */
#include "crash/transport.h"

#include <curl/curl.h>

namespace quorvane::crash {
namespace {

// Reports all bytes as consumed; any smaller number would make libcurl fail the transfer.
size_t discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

// A nonzero result makes libcurl abort the transfer. Without a flag it runs to its end or timeout.
int progress(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* flag = static_cast<const std::atomic<bool>*>(abort);
  return flag && flag->load() ? 1 : 0;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

bool post_envelope(const ClientOptions& options, const std::string& envelope,
                   std::chrono::milliseconds timeout, const std::atomic<bool>* abort) {
  // A function-local static, so libcurl is initialised once, before the first handle, even with
  // concurrent callers.
  static CurlGlobal global;
  if (!options.dsn) return false;
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  std::string url = options.dsn->envelope_url();
  std::string proxy = options.proxy_for(url);
  std::string auth = "X-Sentry-Auth: " + options.dsn->auth_header();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
  headers = curl_slist_append(headers, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so `envelope` must stay unchanged until the transfer ends. The
  // explicit size lets it contain NUL bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  // Keeps libcurl from using signals for timeouts, which matters off the main thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // libcurl takes 0 as no limit, not as an immediate timeout.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  // Our own proxy rule; "" also keeps libcurl from reading the variables itself.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!options.extra_ca_bundle.empty()) {
    // The bundle file is added to the hashed system folder of authorities, not swapped in.
    curl_easy_setopt(curl, CURLOPT_CAINFO, options.extra_ca_bundle.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  // Progress calls are off by default; without this `progress` would never see the abort flag.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The header list is not copied by libcurl, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK && status >= 200 && status < 300;
}

Transport::Transport(ClientOptions options) : options_(std::move(options)) {
  // Without an endpoint there is no worker: `send` drops, `flush` returns true at once and `close`
  // does nothing.
  if (options_.dsn) thread_ = std::thread([this] { run(); });
}

Transport::~Transport() {
  close(std::chrono::milliseconds(options_.shutdown_timeout_ms));
}

void Transport::close(std::chrono::milliseconds timeout) {
  // Makes a second close harmless, such as the destructor's after an explicit one.
  if (!thread_.joinable()) return;
  flush(timeout);
  {
    // `stop_` changes under the lock so that the worker cannot miss the wake-up between its test
    // and its wait.
    std::lock_guard lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  // Ends a transfer still running, so the join need not wait for its full timeout.
  abort_ = true;
  wake_.notify_all();
  thread_.join();
}

void Transport::send(std::string envelope) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable() || stop_) return;  // no endpoint or closed: accepted and dropped
    queue_.push_back(std::move(envelope));
  }
  wake_.notify_one();
}

bool Transport::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The envelope in transfer has left the queue, so `busy_` must be tested too.
  return idle_.wait_for(lock, timeout, [&] { return queue_.empty() && !busy_; });
}

void Transport::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    std::string envelope = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Lets `send` and `flush` take the lock during the slow transfer.
    lock.unlock();
    bool ok = post_envelope(options_, envelope,
                            std::chrono::milliseconds(options_.shutdown_timeout_ms), &abort_);
    // A failed envelope is not queued again.
    if (ok) ++delivered_;
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace quorvane::crash
