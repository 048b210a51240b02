/*
 * Drives the analytics commands through the invoke router and checks their JSON answers, the event
 * queue and the timing of the first upload. The commands build on one another: begin_control gives
 * a control id, configure takes that id and answers with a configuration token, and the track and
 * eligibility calls carry that token. Collection runs a detached scheduling task that uses the
 * state, so both tests end with reset_collection while the state is still alive. The schedule test
 * replaces the clock and the upload, so it needs neither a real minute nor a network.
 */
#include "commands/product_analytics/product_analytics_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "shell/invoke_admission.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace quorvane::commands::product_analytics {
namespace {

using namespace std::chrono_literals;
using shell::CommandResult;

// Turns the asynchronous answer into a blocking one. The promise is shared with the resolver, so
// an answer that arrives after the 30 second wait still finds it alive. A timeout comes back as an
// error result like a command's own failure.
CommandResult call(shell::InvokeRouter& handler, std::string name, std::string args) {
  auto answered = std::make_shared<std::promise<CommandResult>>();
  auto future = answered->get_future();
  handler.handle(shell::Invoke{std::move(name), "main", std::move(args),
                               shell::Resolver([answered](CommandResult r) { answered->set_value(std::move(r)); })});
  if (future.wait_for(30s) != std::future_status::ready) return std::unexpected("no answer");
  return future.get();
}

// handler is built from dispatcher and must stay declared after it.
struct ProductAnalyticsCommands : ::testing::Test {
  quorvane::testing::TempDir dir;
  shell::Dispatcher dispatcher{shell::DispatcherOptions{4}};
  shell::InvokeRouter handler{dispatcher};
  std::shared_ptr<ProductAnalyticsState> state;

  void SetUp() override {
    pa::AnalyticsServices s = pa::default_analytics_services();
    std::filesystem::path root = dir.path();
    // The lambda holds its own copy of the path, because the local root is gone once SetUp
    // returns.
    s.app_data_dir = [root] { return std::expected<std::filesystem::path, std::string>(root); };
    state = std::make_shared<ProductAnalyticsState>(std::move(s));
    register_product_analytics_commands(dispatcher, state, std::make_shared<AnalyticsTaskServices>());
  }
  void TearDown() override {
    // Stop the scheduling task before the state goes.
    auto c = state->collection->lock();
    if (c) pa::reset_collection(**c);
  }
};

TEST_F(ProductAnalyticsCommands, ConfigureTrackStatusAndEligibility) {
  // Before any consent the token and the disclosure version are null, and nothing is queued.
  EXPECT_EQ(call(handler, "product_analytics_status", "{}")->json,
            R"({"enabled":false,"excluded":false,"queuedEvents":0,"droppedEvents":0,)"
            R"("disclosureVersion":null,"configurationToken":null})");
  auto control = call(handler, "product_analytics_begin_control", "{}");
  ASSERT_TRUE(control) << control.error();
  EXPECT_EQ(control->json, R"("1")");
  auto configured = call(handler, "product_analytics_configure",
                         R"({"consentRevision":"5d1f2e3a-4b5c-4d6e-8f70-8192a3b4c5d6","controlId":"1",)"
                         R"("disclosureVersion":"2026-10-20","enabled":true,"requestRevision":1})");
  // Enabling queues one event by itself, which is why queuedEvents is already 1. The token "2" in
  // the answer is the one the later calls must send; it differs from the control id "1".
  ASSERT_TRUE(configured) << configured.error();
  EXPECT_EQ(configured->json,
            R"({"enabled":true,"excluded":false,"queuedEvents":1,"droppedEvents":0,)"
            R"("disclosureVersion":"2026-10-20","configurationToken":"2"})");
  // The token is current here, so the refusal is about the event: callers cannot track
  // session_started themselves.
  EXPECT_EQ(call(handler, "product_analytics_track",
                 R"({"configurationToken":"2","event":{"event_type":"session_started","properties":{"collection_start":"enabled_now"}}})")
                .error(),
            "PRODUCT_ANALYTICS_INVALID_EVENT");
  auto tracked = call(handler, "product_analytics_track",
                      R"({"configurationToken":"2","event":{"event_type":"project_saved","properties":{"edited_since_open":false,"first_save":true}}})");
  ASSERT_TRUE(tracked) << tracked.error();
  EXPECT_EQ(tracked->json, "null");
  EXPECT_EQ(call(handler, "product_analytics_flush", "{}")->json, "null");
  // None of these texts equals the current token "2". Malformed numbers get the same error as an
  // outdated token, not an error about parsing.
  for (const char* bad : {"", "+5", "05", "-1"}) {
    EXPECT_EQ(call(handler, "product_analytics_set_activity_eligibility",
                   std::string(R"({"configurationToken":")") + bad + R"(","eligible":true})")
                  .error(),
              "PRODUCT_ANALYTICS_STALE_CONFIGURATION");
  }
  auto eligible = call(handler, "product_analytics_set_activity_eligibility",
                       R"({"configurationToken":"2","eligible":true})");
  ASSERT_TRUE(eligible) << eligible.error();
  // The two events are the session start queued by configure and the accepted project_saved. The
  // refused event added nothing.
  EXPECT_NE(call(handler, "product_analytics_status", "{}")->json.find(R"("queuedEvents":2)"), std::string::npos);
  EXPECT_TRUE((*state->collection->lock())->timer_task);
}

// The scheduling task on a clock 600 times the real pace: a collection that only holds its
// session_started event is uploaded at the first tick a minute after the start, and the
// acknowledged event leaves the queue.
TEST(ProductAnalyticsSchedule, FirstUploadRequestComesAMinuteAfterTheStart) {
  quorvane::testing::TempDir dir;
  // At this rate a minute of schedule time passes in a tenth of a second.
  static const ScheduleClock clock{.rate = 600};  // outlives the detached scheduling task
  pa::AnalyticsServices s = pa::default_analytics_services();
  const std::filesystem::path root = dir.path();
  s.app_data_dir = [root] { return std::expected<std::filesystem::path, std::string>(root); };
  s.monotonic_now = [] { return clock.now(); };
  auto state = std::make_shared<ProductAnalyticsState>(std::move(s));
  auto services = std::make_shared<AnalyticsTaskServices>();
  // Has to use the same clock as monotonic_now: the schedule is computed in scaled time, while the
  // task sleeps in real time.
  services->wake_time = [](pa::MonotonicTime t) { return clock.wake_time(t); };
  auto uploaded = std::make_shared<std::promise<pa::MonotonicTime>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Stands in for the network and acknowledges the whole batch it is given, which lets the task
  // drop those events from the queue.
  services->upload = [uploaded, calls](pa::ProductAnalyticsState&, const pa::UploadBatch& batch,
                                               const std::atomic<bool>&) {
    pa::UploadOutcome out;
    out.kind = pa::UploadOutcome::Kind::acknowledged;
    for (const auto& e : batch.events) {
      out.acknowledgements.accepted.push_back(e.event_id);
      out.sent_ids.push_back(e.event_id);
    }
    // A promise accepts one value and throws on a second, so later uploads must not set it again.
    if (calls->fetch_add(1) == 0) uploaded->set_value(clock.now());
    return out;
  };
  shell::Dispatcher dispatcher{shell::DispatcherOptions{4}};
  shell::InvokeRouter handler{dispatcher};
  register_product_analytics_commands(dispatcher, state, services);

  // Taken before collection starts, so the measured span covers at least the full delay however
  // slowly the commands are answered.
  const pa::MonotonicTime before = clock.now();
  ASSERT_EQ(call(handler, "product_analytics_begin_control", "{}")->json, R"("1")");
  auto configured = call(handler, "product_analytics_configure",
                         R"({"consentRevision":"5d1f2e3a-4b5c-4d6e-8f70-8192a3b4c5d6","controlId":"1",)"
                         R"("disclosureVersion":"2026-10-20","enabled":true,"requestRevision":1})");
  ASSERT_TRUE(configured) << configured.error();
  auto first = uploaded->get_future();
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  EXPECT_GE(first.get() - before, std::chrono::seconds(60));
  // The promise is set inside the upload call, before its outcome has been returned and applied.
  // The queue may still hold the event at this moment, so the count is polled.
  EXPECT_TRUE(quorvane::test_support::eventually([&] {
    return call(handler, "product_analytics_status", "{}")->json.find(R"("queuedEvents":0)") != std::string::npos;
  }));
  auto c = state->collection->lock();
  ASSERT_TRUE(c);
  pa::reset_collection(**c);
}

}  // namespace
}  // namespace quorvane::commands::product_analytics
