// The session commands as the page calls them through the dispatcher: enabling installs the
// editor presenter on the caller's window (a stand-in surface, presented to on lavapipe) and
// disabling joins its thread; only the newest of several quick requests acts and nothing
// installs once the exit began; a host without surfaces leaves the page its DOM canvas. The
// clear answers null, cleared false or cleared true against the identity, drains the epoch's
// frames first when asked (health reads busy meanwhile) and keeps a drain proof when counting.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <thread>

#include "logging/log.h"
#include "command_call.h"
#include "native_present/diagnostics_commands.h"
#include "native_present/session_commands.h"
#include "surface_stand_in.h"

namespace quorvane::native_present {
namespace {

using namespace std::chrono_literals;
namespace op = output_presenter;
using test_support::settled_thread_count;
using test_support::thread_count_reaches;
using ClearAnswer = std::expected<std::optional<NativeFrameClear>, std::string>;

// Collects log lines so that tests can check what a command reported. Each event becomes its
// message followed by " name=value" for each field, in the event's order. The mutex is needed
// because commands and the presenter can log from different threads.
class Messages : public logging::Sink {
public:
  void write(const logging::Event& e) override {
    std::lock_guard lock(mutex);
    std::string line(e.message);
    for (const auto& field : e.fields) line += " " + std::string(field.name) + "=" + field.rendered();
    seen.push_back(std::move(line));
  }
  // Compares whole lines, fields included. Adding or reordering a field in one of the checked log
  // calls changes the text and the count drops to 0.
  std::size_t count(std::string_view line) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), line));
  }
  // For lines whose field values are not known beforehand, such as a session number.
  std::size_t starting(std::string_view prefix) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::count_if(seen.begin(), seen.end(), [&](const std::string& s) { return s.starts_with(prefix); }));
  }
  std::mutex mutex;
  std::vector<std::string> seen;
};

std::string lifecycle_json(const NativePresentLifecycle& l) { return json::to_text(l); }

class SessionCommands : public ::testing::Test {
protected:
  void SetUp() override {
    messages = std::make_shared<Messages>();
    auto pipeline = std::make_shared<logging::Pipeline>();
    // The filter admits debug lines of this module, so the tests can count messages below the info
    // level as well.
    pipeline->sinks.push_back({*logging::Filter::parse("quorvane::native_present=debug"), messages});
    logging::install_pipeline(pipeline);
    // Each label gets the same surface, and the label is recorded, so a test can tell whether a
    // window was looked up and for which caller. Tests without a surface replace this function.
    sessions.set_window_surfaces([this](std::string_view label) -> std::expected<op::PresentSurface*, std::string> {
      {
        // The lock ends before hold_window runs. A lookup held there can then wait for a second
        // request without blocking that request's own entry in looked_up.
        std::lock_guard lock(looked_up_mutex);
        looked_up.emplace_back(label);
      }
      if (hold_window) hold_window();
      return &surface;
    });
    register_native_present_session_commands(dispatcher, sessions);
  }
  // Swaps in an empty pipeline before the members are destroyed, so lines logged while the slot
  // stops its presenter no longer go to this test's Messages.
  void TearDown() override { logging::install_pipeline(std::make_shared<logging::Pipeline>()); }

  // Goes through the dispatcher with the window label as the caller's. The answer is the lifecycle
  // as JSON text, or the command's error.
  std::expected<std::string, std::string> enable(bool on, std::string window = "main") {
    return call(dispatcher, "set_native_present_enabled",
                std::string(R"({"enabled":)") + (on ? "true" : "false") + "}", std::move(window));
  }
  std::expected<std::string, std::string> clear(std::uint64_t session, std::uint64_t epoch,
                                                std::uint64_t nonce, bool drain) {
    // The doubled braces are fmt's escapes for the JSON braces. The answer is text, so the tests
    // compare it with "null" or with an object literal.
    return call(dispatcher, "clear_pending_native_frame",
                fmt::format(R"({{"expectedSession":{},"expectedEpoch":{},"expectedHandoffNonce":{},"drainBeforeClear":{}}})",
                            session, epoch, nonce, drain));
  }
  NativePresentLifecycle lifecycle() { return native_present_lifecycle(presentation.identity); }
  // The lifecycle reports epoch 0 when no session is installed, while the identity keeps its real
  // value. Tests that follow the epoch across a disable read it here.
  IdentitySnapshot identity() { return snapshot_identity(presentation.identity); }

  // Installs through the command, then shows one frame of hand-off 1; the session.
  std::uint64_t enable_and_present() {
    // The helper returns a value, so it has to use EXPECT and carries on after a failure. Callers
    // assert that the session is not 0 before they rely on it.
    EXPECT_TRUE(enable(true));
    const std::uint64_t session = lifecycle().session;
    EXPECT_NE(session, 0u);
    // The hand-off is admitted first, because the viewport and the frame below both carry nonce 1
    // and belong to that hand-off.
    EXPECT_TRUE(admit_native_present_handoff(presentation.identity, session, 1));
    PendingViewport v{session, 1, {}};
    // The presenter starts at 1 x 1, so this viewport gives it a real size of 64 x 64 before the
    // frame is posted.
    v.payload.surfaceWidth = v.payload.surfaceHeight = 64;
    v.payload.width = v.payload.height = 64;
    v.payload.checkerCell = 8;
    v.payload.gridSpacing = 16;
    EXPECT_TRUE(presentation.mailbox()->post_viewport(v));
    EXPECT_FALSE(enqueue_native_frame(presentation, byte_frame(session, 1)));
    // Presenting happens on another thread. Waiting for the first sequence number means that
    // callers start with a revealed session and an idle mailbox to build on.
    EXPECT_TRUE(eventually([&] { return lifecycle().presentSequence >= 1; }));
    return session;
  }
  // 2 x 2 pixels at 4 bytes each make the 16 bytes. The epoch is left unset; tests that hold a
  // frame in flight fill it in.
  static NativePresentFrame byte_frame(std::uint64_t session, std::uint64_t nonce) {
    NativePresentFrame f;
    f.session = session;
    f.handoff_nonce = nonce;
    f.width = f.height = 2;
    f.source = std::vector<std::uint8_t>(16, 200);
    return f;
  }

  std::shared_ptr<Messages> messages;
  Surface surface;  // outlives the slot, whose destruction stops the presenter
  NativePresentation presentation;
  // The slot and the sessions refer to presentation, so they are declared after it. Members are
  // destroyed in reverse order, which means that both are gone before the presentation is.
  NativeEditorPresenterSlot slot{presentation};
  NativePresentSessions sessions{presentation, slot};
  CanvasOutputFullscreen fullscreen;
  shell::Dispatcher dispatcher;
  std::function<void()> hold_window;
  std::mutex looked_up_mutex;
  std::vector<std::string> looked_up;
};

TEST_F(SessionCommands, EnableInstallsOnTheCallersWindowAndDisableJoinsThePresenter) {
  auto first = enable(true);
  ASSERT_TRUE(first) << first.error();
  const NativePresentLifecycle installed = lifecycle();
  // The answer is compared with the identity read separately, so the command must report the state
  // after the install and not the state it found.
  EXPECT_EQ(*first, lifecycle_json(installed));
  EXPECT_TRUE(installed.initialized);
  EXPECT_FALSE(installed.revealed);
  EXPECT_NE(installed.session, 0u);
  EXPECT_EQ(looked_up, std::vector<std::string>{"main"});
  EXPECT_EQ(messages->count(fmt::format("native editor presenter initialised session={}", installed.session)), 1u);
  auto presenter = slot.clone_active_native_presenter(installed.session);
  ASSERT_NE(presenter, nullptr);
  // The presenter is owned by the intent that installed it, and latest_intent still names that
  // request because no other has come since.
  EXPECT_EQ(presenter->owner_id(), sessions.latest_intent());
  // The presenter starts at 1 x 1, not at the window's size: its first viewport sizes it.
  EXPECT_EQ(presenter->output().record->initial_width, 1u);
  EXPECT_EQ(presenter->output().record->initial_height, 1u);
  // Gives up the test's own reference. Kept, it would hold the presenter alive beyond the disable
  // and blur the checks that follow.
  presenter.reset();

  // An enable while installed changes nothing.
  EXPECT_EQ(enable(true), lifecycle_json(installed));
  // Still the one lookup of the first enable: the repeated request was answered without asking for
  // a window.
  EXPECT_EQ(looked_up.size(), 1u);

  auto off = enable(false);
  ASSERT_TRUE(off) << off.error();
  // A disabled page sees a default lifecycle with session 0 and epoch 0, even though the
  // identity's own epoch goes on counting.
  EXPECT_EQ(*off, lifecycle_json(NativePresentLifecycle{}));
  EXPECT_EQ(slot.clone_active_native_presenter(installed.session), nullptr);

  // The first install also started the worker and the shared device's threads, which stay;
  // from the second on, disabling leaves the thread count as it was before the enable.
  const std::size_t before = settled_thread_count(kPresenterThread);
  ASSERT_TRUE(enable(true));
  const std::uint64_t second = lifecycle().session;
  EXPECT_GT(second, installed.session) << "a session is never reused";
  EXPECT_GT(thread_count(kPresenterThread), before);
  ASSERT_TRUE(enable(false));
  EXPECT_TRUE(thread_count_reaches(kPresenterThread, before))
      << thread_count(kPresenterThread) << ": the presenter thread is not joined";

  // Disabling with nothing installed still advances the epoch.
  const std::uint64_t epoch = identity().epoch;
  // The enable flag is already off here. The request is not skipped as a repeat: the epoch goes up
  // by exactly one, so tokens from the earlier epoch stop being current.
  ASSERT_TRUE(enable(false));
  EXPECT_EQ(identity().epoch, epoch + 1);
}

TEST_F(SessionCommands, ArgumentsAreReadBeforeAnythingHappens) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    const char* error;
  };
  // Each row breaks a single argument. The session is unsigned, so -1 is refused while arguments
  // are read and does not wrap to a huge number.
  const Case cases[] = {
      {"enabled missing", "set_native_present_enabled", "{}",
       "invalid args `enabled` for command `set_native_present_enabled`"},
      {"negative session", "clear_pending_native_frame",
       R"({"expectedSession":-1,"expectedEpoch":1,"expectedHandoffNonce":1,"drainBeforeClear":false})",
       "invalid args `expectedSession` for command `clear_pending_native_frame`"},
      {"drain missing", "clear_pending_native_frame",
       R"({"expectedSession":1,"expectedEpoch":1,"expectedHandoffNonce":1})",
       "invalid args `drainBeforeClear` for command `clear_pending_native_frame`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the start of the error is compared, since more detail may follow the command's name.
    auto answer = call(dispatcher, c.command, c.args);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
  }
  // Intent 0 means that no request was counted. A bad call therefore cannot supersede an enable
  // that is still running.
  EXPECT_EQ(sessions.latest_intent(), 0u);
  EXPECT_TRUE(looked_up.empty());
}

TEST_F(SessionCommands, TwoQuickEnablesInstallOnePresenterForTheSecondIntent) {
  // The first request is held at its window lookup until the second has taken its intent.
  std::promise<void> first_at_window;
  // Tells the first lookup from later ones: fetch_add returns the old value, so the first sees 0
  // and is held, and the second sees 1 and passes. Setting the promise twice would throw, which
  // the early return prevents.
  std::atomic<int> lookups{0};
  hold_window = [&] {
    if (lookups.fetch_add(1) != 0) return;
    first_at_window.set_value();
    ASSERT_TRUE(eventually([&] { return sessions.latest_intent() == 2; }));
  };
  // Runs on its own thread because the command stays blocked inside its window lookup.
  auto first = std::async(std::launch::async, [&] { return enable(true); });
  // Once the first request is at its window it already has intent 1, so the enable below is
  // certain to get intent 2.
  first_at_window.get_future().wait();
  auto second = enable(true);
  // Being superseded is not an error for the caller: the first request succeeds as well, although
  // its presenter was discarded.
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second) << second.error();

  const NativePresentLifecycle now = lifecycle();
  EXPECT_TRUE(now.initialized);
  EXPECT_EQ(*second, lifecycle_json(now));
  auto presenter = slot.clone_active_native_presenter(now.session);
  ASSERT_NE(presenter, nullptr);
  EXPECT_EQ(presenter->owner_id(), 2u) << "the presenter serves the second intent";
  EXPECT_EQ(lookups.load(), 2);
  // Two windows were looked up but one install was logged. The first request notices the newer
  // intent before it commits, so there is nothing installed that would have to be undone.
  EXPECT_EQ(messages->count("discarding superseded native present initialization before commit intent=1 latest_intent=2"), 1u);
  EXPECT_EQ(messages->starting("native editor presenter initialised"), 1u);
}

TEST_F(SessionCommands, NothingInstallsOnceTheExitBegan) {
  // Exit begun while an install starts: its presenter is discarded before it commits.
  hold_window = [&] { sessions.begin_native_present_exit(); };
  // The exit begins inside this request's own window lookup, which is after the request was
  // accepted and before its presenter could be committed.
  auto racing = enable(true);
  ASSERT_TRUE(racing) << racing.error();
  EXPECT_FALSE(lifecycle().initialized);
  // Both numbers are 1, so no newer request exists and it is the exit that makes this one
  // superseded. A check of the intent numbers alone would let the install through.
  EXPECT_EQ(messages->count("discarding superseded native present initialization before commit intent=1 latest_intent=1"), 1u);
  EXPECT_EQ(slot.clone_active_native_presenter(1), nullptr);

  // An enable after the exit began does not even look up its window.
  hold_window = nullptr;
  auto late = enable(true);
  ASSERT_TRUE(late);
  // The late enable still gets a normal answer, namely the uninstalled lifecycle as it stands.
  EXPECT_EQ(*late, lifecycle_json(lifecycle()));
  EXPECT_FALSE(lifecycle().initialized);
  // The one entry comes from the racing enable above.
  EXPECT_EQ(looked_up.size(), 1u);
  EXPECT_EQ(messages->starting("native editor presenter initialised"), 0u);
}

TEST_F(SessionCommands, ARollbackStopsThePresenterWithoutHoldingTheGate) {
  ASSERT_TRUE(enable(true));
  ASSERT_TRUE(lifecycle().initialized);
  // An enable after the exit began rolls the installed presenter back; the presenter clears
  // its window as its thread ends, while the uninstall waits for that thread.
  std::optional<bool> gate_free;
  // Runs when the presenter clears its window. The optional separates three outcomes: empty if the
  // clear never ran, false if the gate was held, true if it was free.
  surface.on_clear = [&] { gate_free = sessions.enable_gate_free_for_testing(); };
  sessions.begin_native_present_exit();
  ASSERT_TRUE(enable(true));
  // The callback refers to a local of this test, while the surface lives on until the fixture is
  // destroyed, so it is removed before the local goes away.
  surface.on_clear = nullptr;
  EXPECT_FALSE(lifecycle().initialized);
  // This is the second way to be superseded: the presenter was already installed, so it is rolled
  // back instead of being discarded before the commit. The equal intent numbers again point to the
  // exit.
  EXPECT_EQ(
      messages->count("rolling back superseded native present enable intent=2 latest_intent=2"),
      1u);
  EXPECT_EQ(gate_free, std::optional<bool>(true));
}

TEST_F(SessionCommands, AHostWithoutSurfacesLeavesThePageItsCanvas) {
  using Lookup = std::expected<op::PresentSurface*, std::string>;
  // A lookup can fail in two ways, with an error or with a null surface. The error text gets the
  // prefix "window_handle: " in the log, while the null surface is reported without it.
  struct Case {
    const char* name;
    Lookup answer;
    const char* error;
  };
  const Case cases[] = {
      // As the test host answers (its program is checked in testhost_native_present.sh).
      {"no surface", std::unexpected(std::string("not a GTK host")),
       "window_handle: not a GTK host"},
      {"a window that is not a GTK window", Lookup(nullptr), "not a GTK host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sessions.set_window_surfaces([&c](std::string_view) { return c.answer; });
    auto answer = enable(true);
    // A failed init is not a command error. The page receives an uninstalled lifecycle and learns
    // from it that it must keep drawing by itself.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, lifecycle_json(NativePresentLifecycle{}));
    EXPECT_EQ(messages->count(
                  std::string("native present init failed; frontend keeps the DOM canvas error=") +
                  c.error),
              1u)
        << (messages->seen.empty() ? "" : messages->seen.back());
    EXPECT_FALSE(lifecycle().initialized);
  }
  EXPECT_EQ(slot.clone_active_native_presenter(1), nullptr);
  EXPECT_EQ(slot.clone_active_native_presenter(2), nullptr);
}

// The session is begun directly on the identity, without a presenter, so the answers depend on the
// identity's values alone.
TEST_F(SessionCommands, ClearAnswersAgainstTheIdentity) {
  {
    std::lock_guard lifecycle_lock(presentation.identity.lifecycle_mutex);
    begin_identity_session(presentation.identity, 5);
  }
  ASSERT_TRUE(admit_native_present_handoff(presentation.identity, 5, 3));
  const std::uint64_t e = identity().epoch;
  struct Case {
    const char* name;
    std::uint64_t session, epoch, nonce;
    std::string answer;
    std::uint64_t epoch_after;
  };
  // The rows share one identity and their order matters. A wrong session or nonce answers null,
  // and a wrong epoch answers cleared false with the current epoch. The full match moves e to e +
  // 1, so the same request in the next row is out of date and changes nothing more.
  const Case cases[] = {
      {"session 0", 0, e, 3, "null", e},
      {"hand-off nonce 0", 5, e, 0, "null", e},
      {"another session", 6, e, 3, "null", e},
      {"another hand-off", 5, e, 4, "null", e},
      {"older epoch", 5, e - 1, 3, fmt::format(R"({{"cleared":false,"epoch":{}}})", e), e},
      {"all current", 5, e, 3, fmt::format(R"({{"cleared":true,"epoch":{}}})", e + 1), e + 1},
      {"the same epoch again", 5, e, 3, fmt::format(R"({{"cleared":false,"epoch":{}}})", e + 1), e + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clear(c.session, c.epoch, c.nonce, false), c.answer);
    EXPECT_EQ(identity().epoch, c.epoch_after);
  }
  // Drained or not, a stale identity answers the same.
  EXPECT_EQ(clear(0, e, 3, true), "null");
  // The epoch is still e + 1 after this: a drain request with an old epoch does not advance it.
  EXPECT_EQ(clear(5, e, 3, true), fmt::format(R"({{"cleared":false,"epoch":{}}})", e + 1));
}

TEST_F(SessionCommands, ADrainedClearKeepsItsProofOnlyWhenCounting) {
  // The diagnostics commands are not part of the fixture, so this test adds them to the same
  // dispatcher.
  register_native_present_diagnostics_commands(dispatcher, presentation, slot, fullscreen);
  auto last_completed = [&] {
    auto answer = call(dispatcher, "get_native_present_diagnostics", "{}");
    EXPECT_TRUE(answer) << answer.error();
    // A missing key and an explicit null both come out as JSON null, so callers need one check for
    // "no proof".
    return nlohmann::json::parse(answer.value_or("{}")).value("lastCompleted", nlohmann::json());
  };
  const std::uint64_t session = enable_and_present();
  ASSERT_NE(session, 0u);
  // The run without counting comes first. In the other order, a proof stored by the counting run
  // could be mistaken for one kept without it.
  for (const bool capture : {false, true}) {
    SCOPED_TRACE(capture);
    ASSERT_TRUE(call(dispatcher, "configure_native_present_diagnostics",
                     fmt::format(R"({{"enabled":{},"reset":false}})", capture)));
    // Read anew in each round, because the clear of the previous round advanced it by one. Nonce 1
    // stays valid across both clears.
    const std::uint64_t e = identity().epoch;
    EXPECT_EQ(clear(session, e, 1, true), fmt::format(R"({{"cleared":true,"epoch":{}}})", e + 1));
    const nlohmann::json shown = last_completed();
    if (!capture) {
      EXPECT_TRUE(shown.is_null()) << shown;
      continue;
    }
    ASSERT_TRUE(shown.is_object()) << shown;
    EXPECT_EQ(shown["drained"], true);
    EXPECT_EQ(shown["session"], session);
    // The proof names e, the epoch that was drained, and not the e + 1 that the clear answered
    // with.
    EXPECT_EQ(shown["epoch"], e);
    EXPECT_EQ(shown["handoffNonce"], 1u);
    for (const char* key : {"pendingFrames", "inFlightFrames", "pendingViewports", "inFlightViewports"}) {
      EXPECT_EQ(shown[key], 0u) << key;
    }
    EXPECT_FALSE(shown.contains("completionBoundary"));
    EXPECT_TRUE(shown["performance"].is_object());
  }
  // A later clear ends the stored proof's generation.
  const std::uint64_t e = identity().epoch;
  // Needs no drain: advancing the epoch is enough to make the stored proof disappear.
  ASSERT_TRUE(clear(session, e, 1, false));
  EXPECT_TRUE(last_completed().is_null());
}

TEST_F(SessionCommands, ADrainWaitsForTheFrameInFlightWhileHealthReadsBusy) {
  const std::uint64_t session = enable_and_present();
  ASSERT_NE(session, 0u);
  const NativePresentLifecycle before = lifecycle();
  const std::string idle_health = *call(dispatcher, "get_native_present_health", "{}");
  EXPECT_TRUE(idle_health.starts_with(R"({"admission":{"state":"known")")) << idle_health;

  // A frame its producer has not released yet holds the worker.
  auto completion = std::make_shared<NativePresentCompletion>(session, before.epoch);
  // The completion's state is left as constructed, so the worker takes this frame and then waits
  // for its producer. Session, nonce and epoch are the current ones, so the frame is not refused
  // as stale.
  NativePresentFrame held = byte_frame(session, 1);
  held.epoch = before.epoch;
  held.completion = completion;
  ASSERT_FALSE(enqueue_native_frame(presentation, std::move(held)));
  auto mailbox = presentation.mailbox();
  // The drain should meet a frame that the worker has already taken. Started earlier, it might
  // find the frame still pending, which is a different case.
  ASSERT_TRUE(eventually([&] { return mailbox->summary().frames_in_flight == 1; }));

  // The clear blocks until the frame is finished, so it runs on another thread while this one
  // looks at the state and later releases the frame.
  auto drained = std::async(std::launch::async, [&] { return clear(session, before.epoch, 1, true); });
  ASSERT_TRUE(eventually([&] { return mailbox->summary().drain_request.has_value(); }));
  // While the drain waits, health does not report an admission state but says busy. Session, epoch
  // and sequence still show the values from before the clear, and healthy is false.
  const std::string busy = fmt::format(
      R"({{"admission":{{"state":"busy"}},"session":{},"epoch":{},"initialized":true,"revealed":true,)"
      R"("presentSequence":{},"handoffNonce":1,"healthy":false,"layerBusy":true,"layerAttached":false,"layerVisible":false}})",
      session, before.epoch, before.presentSequence);
  EXPECT_EQ(call(dispatcher, "get_native_present_health", "{}"), busy);
  // Frames of the drained session are refused meanwhile; the epoch stays.
  EXPECT_TRUE(enqueue_native_frame(presentation, byte_frame(session, 1)));
  EXPECT_EQ(identity().epoch, before.epoch);

  // Releasing the frame lets the worker finish it, which ends the drain. The clear then advances
  // the epoch and answers with the new one.
  completion->set_state(NativePresentCompletion::State::released);
  EXPECT_EQ(drained.get(), fmt::format(R"({{"cleared":true,"epoch":{}}})", before.epoch + 1));
  EXPECT_EQ(mailbox->summary().drain_request, std::nullopt);
}

TEST_F(SessionCommands, ADrainThatFailsOrIsOvertakenDoesNotAdvance) {
  const std::uint64_t session = enable_and_present();
  ASSERT_NE(session, 0u);
  auto mailbox = presentation.mailbox();
  // Puts one frame in flight and keeps it there until the returned completion is settled. It reads
  // the epoch at each call, since earlier steps may have advanced it. The caller has to settle the
  // completion, or the worker stays held.
  auto hold = [&] {
    auto completion = std::make_shared<NativePresentCompletion>(session, identity().epoch);
    NativePresentFrame held = byte_frame(session, 1);
    held.epoch = identity().epoch;
    held.completion = completion;
    EXPECT_FALSE(enqueue_native_frame(presentation, std::move(held)));
    EXPECT_TRUE(eventually([&] { return mailbox->summary().frames_in_flight == 1; }));
    return completion;
  };
  // The expected epoch is fixed here and used until another clear advances it. After that the
  // request is out of date, so the last part builds a new one.
  const NativeFrameClearRequest request{session, identity().epoch, 1, true};

  // The current time plus the largest duration cannot be represented. The request is answered with
  // an error of its own instead of a deadline that has wrapped into the past.
  EXPECT_EQ(clear_native_frame_task(presentation, slot, request, std::chrono::steady_clock::duration::max()),
            ClearAnswer(std::unexpected("native presentation drain deadline overflowed")));

  // The deadline passes while the frame is held.
  auto completion = hold();
  // The epoch must not move when the drain fails, because frames of that epoch may still be in use
  // by the worker.
  EXPECT_EQ(clear_native_frame_task(presentation, slot, request, 20ms),
            ClearAnswer(std::unexpected("native presentation worker did not drain within 5 seconds")));
  EXPECT_EQ(identity().epoch, request.expected_epoch);
  completion->set_state(NativePresentCompletion::State::abandoned);
  // Waits until the abandoned frame has left. Otherwise the next hold could take the old frame's
  // count of 1 for its own.
  ASSERT_TRUE(eventually([&] { return mailbox->summary().frames_in_flight == 0; }));

  // Another clear advances the epoch while the drain waits: not cleared, the current epoch.
  completion = hold();
  auto overtaken = std::async(std::launch::async, [&] { return clear_native_frame_task(presentation, slot, request); });
  ASSERT_TRUE(eventually([&] { return mailbox->summary().drain_request.has_value(); }));
  // A clear without a drain does not wait for the frame in flight, so it succeeds and moves the
  // epoch while the other request is still waiting.
  EXPECT_EQ(clear_native_frame_task(presentation, slot, {session, request.expected_epoch, 1, false}),
            ClearAnswer(NativeFrameClear{true, request.expected_epoch + 1}));
  completion->set_state(NativePresentCompletion::State::released);
  // After its wait the drained clear compares the epoch again. It finds one more than it expected,
  // so it reports cleared false and does not advance a second time.
  EXPECT_EQ(overtaken.get(), ClearAnswer(NativeFrameClear{false, request.expected_epoch + 1}));

  // The session is uninstalled while the drain waits: stale.
  completion = hold();
  // Built from the present epoch, so the null expected below comes from the uninstall and not from
  // an outdated request.
  const NativeFrameClearRequest current{session, identity().epoch, 1, true};
  auto uninstalled = std::async(std::launch::async, [&] { return clear_native_frame_task(presentation, slot, current); });
  ASSERT_TRUE(eventually([&] { return mailbox->summary().drain_request.has_value(); }));
  // The disable returns although the frame's producer has not settled yet, and it also ends the
  // waiting drain.
  ASSERT_TRUE(enable(false));
  EXPECT_EQ(uninstalled.get(), ClearAnswer(std::optional<NativeFrameClear>()));
  // The completion is settled after the uninstall, so the worker is not left waiting for it when
  // the fixture is destroyed.
  completion->set_state(NativePresentCompletion::State::abandoned);
}

}  // namespace
}  // namespace quorvane::native_present
