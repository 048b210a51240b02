#include "product_analytics/collection.h"

#include <openssl/sha.h>

#include <charconv>
#include <limits>
#include <utility>

#include "base/atomic_file.h"
#include "json/output.h"
#include "platform/folders.h"

namespace quorvane::product_analytics {

// ---------------------------------------------------------------------------------------
// Watch and state.

void GenerationWatch::publish(uint64_t value) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (value <= value_) return;
    value_ = value;
  }
  changed_.notify_all();
}

uint64_t GenerationWatch::current() const {
  std::lock_guard<std::mutex> l(mutex_);
  return value_;
}

bool GenerationWatch::wait_newer(uint64_t seen, const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> l(mutex_);
  for (;;) {
    if (value_ > seen) return true;
    if (stop && stop()) return false;
    changed_.wait(l);
  }
}

void GenerationWatch::poke() {
  { std::lock_guard<std::mutex> l(mutex_); }
  changed_.notify_all();
}

AnalyticsServices default_analytics_services() {
  AnalyticsServices s;
  s.app_data_dir = [] { return platform::known_folder(platform::KnownFolder::AppData); };
  s.utc_now = [] {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  };
  s.monotonic_now = [] { return std::chrono::steady_clock::now(); };
  return s;
}

ProductAnalyticsState::ProductAnalyticsState(AnalyticsServices s)
    : collection(std::make_shared<base::Poisonable<AnalyticsCollection>>()),
      generation_counter(std::make_shared<std::atomic<uint64_t>>(0)),
      generation_watch(std::make_shared<GenerationWatch>()),
      control(std::make_shared<base::Poisonable<AnalyticsControl>>()),
      services(std::move(s)) {}

uint64_t ProductAnalyticsState::raise_generation() {
  const uint64_t g = generation_counter->fetch_add(1) + 1;
  generation_watch->publish(g);
  return g;
}

// ---------------------------------------------------------------------------------------
// Status, token, reset.

std::string serialize_product_analytics_status(const ProductAnalyticsStatus& s) {
  std::string text;
  json::TextOutput w(text);
  w.begin_object();
  w.key("enabled");
  w.boolean(s.enabled);
  w.key("excluded");
  w.boolean(s.excluded);
  w.key("queuedEvents");
  w.u64(s.queued_events);
  w.key("droppedEvents");
  w.u64(s.dropped_events);
  w.key("disclosureVersion");
  if (s.disclosure_version) w.string(*s.disclosure_version); else w.null();
  w.key("configurationToken");
  if (s.configuration_token) w.string(*s.configuration_token); else w.null();
  w.end_object();
  return text;
}

bool collection_active(const AnalyticsCollection& c, uint64_t counter) {
  return c.generation != 0 && c.enabled && c.generation == counter;
}

ProductAnalyticsStatus product_analytics_status_snapshot(const AnalyticsCollection& c,
                                                         uint64_t counter) {
  ProductAnalyticsStatus s;
  s.enabled = collection_active(c, counter);
  s.excluded = c.excluded;
  if (c.queue) {
    s.queued_events = c.queue->events.size();
    s.dropped_events = c.queue->dropped_events;
  }
  if (s.enabled) {
    s.disclosure_version = std::string(kDisclosureVersion);
    s.configuration_token = std::to_string(c.generation);
  }
  return s;
}

namespace {

// The decimal text of a non-zero unsigned 64-bit number: digits only, no leading zero.
std::optional<uint64_t> parse_decimal_u64(std::string_view t) {
  if (t.empty() || t.size() > 20 || t[0] == '0') return std::nullopt;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

Result fail(std::string_view code) { return std::unexpected(std::string(code)); }

}  // namespace

Result check_configuration_token(const AnalyticsCollection& c, uint64_t counter,
                                 std::string_view token) {
  if (!collection_active(c, counter)) return fail(kStaleConfigurationError);
  auto v = parse_decimal_u64(token);
  if (!v || *v != c.generation) return fail(kStaleConfigurationError);
  return {};
}

void reset_collection(AnalyticsCollection& c) {
  c.enabled = false;
  c.generation = 0;
  c.reset_count += 1;
  c.activity_eligible = false;
  c.session_id.reset();
  c.queue.reset();
  c.upload_not_before.reset();
  c.upload_failures = 0;
  for (auto* slot : {&c.timer_task, &c.upload_task}) {
    if (auto task = std::exchange(*slot, nullptr)) task->abort();
  }
}

void discard_collection(AnalyticsCollection& c) {
  c.discard_queue = true;
  reset_collection(c);
  if (c.storage_dir) (void)remove_analytics_folder(*c.storage_dir);
}

std::expected<std::filesystem::path, std::string> analytics_storage_dir(const AnalyticsServices& s) {
  if (!s.app_data_dir) return std::unexpected(std::string(kStorageError));
  auto dir = s.app_data_dir();
  if (!dir) return std::unexpected(std::string(kStorageError));
  return analytics_folder_in(*dir);
}

// ---------------------------------------------------------------------------------------
// Commands.

std::expected<std::string, std::string> product_analytics_begin_control(ProductAnalyticsState& state) {
  auto control = state.control->lock();
  if (!control) return std::unexpected(std::string(kUnavailableError));
  if ((*control)->control_id == std::numeric_limits<uint64_t>::max()) {
    return std::unexpected(std::string(kUnavailableError));
  }
  (*control)->control_id += 1;
  (*control)->request_revision = 0;
  state.raise_generation();
  return std::to_string((*control)->control_id);
}

std::expected<ProductAnalyticsStatus, std::string> product_analytics_status(ProductAnalyticsState& state) {
  auto c = state.collection->lock();
  if (!c) return std::unexpected(std::string(kUnavailableError));
  return product_analytics_status_snapshot(**c, state.generation_counter->load());
}

Result product_analytics_set_activity_eligibility(ProductAnalyticsState& state, bool eligible,
                                                  std::string_view token) {
  auto c = state.collection->lock();
  if (!c) return fail(kUnavailableError);
  if (auto ok = check_configuration_token(**c, state.generation_counter->load(), token); !ok) {
    return ok;
  }
  (*c)->activity_eligible = eligible;
  return {};
}

std::expected<uint64_t, std::string> accept_configure_request(ProductAnalyticsState& state,
                                                              const ConfigureRequest& r) {
  auto control = state.control->lock();
  if (!control) return std::unexpected(std::string(kUnavailableError));
  auto& k = **control;
  const bool accepted = k.control_id != 0 && r.control_id == std::to_string(k.control_id) &&
                        r.request_revision >= 1 && r.request_revision <= kMaxRequestRevision &&
                        r.request_revision > k.request_revision;
  if (!accepted) return std::unexpected(std::string(kStaleControlError));
  k.request_revision = r.request_revision;
  return state.raise_generation();
}

namespace {

bool queue_identity_matches(const PersistedQueue& q, const std::optional<std::string>& account,
                            const std::string& revision) {
  return q.account_hint == account && q.consent_revision == revision;
}

bool account_hint_differs(const std::optional<std::string>& account, const PersistedQueue& q) {
  return account != q.account_hint;
}

// Worker step 8: restarting collection. On failure the queue under construction is dropped.
Result restart_collection(AnalyticsCollection& c, const ConfigureRequest& r,
                          const std::filesystem::path& folder, bool account_changed,
                          bool consent_changed, AnalyticsTime now) {
  reset_collection(c);
  c.excluded = false;
  auto stored = load_analytics_queue(folder);
  if (!stored) return std::unexpected(std::move(stored.error()));
  const std::string& revision = *r.consent_revision;
  const bool found = stored->has_value();
  const bool reusable = found && !account_changed && !consent_changed && !c.discard_queue &&
                        queue_identity_matches(**stored, r.account_id, revision);
  const bool account_switch = account_changed || (found && account_hint_differs(r.account_id, **stored));
  records::CollectionStart start;
  if (account_switch) {
    if (auto removed = remove_analytics_folder(folder); !removed) return removed;
    start = records::CollectionStart::identity_changed;
  } else {
    start = reusable ? records::CollectionStart::existing_preference
                     : records::CollectionStart::enabled_now;
  }
  if (consent_changed || c.discard_queue || (found && (*stored)->consent_revision != revision)) {
    if (auto removed = remove_analytics_folder(folder); !removed) return removed;
  }
  PersistedQueue queue = reusable ? std::move(**stored) : new_persisted_queue(r.account_id, revision);
  if (auto cleaned = remove_stale_pending_files(folder); !cleaned) return cleaned;
  std::string session = base::random_uuid_v4();
  append_queued_event(queue, ProductEvent{records::SessionStartedProperties{start}}, session, now);
  if (auto written = persist_analytics_queue(folder, queue); !written) return written;
  c.queue = std::move(queue);
  c.session_id = std::move(session);
  c.enabled = true;
  c.identity_change_pending = false;
  c.discard_queue = false;
  c.consent_revision = revision;
  return {};
}

bool valid_consent(const ConfigureRequest& r) {
  return r.consent_revision && is_canonical_uuid_v4(*r.consent_revision) &&
         r.disclosure_version == kDisclosureVersion && valid_account_hint(r.account_id);
}

}  // namespace

std::expected<ProductAnalyticsStatus, std::string> analytics_configure_worker(
    ProductAnalyticsState& state, const ConfigureRequest& r, const std::filesystem::path& folder,
    uint64_t g) {
  auto guard = state.collection->lock();
  if (!guard) return std::unexpected(std::string(kUnavailableError));
  auto& c = **guard;
  if (state.generation_counter->load() != g) return std::unexpected(std::string(kStaleControlError));
  c.storage_dir = folder;

  if (!r.enabled) {
    c.excluded = false;
    c.identity_change_pending = false;
    c.consent_revision.reset();
    c.discard_queue = true;
    reset_collection(c);
    if (auto removed = remove_analytics_folder(folder); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  } else if (!valid_consent(r)) {
    c.discard_queue = true;
    reset_collection(c);
    (void)remove_analytics_folder(folder);
    return std::unexpected(std::string(kInvalidConsentError));
  } else if (c.enabled && c.queue && queue_identity_matches(*c.queue, r.account_id, *r.consent_revision)) {
    // Already on under the same identity: same queue and session, no event.
  } else {
    const bool account_changed =
        c.identity_change_pending || (c.queue && account_hint_differs(r.account_id, *c.queue));
    const bool consent_changed = c.consent_revision && *c.consent_revision != *r.consent_revision;
    if (consent_changed || !c.excluded || account_changed) {
      if (auto restarted = restart_collection(c, r, folder, account_changed, consent_changed,
                                              state.services.utc_now());
          !restarted) {
        return std::unexpected(std::move(restarted.error()));
      }
    }
  }

  if (state.generation_counter->load() == g) {
    c.generation = g;
    c.activity_eligible = false;
    return product_analytics_status_snapshot(c, g);
  }
  c.discard_queue = true;
  reset_collection(c);
  if (auto removed = remove_analytics_folder(folder); !removed) {
    return std::unexpected(std::string(kStorageError));
  }
  return std::unexpected(std::string(kStaleControlError));
}

// ---------------------------------------------------------------------------------------
// Account hooks.

std::array<uint8_t, 32> sha256_digest(std::string_view bytes) {
  std::array<uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

namespace {

void forget_identity(ProductAnalyticsState& state, AnalyticsCollection& c) {
  if (!c.storage_dir) {
    if (auto dir = analytics_storage_dir(state.services)) c.storage_dir = *dir;
  }
  discard_collection(c);
  c.excluded = false;
  c.identity_change_pending = true;
}

}  // namespace

void reconcile_analytics_account(ProductAnalyticsState& state, std::string_view account_id) {
  auto guard = state.collection->lock();
  if (!guard) return;
  auto& c = **guard;
  bool changed = false;
  if (c.signed_in_account && *c.signed_in_account != account_id) {
    changed = true;
  } else if (c.queue && (!c.queue->account_hint || *c.queue->account_hint != account_id)) {
    changed = true;
  }
  if (changed) {
    state.raise_generation();
    forget_identity(state, c);
  }
  c.credential_digest.reset();
}

void record_analytics_account(ProductAnalyticsState& state, std::string_view account_id,
                              std::string_view refresh_token) {
  auto guard = state.collection->lock();
  if (!guard) return;
  (*guard)->signed_in_account = std::string(account_id);
  (*guard)->credential_digest = sha256_digest(refresh_token);
}

void clear_analytics_account(ProductAnalyticsState& state) {
  state.raise_generation();
  auto guard = state.collection->lock();
  if (!guard) return;
  auto& c = **guard;
  forget_identity(state, c);
  c.signed_in_account.reset();
  c.credential_digest.reset();
}

// ---------------------------------------------------------------------------------------
// Recording.

Result persist_collection_queue(AnalyticsCollection& c) {
  if (!c.storage_dir || !c.queue) return {};
  return persist_analytics_queue(*c.storage_dir, *c.queue);
}

Result record_collection_event(AnalyticsCollection& c, ProductEvent event, AnalyticsTime now) {
  if (!c.enabled) return {};
  std::optional<QueueText> text;
  if (c.queue && c.session_id) text = append_queued_event(*c.queue, std::move(event), *c.session_id, now);
  if (c.storage_dir && c.queue) {
    auto written = text ? persist_analytics_queue_text(*c.storage_dir, *text)
                        : persist_analytics_queue(*c.storage_dir, *c.queue);
    if (!written) {
      discard_collection(c);
      return fail(kStorageError);
    }
  }
  return {};
}

Result analytics_track_worker(ProductAnalyticsState& state, ProductEvent event,
                              std::string_view token) {
  auto guard = state.collection->lock();
  if (!guard) return fail(kUnavailableError);
  if (auto ok = check_configuration_token(**guard, state.generation_counter->load(), token); !ok) {
    return ok;
  }
  return record_collection_event(**guard, std::move(event), state.services.utc_now());
}

Result record_live_output_activity(ProductAnalyticsState& state, uint64_t generation,
                                   bool long_interval) {
  auto guard = state.collection->lock();
  if (!guard) return fail(kUnavailableError);
  auto& c = **guard;
  if (!collection_active(c, state.generation_counter->load()) || !c.activity_eligible ||
      c.generation != generation) {
    return fail(kStaleConfigurationError);
  }
  records::WorkflowActivityProperties p;
  p.mode = records::WorkflowMode::live;
  p.duration_bucket = long_interval ? records::ActivityDurationBucket::s16_30
                                    : records::ActivityDurationBucket::s1_15;
  p.activity_kind = records::ActivityKind::live_output;
  return record_collection_event(c, ProductEvent{p}, state.services.utc_now());
}

}  // namespace quorvane::product_analytics
