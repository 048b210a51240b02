// The editor presenter's viewport step: an update applies only while it belongs to the current
// identity and to the installed presenter; an invalid one is rejected before it reaches the
// presenter thread; the presenter thread's outcome decides the disposition, and the viewport
// stands for its hand-off only once the thread has applied it. The presenter thread runs over
// a scripted surface presenter here, so no GPU is needed.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "logging/log.h"
#include "native_present/editor_presenter.h"
#include "surface_stand_in.h"

namespace quorvane::native_present {
namespace {

using namespace std::chrono_literals;
namespace op = output_presenter;

// What the scripted surface presenter answers for a viewport, and a clear it can hold.
struct Script {
  // Held by the test thread to arm the script or read the count, and by the presenter thread to
  // take its instructions.
  std::mutex mutex;
  // The default answer is a success holding a value-initialised ViewportApplication. The "applied"
  // case rests on it: the viewport stands, yet the present sequence stays at 0.
  std::function<std::expected<op::ViewportApplication, std::string>()> viewport = [] {
    return std::expected<op::ViewportApplication, std::string>(op::ViewportApplication{});
  };
  int viewport_calls = 0;
  bool hold_clear = false;
  // The presenter thread fulfils clear_entered once it is inside the held clear, then blocks until
  // the test fulfils clear_released. A promise can be fulfilled only once, so one Script can hold
  // one clear.
  std::promise<void> clear_entered, clear_released;

  int calls() {
    std::lock_guard lock(mutex);
    return viewport_calls;
  }
};

class ScriptedPresenter final : public op::SurfacePresenterOps {
public:
  explicit ScriptedPresenter(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  std::expected<op::PresentResult, std::string> present_frame_job(
      const op::PresentFrameHeader&, std::optional<uint64_t>, const op::PresentPayload&) override {
    return op::PresentResult{true, op::Clock::now(), {}, std::nullopt};
  }
  std::expected<void, std::string> clear_presenter() override {
    bool hold = false;
    {
      std::lock_guard lock(script_->mutex);
      // Reading and resetting the flag in one step makes the hold one-shot. A second held clear
      // would call set_value and get_future again on used promises, and both throw.
      hold = std::exchange(script_->hold_clear, false);
    }
    // The wait happens after the lock is dropped, so the test thread can still take the script's
    // mutex while the clear is held.
    if (hold) {
      script_->clear_entered.set_value();
      script_->clear_released.get_future().wait();
    }
    return {};
  }
  std::expected<bool, std::string> resize_presenter(uint32_t, uint32_t) override { return false; }
  std::expected<bool, std::string> poll_presenter_host_size() override { return false; }
  std::expected<op::ViewportApplication, std::string> apply_editor_viewport(
      const op::EditorViewport&, bool) override {
    std::function<std::expected<op::ViewportApplication, std::string>()> answer;
    {
      std::lock_guard lock(script_->mutex);
      ++script_->viewport_calls;
      // The answer is copied under the lock and run after it is released, so a scripted function
      // may itself use the Script without deadlocking. The call is counted even when the answer is
      // an error.
      answer = script_->viewport;
    }
    return answer();
  }
  op::DeviceLimits presenter_device_limits() const override { return {1u << 30, 8192}; }

private:
  std::shared_ptr<Script> script_;
};

// The lambda keeps its own shared_ptr, so the Script lives as long as any factory or presenter
// that uses it. Each call builds a new ScriptedPresenter over the same Script, so their calls add
// up in one count.
op::SurfacePresenterFactory scripted(std::shared_ptr<Script> script) {
  return [script](const op::PresenterRecord&)
             -> std::expected<std::unique_ptr<op::SurfacePresenterOps>, std::string> {
    return std::make_unique<ScriptedPresenter>(script);
  };
}

std::expected<op::ViewportApplication, std::string> presented_now() {
  return op::ViewportApplication{true, op::Clock::now(), false};
}

class Warnings : public logging::Sink {
public:
  void write(const logging::Event& e) override {
    std::lock_guard lock(mutex);
    // The match is on the exact message text. If the logged wording changes, the count stays at 0
    // and the "presenter failed" case breaks.
    if (e.message == "native editor viewport update failed") ++failed;
  }
  int count() {
    std::lock_guard lock(mutex);
    return failed;
  }
  std::mutex mutex;
  int failed = 0;
};

// An installed editor presenter over the scripted surface presenter, hand-off 1 admitted.
struct Installed {
  Surface surface;  // outlives the slot, whose destruction stops the presenter
  std::shared_ptr<Script> script = std::make_shared<Script>();
  // Declared before the slot that is built from it, so it is also destroyed after the slot.
  NativePresentation presentation{std::make_shared<NativePresentMailbox>()};
  NativeEditorPresenterSlot slot{presentation};
  std::uint64_t session = 0;
  std::shared_ptr<NativeEditorPresenter> presenter;

  // Failures are reported with EXPECT because gtest's ASSERT macros cannot be used in a
  // constructor. If the install fails, presenter stays null, so each test checks it before going
  // on.
  Installed() {
    auto installed = slot.install_native_presenter(&surface, scripted(script));
    EXPECT_TRUE(installed) << installed.error();
    if (!installed) return;
    session = installed->session;
    presenter = slot.clone_active_native_presenter(session);
    EXPECT_TRUE(admit_native_present_handoff(presentation.identity, session, 1));
  }

  // Builds an update that passes the checks, so a case can spoil one field and know that this
  // field caused the rejection. The default nonce 1 matches the hand-off admitted in the
  // constructor.
  PendingViewport update(std::uint64_t nonce = 1) const {
    PendingViewport v{session, nonce, {}};
    v.payload.surfaceWidth = v.payload.surfaceHeight = 64;
    v.payload.width = v.payload.height = 64;
    v.payload.checkerA = v.payload.checkerB = v.payload.background = {0.5f, 0.5f, 0.5f, 1};
    v.payload.checkerCell = 8;
    v.payload.gridSpacing = 16;
    return v;
  }
  // Takes present_state_mutex itself, so the caller must not already hold it. The result is empty
  // when no viewport stands.
  std::optional<std::uint64_t> applied_nonce() {
    std::lock_guard state(presenter->present_state_mutex);
    const auto& applied = presenter->present_state.applied_viewport;
    return applied ? std::optional(applied->handoff_nonce) : std::nullopt;
  }
};

TEST(EditorViewportUpdate, TheIdentityTheChecksAndThePresentersOutcomeGiveTheDisposition) {
  auto warnings = std::make_shared<Warnings>();
  auto pipeline = std::make_shared<logging::Pipeline>();
  pipeline->sinks.push_back({*logging::Filter::parse("quorvane::native_present=warn"), warnings});
  logging::install_pipeline(pipeline);

  using D = ViewportDisposition;
  struct Case {
    const char* name;
    // Prepares the fixture and answers the update and the identity it is applied under.
    std::function<std::pair<PendingViewport, IdentitySnapshot>(Installed&)> setup;
    D disposition;
    // A value of -1 means the count is not checked.
    int presenter_calls;                   // viewports the presenter thread applied
    std::optional<std::uint64_t> applied;  // the applied viewport's nonce afterwards
    std::uint64_t present_sequence;
    int warnings;
  };
  auto plain = [](Installed& f) {
    return std::pair{f.update(), snapshot_identity(f.presentation.identity)};
  };
  const Case cases[] = {
      {"applied", plain, D::applied, 1, 1, 0, 0},
      {"invalid surface width",
       [](Installed& f) {
         PendingViewport v = f.update();
         // A zero width is refused before the hand-over, so the script sees 0 calls and no
         // viewport is left standing.
         v.payload.surfaceWidth = 0;
         return std::pair{v, snapshot_identity(f.presentation.identity)};
       },
       D::geometry_rejected, 0, std::nullopt, 0, 0},
      {"colour out of range",
       [](Installed& f) {
         PendingViewport v = f.update();
         v.payload.gridColor[3] = 1.5f;
         return std::pair{v, snapshot_identity(f.presentation.identity)};
       },
       D::geometry_rejected, 0, std::nullopt, 0, 0},
      {"presenter failed",
       [&](Installed& f) {
         f.script->viewport = [] {
           // std::unexpect builds the error in place. This is the one case that expects a warning,
           // and the viewport does not stand although the presenter was called once.
           return std::expected<op::ViewportApplication, std::string>(std::unexpect, "device lost");
         };
         return plain(f);
       },
       D::present_failed, 1, std::nullopt, 0, 1},
      {"presented, but no frame of the hand-off to count",
       [&](Installed& f) {
         // No frame has been recorded as last presented here, so the outcome is present_failed and
         // the sequence stays at 0. The viewport itself was applied, so nonce 1 still stands.
         f.script->viewport = presented_now;
         return plain(f);
       },
       D::present_failed, 1, 1, 0, 0},
      {"presented again with the hand-off's frame",
       [&](Installed& f) {
         f.script->viewport = presented_now;
         {
           // Released before the identity is read: the presenter takes them the other way.
           std::lock_guard state(f.presenter->present_state_mutex);
           // With this frame recorded, the same scripted answer now gives presented and moves the
           // sequence from 0 to 1.
           f.presenter->present_state.last_presented = EditorPresentState::PresentedFrame{1, 4, 4};
         }
         return plain(f);
       },
       D::presented, 1, 1, 1, 0},
      {"another session than the caller's",
       [](Installed& f) {
         PendingViewport v = f.update();
         v.session = f.session + 1;
         return std::pair{v, snapshot_identity(f.presentation.identity)};
       },
       D::none, 0, std::nullopt, 0, 0},
      {"a nonce that is not the caller's",
       [](Installed& f) {
         return std::pair{f.update(2), snapshot_identity(f.presentation.identity)};
       },
       D::none, 0, std::nullopt, 0, 0},
      {"the epoch moved on",
       [](Installed& f) {
         // The snapshot is taken before the epoch advances, so the caller holds the old one. Both
         // locks are released when the lambda returns, before apply_viewport runs.
         const IdentitySnapshot caller = snapshot_identity(f.presentation.identity);
         std::lock_guard lifecycle(f.presentation.identity.lifecycle_mutex);
         std::unique_lock write(f.presentation.identity.lock);
         advance_native_present_epoch(f.presentation.identity);
         return std::pair{f.update(), caller};
       },
       D::none, 0, std::nullopt, 0, 0},
      {"hand-off moved backward",
       [](Installed& f) {
         op::EditorViewport later;
         // Hand-off 5 is posted straight to the presenter's record, so the update for hand-off 1
         // that follows would go backward. The presenter thread may or may not have applied the
         // posted viewport by the time calls are read, hence the -1.
         later.handoff = 5;
         EXPECT_EQ(op::post_editor_viewport(*f.presenter->output().record, later, true).kind,
                   op::ViewportPosting::Kind::posted);
         return std::pair{f.update(), snapshot_identity(f.presentation.identity)};
       },
       D::geometry_rejected, -1, std::nullopt, 0, 0},
      {"presenter closed",
       [](Installed& f) {
         op::close_windows_output_presenter(f.presenter->output());
         return std::pair{f.update(), snapshot_identity(f.presentation.identity)};
       },
       D::none, 0, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed f;
    ASSERT_NE(f.presenter, nullptr);
    // The sink is shared by all cases while the fixture is new for each, so warnings are compared
    // as a difference from this starting count.
    const int warned = warnings->count();
    auto [update, caller] = c.setup(f);
    EXPECT_EQ(f.presenter->apply_viewport(update, caller), c.disposition);
    if (c.presenter_calls >= 0) {
      EXPECT_EQ(f.script->calls(), c.presenter_calls);
    }
    EXPECT_EQ(f.applied_nonce(), c.applied);
    EXPECT_EQ(snapshot_identity(f.presentation.identity).present_sequence, c.present_sequence);
    EXPECT_EQ(warnings->count() - warned, c.warnings);
  }
  // Swaps in an empty pipeline so that later tests do not log into this test's sink.
  logging::install_pipeline(std::make_shared<logging::Pipeline>());
}

// An update whose revision the presenter thread superseded by a newer one before applying it
// no longer applies, and leaves no viewport standing.
TEST(EditorViewportUpdate, ASupersededRevisionNoLongerApplies) {
  Installed f;
  ASSERT_NE(f.presenter, nullptr);
  {
    std::lock_guard lock(f.script->mutex);
    f.script->hold_clear = true;  // the new hand-off's clear waits until released
  }
  // apply_viewport waits for the presenter thread's outcome, so it needs a thread of its own while
  // this one posts the newer viewport. A deferred launch would not start until get(), and the wait
  // on clear_entered would never end.
  auto applied = std::async(std::launch::async, [&] {
    return f.presenter->apply_viewport(f.update(), snapshot_identity(f.presentation.identity));
  });
  f.script->clear_entered.get_future().wait();
  op::EditorViewport newer;
  // The same hand-off as the pending update, so only the newer revision can supersede it.
  newer.handoff = 1;
  ASSERT_EQ(op::post_editor_viewport(*f.presenter->output().record, newer, true).kind,
            op::ViewportPosting::Kind::posted);
  // Released only after the newer viewport is posted. Released earlier, the presenter thread could
  // apply the first update before it was superseded.
  f.script->clear_released.set_value();
  EXPECT_EQ(applied.get(), ViewportDisposition::none);
  EXPECT_EQ(f.applied_nonce(), std::nullopt);
}

// A presenter that does not run in editor mode refuses the update with its mode error.
TEST(EditorViewportUpdate, APresenterOutsideEditorModeFailsTheUpdate) {
  Installed f;
  ASSERT_NE(f.presenter, nullptr);
  op::WindowsPresenterStartRequest request;
  request.timeout_seconds = 10;
  request.host = &f.surface;
  request.activation = 900;
  request.session = f.session;
  request.initial_width = request.initial_height = 64;
  request.editor_mode = false;
  auto started = op::start_native_surface_presenter(request, {}, scripted(f.script));
  ASSERT_TRUE(started) << started.error().text();
  // Shares the fixture's identity and session, so the update still belongs to the current hand-off
  // and the refusal comes from the mode.
  NativeEditorPresenter outside(f.presentation.identity, f.session, 900);
  outside.set_output(*started);
  EXPECT_EQ(outside.apply_viewport(f.update(), snapshot_identity(f.presentation.identity)),
            ViewportDisposition::present_failed);
  // The refusal comes before the scripted apply_editor_viewport is reached.
  EXPECT_EQ(f.script->calls(), 0);
  // This presenter was started directly and not through the slot, so the test stops it itself
  // while the surface it points to still exists.
  EXPECT_TRUE(op::shutdown_windows_output_presenter(*started, 5s));
}

}  // namespace
}  // namespace quorvane::native_present
