/*
 * Tests what happens when the output page starts loading again during an activation. The handling
 * drops the old document's claim, fails a pending flush and asks the web view to retire the shared
 * transport, while the activation itself stays open for the new document to claim. Whether the
 * readiness generation moves depends on whether a command is still waiting for it. Further tests
 * cover which load events count, the order of the load handlers, the tokens that limit a transport
 * reset, and the address used to reload the page for another generation.
 */
#include "realtime_output/page_load.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "realtime_output/lifecycle_acks.h"
#include "realtime_output/stand_ins.h"

namespace quorvane::realtime_output {
namespace {

using testing::ImmediatePresenter;
using testing::kDocument;
using testing::kNonce;

// The window "realtime-output": its address, the navigations asked for, and the web view's
// tasks, run at once or kept for later (`defer`), or refused (`webview_error`).
class StandInWindow final : public CanvasOutputWindowOps {
public:
  bool exists() override { return true; }
  std::expected<std::string, std::string> page_url() override {
    if (read_error) return std::unexpected(*read_error);
    return url;
  }
  std::expected<void, std::string> load_url(std::string_view next) override {
    // Recorded before the error check, so a refused navigation still counts as asked for. `url`
    // changes only when the load is accepted.
    loads.emplace_back(next);
    if (load_error) return std::unexpected(*load_error);
    url = next;
    return {};
  }
  std::expected<void, std::string> with_webview(std::function<void()> task) override {
    // Counts refused requests too. With `defer` set, the task is kept so that a test can change
    // the slot between the request and its execution.
    ++webview_requests;
    if (webview_error) return std::unexpected(*webview_error);
    if (defer) {
      deferred.push_back(std::move(task));
    } else {
      task();
    }
    return {};
  }

  std::string url = "quorvane://localhost/realtime-output.html?activationGeneration=1";
  std::optional<std::string> read_error, load_error, webview_error;
  bool defer = false;
  std::vector<std::string> loads;
  std::vector<std::function<void()>> deferred;
  int webview_requests = 0;
};

ReplyResult error_of(std::string text) { return std::unexpected(std::move(text)); }

// Only polls, so it can be called repeatedly and leaves the reply to be read with get().
bool answered(ReplyReceiver& receiver) {
  return receiver.reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// An activation whose page has claimed it with `kDocument` and `kNonce`, a presenter bound.
// With `waiting` the activation command still waits for the page; otherwise the page is ready.
struct ClaimedActivation {
  // The waiter is armed in both modes. Without `waiting` the matching acknowledgement then answers
  // it, which leaves a ready page and no waiter, the state that makes a reload behave differently.
  // The main lock ends with the inner block, before the presenter is installed.
  explicit ClaimedActivation(bool waiting) {
    {
      auto core = state.lock_main();
      core->open = true;
      begin_presentation_session(*core, 0);
      waiter = arm_readiness_waiter(state, *core);
      generation = core->activation_generation;
      core->document_generation = kDocument;
      core->transport_nonce = kNonce;
    }
    EXPECT_FALSE(install_native_presenter(
        state, generation, kDocument, kNonce,
        NativePresenterBinding{nullptr, std::make_shared<ImmediatePresenter>(), generation}));
    if (!waiting) {
      EXPECT_EQ(acknowledge_realtime_output_readiness(state, ack(generation, kDocument, kNonce)),
                true);
    }
  }
  // The readiness generation is a parameter because a reload can move it on while the activation
  // generation stays the same.
  shell::RealtimeOutputReadiness ack(uint64_t readiness, const char* document,
                                     uint64_t nonce) const {
    return {generation, readiness, document, nonce, "realtime-output"};
  }
  // The new document claims the activation.
  void claim(const char* document, uint64_t nonce) {
    auto core = state.lock_main();
    core->document_generation = document;
    core->transport_nonce = nonce;
  }
  ReplyReceiver pend_flush() {
    // Takes the session from the state, so the flush belongs to whatever session the constructor
    // began.
    PendingFlush pending{9, realtime_output_presentation_session(state), {}, {}};
    ReplyReceiver receiver = listen_to(pending.reply, pending.listener);
    *state.lock_flush() = std::move(pending);
    return receiver;
  }

  RealtimeOutputState state;
  ReplyReceiver waiter;
  uint64_t generation = 0;
};

// Checks that the activation is still open with the old document's claim gone (document,
// nonce, readiness); answers the readiness generation.
uint64_t claim_dropped(ClaimedActivation& activation) {
  auto core = activation.state.lock_main();
  EXPECT_TRUE(core->open);
  EXPECT_FALSE(core->ready);
  EXPECT_FALSE(core->document_generation);
  EXPECT_FALSE(core->transport_nonce);
  EXPECT_EQ(core->activation_generation, activation.generation);
  // Returned instead of checked, because the expected value differs between a reload during the
  // wait and one of a ready page.
  return core->readiness_generation;
}

TEST(CanvasOutputPageLoad, AReloadWhileTheCommandWaitsKeepsTheReadinessGeneration) {
  ClaimedActivation activation(/*waiting=*/true);
  StandInWindow window;
  SharedTransportSlot slot;
  auto flush = activation.pend_flush();

  on_canvas_output_page_load_started(activation.state, window, slot);
  // The waiter is bound to this generation. If the reload moved it on, the new page's
  // acknowledgement could no longer complete the command.
  EXPECT_EQ(claim_dropped(activation), activation.generation);
  EXPECT_FALSE(answered(activation.waiter)) << "the command still waits";
  ASSERT_TRUE(answered(flush));
  EXPECT_EQ(flush.reply.get(), error_of("Canvas Output document reloaded before telemetry drained"));
  EXPECT_EQ(window.webview_requests, 1);

  // The old document's acknowledgement no longer matches; the reloaded page claims the
  // activation again and acknowledges the generation the command waits for.
  EXPECT_EQ(acknowledge_realtime_output_readiness(
                activation.state, activation.ack(activation.generation, kDocument, kNonce)),
            false);
  // Document and nonce both change, as with a real new page, while the readiness generation passed
  // below is still the first one.
  activation.claim("doc-2", kNonce + 1);
  EXPECT_EQ(acknowledge_realtime_output_readiness(
                activation.state, activation.ack(activation.generation, "doc-2", kNonce + 1)),
            true);
  ASSERT_TRUE(answered(activation.waiter));
  EXPECT_EQ(activation.waiter.reply.get(), ReplyResult{});
}

TEST(CanvasOutputPageLoad, AReloadOfAReadyPageMovesTheReadinessGenerationOn) {
  ClaimedActivation activation(/*waiting=*/false);
  StandInWindow window;
  SharedTransportSlot slot;
  auto flush = activation.pend_flush();

  on_canvas_output_page_load_started(activation.state, window, slot);
  const uint64_t readiness = claim_dropped(activation);
  // Nobody waits any more, so the number can move: if the activation is generation 4, readiness
  // goes from 4 to 5. That tells late acknowledgements for the earlier load apart. The counter
  // must move with it, or a later step could hand out 5 again.
  EXPECT_EQ(readiness, activation.generation + 1);
  EXPECT_EQ(activation.state.lock_readiness()->readiness_counter, readiness);
  ASSERT_TRUE(answered(flush));
  EXPECT_EQ(flush.reply.get(), error_of("Canvas Output document reloaded before telemetry drained"));

  // The reloaded page acknowledges under the new readiness generation only.
  activation.claim("doc-2", kNonce);
  EXPECT_EQ(acknowledge_realtime_output_readiness(
                activation.state, activation.ack(activation.generation, "doc-2", kNonce)),
            false);
  EXPECT_EQ(acknowledge_realtime_output_readiness(activation.state,
                                                  activation.ack(readiness, "doc-2", kNonce)),
            true);
  EXPECT_TRUE(activation.state.lock_main()->ready);
}

TEST(CanvasOutputPageLoad, WithoutAClaimedDocumentOnlyTheTransportIsReset) {
  struct Row {
    const char* name;
    bool open;
  };
  for (const Row& row : {Row{"activation not claimed yet", true}, Row{"closed", false}}) {
    SCOPED_TRACE(row.name);
    ClaimedActivation activation(/*waiting=*/true);
    {
      // Either way there is no claimed document, so there is nothing of an old page to withdraw.
      // The nonce is left in place on purpose, to show below that the handling does not touch it.
      auto core = activation.state.lock_main();
      core->open = row.open;
      core->document_generation.reset();
    }
    auto flush = activation.pend_flush();
    StandInWindow window;
    SharedTransportSlot slot;
    // A transport without a close callback still gets a revision, which is all that is needed to
    // see it retired.
    slot.install(nullptr);

    on_canvas_output_page_load_started(activation.state, window, slot);
    {
      auto core = activation.state.lock_main();
      EXPECT_EQ(core->open, row.open);
      EXPECT_EQ(core->transport_nonce, kNonce);
      EXPECT_EQ(core->readiness_generation, activation.generation);
    }
    EXPECT_EQ(activation.state.lock_readiness()->readiness_counter, activation.generation);
    // The flush is left pending too: it fails only when a claimed document is actually dropped.
    EXPECT_FALSE(answered(flush));
    EXPECT_FALSE(answered(activation.waiter));
    EXPECT_EQ(window.webview_requests, 1);
    EXPECT_FALSE(slot.active_revision()) << "the transport was reset";
  }
}

TEST(CanvasOutputPageLoad, OnlyAStartedLoadOfTheCanvasOutputActs) {
  struct Row {
    const char* label;
    shell::PageLoadEvent event;
    bool acts;
  };
  const Row rows[] = {
      {"main", shell::PageLoadEvent::started, false},
      {"realtime-output", shell::PageLoadEvent::finished, false},
      {"realtime-output", shell::PageLoadEvent::started, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.label) + (row.acts ? " acts" : " does nothing"));
    ClaimedActivation activation(/*waiting=*/false);
    StandInWindow window;
    shell::HeadlessHost::HeadlessWindow webview(row.label);
    handle_realtime_output_page_load(activation.state, window, webview, row.event);
    // The page starts out ready, so losing readiness shows that the handling ran. Only the right
    // label together with the started event may cause that.
    EXPECT_EQ(activation.state.lock_main()->ready, !row.acts);
    EXPECT_EQ(window.webview_requests, row.acts ? 1 : 0);
  }

  // A poisoned record is logged on the event-loop thread, not thrown.
  ClaimedActivation poisoned(/*waiting=*/false);
  // The exception leaves the block while the lock is held, and unwinding through the guard is what
  // poisons the record. It has to happen before the call below, which must absorb the failure.
  EXPECT_THROW(
      {
        auto core = poisoned.state.lock_main();
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  StandInWindow window;
  shell::HeadlessHost::HeadlessWindow webview("realtime-output");
  EXPECT_NO_THROW(handle_realtime_output_page_load(poisoned.state, window, webview,
                                                   shell::PageLoadEvent::started));
}

TEST(CanvasOutputPageLoad, TheHandlingRunsAfterTheHandlerInstalledBeforeIt) {
  ClaimedActivation activation(/*waiting=*/false);
  // The activation lives on the stack, so the shared pointer gets a deleter that does nothing.
  auto record = std::shared_ptr<RealtimeOutputState>(&activation.state, [](auto*) {});
  auto window = std::make_shared<StandInWindow>();
  shell::StartupConfig config;
  std::vector<std::string> order;
  // Set before install_realtime_output_page_load, which has to keep an existing handler and not
  // replace it. The entry says "first" only if no web view request has been made yet, so it proves
  // the order as well as the call.
  config.page_load.realtime_output_page_load = [&](shell::App&, shell::Webview& w,
                                                   shell::PageLoadEvent) {
    order.push_back(w.label() + (window->webview_requests == 0 ? " first" : " later"));
  };
  install_realtime_output_page_load(config, record, window);
  const auto hook = shell::make_page_load_hook(config.page_load);
  shell::App app(shell::Builder{}, shell::AppContext{});
  shell::HeadlessHost::HeadlessWindow webview("realtime-output");
  hook(app, webview, shell::PageLoadEvent::started);
  EXPECT_EQ(order, std::vector<std::string>{"realtime-output first"});
  EXPECT_EQ(window->webview_requests, 1);
  EXPECT_FALSE(activation.state.lock_main()->ready);
}

TEST(CanvasOutputTransportReset, AResetRetiresOnlyTransportsCreatedBeforeItsToken) {
  SharedTransportSlot slot;
  int closed_first = 0, closed_second = 0;
  StandInWindow window;

  // No transport: nothing to retire.
  schedule_transport_reset(window, slot);
  EXPECT_FALSE(slot.active_revision());

  // The web view runs the retirement later; a transport created meanwhile has a newer
  // revision than the reset's token and stays.
  slot.install([&] { ++closed_first; });
  window.defer = true;
  schedule_transport_reset(window, slot);
  // Installing over an existing transport closes the old one immediately, without waiting for the
  // deferred retirement.
  uint64_t newer = slot.install([&] { ++closed_second; });
  EXPECT_EQ(closed_first, 1) << "replaced";
  ASSERT_EQ(window.deferred.size(), 1u);
  // The token was taken when only the first transport existed. When the task finally runs, it
  // finds the second, newer one and must leave it alone.
  window.deferred[0]();
  EXPECT_EQ(slot.active_revision(), newer);
  EXPECT_EQ(closed_second, 0);

  // A reset taken after it retires it and closes its buffers once.
  window.defer = false;
  schedule_transport_reset(window, slot);
  EXPECT_FALSE(slot.active_revision());
  EXPECT_EQ(closed_second, 1);

  // A web view that cannot take the request: the transport stays, the caller goes on.
  uint64_t kept = slot.install(nullptr);
  window.webview_error = "window closed";
  // The request is refused, so the retirement never runs. The function returns nothing, and the
  // caller is not told.
  schedule_transport_reset(window, slot);
  EXPECT_EQ(slot.active_revision(), kept);

  // Every token is new and never 0.
  uint64_t a = take_transport_reset_token();
  uint64_t b = take_transport_reset_token();
  EXPECT_NE(a, 0u);
  EXPECT_GT(b, a);
}

TEST(CanvasOutputActivationReload, TheQueryBecomesTheOneActivationPair) {
  struct Row {
    std::string url;
    uint64_t generation;
    std::string expected;
  };
  const std::string page = "quorvane://localhost/realtime-output.html";
  // The whole query is replaced, other parameters included, and a fragment is kept behind it. A
  // "?" after "#" belongs to the fragment, so "#a?b" counts as having no query and the new one
  // goes in front of it. The last row checks that the largest 64-bit value is written in full.
  const Row rows[] = {
      {page + "?activationGeneration=3&x=1", 4, page + "?activationGeneration=4"},
      {page, 7, page + "?activationGeneration=7"},
      {page + "?x=1#top", 2, page + "?activationGeneration=2#top"},
      {page + "#a?b", 5, page + "?activationGeneration=5#a?b"},
      {page + "?activationGeneration=1", UINT64_MAX,
       page + "?activationGeneration=18446744073709551615"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    StandInWindow window;
    window.url = row.url;
    ASSERT_TRUE(reload_canvas_output_activation(window, row.generation));
    // Comparing the whole list also shows that exactly one navigation was asked for.
    EXPECT_EQ(window.loads, std::vector<std::string>{row.expected});
  }
}

TEST(CanvasOutputActivationReload, HostFailuresAreNamed) {
  StandInWindow unreadable;
  unreadable.read_error = "window not found";
  auto read = reload_canvas_output_activation(unreadable, 4);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "failed to read canvas output URL: window not found");
  // Without the current address there is nothing to build the new one from, so no navigation may
  // be attempted.
  EXPECT_TRUE(unreadable.loads.empty());

  StandInWindow stuck;
  // Here the address can be read and only the navigation fails, which must give its own message
  // with the host's reason at the end.
  stuck.load_error = "navigation refused";
  auto loaded = reload_canvas_output_activation(stuck, 4);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "failed to reload canvas output activation: navigation refused");
}

}  // namespace
}  // namespace quorvane::realtime_output
