// The product analytics state: the collection (queue, session, consent and account
// bookkeeping, upload back-off), the control record that decides which configure request
// counts, and the process-wide configuration generation with its watch.
//
// The collection is active when its generation is non-zero, it is enabled and its generation
// equals the generation counter; only an active collection records events, measures activity
// or uploads. Every failure is a bare code ("PRODUCT_ANALYTICS_...").
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/poisonable.h"
#include "product_analytics/queue.h"

namespace quorvane::product_analytics {

inline constexpr std::string_view kUnavailableError = "PRODUCT_ANALYTICS_UNAVAILABLE";
inline constexpr std::string_view kStaleControlError = "PRODUCT_ANALYTICS_STALE_CONTROL";
inline constexpr std::string_view kInvalidConsentError = "PRODUCT_ANALYTICS_INVALID_CONSENT";
inline constexpr std::string_view kStaleConfigurationError = "PRODUCT_ANALYTICS_STALE_CONFIGURATION";
inline constexpr std::string_view kInvalidEventError = "PRODUCT_ANALYTICS_INVALID_EVENT";
// The largest request revision a configure request may carry (2^53 - 1).
inline constexpr uint64_t kMaxRequestRevision = 9007199254740991ULL;

using MonotonicTime = std::chrono::steady_clock::time_point;
using Result = std::expected<void, std::string>;

// A background task that can be told to stop; once aborted it does no further work on the
// collection.
class TaskHandle {
public:
  virtual ~TaskHandle() = default;
  virtual void abort() = 0;
};

// Publishes the newest generation; a publish wakes the waiters only for a greater value.
class GenerationWatch {
public:
  void publish(uint64_t value);
  uint64_t current() const;
  // Waits until the published value exceeds `seen` or `stop()` holds (checked whenever the
  // watch is poked); true when a newer value arrived.
  bool wait_newer(uint64_t seen, const std::function<bool()>& stop);
  // Wakes waiters so that they look at their stop condition again.
  void poke();

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t value_ = 0;
};

struct AnalyticsCollection {
  std::optional<PersistedQueue> queue;
  std::optional<std::string> session_id;
  std::optional<std::filesystem::path> storage_dir;
  std::optional<std::string> consent_revision;
  std::optional<std::string> signed_in_account;
  std::optional<MonotonicTime> upload_not_before;
  uint64_t reset_count = 0;
  uint64_t generation = 0;
  std::shared_ptr<TaskHandle> timer_task;
  std::shared_ptr<TaskHandle> upload_task;
  uint32_t upload_failures = 0;
  bool enabled = false;
  bool excluded = false;
  bool identity_change_pending = false;
  bool discard_queue = false;
  bool activity_eligible = false;
  std::optional<std::array<uint8_t, 32>> credential_digest;
};

struct AnalyticsControl {
  uint64_t control_id = 0;
  uint64_t request_revision = 0;
};

// Where the state finds the application-data folder and the time; tests give their own.
struct AnalyticsServices {
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  std::function<AnalyticsTime()> utc_now;
  std::function<MonotonicTime()> monotonic_now;
};
AnalyticsServices default_analytics_services();

struct ProductAnalyticsState {
  explicit ProductAnalyticsState(AnalyticsServices services = default_analytics_services());

  std::shared_ptr<base::Poisonable<AnalyticsCollection>> collection;
  std::shared_ptr<std::atomic<uint64_t>> generation_counter;
  std::shared_ptr<GenerationWatch> generation_watch;
  std::shared_ptr<base::Poisonable<AnalyticsControl>> control;
  AnalyticsServices services;

  // Adds one to the counter and publishes the new value; answers it.
  uint64_t raise_generation();
};

struct ProductAnalyticsStatus {
  bool enabled = false;
  bool excluded = false;
  uint64_t queued_events = 0;
  uint64_t dropped_events = 0;
  std::optional<std::string> disclosure_version;
  std::optional<std::string> configuration_token;
};

std::string serialize_product_analytics_status(const ProductAnalyticsStatus& status);

bool collection_active(const AnalyticsCollection& c, uint64_t generation_counter);
ProductAnalyticsStatus product_analytics_status_snapshot(const AnalyticsCollection& c,
                                                         uint64_t generation_counter);
Result check_configuration_token(const AnalyticsCollection& c, uint64_t generation_counter,
                                 std::string_view token);
void reset_collection(AnalyticsCollection& c);
void discard_collection(AnalyticsCollection& c);

std::expected<std::filesystem::path, std::string> analytics_storage_dir(
    const AnalyticsServices& services);

// The commands' bodies (see the command table for where each runs).
std::expected<std::string, std::string> product_analytics_begin_control(ProductAnalyticsState& state);
std::expected<ProductAnalyticsStatus, std::string> product_analytics_status(ProductAnalyticsState& state);
Result product_analytics_set_activity_eligibility(ProductAnalyticsState& state, bool eligible,
                                                  std::string_view token);

struct ConfigureRequest {
  bool enabled = false;
  std::string disclosure_version;
  std::optional<std::string> account_id;
  std::optional<std::string> consent_revision;
  std::string control_id;
  uint64_t request_revision = 0;
};

// The first half's control check: accepts the request and answers its generation G.
std::expected<uint64_t, std::string> accept_configure_request(ProductAnalyticsState& state,
                                                              const ConfigureRequest& request);
// The blocking half (the collection lock held throughout, file work included).
std::expected<ProductAnalyticsStatus, std::string> analytics_configure_worker(
    ProductAnalyticsState& state, const ConfigureRequest& request,
    const std::filesystem::path& folder, uint64_t generation);

// The account hooks of the sign-in, refresh and sign-out commands.
void reconcile_analytics_account(ProductAnalyticsState& state, std::string_view account_id);
void record_analytics_account(ProductAnalyticsState& state, std::string_view account_id,
                              std::string_view refresh_token);
void clear_analytics_account(ProductAnalyticsState& state);

std::array<uint8_t, 32> sha256_digest(std::string_view bytes);

// Collection operations (the caller holds the collection lock).
Result record_collection_event(AnalyticsCollection& c, ProductEvent event, AnalyticsTime now);
Result persist_collection_queue(AnalyticsCollection& c);

// The blocking body of tracking: the token check and the recording, under the lock.
Result analytics_track_worker(ProductAnalyticsState& state, ProductEvent event,
                              std::string_view token);
// Records one "live_output" workflow_activity event when the collection is still active
// under `generation` and eligible.
Result record_live_output_activity(ProductAnalyticsState& state, uint64_t generation, bool long_interval);

}  // namespace quorvane::product_analytics
