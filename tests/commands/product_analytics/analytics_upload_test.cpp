/*
 * Drives upload_analytics_batch over the network against a local fake backend that records each
 * request and plays a scripted answer. The fixture first brings a real analytics state to the
 * point where events are queued: control, accepted configuration, worker run, then a tracked
 * event. A test then scripts an answer, takes a batch with prepare(), uploads it directly and
 * checks both the outcome and what the backend received. Uploading only reports an outcome; the
 * queue shrinks when that outcome is applied to the state.
 */
#include "commands/product_analytics/analytics_upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "json/nlohmann.h"
#include "support/fake_backend_suite.h"
#include "support/temp_dir.h"

namespace quorvane::commands::product_analytics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::FakeAnswer;
using testing::FakeBackend;
using Kind = pa::UploadOutcome::Kind;

constexpr const char* kRevision = "5d1f2e3a-4b5c-4d6e-8f70-8192a3b4c5d6";
constexpr const char* kPath = "/v1/product-events";

// Acknowledges every event the request carried.
FakeAnswer accept_all() {
  FakeAnswer answer;
  // The ids are read back from the request body, so the answer fits whatever batch arrives,
  // including one cut short before sending.
  answer.reply = [](const std::string& body) {
    nlohmann::json ids = nlohmann::json::array();
    const auto sent = nlohmann::json::parse(body);
    for (const auto& e : sent["events"]) ids.push_back(e["event_id"]);
    return nlohmann::json{{"accepted", ids}, {"duplicates", nlohmann::json::array()},
                          {"invalid", nlohmann::json::array()}}
        .dump();
  };
  return answer;
}

class AnalyticsUpload : public quorvane::testing::FakeBackendSuite {
protected:
  void SetUp() override {
    fake_ = std::make_unique<FakeBackend>(cert_dir());
    ASSERT_TRUE(fake_->listening());
    pa::AnalyticsServices s = pa::default_analytics_services();
    fs::path root = dir_.path();
    s.app_data_dir = [root] { return std::expected<fs::path, std::string>(root); };
    state_ = std::make_unique<pa::ProductAnalyticsState>(std::move(s));
    pa::ConfigureRequest r;
    r.enabled = true;
    r.disclosure_version = "2026-10-20";
    r.consent_revision = kRevision;
    // The order matters: the control id goes into the request, accepting the request yields the
    // value the configure worker needs, and the worker's status holds the token without which the
    // event below could not be tracked.
    r.control_id = *pa::product_analytics_begin_control(*state_);
    r.request_revision = 1;
    auto g = *pa::accept_configure_request(*state_, r);
    auto status = pa::analytics_configure_worker(*state_, r, root / "product-analytics", g);
    ASSERT_TRUE(status && status->configuration_token);
    ASSERT_TRUE(pa::analytics_track_worker(*state_, pa::ProductEvent{records::ProjectSavedProperties{true, false}},
                                           *status->configuration_token));
    services_.policy = policy_for(fake_->base_url());
    // No saved token by default, so uploads go out without a refreshToken unless a test replaces
    // this reader.
    services_.read_saved_sign_in = [] { return auth::AuthToken(std::optional<std::string>()); };
  }


  // Takes the queued events as a batch without starting an upload: the callback hands back a task
  // that does nothing, so the test itself decides when to send. A failed preparation is recorded
  // and an empty batch returned, as ASSERT cannot be used in a function with a result.
  pa::UploadBatch prepare() {
    struct NoTask : pa::TaskHandle {
      void abort() override {}
    };
    auto batch = pa::prepare_analytics_upload(*state_, [](const pa::UploadBatch&) { return std::make_shared<NoTask>(); });
    EXPECT_TRUE(batch);
    return batch.value_or(pa::UploadBatch{});
  }

  // Signs the collection and the batch in as `account` with the token `token`.
  void sign_in(pa::UploadBatch& batch, const std::string& token) {
    // The guard lives to the end of the function, so the caller must not already hold the
    // collection's lock. State and batch get the same account and digest, so they agree on who is
    // signed in.
    auto c = state_->collection->lock();
    (*c)->signed_in_account = "acct-1";
    (*c)->credential_digest = pa::sha256_digest(token);
    batch.account_hint = "acct-1";
    batch.credential_digest = pa::sha256_digest(token);
  }

  uint64_t queued() { return pa::product_analytics_status(*state_)->queued_events; }

  // Declared first and so destroyed last: the state that works in this folder goes before it.
  quorvane::testing::TempDir dir_;
  std::unique_ptr<FakeBackend> fake_;
  std::unique_ptr<pa::ProductAnalyticsState> state_;
  AnalyticsUploadServices services_;
};

TEST_F(AnalyticsUpload, AcknowledgedEventsLeaveTheQueue) {
  fake_->script(kPath, accept_all());
  // The doubled slash at the end must not reach the request: the recorded path below is still
  // exactly kPath.
  services_.policy = policy_for(fake_->base_url() + "//");
  auto batch = prepare();
  ASSERT_EQ(batch.events.size(), 2u);  // session_started and the save
  auto outcome = upload_analytics_batch(*state_, batch, services_);
  ASSERT_EQ(outcome.kind, Kind::acknowledged);
  EXPECT_EQ(outcome.sent_ids.size(), 2u);
  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kPath);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const auto body = nlohmann::ordered_json::parse(requests[0].body);
  EXPECT_FALSE(body.contains("refreshToken"));
  EXPECT_EQ(body["events"][1]["event_type"], "project_saved");
  // Only this step empties the queue, by the ids the outcome lists as sent.
  pa::apply_upload_outcome(*state_, batch, outcome);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(AnalyticsUpload, AnswersOtherThanAcknowledgements) {
  // A well-formed answer counts as an acknowledgement even though its lists name none of the
  // events sent.
  const std::string ack = R"({"accepted":[],"duplicates":[],"invalid":[]})";
  struct Case {
    int status;
    std::string retry_after;
    std::string body;
    Kind kind;
    std::optional<seconds> retry;
  };
  // A delay is read only from failures: "+7" gives 7 seconds, 999999 is cut to 86400 (one day), a
  // past date gives 0, and an unreadable word gives none. A 200 still fails with an unknown
  // member, an empty body or too long a body; the trailing spaces are valid JSON, so there the
  // length alone decides.
  const Case cases[] = {
      {503, "120", "", Kind::failed, seconds(120)},
      {429, "+7", "", Kind::failed, seconds(7)},
      {503, "999999", "", Kind::failed, seconds(86400)},
      {503, "soon", "", Kind::failed, std::nullopt},
      {503, "Wed, 21 Oct 2015 07:28:00 GMT", "", Kind::failed, seconds(0)},
      {200, "120", ack, Kind::acknowledged, std::nullopt},
      {200, "", R"({"accepted":[],"duplicates":[],"invalid":[],"extra":1})", Kind::failed, std::nullopt},
      {200, "", "", Kind::failed, std::nullopt},
      {200, "", ack + std::string(16384, ' '), Kind::failed, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeAnswer answer{.status = c.status, .body = c.body};
    if (!c.retry_after.empty()) answer.headers = {{"Retry-After", c.retry_after}};
    fake_->script(kPath, answer);
    // Every round takes the same two events again, which is why upload_task is cleared at the end
    // of the loop body.
    auto outcome = upload_analytics_batch(*state_, prepare(), services_);
    EXPECT_EQ(outcome.kind, c.kind) << c.status << " " << c.retry_after;
    EXPECT_EQ(outcome.retry_delay, c.retry) << c.status << " " << c.retry_after;
    (*state_->collection->lock())->upload_task.reset();
  }
  // None of the outcomes was applied, so both events are still queued.
  EXPECT_EQ(queued(), 2u);
}

TEST_F(AnalyticsUpload, RedirectIsNotFollowed) {
  fake_->script(kPath, FakeAnswer{.status = 302, .location = fake_->base_url() + "/elsewhere"});
  // This target would acknowledge the events, so following the redirect would show up as a
  // different outcome and a second request.
  fake_->script("/elsewhere", accept_all());
  auto outcome = upload_analytics_batch(*state_, prepare(), services_);
  EXPECT_EQ(outcome.kind, Kind::failed);
  EXPECT_EQ(fake_->requests().size(), 1u);
}

TEST_F(AnalyticsUpload, SlowBackendHitsTheTimeout) {
  fake_->script(kPath, FakeAnswer{.never = true});
  services_.total_timeout = seconds(1);
  auto outcome = upload_analytics_batch(*state_, prepare(), services_);
  EXPECT_EQ(outcome.kind, Kind::failed);
  EXPECT_EQ(outcome.retry_delay, std::nullopt);
}

TEST_F(AnalyticsUpload, StopDropsTheRequestInFlight) {
  fake_->script(kPath, FakeAnswer{.never = true});
  std::atomic<bool> stop{false};
  std::thread raiser([&] {
    // Waiting for the request to arrive makes the flag interrupt a running exchange, not one that
    // has yet to begin.
    fake_->wait_for_requests(1, seconds(60));
    stop = true;
  });
  auto outcome = upload_analytics_batch(*state_, prepare(), services_, &stop);
  raiser.join();
  EXPECT_EQ(outcome.kind, Kind::interrupted);
}

TEST_F(AnalyticsUpload, RefreshTokenTravelsInTheBodyOverHttpsOnly) {
  fake_->script(kPath, accept_all());
  auto batch = prepare();
  sign_in(batch, "tok-1");
  services_.read_saved_sign_in = [] { return auth::AuthToken(std::optional<std::string>("tok-1")); };
  ASSERT_EQ(upload_analytics_batch(*state_, batch, services_).kind, Kind::acknowledged);
  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(nlohmann::ordered_json::parse(requests[0].body)["refreshToken"], "tok-1");
  // First and last occurrence coincide, so the token stands in the body exactly once.
  EXPECT_EQ(requests[0].body.find("tok-1"), requests[0].body.rfind("tok-1"));
  for (const auto& [name, value] : requests[0].headers) EXPECT_EQ(value.find("tok-1"), std::string::npos) << name;

  // Plain http to the loopback host, a changed token, a removed sign-in: nothing is sent.
  auto http_base = fake_->base_url();
  http_base.replace(0, 5, "http");
  // The batch still carries the digest of tok-1, so the second and third cases differ from it only
  // in the saved sign-in.
  const std::pair<std::string, std::optional<std::string>> refused[] = {
      {http_base, "tok-1"}, {fake_->base_url(), "tok-2"}, {fake_->base_url(), std::nullopt}};
  for (const auto& [base, saved] : refused) {
    services_.policy = policy_for(base);
    services_.read_saved_sign_in = [saved] { return auth::AuthToken(saved); };
    EXPECT_EQ(upload_analytics_batch(*state_, batch, services_).kind, Kind::failed) << base;
  }
  EXPECT_EQ(fake_->requests().size(), 1u);
}

TEST_F(AnalyticsUpload, CutBatchAcknowledgesOnlyTheEventsSent) {
  fake_->script(kPath, accept_all());
  auto batch = prepare();
  // A copy, since clear() below destroys the element it comes from.
  const auto template_event = batch.events[1];
  batch.events.clear();
  for (int i = 0; i < 25; ++i) {
    auto e = template_event;
    // The first two characters make the ids distinct: i = 1 gives "10", i = 16 gives "01" and i =
    // 17 gives "11".
    e.event_id[0] = "0123456789abcdef"[i % 16];
    e.event_id[1] = "0123456789abcdef"[i / 16];
    // The versions alone come to 25 * 1350 = 33750 bytes, enough to push the whole batch over the
    // body limit.
    e.app_version = std::string(1350, 'v');
    batch.events.push_back(e);
  }
  auto outcome = upload_analytics_batch(*state_, batch, services_);
  ASSERT_EQ(outcome.kind, Kind::acknowledged);
  ASSERT_GT(outcome.sent_ids.size(), 0u);
  ASSERT_LT(outcome.sent_ids.size(), 25u);
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_LE(requests[0].body.size(), pa::kMaxUploadBodyBytes);
  const auto sent = nlohmann::json::parse(requests[0].body)["events"];
  ASSERT_EQ(sent.size(), outcome.sent_ids.size());
  // The cut drops events from the end: those sent are the first of the batch, in their order.
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i]["event_id"], batch.events[i].event_id);
}

}  // namespace
}  // namespace quorvane::commands::product_analytics
