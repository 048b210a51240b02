// The persisted queue of usage events: "queue.json" in the analytics folder
// ("product-analytics" of the application-data folder). It is loaded with validation,
// written whole through a "pending-" temporary file that is flushed and renamed over it,
// and kept within a retention window, 1000 events and 1 MiB. Every failure of these
// operations is the single text "PRODUCT_ANALYTICS_STORAGE".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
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

// An event's stored text beside a copy of the event it was written from. Never changed once
// made, so copies of a queue share them.
struct WrittenEvent {
  QueuedEvent event;
  std::string text;
};

struct PersistedQueue {
  uint8_t schema_version = 1;
  std::string disclosure_version;
  std::string consent_revision;
  std::optional<std::string> account_hint;
  std::string installation_id;
  std::vector<QueuedEvent> events;
  uint64_t dropped_events = 0;
  // Not stored: the texts of the events as `apply_queue_limits` last wrote them, in the
  // order of `events` then. The writers take an event's text from here only while the event
  // is equal to the copy beside it, so an event added or changed since is written anew, and
  // the queue's text is always what the described record writes.
  std::vector<std::shared_ptr<const WrittenEvent>> written_events;
};

inline const auto& describe(qj::tag<PersistedQueue>) {
  using R = PersistedQueue;
  static const auto desc = qj::record<R>("PersistedQueue")
                               .field("schema_version", &R::schema_version)
                               .required()
                               .field("disclosure_version", &R::disclosure_version)
                               .required()
                               .field("consent_revision", &R::consent_revision)
                               .required()
                               .field("account_hint", &R::account_hint)
                               .optional()
                               .field("installation_id", &R::installation_id)
                               .required()
                               .field("events", &R::events)
                               .required()
                               .field("dropped_events", &R::dropped_events)
                               .required()
                               .deny_unknown_fields();
  return desc;
}

// The queue's text in pieces: the members before the events, the events' texts (joined by
// commas) and the members after them. Writing the pieces gives serialize_persisted_queue's
// bytes without making them one text first.
struct QueueText {
  std::string head;
  std::vector<std::shared_ptr<const WrittenEvent>> events;
  std::string tail;
  size_t size() const;
  std::string joined() const;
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
// The compact text of the queue, byte for byte what the described record writes.
std::string serialize_persisted_queue(const PersistedQueue& queue);
StorageResult persist_analytics_queue(const std::filesystem::path& folder,
                                      const PersistedQueue& queue);
// The same with the queue's text already made (what apply_queue_limits answers).
StorageResult persist_analytics_queue_text(const std::filesystem::path& folder,
                                           const QueueText& text);
StorageResult remove_stale_pending_files(const std::filesystem::path& folder);
// Removes the folder and everything in it; no link inside it is followed.
StorageResult remove_analytics_folder(const std::filesystem::path& folder);

PersistedQueue new_persisted_queue(std::optional<std::string> account_hint,
                                   std::string consent_revision);
// Both answer the queue's text after the limits (what serialize_persisted_queue gives).
QueueText append_queued_event(PersistedQueue& queue, ProductEvent event,
                              std::string_view session_id, AnalyticsTime occurred_at);
QueueText apply_queue_limits(PersistedQueue& queue, AnalyticsTime reference);
void drop_acknowledged_events(PersistedQueue& queue,
                              const std::unordered_set<std::string>& event_ids);

}  // namespace quorvane::product_analytics
