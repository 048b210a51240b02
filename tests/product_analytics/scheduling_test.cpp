/*
 * Checks how analytics uploads and activity ticks are timed, how server replies are read, and how
 * an upload's result changes the shared state. The timing and parsing tests pass in their own
 * times and mostly a fixed jitter, so results are exact. The upload tests build a configured state
 * in a temporary directory, take a batch with prepare and hand its result back through
 * apply_upload_outcome. The fixture's monotonic clock stands still until a test adds to it.
 */
#include "product_analytics/scheduling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/temp_dir.h"

namespace quorvane::product_analytics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using std::chrono::seconds;

constexpr const char* kRevision = "5d1f2e3a-4b5c-4d6e-8f70-8192a3b4c5d6";
const AnalyticsTime kNow = sys_days{2026y / 10 / 21} + 12h;
const MonotonicTime kStart = MonotonicTime{} + hours(1);

// Returns v cut to the maximum the caller allows, so a large v asks for the most jitter possible:
// v = 1000 with a maximum of 30 gives 30.
JitterSource fixed_jitter(uint64_t v) {
  return [v](uint64_t max) { return std::min(v, max); };
}

TEST(UploadBackoff, BaseJitterCapAndRetryDelay) {
  EXPECT_EQ(upload_backoff_delay(1, std::nullopt, fixed_jitter(0)), seconds(120));
  // The largest jitter is a quarter of the base delay: 120 + 30 = 150 s.
  EXPECT_EQ(upload_backoff_delay(1, std::nullopt, fixed_jitter(1000)), seconds(150));
  // 120 s doubled seven times is 15360 s, which is also the ceiling. The largest 32-bit count must
  // give the same delay, so the doubling may not overflow.
  EXPECT_EQ(upload_backoff_delay(8, std::nullopt, fixed_jitter(0)), seconds(15360));
  EXPECT_EQ(upload_backoff_delay(4294967295u, std::nullopt, fixed_jitter(0)), seconds(15360));
  EXPECT_EQ(upload_backoff_delay(8, std::nullopt, fixed_jitter(100000)), seconds(19200));
  EXPECT_EQ(upload_backoff_delay(1, seconds(3600), fixed_jitter(0)), seconds(3600));
  // The server's delay is a lower bound, not a replacement: 10 s loses to 120 + 5 = 125 s, while
  // 3600 s above wins over 120 s.
  EXPECT_EQ(upload_backoff_delay(1, seconds(10), fixed_jitter(5)), seconds(125));
  EXPECT_EQ(upload_backoff_delay(8, seconds(86400), fixed_jitter(0)), seconds(86400));
  for (int i = 0; i < 200; ++i) {
    const auto d = upload_backoff_delay(1, std::nullopt);
    ASSERT_GE(d, seconds(120));
    ASSERT_LE(d, seconds(150));
  }
}

TEST(LiveOutput, ClockNeedsCanvasOutputAndPumpNeedsFrames) {
  EXPECT_FALSE(live_output_shown({.clock_running = true, .canvas_output_enabled = false}));
  EXPECT_TRUE(live_output_shown({.clock_running = true, .canvas_output_enabled = true}));
  // The clock keeps its default here, which must not count as running, or this case would come out
  // true.
  EXPECT_FALSE(live_output_shown({.pump_run_rendering = false, .canvas_output_enabled = true}));
  EXPECT_TRUE(live_output_shown({.pump_run_rendering = true, .canvas_output_enabled = true}));
  EXPECT_FALSE(live_output_shown({.pump_run_rendering = true, .canvas_output_enabled = false}));
}

TEST(ActivityScheduler, MeasuresIntervalsBetweenQualifyingTicks) {
  ActivityScheduler s(kStart);
  const ActivityScheduler::CollectionReading yes{true, 4};
  auto t = kStart;
  EXPECT_FALSE(s.on_tick(t, yes).record_generation);  // the first tick (at once) only starts
  t += seconds(15);
  auto a = s.on_tick(t, yes);
  ASSERT_EQ(a.record_generation, 4u);
  EXPECT_FALSE(a.long_interval);
  t += seconds(16);
  a = s.on_tick(t, yes);
  ASSERT_EQ(a.record_generation, 4u);
  EXPECT_TRUE(a.long_interval);
  t += seconds(30);
  EXPECT_TRUE(s.on_tick(t, yes).record_generation);  // exactly 30 s counts
  t += seconds(30) + nanoseconds(1);
  EXPECT_FALSE(s.on_tick(t, yes).record_generation);  // longer: nothing for this interval
  // The overlong tick still became the new starting point, so this interval measures 15 s, not 45
  // s.
  t += seconds(15);
  EXPECT_TRUE(s.on_tick(t, yes).record_generation);  // the following regular tick records
  // The generation moves from 4 to 5 between two ticks, so the interval belongs wholly to neither
  // and is dropped.
  t += seconds(15);
  EXPECT_FALSE(s.on_tick(t, ActivityScheduler::CollectionReading{true, 5}).record_generation);
  t += seconds(15);
  EXPECT_FALSE(s.on_tick(t, ActivityScheduler::CollectionReading{false, 5}).record_generation);
  t += seconds(15);
  EXPECT_FALSE(s.on_tick(t, std::nullopt).record_generation);  // poisoned
  // This reading qualifies again, but the tick before it did not, so it only starts a new
  // interval.
  t += seconds(15);
  EXPECT_FALSE(s.on_tick(t, ActivityScheduler::CollectionReading{true, 5}).record_generation);
}

TEST(ActivityScheduler, AsksForUploadsEverySixtySeconds) {
  ActivityScheduler s(kStart);
  std::vector<int> requests;
  // Thirteen ticks cover 0 to 180 s. The tick at 0 asks for nothing, and the nullopt readings show
  // that upload requests do not depend on collection.
  for (int i = 0; i <= 12; ++i) {
    const auto t = kStart + seconds(15 * i);
    if (s.on_tick(t, std::nullopt).request_upload) requests.push_back(15 * i);
  }
  EXPECT_EQ(requests, (std::vector<int>{60, 120, 180}));
  EXPECT_EQ(next_tick_after(kStart, kStart + seconds(47)), kStart + seconds(60));
  // The result is strictly later than the given time: 45 s is itself a tick and must give 60 s, or
  // the same tick would be scheduled twice.
  EXPECT_EQ(next_tick_after(kStart, kStart + seconds(45)), kStart + seconds(60));
}

TEST(RetryAfter, SecondsAndDates) {
  const auto now = sys_days{2026y / 12 / 28} + 21h;  // Monday
  EXPECT_EQ(parse_retry_after("+7", now), seconds(7));
  EXPECT_EQ(parse_retry_after("10", now), seconds(10));
  EXPECT_EQ(parse_retry_after("999999", now), seconds(86400));
  // Digits too many for 64 bits still count as a very long wait, cut to one day, and not as
  // malformed text.
  EXPECT_EQ(parse_retry_after("99999999999999999999999", now), seconds(86400));
  EXPECT_EQ(parse_retry_after("Mon, 28 Dec 2026 21:01:00 GMT", now), seconds(60));
  EXPECT_EQ(parse_retry_after("28 Dec 2026 23:01:00 +0200", now), seconds(60));
  EXPECT_EQ(parse_retry_after("Monday, 28-Dec-26 21:01:00 GMT", now), seconds(60));
  EXPECT_EQ(parse_retry_after("Mon Dec 28 21:01:00 2026", now), seconds(60));
  EXPECT_EQ(parse_retry_after("Mon, 28 Dec 2026 20:00:00 GMT", now), seconds(0));
  // Dates beyond the years the system clock counts in nanoseconds (1677 to 2262).
  EXPECT_EQ(parse_retry_after("Fri, 31 Dec 9999 23:59:59 GMT", now), seconds(86400));
  EXPECT_EQ(parse_retry_after("Thu, 01 Jan 2300 00:00:00 GMT", now), seconds(86400));
  EXPECT_EQ(parse_retry_after("Sat, 01 Jan 1000 00:00:00 GMT", now), seconds(0));
  // A fraction of a second of the current time: only whole seconds count.
  EXPECT_EQ(parse_retry_after("Mon, 28 Dec 2026 21:01:00 GMT", now + milliseconds(1)), seconds(59));
  for (const char* bad : {"", "-5", "7s", "soon", "Mon, 32 Dec 2026 21:01:00 GMT", "1.5",
                          "Mon, 28 Dec 2026 25:01:00 GMT"}) {
    EXPECT_EQ(parse_retry_after(bad, now), std::nullopt) << bad;
  }
}

TEST(Acknowledgements, StrictReading) {
  auto ok = parse_acknowledgements(R"({"accepted":[],"duplicates":[],"invalid":[]})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->excluded);
  auto full = parse_acknowledgements(R"({"excluded":true,"invalid":["c"],"accepted":["a"],"duplicates":["b"]})");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->excluded);
  EXPECT_EQ(full->accepted, std::vector<std::string>{"a"});
  std::string many = R"({"accepted":[)";
  for (int i = 0; i < 76; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  many += R"(],"duplicates":[],"invalid":[]})";
  // Apart from the empty body, each one breaks a single rule: an unknown, repeated or missing
  // member, too many ids, an id that is no string, trailing text, or a wrong type. The last
  // differs from a good body only in length, as JSON allows trailing spaces.
  for (const std::string& bad :
       {std::string(R"({"accepted":[],"duplicates":[],"invalid":[],"excluded":false,"more":1})"),
        std::string(R"({"accepted":[],"accepted":[],"duplicates":[],"invalid":[]})"),
        std::string(R"({"accepted":[],"duplicates":[]})"), std::string(""), many,
        std::string(R"({"accepted":[1],"duplicates":[],"invalid":[]})"),
        std::string(R"({"accepted":[],"duplicates":[],"invalid":[]} x)"),
        std::string(R"({"accepted":[],"duplicates":[],"invalid":[],"excluded":"no"})"),
        std::string(R"({"accepted":[],"duplicates":[],"invalid":[]})") + std::string(16400, ' ')}) {
    EXPECT_FALSE(parse_acknowledgements(bad)) << bad.substr(0, 80);
  }
  // A body that is not an object is refused before any of it is read as one: with its first
  // byte taken for the brace the rest would read as acknowledgements, and an empty body would
  // be read past its end (here into the spaces of a larger buffer).
  const std::string members = R"("accepted":[],"duplicates":[],"invalid":[]})";
  for (const char* first : {"x", "5", "[", "\""}) {
    EXPECT_FALSE(parse_acknowledgements(first + members)) << first;
  }
  // The same for a list: a body cut after a key, a list given as another value.
  for (const std::string& bad : {std::string(R"({"accepted":)"), std::string(R"({"accepted":{],"duplicates":[],"invalid":[]})"),
                                 std::string(R"({"accepted":5],"duplicates":[],"invalid":[]})")}) {
    EXPECT_FALSE(parse_acknowledgements(bad)) << bad;
  }
  // The view ends right after the colon, at 12 characters, while the buffer goes on with spaces.
  // Skipping spaces must stop at the view's end.
  const std::string cut = R"({"accepted":   )";
  EXPECT_FALSE(parse_acknowledgements(std::string_view(cut.data(), 12)));
  // The views cover none or one of the leading spaces, with a complete body right behind them, so
  // accepting either would mean reading outside the view.
  const std::string buffer = "  {" + members;
  EXPECT_FALSE(parse_acknowledgements(std::string_view(buffer.data(), 0)));
  EXPECT_FALSE(parse_acknowledgements(std::string_view(buffer.data(), 1)));
}

QueuedEvent event_with_id(int i, size_t pad_sessions = 0) {
  QueuedEvent e;
  char id[40];
  // Eight hex digits and 28 fixed characters make 36, so the id and its terminator fit, and each i
  // gives a different id.
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", i);
  e.event_id = id;
  e.installation_id = kRevision;
  e.session_id = kRevision;
  e.occurred_at = kNow;
  e.app_version = std::string(pad_sessions, 'v');
  e.platform = "linux";
  e.event = ProductEvent{records::ProjectSavedProperties{true, false}};
  return e;
}

TEST(UploadBody, LongestPrefixWithinLimit) {
  std::vector<QueuedEvent> batch;
  for (int i = 0; i < 25; ++i) batch.push_back(event_with_id(i, 1350));
  std::vector<std::string> sent;
  auto body = upload_body(batch, std::nullopt, sent);
  ASSERT_TRUE(body);
  EXPECT_LE(body->size(), kMaxUploadBodyBytes);
  // This bound also keeps the copy below, which takes one event more than was sent, inside the
  // batch.
  ASSERT_LT(sent.size(), 25u);
  ASSERT_GT(sent.size(), 0u);
  EXPECT_EQ(body->find("refreshToken"), std::string::npos);
  // One more event would not have fitted.
  std::vector<QueuedEvent> longer(batch.begin(), batch.begin() + static_cast<long>(sent.size()) + 1);
  // Rebuilds by hand the body with one further event, to show that the prefix is the longest
  // possible and not merely short enough.
  std::string all = "{\"events\":[";
  for (size_t i = 0; i < longer.size(); ++i) {
    std::string text;
    json::TextOutput out(text);
    serialize_upload_event(longer[i], out);
    all += (i ? "," : "") + text;
  }
  all += "]}";
  EXPECT_GT(all.size(), kMaxUploadBodyBytes);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], batch[i].event_id);
  auto signed_in = upload_body({batch[0]}, std::string("tok\"en"), sent);
  ASSERT_TRUE(signed_in);
  EXPECT_NE(signed_in->find(R"(,"refreshToken":"tok\"en"})"), std::string::npos);
}

// The clock callback holds this, so a fixture must stay where it was constructed: after a move the
// state would still read the old object's mono. As dir is declared before state, it is destroyed
// later and outlives the state that uses its path.
struct UploadFixture {
  testing::TempDir dir;
  MonotonicTime mono = kStart;
  std::unique_ptr<ProductAnalyticsState> state;
  std::string token;

  struct NoTask : TaskHandle {
    void abort() override {}
  };

  UploadFixture() {
    AnalyticsServices s;
    fs::path root = dir.path();
    s.app_data_dir = [root] { return std::expected<fs::path, std::string>(root); };
    s.utc_now = [] { return kNow; };
    s.monotonic_now = [this] { return mono; };
    state = std::make_unique<ProductAnalyticsState>(std::move(s));
    // The order matters: the control id goes into the request, and accepting the request yields
    // the value the worker call needs.
    auto control = *product_analytics_begin_control(*state);
    ConfigureRequest r;
    r.enabled = true;
    r.disclosure_version = "2026-10-20";
    r.consent_revision = kRevision;
    r.control_id = control;
    r.request_revision = 1;
    auto g = *accept_configure_request(*state, r);
    token = *analytics_configure_worker(*state, r, root / "product-analytics", g)->configuration_token;
  }
  // Supplies a handle that does nothing instead of starting a transfer, so the test plays the
  // server itself. An empty result means no upload may start now.
  std::optional<UploadBatch> prepare() {
    return prepare_analytics_upload(*state, [](const UploadBatch&) { return std::make_shared<NoTask>(); });
  }
};

TEST(UploadOutcome, FailureBacksOffAndAcknowledgementDropsSentEvents) {
  UploadFixture f;
  auto batch = f.prepare();
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->events.size(), 1u);
  EXPECT_FALSE(f.prepare());  // one upload at a time
  UploadOutcome failed;
  failed.retry_delay = seconds(3600);
  apply_upload_outcome(*f.state, *batch, failed, fixed_jitter(0));
  // The 3600 s from the server outweigh the 120 s of a first failure. The wait ends exactly at
  // 3600 s, not after it.
  f.mono += seconds(3599);
  EXPECT_FALSE(f.prepare());
  f.mono += seconds(1);
  batch = f.prepare();
  ASSERT_TRUE(batch);

  UploadOutcome ack;
  ack.kind = UploadOutcome::Kind::acknowledged;
  // An id outside sent_ids is mixed in, and the one event that was sent must still leave the
  // queue.
  ack.acknowledgements.accepted = {batch->events[0].event_id, "not-sent"};
  ack.sent_ids = {batch->events[0].event_id};
  apply_upload_outcome(*f.state, *batch, ack);
  auto status = product_analytics_status(*f.state);
  EXPECT_EQ(status->queued_events, 0u);
  EXPECT_EQ((*f.state->collection->lock())->upload_failures, 0u);
  EXPECT_EQ((*f.state->collection->lock())->upload_not_before, f.mono + seconds(60));
}

TEST(UploadOutcome, FailureCountSaturates) {
  UploadFixture f;
  auto batch = f.prepare();
  ASSERT_TRUE(batch);
  (*f.state->collection->lock())->upload_failures = 4294967295u;
  // A default outcome counts as a failure. The count must stay at its maximum, since wrapping to 0
  // would lose the long delay.
  apply_upload_outcome(*f.state, *batch, UploadOutcome{}, fixed_jitter(0));
  auto c = f.state->collection->lock();
  EXPECT_EQ((*c)->upload_failures, 4294967295u);
  EXPECT_EQ((*c)->upload_not_before, f.mono + seconds(15360));
}

TEST(UploadOutcome, ExclusionDiscardsAndReconfigureAbandons) {
  UploadFixture f;
  auto batch = f.prepare();
  ASSERT_TRUE(batch);
  UploadOutcome ack;
  ack.kind = UploadOutcome::Kind::acknowledged;
  ack.acknowledgements.excluded = true;
  apply_upload_outcome(*f.state, *batch, ack);
  auto status = product_analytics_status(*f.state);
  EXPECT_TRUE(status->excluded);
  EXPECT_FALSE(status->enabled);
  EXPECT_FALSE(fs::exists(f.dir.path() / "product-analytics"));

  UploadFixture g;
  auto taken = g.prepare();
  ASSERT_TRUE(taken);
  (void)product_analytics_begin_control(*g.state);  // the generation moves on
  UploadOutcome acked;
  acked.kind = UploadOutcome::Kind::acknowledged;
  acked.acknowledgements.accepted = {taken->events[0].event_id};
  acked.sent_ids = {taken->events[0].event_id};
  // The batch was taken under the earlier generation, so its acknowledgement is ignored although
  // the id matches, and the event stays queued.
  apply_upload_outcome(*g.state, *taken, acked);
  EXPECT_EQ(product_analytics_status(*g.state)->queued_events, 1u);
}

TEST(UploadCurrency, AccountMustMatchTheSentToken) {
  UploadFixture f;
  auto batch = f.prepare();
  ASSERT_TRUE(batch);
  EXPECT_TRUE(upload_still_current(*f.state, *batch, std::nullopt));
  UploadBatch signed_batch = *batch;
  signed_batch.account_hint = "acct";
  signed_batch.credential_digest = sha256_digest("old");
  {
    auto c = f.state->collection->lock();
    (*c)->signed_in_account = "acct";
    (*c)->credential_digest = sha256_digest("old");
  }
  EXPECT_TRUE(upload_still_current(*f.state, signed_batch, std::string("old")));
  // Account and stored digest still match the batch, so the token alone decides: a different one
  // or none makes the upload outdated.
  EXPECT_FALSE(upload_still_current(*f.state, signed_batch, std::string("new")));
  EXPECT_FALSE(upload_still_current(*f.state, signed_batch, std::nullopt));
}

}  // namespace
}  // namespace quorvane::product_analytics
