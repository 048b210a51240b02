/*
 * Paces uploads of queued usage events and carries one upload from batch to outcome. A tick
 * decides whether activity is recorded and whether an upload is asked for; preparation then trims
 * and stores the queue and copies its oldest events into a batch. The body builder and the answer
 * parser work on plain values, while every function given the shared state takes the collection's
 * lock and does nothing to it when the lock is refused. The batch keeps the reset count and
 * generation it was made under, and later steps compare them so that a late result cannot touch a
 * collection that has since changed.
 */
#include "product_analytics/scheduling.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <unordered_set>

#include "json/errors.h"
#include "json/input.h"
#include "json/output.h"

namespace quorvane::product_analytics {

using std::chrono::seconds;

// ---------------------------------------------------------------------------------------
// Back-off.

uint64_t uniform_jitter(uint64_t max) {
  if (max == 0) return 0;
  const uint64_t span = max + 1;
  // The largest multiple of `span` that the subtraction reaches: below it every remainder comes up
  // equally often, so a draw at or above it is thrown away and made again.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % span;  // draws at or above it would skew
  for (;;) {
    uint64_t draw = 0;
    ssize_t n = ::getrandom(&draw, sizeof draw, 0);
    if (n != static_cast<ssize_t>(sizeof draw)) {
      // Without random bytes the jitter is simply zero, so the delay falls back to its plain base;
      // only an interrupted or short read is tried again.
      if (n < 0 && errno != EINTR) return 0;
      continue;
    }
    if (draw < limit) return draw % span;
  }
}

// Doubles from 60 s per failure and stops doubling at 8 (15360 s), then adds up to a quarter as
// jitter. The caller counts the failure first, so a first failure has base 120 s and waits 120 to
// 150 s, within kBackoffCap.
seconds upload_backoff_delay(uint32_t failures, std::optional<seconds> retry_delay,
                             const JitterSource& jitter) {
  const uint64_t base = 60ULL << std::min<uint32_t>(failures, 8);
  // The jitter source is supplied by the caller, so its answer is bounded again here.
  const uint64_t extra = std::min(jitter(base / 4), base / 4);
  const seconds delay{std::min<uint64_t>(base + extra, kBackoffCap.count())};
  // A longer delay asked for by the server wins and is not cut to kBackoffCap; a shorter one never
  // shortens the back-off.
  if (retry_delay && *retry_delay > delay) return *retry_delay;
  return delay;
}

// ---------------------------------------------------------------------------------------
// Scheduling.

bool live_output_shown(const LiveOutputReading& r) {
  // With the clock running, the pump's state does not matter; without it, the pump must be
  // rendering too. Canvas output must be enabled in both cases.
  if (r.clock_running) return r.canvas_output_enabled;
  return r.pump_run_rendering && r.canvas_output_enabled;
}

// An interval is recorded only when the tick before it also qualified under the same generation,
// so the first qualifying tick just starts the tracking. The upload request further down is
// independent of this and is made even when nothing qualifies.
ActivityScheduler::TickActions ActivityScheduler::on_tick(MonotonicTime now,
                                                          std::optional<CollectionReading> reading) {
  TickActions actions;
  // A time at or before the last tick counts as no time passed rather than as a negative interval.
  const auto elapsed = now > last_tick_ ? now - last_tick_ : MonotonicTime::duration::zero();
  last_tick_ = now;
  if (!reading || !reading->qualifies) {
    tracking_ = false;
  } else {
    const auto whole = std::chrono::duration_cast<seconds>(elapsed);
    // Ticks less than a whole second apart record nothing, and a new generation starts over, so
    // time is never credited across two generations.
    if (whole.count() == 0 || !tracking_ || tracked_generation_ != reading->generation) {
      tracking_ = true;
      tracked_generation_ = reading->generation;
    } else if (elapsed <= std::chrono::seconds(30)) {
      // Reached for intervals of 1 to 30 s. The bound is on the exact time: 30.5 s records
      // nothing, though it is 30 whole seconds. Tracking stays on after such a gap, so the next
      // tick can record again.
      actions.record_generation = reading->generation;
      // Tells 16 to 30 s intervals from shorter ones.
      actions.long_interval = whole.count() >= 16;
    }
  }
  if (std::chrono::duration_cast<seconds>(now - last_upload_request_) >= kUploadRequestPeriod) {
    actions.request_upload = true;
    // Set to now, not moved on by one period, so a long pause leads to one request and not to a
    // burst of overdue ones.
    last_upload_request_ = now;
  }
  return actions;
}

// Takes all the facts under one lock, so that `qualifies` and the generation belong to the same
// moment. No reading makes on_tick stop tracking, just as a reading that does not qualify does.
std::optional<ActivityScheduler::CollectionReading> read_collection_for_tick(ProductAnalyticsState& state,
                                                                              bool live) {
  auto guard = state.collection->lock();
  if (!guard) return std::nullopt;
  const auto& c = **guard;
  return ActivityScheduler::CollectionReading{
      collection_active(c, state.generation_counter->load()) && c.activity_eligible && live,
      c.generation};
}

// Ticks stay on the grid start + k * kTickPeriod, so lateness does not add up and missed ticks are
// skipped. The answer is strictly after `now`, except before the start: at exactly `start` it is
// one period later.
MonotonicTime next_tick_after(MonotonicTime start, MonotonicTime now) {
  if (now < start) return start;
  const auto periods = (now - start) / kTickPeriod;
  return start + (periods + 1) * kTickPeriod;
}

// ---------------------------------------------------------------------------------------
// Preparation and outcome.

namespace {

// Needs `c.queue` to be set. A queue gathered signed out goes only while signed out, and one
// gathered for an account only while that same account is signed in with a credential digest
// known.
bool account_matches(const AnalyticsCollection& c) {
  const auto& hint = c.queue->account_hint;
  if (!c.signed_in_account && !hint) return true;
  return c.signed_in_account && hint && *c.signed_in_account == *hint && c.credential_digest;
}

}  // namespace

// Gives a batch only when nothing is in flight, the pause is over and the account fits. The events
// are copied, not taken: they stay queued until they are acknowledged or the limits remove them.
std::optional<UploadBatch> prepare_analytics_upload(
    ProductAnalyticsState& state,
    const std::function<std::shared_ptr<TaskHandle>(const UploadBatch&)>& make_task) {
  auto guard = state.collection->lock();
  if (!guard) return std::nullopt;
  auto& c = **guard;
  if (!collection_active(c, state.generation_counter->load())) return std::nullopt;
  if (c.queue) {
    // Done before the checks below, so the stored queue is trimmed even while an upload is running
    // or paused. A queue that cannot be stored ends the collection.
    const auto text = apply_queue_limits(*c.queue, state.services.utc_now());
    if (c.storage_dir && !persist_analytics_queue_text(*c.storage_dir, text)) {
      discard_collection(c);
      return std::nullopt;
    }
  }
  if (c.upload_task || !c.queue || c.queue->events.empty()) return std::nullopt;
  if (c.upload_not_before && *c.upload_not_before > state.services.monotonic_now()) return std::nullopt;
  if (!account_matches(c)) return std::nullopt;
  UploadBatch batch;
  const size_t n = std::min(kMaxBatchEvents, c.queue->events.size());
  batch.events.assign(c.queue->events.begin(), c.queue->events.begin() + static_cast<long>(n));
  batch.account_hint = c.queue->account_hint;
  batch.credential_digest = c.credential_digest;
  batch.reset_count = c.reset_count;
  batch.generation = c.generation;
  // Called with the lock still held, so apply_upload_outcome, which takes the same lock, cannot
  // clear the slot before it has been filled. `make_task` must therefore not wait for that
  // outcome.
  c.upload_task = make_task(batch);
  return batch;
}

// Ends the upload that prepare_analytics_upload began: it frees the task slot, then either sets a
// back-off or removes the acknowledged events and stores the queue.
void apply_upload_outcome(ProductAnalyticsState& state, const UploadBatch& batch,
                          const UploadOutcome& outcome, const JitterSource& jitter) {
  auto guard = state.collection->lock();
  if (!guard) return;
  auto& c = **guard;
  // After a reset the slot may hold a newer task, so it is left alone. A mere change of generation
  // still frees the slot below, but the outcome is not used.
  if (c.reset_count != batch.reset_count) return;
  c.upload_task.reset();
  if (!collection_active(c, state.generation_counter->load()) || c.generation != batch.generation) return;
  if (outcome.kind != UploadOutcome::Kind::acknowledged) {
    if (c.upload_failures != UINT32_MAX) c.upload_failures += 1;
    // A server's delay counts only for the `failed` kind; other unacknowledged kinds get the
    // computed back-off alone.
    const auto retry = outcome.kind == UploadOutcome::Kind::failed ? outcome.retry_delay : std::nullopt;
    c.upload_not_before = state.services.monotonic_now() +
                          upload_backoff_delay(c.upload_failures, retry, jitter);
    return;
  }
  const auto& ack = outcome.acknowledgements;
  if (ack.excluded) {
    c.excluded = true;
    discard_collection(c);
    return;
  }
  // Only the events the request carried may leave the queue: an id the backend names that
  // was not sent is ignored.
  const std::unordered_set<std::string> sent(outcome.sent_ids.begin(), outcome.sent_ids.end());
  std::unordered_set<std::string> ids;
  // Invalid ids leave the queue as well, since sending those events again would not make them
  // acceptable. Sent events named in none of the lists stay and go with a later batch.
  for (const auto* list : {&ack.accepted, &ack.duplicates, &ack.invalid}) {
    for (const auto& id : *list) {
      if (sent.contains(id)) ids.insert(id);
    }
  }
  if (c.queue) {
    // Before the limits, so that an acknowledged event that has meanwhile left the retention
    // window is not counted in `dropped_events`.
    drop_acknowledged_events(*c.queue, ids);
    apply_queue_limits(*c.queue, state.services.utc_now());
  }
  c.upload_failures = 0;
  c.upload_not_before = state.services.monotonic_now() + kPauseAfterAcknowledged;
  if (!persist_collection_queue(c)) discard_collection(c);
}

// Answers whether the batch may still go out under the present collection and account. It holds
// only for the moment of the lock.
bool upload_still_current(ProductAnalyticsState& state, const UploadBatch& batch,
                          const std::optional<std::string>& refresh_token) {
  auto guard = state.collection->lock();
  if (!guard) return false;
  const auto& c = **guard;
  if (!collection_active(c, state.generation_counter->load()) || c.reset_count != batch.reset_count ||
      c.generation != batch.generation || !c.queue) {
    return false;
  }
  if (!batch.account_hint && !c.signed_in_account) return true;
  if (!batch.account_hint || !c.signed_in_account || *batch.account_hint != *c.signed_in_account) {
    return false;
  }
  // The collection, the batch and the token at hand must all agree, so a credential replaced since
  // the batch was made stops the upload even for the same account.
  return refresh_token && c.credential_digest && batch.credential_digest &&
         *c.credential_digest == *batch.credential_digest &&
         sha256_digest(*refresh_token) == *c.credential_digest;
}

// ---------------------------------------------------------------------------------------
// Body and answer.

std::optional<std::string> upload_body(const std::vector<QueuedEvent>& batch,
                                       const std::optional<std::string>& refresh_token,
                                       std::vector<std::string>& sent) {
  // Each event is written separately first, so the size limit can be applied before the body is
  // put together.
  std::vector<std::string> events;
  events.reserve(batch.size());
  for (const auto& e : batch) {
    std::string text;
    json::TextOutput out(text);
    serialize_upload_event(e, out);
    events.push_back(std::move(text));
  }
  std::string tail;
  if (refresh_token) {
    json::TextOutput out(tail);
    out.string(*refresh_token);
    tail = ",\"refreshToken\":" + tail;
  }
  // {"events":[e1,e2,...]<tail>}
  size_t size = std::string_view("{\"events\":[]}").size() + tail.size();
  // Counts the exact final size: events of 100 and 200 bytes without a token make 13 + 100 + 201 =
  // 314, the extra 1 being the comma.
  size_t count = 0;
  for (const auto& e : events) {
    const size_t more = e.size() + (count == 0 ? 0 : 1);
    // Stops at the first event that does not fit, even if a later one would, so what is sent is
    // always the front of the batch.
    if (size + more > kMaxUploadBodyBytes) break;
    size += more;
    ++count;
  }
  // An empty batch, or a first event too large by itself, gives no body and leaves `sent` as it
  // was.
  if (count == 0) return std::nullopt;
  std::string body = "{\"events\":[";
  body.reserve(size);
  sent.clear();
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) body += ',';
    body += events[i];
    sent.push_back(batch[i].event_id);
  }
  body += ']';
  body += tail;
  body += '}';
  return body;
}

namespace {

// `total` runs on across the three lists, so kMaxAcknowledgedIds bounds them together and not one
// by one.
bool read_id_list(std::vector<std::string>& out, json::Input& in, size_t& total) {
  json::Kind kind{};
  if (!in.peek(kind)) return false;
  if (kind != json::Kind::array) return in.fail("acknowledged ids must be a list");
  if (!in.begin_array()) return false;
  for (;;) {
    bool more;
    if (!in.next_element(more)) return false;
    if (!more) return true;
    std::string id;
    if (!in.string(id)) return false;
    if (++total > kMaxAcknowledgedIds) return in.fail("too many acknowledged event ids");
    out.push_back(std::move(id));
  }
}

}  // namespace

// The three id lists are required, even when empty, while `excluded` may be absent. Unknown and
// repeated keys are refused.
std::expected<Acknowledgements, std::string> parse_acknowledgements(std::string_view body) {
  if (body.size() > kMaxAcknowledgementBytes) return std::unexpected("acknowledgement too large");
  auto in = json::make_text_input(body);
  Acknowledgements ack;
  std::array<bool, 4> seen{};
  size_t total = 0;
  auto fail = [&]() -> std::expected<Acknowledgements, std::string> {
    return std::unexpected(in->error.empty() ? std::string("invalid acknowledgement") : in->error);
  };
  // The reader enters an object only where its peek saw one.
  json::Kind kind{};
  if (!in->peek(kind)) return fail();
  if (kind != json::Kind::object || !in->begin_object()) return fail();
  for (;;) {
    bool more;
    std::string_view key;
    if (!in->next_key(more, key)) return fail();
    if (!more) break;
    int slot = key == "accepted" ? 0 : key == "duplicates" ? 1 : key == "invalid" ? 2 : key == "excluded" ? 3 : -1;
    if (slot < 0) {
      static constexpr std::array<std::string_view, 4> kNames = {"accepted", "duplicates",
                                                                 "invalid", "excluded"};
      in->fail(json::unknown_field(key, kNames));
      return fail();
    }
    if (seen[slot]) {
      in->fail(json::duplicate_field(key));
      return fail();
    }
    seen[slot] = true;
    bool ok = true;
    if (slot == 0) ok = read_id_list(ack.accepted, *in, total);
    if (slot == 1) ok = read_id_list(ack.duplicates, *in, total);
    if (slot == 2) ok = read_id_list(ack.invalid, *in, total);
    if (slot == 3) {
      json::Scalar s;
      ok = in->scalar(s);
      if (ok && s.kind != json::Kind::boolean) ok = in->fail("excluded must be a boolean");
      if (ok) ack.excluded = s.b;
    }
    if (!ok) return fail();
  }
  for (int i = 0; i < 3; ++i) {
    if (!seen[i]) return std::unexpected("missing acknowledgement list");
  }
  if (!in->finish()) return fail();
  return ack;
}

// ---------------------------------------------------------------------------------------
// Retry-After.

namespace {

std::optional<int> month_number(std::string_view m) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (m == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

bool is_digits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int> to_int(std::string_view t) {
  // Nine digits at most always fit an int, so the conversion below cannot overflow.
  if (!is_digits(t) || t.size() > 9) return std::nullopt;
  int v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

// Runs of separators give no empty fields, so the double space in "Nov  6" and the comma after a
// weekday need no special care. The fields are views into `t`.
std::vector<std::string_view> split_fields(std::string_view t) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == ',')) ++i;
    size_t j = i;
    while (j < t.size() && t[j] != ' ' && t[j] != '\t' && t[j] != ',') ++j;
    if (j > i) out.push_back(t.substr(i, j - i));
    i = j;
  }
  return out;
}

bool is_day_name(std::string_view d) {
  static constexpr std::array<std::string_view, 7> kShort = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 7> kLong = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                            "Friday", "Saturday", "Sunday"};
  return std::find(kShort.begin(), kShort.end(), d) != kShort.end() ||
         std::find(kLong.begin(), kLong.end(), d) != kLong.end();
}

// "HH:MM:SS" (seconds optional in RFC 2822).
std::optional<int> time_of_day(std::string_view t) {
  int parts[3] = {0, 0, 0};
  size_t count = 0;
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    // The end of the text closes the last part just as a colon does. "08:49:37" gives 8 * 3600 +
    // 49 * 60 + 37 = 31777.
    if (i == t.size() || t[i] == ':') {
      if (count == 3) return std::nullopt;
      auto v = to_int(t.substr(start, i - start));
      if (!v || i - start != 2) return std::nullopt;
      parts[count++] = *v;
      start = i + 1;
    }
  }
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (count < 2 || parts[0] > 23 || parts[1] > 59 || parts[2] > 60) return std::nullopt;
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

std::optional<int> zone_offset(std::string_view z) {
  if (z == "GMT" || z == "UT" || z == "UTC" || z == "Z") return 0;
  if (z.size() == 5 && (z[0] == '+' || z[0] == '-') && is_digits(z.substr(1))) {
    const int h = *to_int(z.substr(1, 2));
    const int m = *to_int(z.substr(3, 2));
    if (m > 59) return std::nullopt;
    // Seconds east of UTC: "-0530" gives -19800. make_time subtracts this to reach UTC.
    return (z[0] == '-' ? -1 : 1) * (h * 3600 + m * 60);
  }
  return std::nullopt;
}

// In whole seconds: the system clock's nanoseconds would wrap round for a date past 2262 or
// before 1677, and a server may name any four-digit year.
std::optional<std::chrono::sys_seconds> make_time(int year, int month, int day, int tod,
                                                  int offset) {
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // Refuses dates the calendar lacks, such as 30 February or day 0; the callers check only that
  // the fields are numbers.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd} + seconds{tod} - seconds{offset};
}

// IMF-fixdate and RFC 2822 ("[Day,] DD Mon YYYY HH:MM[:SS] zone"), RFC 850
// ("Weekday, DD-Mon-YY HH:MM:SS GMT") and asctime ("Day Mon D HH:MM:SS YYYY").
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  auto f = split_fields(text);
  // The weekday is optional and is not compared with the date.
  if (!f.empty() && is_day_name(f[0])) f.erase(f.begin());
  if (f.size() == 3 && f[0].size() == 9 && f[0][2] == '-' && f[0][6] == '-') {
    auto day = to_int(f[0].substr(0, 2));
    auto month = month_number(f[0].substr(3, 3));
    auto yy = to_int(f[0].substr(7, 2));
    auto tod = time_of_day(f[1]);
    auto zone = zone_offset(f[2]);
    if (!day || !month || !yy || !tod || !zone) return std::nullopt;
    // Two-digit years turn at 70: "69" is 2069 and "70" is 1970.
    return make_time(*yy < 70 ? 2000 + *yy : 1900 + *yy, *month, *day, *tod, *zone);
  }
  if (f.size() == 4 && month_number(f[0])) {
    auto day = to_int(f[1]);
    auto tod = time_of_day(f[2]);
    auto year = to_int(f[3]);
    if (!day || f[1].size() > 2 || !tod || !year || f[3].size() != 4) return std::nullopt;
    // The asctime form names no zone and is read as UTC.
    return make_time(*year, *month_number(f[0]), *day, *tod, 0);
  }
  if (f.size() == 5) {
    auto day = to_int(f[0]);
    auto month = month_number(f[1]);
    auto year = to_int(f[2]);
    auto tod = time_of_day(f[3]);
    auto zone = zone_offset(f[4]);
    if (!day || f[0].size() > 2 || !month || !year || f[2].size() != 4 || !tod || !zone) {
      return std::nullopt;
    }
    return make_time(*year, *month, *day, *tod, *zone);
  }
  return std::nullopt;
}

}  // namespace

// Accepts a count of seconds or an HTTP date and answers a wait from zero to kMaxRetryAfter; text
// that is neither gives none.
std::optional<seconds> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (is_digits(digits)) {
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Digits too many for 64 bits still mean a very long wait, so they give the maximum rather
    // than none.
    if (ec == std::errc::result_out_of_range) return kMaxRetryAfter;
    return seconds{std::min<uint64_t>(v, kMaxRetryAfter.count())};
  }
  auto when = parse_http_date(value);
  if (!when) return std::nullopt;
  // The whole seconds until the date (truncated), counted without the nanosecond clock.
  const seconds ahead = *when - std::chrono::ceil<seconds>(now);
  // A date already reached gives zero, which upload_backoff_delay then outweighs with its own
  // delay. For a later one, the rounding up of `now` drops the part second: 4.6 s ahead counts as
  // 4.
  if (ahead <= seconds{0}) return seconds{0};
  return std::min(ahead, kMaxRetryAfter);
}

}  // namespace quorvane::product_analytics
