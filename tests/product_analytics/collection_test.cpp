/*
 * Runs the analytics collection through its life, with a temporary folder for storage and clocks
 * that stand still. A control session is begun first; each configure request is then accepted
 * against it and carried out by a worker, which writes the queue and hands back a configuration
 * token. Tracking and activity calls have to present that token, and a new session, an account
 * change or a storage failure makes it stale. The tests follow what this does to the status, the
 * folder and the reason recorded in the session_started event.
 */
#include "product_analytics/collection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace quorvane::product_analytics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Both revisions are lower-case version 4 UUIDs, the third group starting with 4.
// InvalidConsentRemovesFolder varies the first one to show which spellings are refused.
constexpr const char* kRevision = "5d1f2e3a-4b5c-4d6e-8f70-8192a3b4c5d6";
constexpr const char* kOtherRevision = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
const AnalyticsTime kNow = sys_days{2026y / 10 / 21} + 12h;

// `dir` has to be declared before `state`, because the initializer of `state` calls make(), which
// reads it. Destruction runs the other way round, so the state goes before its folder.
struct Fixture {
  testing::TempDir dir;
  std::unique_ptr<ProductAnalyticsState> state = make();

  // Can be called again on the same folder to play a restarted program: whatever the new state
  // knows of earlier runs must come from disk.
  std::unique_ptr<ProductAnalyticsState> make() {
    AnalyticsServices s;
    // Copied so that the callback holds its own path and no pointer to the fixture.
    fs::path root = dir.path();
    s.app_data_dir = [root] { return std::expected<fs::path, std::string>(root); };
    s.utc_now = [] { return kNow; };
    s.monotonic_now = [] { return steady_clock::time_point{}; };
    return std::make_unique<ProductAnalyticsState>(std::move(s));
  }
  fs::path folder() const { return dir.path() / "product-analytics"; }

  // Takes `control` as it is now, so begin() has to come first for the request to be accepted.
  // Each call uses up a revision, even if the caller then overwrites fields.
  ConfigureRequest request(bool enabled, std::optional<std::string> account = std::nullopt,
                           std::string revision = kRevision) {
    ConfigureRequest r;
    r.enabled = enabled;
    r.disclosure_version = "2026-10-20";
    r.account_id = std::move(account);
    r.consent_revision = std::move(revision);
    r.control_id = control;
    // Incremented before use, so the first request of a session carries 1; revision 0 is refused.
    r.request_revision = ++revision_counter;
    return r;
  }
  // Accepts and works in one go. If the request is refused, the worker does not run and the
  // refusal is returned as it is.
  std::expected<ProductAnalyticsStatus, std::string> configure(const ConfigureRequest& r) {
    auto g = accept_configure_request(*state, r);
    if (!g) return std::unexpected(g.error());
    return analytics_configure_worker(*state, r, folder(), *g);
  }
  void begin() {
    control = *product_analytics_begin_control(*state);
    // Revisions are counted per control session, so a new session may start again at 1.
    revision_counter = 0;
  }
  std::string status_text() { return serialize_product_analytics_status(*product_analytics_status(*state)); }
  // The collection_start of the newest session_started event of the held queue.
  std::string last_collection_start() {
    // The guard keeps the collection locked until the function returns. The search runs from the
    // back because a queue reused after a restart holds an older session_started too.
    auto c = state->collection->lock();
    for (auto it = (*c)->queue->events.rbegin(); it != (*c)->queue->events.rend(); ++it) {
      if (std::holds_alternative<records::SessionStartedProperties>(it->event.value)) {
        return product_event_text(it->event);
      }
    }
    return "";
  }
  // Needs a held collection, so call it only after a successful configure.
  std::string installation_id() { return (*state->collection->lock())->queue->installation_id; }

  std::string control;
  uint64_t revision_counter = 0;
};

ProductEvent saved_event() { return {records::ProjectSavedProperties{true, false}}; }

TEST(ProductAnalyticsConfigure, StatusAfterStartUp) {
  Fixture f;
  EXPECT_EQ(f.status_text(),
            R"({"enabled":false,"excluded":false,"queuedEvents":0,"droppedEvents":0,)"
            R"("disclosureVersion":null,"configurationToken":null})");
}

TEST(ProductAnalyticsConfigure, StaleControlRequests) {
  Fixture f;
  ConfigureRequest r = f.request(true);
  r.control_id = "0";
  // No control session has been begun, so even the id "0" matches nothing.
  EXPECT_EQ(f.configure(r).error(), "PRODUCT_ANALYTICS_STALE_CONTROL");  // no session yet
  // Ids count up by one and are plain decimal text: seven sessions give "7".
  for (int i = 0; i < 7; ++i) f.begin();
  ASSERT_EQ(f.control, "7");
  struct Case {
    std::string control;
    uint64_t revision;
  };
  // Revision 0 is too low and 9007199254740992 is 2^53, one above the highest allowed. "07" equals
  // 7 as a number but not as text, and session 8 has not been begun.
  for (const Case& c : {Case{"7", 0}, Case{"7", 9007199254740992ULL}, Case{"07", 1}, Case{"8", 1}}) {
    ConfigureRequest bad = f.request(true);
    bad.control_id = c.control;
    bad.request_revision = c.revision;
    EXPECT_EQ(f.configure(bad).error(), "PRODUCT_ANALYTICS_STALE_CONTROL") << c.control << " " << c.revision;
  }
  ConfigureRequest ok = f.request(true);
  ok.request_revision = 9007199254740991ULL;
  ASSERT_TRUE(f.configure(ok));
  // A revision must be greater than the last one accepted, so a repeated request is refused even
  // when nothing in it has changed.
  EXPECT_EQ(f.configure(ok).error(), "PRODUCT_ANALYTICS_STALE_CONTROL");  // the same revision again
}

TEST(ProductAnalyticsConfigure, EnableTrackAndRestartReusesQueue) {
  Fixture f;
  f.begin();
  auto on = f.configure(f.request(true, "acct-1"));
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->enabled);
  // The one queued event is the session_started that enabling adds by itself.
  EXPECT_EQ(on->queued_events, 1u);
  EXPECT_EQ(on->disclosure_version, "2026-10-20");
  EXPECT_EQ(f.last_collection_start(),
            R"({"event_type":"session_started","properties":{"collection_start":"enabled_now"}})");
  const std::string installation = f.installation_id();
  ASSERT_TRUE(analytics_track_worker(*f.state, saved_event(), *on->configuration_token));
  EXPECT_EQ(product_analytics_status(*f.state)->queued_events, 2u);

  // A new process: the same hint and revision reuse the stored queue.
  f.state = f.make();
  f.begin();
  auto again = f.configure(f.request(true, "acct-1"));
  ASSERT_TRUE(again) << again.error();
  // Two events read back from disk plus the session_started of this run.
  EXPECT_EQ(again->queued_events, 3u);
  EXPECT_EQ(f.installation_id(), installation);
  EXPECT_EQ(f.last_collection_start(),
            R"({"event_type":"session_started","properties":{"collection_start":"existing_preference"}})");

  // A new revision: a fresh queue and installation.
  auto fresh = f.configure(f.request(true, "acct-1", kOtherRevision));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->queued_events, 1u);
  EXPECT_NE(f.installation_id(), installation);
  EXPECT_EQ(f.last_collection_start(),
            R"({"event_type":"session_started","properties":{"collection_start":"enabled_now"}})");
}

TEST(ProductAnalyticsConfigure, AccountChangeGivesIdentityChanged) {
  Fixture f;
  f.begin();
  ASSERT_TRUE(f.configure(f.request(true, "acct-1")));
  // The collection belongs to acct-1, so learning of another account removes the folder and
  // switches collection off at once, without waiting for a configure request.
  reconcile_analytics_account(*f.state, "acct-2");
  EXPECT_FALSE(fs::exists(f.folder()));
  EXPECT_FALSE(product_analytics_status(*f.state)->enabled);
  record_analytics_account(*f.state, "acct-2", "token-2");
  auto next = f.configure(f.request(true, "acct-2"));
  ASSERT_TRUE(next) << next.error();
  // The queue is as new as after a first enabling, but the reason given is the change of account
  // and not "enabled_now".
  EXPECT_EQ(f.last_collection_start(),
            R"({"event_type":"session_started","properties":{"collection_start":"identity_changed"}})");
  // Signing out counts as a change too: the folder goes, and the next collection, now without an
  // account, again starts with "identity_changed".
  clear_analytics_account(*f.state);
  EXPECT_FALSE(fs::exists(f.folder()));
  auto after = f.configure(f.request(true));
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(f.last_collection_start(),
            R"({"event_type":"session_started","properties":{"collection_start":"identity_changed"}})");
}

TEST(ProductAnalyticsConfigure, InvalidConsentRemovesFolder) {
  Fixture f;
  f.begin();
  struct Case {
    std::optional<std::string> revision;
    std::string disclosure;
    std::optional<std::string> account;
  };
  const Case cases[] = {
      {std::nullopt, "2026-10-20", std::nullopt},
      {"5D1F2E3A-4B5C-4D6E-8F70-8192A3B4C5D6", "2026-10-20", std::nullopt},
      {"{5d1f2e3a-4b5c-4d6e-8f70-8192a3b4c5d6}", "2026-10-20", std::nullopt},
      {"5d1f2e3a-4b5c-1d6e-8f70-8192a3b4c5d6", "2026-10-20", std::nullopt},  // version 1
      {kRevision, "2026-10-21", std::nullopt},
      {kRevision, "2026-10-20", std::string(129, 'a')},
      {kRevision, "2026-10-20", "acct.1"},
  };
  for (const Case& c : cases) {
    // Each round first enables collection properly, so that there is a folder whose removal can be
    // put down to the bad request.
    ASSERT_TRUE(f.configure(f.request(true)));
    ASSERT_TRUE(fs::exists(f.folder() / "queue.json"));
    ConfigureRequest r = f.request(true, c.account);
    r.consent_revision = c.revision;
    r.disclosure_version = c.disclosure;
    EXPECT_EQ(f.configure(r).error(), "PRODUCT_ANALYTICS_INVALID_CONSENT");
    EXPECT_FALSE(fs::exists(f.folder()));
    EXPECT_FALSE(product_analytics_status(*f.state)->enabled);
  }
  // Pins the length limit from the accepted side: 128 characters pass where 129 failed above. The
  // dot is what spoils "acct.1", since "acct-1" is accepted in other tests.
  ConfigureRequest longest = f.request(true, std::string(128, 'a'));
  EXPECT_TRUE(f.configure(longest));
}

TEST(ProductAnalyticsConfigure, BeginControlSuspendsAndSameIdentityResumes) {
  Fixture f;
  f.begin();
  auto on = f.configure(f.request(true));
  ASSERT_TRUE(on);
  // Copied out in one statement, so the lock is released before begin() and the later calls need
  // it.
  const std::string session = *(*f.state->collection->lock())->session_id;
  f.begin();
  auto suspended = product_analytics_status(*f.state);
  // A new control session only suspends: the token is withdrawn and the old one refused, but the
  // queued event stays.
  EXPECT_FALSE(suspended->enabled);
  EXPECT_FALSE(suspended->configuration_token);
  EXPECT_EQ(suspended->queued_events, 1u);
  EXPECT_EQ(analytics_track_worker(*f.state, saved_event(), *on->configuration_token).error(),
            "PRODUCT_ANALYTICS_STALE_CONFIGURATION");
  auto resumed = f.configure(f.request(true));
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->enabled);
  // Still 1, since resuming adds no second session_started. The session id is kept and only the
  // token is new.
  EXPECT_EQ(resumed->queued_events, 1u);
  EXPECT_NE(resumed->configuration_token, on->configuration_token);
  EXPECT_EQ(*(*f.state->collection->lock())->session_id, session);
}

TEST(ProductAnalyticsConfigure, DisablingRemovesFolderEvenWithoutOne) {
  Fixture f;
  f.begin();
  // Nothing has been stored yet, so disabling must also succeed when there is no folder to remove.
  auto off = f.configure(f.request(false));
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  ASSERT_TRUE(f.configure(f.request(true)));
  ASSERT_TRUE(fs::exists(f.folder()));
  ASSERT_TRUE(f.configure(f.request(false)));
  EXPECT_FALSE(fs::exists(f.folder()));
}

TEST(ProductAnalyticsConfigure, OvertakenWorkerDiscards) {
  Fixture f;
  f.begin();
  ConfigureRequest r = f.request(true);
  // Calls the two halves of configure() separately to slip a newer request in between. The older
  // worker then finds itself overtaken and must not create the folder.
  auto g = accept_configure_request(*f.state, r);
  ASSERT_TRUE(g);
  ConfigureRequest newer = f.request(true);
  ASSERT_TRUE(accept_configure_request(*f.state, newer));
  EXPECT_EQ(analytics_configure_worker(*f.state, r, f.folder(), *g).error(),
            "PRODUCT_ANALYTICS_STALE_CONTROL");
  EXPECT_FALSE(fs::exists(f.folder()));
}

TEST(ProductAnalyticsTokens, EligibilityAndTrackingRefuseOtherTokens) {
  Fixture f;
  f.begin();
  auto on = f.configure(f.request(true));
  ASSERT_TRUE(on);
  const std::string token = *on->configuration_token;
  // One begin() and one configure lead to 2, the number that the bad tokens below are built
  // around.
  ASSERT_EQ(token, "2");
  // "+2", "02" and "2 " could all be parsed as 2, and 18446744073709551618 is 2^64 + 2, which
  // wraps to 2 in 64 bits. The token has to match as text, so none of them passes.
  for (std::string bad : {"", "+2", "02", "-1", "3", "18446744073709551618", "2 "}) {
    EXPECT_EQ(product_analytics_set_activity_eligibility(*f.state, true, bad).error(),
              "PRODUCT_ANALYTICS_STALE_CONFIGURATION")
        << bad;
    EXPECT_EQ(analytics_track_worker(*f.state, saved_event(), bad).error(),
              "PRODUCT_ANALYTICS_STALE_CONFIGURATION");
  }
  EXPECT_TRUE(product_analytics_set_activity_eligibility(*f.state, true, token));
  EXPECT_TRUE((*f.state->collection->lock())->activity_eligible);
  // Only the session_started is queued: the refused tracking calls left nothing behind.
  EXPECT_EQ(product_analytics_status(*f.state)->queued_events, 1u);
}

TEST(ProductAnalyticsTracking, UnwritableFolderDiscardsCollection) {
  Fixture f;
  f.begin();
  auto on = f.configure(f.request(true));
  ASSERT_TRUE(on);
  if (::geteuid() == 0) {
    // Permissions do not bind root: a file in the folder's place refuses the write instead.
    fs::remove_all(f.folder());
    std::FILE* file = std::fopen(f.folder().c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  } else {
    // 0500 leaves reading and entering the folder but no creating of files in it.
    ASSERT_EQ(::chmod(f.folder().c_str(), 0500), 0);
  }
  EXPECT_EQ(analytics_track_worker(*f.state, saved_event(), *on->configuration_token).error(),
            "PRODUCT_ANALYTICS_STORAGE");
  ::chmod(f.folder().c_str(), 0700);
  auto status = product_analytics_status(*f.state);
  // A failed write ends the collection instead of keeping events in memory: the count drops to 0
  // and the token that was valid a moment ago is now stale.
  EXPECT_FALSE(status->enabled);
  EXPECT_EQ(status->queued_events, 0u);
  EXPECT_EQ(analytics_track_worker(*f.state, saved_event(), *on->configuration_token).error(),
            "PRODUCT_ANALYTICS_STALE_CONFIGURATION");
}

TEST(ProductAnalyticsTracking, LiveOutputActivityNeedsEligibilityAndGeneration) {
  Fixture f;
  f.begin();
  auto on = f.configure(f.request(true));
  ASSERT_TRUE(on);
  const uint64_t g = std::stoull(*on->configuration_token);
  // The generation is right here, but activity is not yet eligible; the refusal has the same text
  // as the one for a wrong generation below.
  EXPECT_EQ(record_live_output_activity(*f.state, g, false).error(), "PRODUCT_ANALYTICS_STALE_CONFIGURATION");
  ASSERT_TRUE(product_analytics_set_activity_eligibility(*f.state, true, *on->configuration_token));
  EXPECT_EQ(record_live_output_activity(*f.state, g + 1, false).error(),
            "PRODUCT_ANALYTICS_STALE_CONFIGURATION");
  ASSERT_TRUE(record_live_output_activity(*f.state, g, true));
  // Holds the lock to the end of the test, so no call that takes it may follow. Being declared
  // after `f`, the guard is released before the state is destroyed.
  auto c = f.state->collection->lock();
  EXPECT_EQ(product_event_text((*c)->queue->events.back().event),
            R"({"event_type":"workflow_activity","properties":{"mode":"live","duration_bucket":"16_30s","activity_kind":"live_output"}})");
}

TEST(ProductAnalyticsWatch, PublishesOnlyGreaterValues) {
  GenerationWatch w;
  w.publish(5);
  // A lower value is ignored, so late publishers cannot turn the watch back from 5 to 3.
  w.publish(3);
  EXPECT_EQ(w.current(), 5u);
  // 5 is already newer than 4, so this returns without a callback to end the wait. Waiting for
  // more than 5 has no publisher here, and the callback's true ends it with false.
  EXPECT_TRUE(w.wait_newer(4, nullptr));
  EXPECT_FALSE(w.wait_newer(5, [] { return true; }));
}

}  // namespace
}  // namespace quorvane::product_analytics
