#pragma once
// One delivery attempt of queued usage events to the maker's backend: the saved sign-in read
// and matched against the batch's account, the body cut to 32,768 bytes, the currency check
// under the collection lock, then one POST to "/v1/product-events" on a client of its own
// (5 s to connect, 10 s in all, no redirects). The attempt never changes the queue; its
// outcome goes to apply_upload_outcome.
//
// A body that carries the refresh token goes to an https address only; under any other
// scheme the attempt fails with nothing sent.
//
// Blocks for the whole exchange: run it on the blocking pool.

#include <atomic>
#include <chrono>
#include <functional>

#include "commands/auth/auth_store.h"
#include "commands/auth/backend_url.h"
#include "product_analytics/scheduling.h"

namespace quorvane::commands::product_analytics {

namespace pa = quorvane::product_analytics;

inline constexpr std::chrono::milliseconds kUploadConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kUploadTotalTimeout{10000};

struct AnalyticsUploadServices {
  // The saved refresh token (none when nobody is signed in).
  std::function<auth::AuthToken()> read_saved_sign_in = [] { return auth::auth_store_read_worker(); };
  auth::AuthBackendPolicy policy = auth::build_auth_backend_policy();
  std::chrono::milliseconds connect_timeout = kUploadConnectTimeout;
  std::chrono::milliseconds total_timeout = kUploadTotalTimeout;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// One attempt for `batch`. When `stop` is raised the request in flight is dropped and the
// outcome is `interrupted`.
pa::UploadOutcome upload_analytics_batch(pa::ProductAnalyticsState& state, const pa::UploadBatch& batch,
                                         const AnalyticsUploadServices& services,
                                         const std::atomic<bool>* stop = nullptr);

}  // namespace quorvane::commands::product_analytics
