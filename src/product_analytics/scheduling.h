// Upload scheduling of product analytics: the 15 s activity measurement of live output, the
// upload request every 60 s, the preparation of a batch, the back-off after failures and the
// application of an upload's outcome to the collection. The clock and the jitter source come
// in from the caller, so the rules can be driven without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "product_analytics/collection.h"

namespace quorvane::product_analytics {

inline constexpr std::chrono::seconds kTickPeriod{15};
inline constexpr std::chrono::seconds kUploadRequestPeriod{60};
inline constexpr std::chrono::seconds kPauseAfterAcknowledged{60};
inline constexpr std::chrono::seconds kBackoffCap{21600};
inline constexpr std::chrono::seconds kMaxRetryAfter{86400};
inline constexpr size_t kMaxBatchEvents = 25;
inline constexpr size_t kMaxUploadBodyBytes = 32768;
inline constexpr size_t kMaxAcknowledgementBytes = 16384;
inline constexpr size_t kMaxAcknowledgedIds = 75;
inline constexpr std::string_view kProductEventsPath = "/v1/product-events";

// Draws a whole number from 0 to `max`, both included.
using JitterSource = std::function<uint64_t(uint64_t max)>;
uint64_t uniform_jitter(uint64_t max);

std::chrono::seconds upload_backoff_delay(uint32_t failures,
                                          std::optional<std::chrono::seconds> retry_delay,
                                          const JitterSource& jitter = uniform_jitter);

// What the scheduling task sees of the editor at a tick.
struct LiveOutputReading {
  bool clock_running = false;
  bool pump_run_rendering = false;  // a registered run in phase "running" with frames rendered
  bool canvas_output_enabled = false;
};
bool live_output_shown(const LiveOutputReading& r);

// The private values of the scheduling task and its handling of one tick.
class ActivityScheduler {
public:
  explicit ActivityScheduler(MonotonicTime start) : last_tick_(start), last_upload_request_(start) {}

  struct TickActions {
    std::optional<uint64_t> record_generation;  // record live-output activity under it
    bool long_interval = false;
    bool request_upload = false;
  };
  // `qualifies` and `generation` come from the collection (none when its lock was poisoned).
  struct CollectionReading {
    bool qualifies = false;
    uint64_t generation = 0;
  };
  TickActions on_tick(MonotonicTime now, std::optional<CollectionReading> reading);

private:
  MonotonicTime last_tick_;
  MonotonicTime last_upload_request_;
  bool tracking_ = false;
  uint64_t tracked_generation_ = 0;
};

// The reading of step 5 of a tick, under the collection lock.
std::optional<ActivityScheduler::CollectionReading> read_collection_for_tick(ProductAnalyticsState& state,
                                                                              bool live);

// The next tick of a 15 s schedule from `start` after `now` (missed ticks skipped).
MonotonicTime next_tick_after(MonotonicTime start, MonotonicTime now);

// A batch taken from the queue for one upload.
struct UploadBatch {
  std::vector<QueuedEvent> events;
  std::optional<std::string> account_hint;
  std::optional<std::array<uint8_t, 32>> credential_digest;
  uint64_t reset_count = 0;
  uint64_t generation = 0;
};

// Under the collection lock: refreshes the limits and, when an upload may start, fills the
// in-flight slot with `task` (made by `make_task` for the batch) and answers the batch.
std::optional<UploadBatch> prepare_analytics_upload(
    ProductAnalyticsState& state,
    const std::function<std::shared_ptr<TaskHandle>(const UploadBatch&)>& make_task);

struct Acknowledgements {
  std::vector<std::string> accepted;
  std::vector<std::string> duplicates;
  std::vector<std::string> invalid;
  bool excluded = false;
};
std::expected<Acknowledgements, std::string> parse_acknowledgements(std::string_view body);

struct UploadOutcome {
  enum class Kind { acknowledged, failed, interrupted } kind = Kind::failed;
  Acknowledgements acknowledgements;
  // The ids of the events the acknowledged request carried (the batch may have been cut).
  std::vector<std::string> sent_ids;
  std::optional<std::chrono::seconds> retry_delay;
};

// Steps 4 to 9 of the upload task.
void apply_upload_outcome(ProductAnalyticsState& state, const UploadBatch& batch,
                          const UploadOutcome& outcome, const JitterSource& jitter = uniform_jitter);

// The Retry-After header as a delay: digits (an optional "+") or an HTTP date, its distance
// from `now`; limited to 0 to 86,400 s; anything else none.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                     std::chrono::system_clock::time_point now);

// The upload body: {"events":[...], "refreshToken"?}; the longest prefix of the batch whose
// body fits in 32,768 bytes. `sent` gets the ids of the events in it. None when not even
// one event fits.
std::optional<std::string> upload_body(const std::vector<QueuedEvent>& batch,
                                       const std::optional<std::string>& refresh_token,
                                       std::vector<std::string>& sent);

// Before sending: the collection still active with the captured reset count and generation,
// a queue present, and the account matching the token that will be sent.
bool upload_still_current(ProductAnalyticsState& state, const UploadBatch& batch,
                          const std::optional<std::string>& refresh_token);

}  // namespace quorvane::product_analytics
