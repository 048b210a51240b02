// Switching the Canvas Output on and off, and the page's readiness handshake, against a
// stand-in window host and presenters that take jobs at once.

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "realtime_output/activation.h"
#include "realtime_output/enable_commands.h"
#include "stand_ins.h"

namespace quorvane::realtime_output {
namespace {

using testing::ImmediatePresenter;
using namespace std::chrono_literals;

// One emitted event with its target window; the defaulted equality lets the tests compare whole
// lists, and with them the order of events.
struct Sent {
  std::string event, payload, label;
  friend bool operator==(const Sent&, const Sent&) = default;
};

// Keeps emitted events in the order they arrive. The mutex is needed because a switch-on runs on
// its own thread and emits from there while the test reads. Both readers return copies, so a list
// stays unchanged once it has been fetched. A spawned task runs at once on the calling thread.
class RecordingEvents final : public shell::ShellFramework {
public:
  void request_exit(std::int32_t) override {}
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload,
                                        std::string_view label) override {
    std::lock_guard lock(mutex);
    sent.push_back({std::string(event), std::string(payload), std::string(label)});
    return {};
  }
  bool has_webview(std::string_view) override { return false; }
  std::expected<void, std::string> reload_webview(std::string_view) override { return {}; }
  void spawn(std::function<void()> task) override { task(); }

  std::vector<Sent> to(std::string_view label) {
    std::lock_guard lock(mutex);
    std::vector<Sent> out;
    for (const auto& s : sent) {
      if (s.label == label) out.push_back(s);
    }
    return out;
  }
  std::vector<Sent> all() {
    std::lock_guard lock(mutex);
    return sent;
  }

private:
  std::mutex mutex;
  std::vector<Sent> sent;
};

class StandInSurface final : public output_presenter::PresentSurface {
public:
  std::string label() const override { return "realtime-output"; }
  bool is_live() const override { return true; }
  // The handshake test expects this size as the initial width and height of the presenter's start
  // request.
  std::pair<uint32_t, uint32_t> client_size() const override { return {1600, 900}; }
  output_presenter::SurfaceCapabilities capabilities() const override { return {}; }
  output_presenter::SurfaceAcquisition acquire() override {
    return output_presenter::SurfaceAcquisition::success;
  }
  void present(output_presenter::PresentedImage) override {}
  void clear() override {}
};

// The window "realtime-output" of a host: destroying it delivers its destroyed event (the
// closing flag clears), as the host's window does.
class StandInWindows final : public CanvasOutputWindows {
public:
  explicit StandInWindows(RealtimeOutputState& state) : state_(state) {}

  bool exists() override {
    std::lock_guard lock(mutex_);
    return open;
  }
  std::expected<void, std::string> create(std::string_view page) override {
    return changed([&] {
      created.emplace_back(page);
      url = "quorvane://app/" + std::string(page);
      open = true;
    });
  }
  std::expected<void, std::string> show() override {
    return changed([&] { ++shows; });
  }
  std::expected<void, std::string> focus() override {
    return changed([&] { ++focuses; });
  }
  std::expected<std::string, std::string> page_url() override {
    std::lock_guard lock(mutex_);
    return url;
  }
  std::expected<void, std::string> load_url(std::string_view to) override {
    return changed([&] {
      loaded.emplace_back(to);
      url = std::string(to);
    });
  }
  std::expected<void, std::string> with_webview(std::function<void()> task) override {
    task();
    return {};
  }
  // The closing flag is cleared after the window's own lock has been released and the window
  // counts as gone. A switch-on that was held back by the flag can therefore call straight back
  // into these methods and finds no open window.
  std::expected<void, std::string> destroy() override {
    auto done = changed([&] {
      open = false;
      ++destroys;
    });
    set_window_closing(state_, false);
    return done;
  }
  std::expected<output_presenter::PresentSurface*, std::string> surface() override {
    if (surface_error) return std::unexpected(*surface_error);
    return &surface_;
  }

  // Waits until the window was created or navigated `count` times in all.
  void wait_for_pages(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return created.size() + loaded.size() >= count; });
  }
  void wait_until_destroyed() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return destroys > 0; });
  }

  // Read after the waits above (or once the commands have answered).
  std::vector<std::string> created, loaded;
  int shows = 0, focuses = 0, destroys = 0;
  bool open = false;
  std::string url;
  std::optional<std::string> surface_error;

private:
  template <typename Change>
  std::expected<void, std::string> changed(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
    return {};
  }

  RealtimeOutputState& state_;
  std::mutex mutex_;
  std::condition_variable changed_;
  StandInSurface surface_;
};

// Everything a switch-on needs, wired together in declaration order: the windows take the state,
// and the lifecycle takes the state, windows and events. The starter captures this object's
// address, so a rig must stay where it was built. Entry i of the started presenters belongs to
// entry i of the requests.
struct Rig {
  std::shared_ptr<RealtimeOutputState> state = std::make_shared<RealtimeOutputState>();
  std::shared_ptr<StandInWindows> windows = std::make_shared<StandInWindows>(*state);
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<CanvasOutputWindowLifecycle> lifecycle =
      install_canvas_output_lifecycle(state, {windows, events, {}});
  std::mutex started_mutex;
  std::vector<std::shared_ptr<ImmediatePresenter>> started;
  std::vector<output_presenter::WindowsPresenterStartRequest> requests;
  CanvasOutputPresenterStarter starter =
      [this](const output_presenter::WindowsPresenterStartRequest& request,
             std::shared_ptr<CompletionChannel>)
      -> std::expected<std::shared_ptr<CanvasOutputPresenter>, std::string> {
    std::lock_guard lock(started_mutex);
    started.push_back(std::make_shared<ImmediatePresenter>());
    requests.push_back(request);
    return started.back();
  };

  // Switching on blocks until the page has acknowledged, so it runs on a second thread while the
  // test plays the page. The future of std::async waits in its destructor, so a test that leaves
  // early still waits there until the switch-on has ended or timed out.
  std::future<std::expected<bool, std::string>> switch_on(
      std::chrono::steady_clock::duration timeout = kReadinessTimeout) {
    return std::async(std::launch::async, [this, timeout] {
      return set_realtime_output_enabled(*lifecycle, "main", true, timeout);
    });
  }
  // The page's first step: it names its activation, its document and a nonce, and gets back the
  // readiness generation that the acknowledgement must quote. A call that succeeds for the first
  // time also starts the presenter through the starter.
  std::expected<uint64_t, std::string> readiness_call(uint64_t generation, uint64_t nonce,
                                                      std::string_view caller = "realtime-output",
                                                      std::string document = "doc-a") {
    return get_realtime_output_readiness_generation(*lifecycle, caller,
                                                    {generation, std::move(document), nonce},
                                                    starter);
  }
  // The page's second step. The document is fixed to the default of the readiness call, so a test
  // that binds another document cannot acknowledge through this helper.
  std::expected<bool, std::string> acknowledge(uint64_t generation, uint64_t readiness,
                                               uint64_t nonce) {
    return acknowledge_realtime_output_readiness(
        *state, {generation, readiness, "doc-a", nonce, "realtime-output"});
  }
  ~Rig() {
    // No switch-on outlives its test; the window's close task has finished with the record.
    (void)set_realtime_output_enabled(*lifecycle, "main", false);
    if (windows->exists()) windows->wait_until_destroyed();
  }
};

const Sent kStateFalse{"quorvane:realtime-output-state", "false", "main"};
const Sent kStateTrue{"quorvane:realtime-output-state", "true", "main"};

// Walks through a whole life of the output: page opened, readiness asked for, acknowledged,
// switched on again, switched off. A lower nonce than the bound one is refused as superseded,
// while an acknowledgement with a different nonce is no error and just answers false.
TEST(CanvasOutputActivation, HandshakeSwitchesOnAfterTheAcknowledgementOnly) {
  Rig rig;
  auto on = rig.switch_on();
  rig.windows->wait_for_pages(1);
  EXPECT_EQ(rig.windows->created,
            std::vector<std::string>{"realtime-output.html?activationGeneration=1"});

  EXPECT_EQ(rig.readiness_call(1, 5), 1u);
  // The same call again binds nothing new and starts no second presenter.
  EXPECT_EQ(rig.readiness_call(1, 5), 1u);
  EXPECT_EQ(rig.readiness_call(1, 4).error(), "Canvas Output transport nonce was superseded");
  ASSERT_EQ(rig.started.size(), 1u);
  const auto& request = rig.requests[0];
  EXPECT_FALSE(request.editor_mode);
  EXPECT_EQ(request.activation, 1u);
  EXPECT_EQ(request.session, 1u);
  EXPECT_EQ(request.initial_width, 1600u);
  EXPECT_EQ(request.initial_height, 900u);
  EXPECT_EQ(request.timeout_seconds, 10);
  EXPECT_EQ(request.timeout_nanoseconds, 0u);

  EXPECT_EQ(rig.acknowledge(1, 1, 6), false);  // another nonce
  // The empty list shows that the acknowledgement with nonce 6 did not switch the output on; the
  // matching one, with nonce 5, is what releases the waiting thread.
  EXPECT_EQ(rig.events->to("main"), std::vector<Sent>{});
  EXPECT_EQ(rig.acknowledge(1, 1, 5), true);
  ASSERT_EQ(on.get(), true);
  EXPECT_EQ(rig.acknowledge(1, 1, 5), true);  // a repeat after success
  EXPECT_TRUE(realtime_output_enabled(*rig.state));

  // The page learns its session before "main" hears that the output is on.
  EXPECT_EQ(rig.events->all(),
            (std::vector<Sent>{{"quorvane:realtime-output-presentation-session", "1",
                                "realtime-output"},
                               kStateTrue}));

  // Switching on again while on shows and focuses the window, keeping the activation.
  EXPECT_EQ(set_realtime_output_enabled(*rig.lifecycle, "main", true), true);
  EXPECT_EQ(rig.windows->shows, 1);
  EXPECT_EQ(rig.windows->focuses, 1);
  EXPECT_EQ(realtime_output_activation_generation(*rig.state), 1u);

  // Switching off retires the presenter before the window goes.
  EXPECT_EQ(set_realtime_output_enabled(*rig.lifecycle, "main", false), false);
  // The window may go after the switch-off has already answered, so the test waits for it before
  // it looks at the presenter and the events.
  rig.windows->wait_until_destroyed();
  EXPECT_TRUE(rig.started[0]->closed);
  EXPECT_EQ(rig.started[0]->shutdowns.size(), 1u);
  EXPECT_EQ(rig.events->to("main").back(), kStateFalse);
  EXPECT_FALSE(rig.state->live.load());
}

// However the switch-on ends, the caller gets the reason, the window is destroyed and "main" hears
// a single false, even though it had not been told true. No row starts a presenter: the surface is
// asked for first, so its error comes before the starter runs. The row in which the page stays
// silent lasts for the whole default timeout.
TEST(CanvasOutputActivation, SwitchOnFailuresCloseTheActivationAndTellMainOnce) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> interfere;  // runs once the window shows the page
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"switched off before the page acknowledged",
       [](Rig& rig) {
         EXPECT_EQ(set_realtime_output_enabled(*rig.lifecycle, "main", false), false);
       },
       "Canvas Output closed before it became ready"},
      {"the window has no native surface (quorvane-testhost)",
       [](Rig& rig) {
         rig.windows->surface_error = "Canvas Output does not expose a GTK window handle";
         EXPECT_EQ(rig.readiness_call(1, 5).error(),
                   "Canvas Output does not expose a GTK window handle");
       },
       "Canvas Output does not expose a GTK window handle"},
      {"the page never answers", [](Rig&) {},
       "Canvas Output did not become ready within 10000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto on = rig.switch_on();
    rig.windows->wait_for_pages(1);
    c.interfere(rig);
    EXPECT_EQ(on.get().error(), c.failure);
    rig.windows->wait_until_destroyed();
    EXPECT_EQ(rig.events->to("main"), std::vector<Sent>{kStateFalse});
    EXPECT_FALSE(realtime_output_enabled(*rig.state));
    EXPECT_FALSE(rig.state->live.load());
    EXPECT_EQ(rig.started.size(), 0u);
    // The late page finds the activation gone.
    EXPECT_EQ(rig.acknowledge(1, 1, 5), false);
  }
}

// Brings activation `generation` up through the page's handshake.
void switch_on_through_handshake(Rig& rig, uint64_t generation, size_t pages_before) {
  auto on = rig.switch_on();
  rig.windows->wait_for_pages(pages_before + 1);
  ASSERT_EQ(rig.readiness_call(generation, 5), generation);
  ASSERT_EQ(rig.acknowledge(generation, generation, 5), true);
  ASSERT_EQ(on.get(), true);
}

TEST(CanvasOutputActivation, OnWithItsWindowGoneStartsANewActivationInANewWindow) {
  Rig rig;
  switch_on_through_handshake(rig, 1, 0);
  // Clearing the flag directly skips the destroy path, so the state still believes the output is
  // on. The next switch-on has to notice the missing window itself, report the old activation as
  // off and open activation 2, which gives the sequence true, false, true.
  rig.windows->open = false;  // the window went without its close path
  switch_on_through_handshake(rig, 2, 1);
  EXPECT_EQ(rig.windows->created,
            (std::vector<std::string>{"realtime-output.html?activationGeneration=1",
                                      "realtime-output.html?activationGeneration=2"}));
  EXPECT_EQ(rig.events->to("main"), (std::vector<Sent>{kStateTrue, kStateFalse, kStateTrue}));
  // The first activation's presenter was retired; the second one's serves.
  EXPECT_TRUE(rig.started[0]->closed);
  EXPECT_FALSE(rig.started[1]->closed);
}

TEST(CanvasOutputActivation, SwitchOnWaitsForTheClosingWindowUnlessTheApplicationExits) {
  {
    Rig rig;
    // A window that is still closing holds the switch-on back. No page is opened until the flag
    // clears, and the new activation is then created as number 1.
    rig.state->native_window_closing.store(true);
    auto on = rig.switch_on();
    set_window_closing(*rig.state, false);  // the old window's destroyed event
    rig.windows->wait_for_pages(1);
    EXPECT_EQ(rig.windows->created,
              std::vector<std::string>{"realtime-output.html?activationGeneration=1"});
    EXPECT_EQ(set_realtime_output_enabled(*rig.lifecycle, "main", false), false);
    EXPECT_EQ(on.get().error(), "Canvas Output closed before it became ready");
  }
  {
    Rig rig;
    rig.state->native_window_closing.store(true);
    auto on = rig.switch_on();
    // The closing flag stays set in this block, so the wait can end only through the shutdown
    // flag. The switch-on must fail without creating a window or leaving the output live.
    rig.state->shutting_down.store(true);
    EXPECT_EQ(on.get().error(), "Canvas Output cannot start during application shutdown");
    EXPECT_TRUE(rig.windows->created.empty());
    EXPECT_FALSE(rig.state->live.load());
  }
}

// The old window's destroyed event switches the output off before it lets the waiting
// switch-on through, so that switch-off never closes the new activation. The stand-in
// switch-off holds until the switch-on has opened its window whenever the flag was already
// clear when it ran.
TEST(CanvasOutputActivation, DestroyedEventOfTheClosingWindowLeavesTheNextActivationAlone) {
  Rig rig;
  rig.state->native_window_closing.store(true);
  auto on = rig.switch_on();
  CanvasOutputWindowServices services = rig.lifecycle->window_services();
  // The capture copies the original function before the assignment replaces it, so the wrapper
  // calls the real switch-off and not itself. If the flag were already clear, waiting for the page
  // would let the new activation open first, and the switch-off would then hit it and make the
  // test fail each time instead of now and then.
  services.close_realtime_output = [&rig, close = services.close_realtime_output] {
    if (!rig.state->native_window_closing.load()) rig.windows->wait_for_pages(1);
    return close();
  };
  shell::WindowEvent destroyed;
  destroyed.kind = shell::WindowEventKind::destroyed;
  handle_canvas_output_window_event(rig.state, nullptr, services, kCanvasOutputWindow, destroyed);

  rig.windows->wait_for_pages(1);
  EXPECT_EQ(rig.readiness_call(1, 5), 1u);
  EXPECT_EQ(rig.acknowledge(1, 1, 5), true);
  EXPECT_EQ(on.get(), true);
  // A single true means that the old window's switch-off announced nothing to "main" and did not
  // touch the activation that was waiting.
  EXPECT_EQ(rig.events->to("main"), std::vector<Sent>{kStateTrue});
}

TEST(CanvasOutputActivation, SecondSwitchOnWhileInitializingIsRefused) {
  Rig rig;
  auto first = rig.switch_on();
  rig.windows->wait_for_pages(1);
  EXPECT_EQ(set_realtime_output_enabled(*rig.lifecycle, "main", true).error(),
            "Canvas Output is already active or initializing");
  // The first is unaffected and completes with the page's answer.
  EXPECT_EQ(rig.readiness_call(1, 5), 1u);
  EXPECT_EQ(rig.acknowledge(1, 1, 5), true);
  EXPECT_EQ(first.get(), true);
  EXPECT_EQ(rig.windows->created.size(), 1u);
}

TEST(CanvasOutputActivation, OpenWindowIsPointedAtTheNewActivationAlone) {
  Rig rig;
  // With the counter at 3, the next activation is number 4. The open window's address still names
  // 3, and it is loaded again with the query replaced as a whole: x=1 disappears, while the
  // fragment #top stays. The window is shown and focused, and no second one is created.
  rig.state->lock_readiness()->readiness_counter = 3;
  rig.windows->open = true;
  rig.windows->url = "quorvane://app/realtime-output.html?activationGeneration=3&x=1#top";
  auto on = rig.switch_on();
  rig.windows->wait_for_pages(1);
  EXPECT_EQ(rig.windows->loaded, std::vector<std::string>{
                                     "quorvane://app/realtime-output.html?activationGeneration=4#top"});
  EXPECT_EQ(rig.readiness_call(4, 5), 4u);
  EXPECT_EQ(rig.acknowledge(4, 4, 5), true);
  EXPECT_EQ(on.get(), true);
  EXPECT_TRUE(rig.windows->created.empty());
  EXPECT_EQ(rig.windows->shows, 1);
  EXPECT_EQ(rig.windows->focuses, 1);
}

TEST(CanvasOutputActivation, CommandsRefuseOtherWindowsAndStaleCalls) {
  Rig rig;
  EXPECT_EQ(set_realtime_output_enabled(*rig.lifecycle, "realtime-output", true).error(),
            "window realtime-output is not allowed to use this canvas output command");
  // The caller is checked before the state: "main" is turned away by name although nothing is
  // initializing, and only the right window gets to hear that.
  EXPECT_EQ(rig.readiness_call(1, 5, "main").error(),
            "window main is not allowed to use this canvas output command");
  // Nothing is initializing yet.
  EXPECT_EQ(rig.readiness_call(1, 5).error(), "Canvas Output is not initializing");

  auto on = rig.switch_on();
  rig.windows->wait_for_pages(1);
  struct Refusal {
    uint64_t generation, nonce;
    std::string document, text;
  };
  const std::vector<Refusal> refusals = {
      {1, 0, "doc-a", "invalid Canvas Output transport nonce"},
      {1, 9007199254740992ull, "doc-a", "invalid Canvas Output transport nonce"},
      {1, 5, "", "invalid Canvas Output document generation"},
      {1, 5, "doc\t", "invalid Canvas Output document generation"},
      {2, 5, "doc-a", "Canvas Output is not initializing"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(rig.readiness_call(r.generation, r.nonce, "realtime-output", r.document).error(),
              r.text);
  }
  // This call succeeds after all the refusals, so none of them bound a document or a nonce. From
  // here on the activation belongs to doc-a, and doc-b is refused even with the same nonce and
  // starts no second presenter.
  EXPECT_EQ(rig.readiness_call(1, 9007199254740991ull), 1u);
  EXPECT_EQ(rig.readiness_call(1, 9007199254740991ull, "realtime-output", "doc-b").error(),
            "Canvas Output activation is already owned by another document");
  EXPECT_EQ(rig.started.size(), 1u);
  EXPECT_EQ(set_realtime_output_enabled(*rig.lifecycle, "main", false), false);
  EXPECT_EQ(on.get().error(), "Canvas Output closed before it became ready");
}

}  // namespace
}  // namespace quorvane::realtime_output
