// The persisted queue of usage events: "queue.json" in the analytics folder
// ("product-analytics" of the application-data folder). It is loaded with validation,
// written whole through a "pending-" temporary file that is flushed and renamed over it,
// and kept within a retention window, 1000 events and 1 MiB. Every failure of these
// operations is the single text "PRODUCT_ANALYTICS_STORAGE".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "product_analytics/envelope.h"

namespace quorvane::product_analytics {

inline constexpr std::string_view kStorageError = "PRODUCT_ANALYTICS_STORAGE";
inline constexpr std::string_view kDisclosureVersion = "2026-10-20";
inline constexpr std::string_view kAnalyticsFolderName = "product-analytics";
inline constexpr std::string_view kQueueFileName = "queue.json";
inline constexpr std::string_view kPendingPrefix = "pending-";
inline constexpr size_t kMaxQueuedEvents = 1000;
inline constexpr size_t kMaxQueueBytes = 1048576;

struct PersistedQueue {
  uint8_t schema_version = 1;
  std::string disclosure_version;
  std::string consent_revision;
  std::optional<std::string> account_hint;
  std::string installation_id;
  std::vector<QueuedEvent> events;
  uint64_t dropped_events = 0;
};

using StorageResult = std::expected<void, std::string>;

// The analytics folder inside the application-data folder.
std::filesystem::path analytics_folder_in(const std::filesystem::path& app_data);

// Lower-case hyphenated version-4 UUID with the RFC 4122 variant, 36 characters exactly.
bool is_canonical_uuid_v4(std::string_view text);
// Absent, or 1 to 128 bytes of ASCII letters, digits, "-" and "_".
bool valid_account_hint(const std::optional<std::string>& hint);
bool queued_events_valid(const std::vector<QueuedEvent>& events,
                         std::string_view installation_id);

// No queue file gives none.
std::expected<std::optional<PersistedQueue>, std::string> load_analytics_queue(
    const std::filesystem::path& folder);
std::string serialize_persisted_queue(const PersistedQueue& queue);
StorageResult persist_analytics_queue(const std::filesystem::path& folder,
                                      const PersistedQueue& queue);
// The same with the queue's text already written (serialize_persisted_queue).
StorageResult persist_analytics_queue_text(const std::filesystem::path& folder, std::string_view text);
StorageResult remove_stale_pending_files(const std::filesystem::path& folder);
// Removes the folder and everything in it; no link inside it is followed.
StorageResult remove_analytics_folder(const std::filesystem::path& folder);

PersistedQueue new_persisted_queue(std::optional<std::string> account_hint,
                                   std::string consent_revision);
// Both answer the queue's text after the limits (what serialize_persisted_queue gives).
std::string append_queued_event(PersistedQueue& queue, ProductEvent event, std::string_view session_id,
                                AnalyticsTime occurred_at);
std::string apply_queue_limits(PersistedQueue& queue, AnalyticsTime reference);
void drop_acknowledged_events(PersistedQueue& queue,
                              const std::unordered_set<std::string>& event_ids);

}  // namespace quorvane::product_analytics
