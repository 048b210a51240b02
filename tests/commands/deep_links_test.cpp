// Sign-in callback links and documents named from outside: which links count as callbacks,
// the queues and their events, the drain commands, and the start-up wiring that fills them.
#include "commands/deep_links/deep_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <unistd.h>

#include "commands/animation/setup_services.h"
#include "shell/dispatcher.h"
#include "shell/setup_hook.h"
#include "shell/startup.h"
#include "json/value.h"
#include "support/log_capture.h"

namespace quorvane::commands::deep_links {
namespace {

using test_support::LogCapture;

// An empty expectation means that the text is no callback link. Otherwise the function returns the
// normalised link, not the text it was given, and that is what the queue stores.
TEST(DeepLinks, CallbackLinkRule) {
  struct Case {
    const char* text;
    std::optional<std::string> queued;
  };
  // The host is compared without regard to case but returned as written, and user info or a port
  // does not stand in the way. Port 0443 loses its leading zero, and a tab or line break inside
  // the text is removed before parsing. The path must be exactly /callback once dot segments are
  // resolved, so a trailing slash or a capital C is refused. Port 99999 lies above 65535 and makes
  // the whole link invalid.
  const Case cases[] = {
      {"quorvane://auth/callback?code=1#x", "quorvane://auth/callback?code=1#x"},
      // Scheme case folds; the host of this scheme keeps its letters as written.
      {"QUORVANE://Auth/callback?state=a", "quorvane://Auth/callback?state=a"},
      {" \n\tquorvane://auth/callback\r\n ", "quorvane://auth/callback"},
      {"\u00a0quorvane://auth/callback\u3000", "quorvane://auth/callback"},
      // Parsing normalises: dot segments, characters the path and query must escape, the port.
      {"quorvane://auth/x/../callback", "quorvane://auth/callback"},
      {"quorvane://auth/./callback?a b", "quorvane://auth/callback?a%20b"},
      {"quorvane://user@auth:0443/callback", "quorvane://user@auth:443/callback"},
      {"quor\tvane://auth/call\nback", "quorvane://auth/callback"},
      {"quorvane://auth/callback/", std::nullopt},
      {"quorvane://auth/Callback", std::nullopt},
      {"quorvane:/callback", std::nullopt},
      {"quorvane:auth/callback", std::nullopt},
      {"https://auth/callback", std::nullopt},
      {"other://auth/callback", std::nullopt},
      {"quorvane://auth", std::nullopt},
      {"quorvane://auth.example/callback", std::nullopt},
      {"quorvane://au th/callback", std::nullopt},
      {"quorvane://auth:99999/callback", std::nullopt},
      {"quorvane://auth:1x/callback", std::nullopt},
      {"quorvane://@/callback", std::nullopt},
      {"", std::nullopt},
      {"callback", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_auth_callback_url(c.text), c.queued) << c.text;
  }
}

// Records what would go to the page. The emitter points back at this object, which must therefore
// outlive it, and reads fail at each send, so a test can switch to failure midway.
struct Events {
  std::vector<std::pair<std::string, std::string>> sent;
  bool fail = false;
  EmitEvent emitter() {
    return [this](std::string_view e, std::string_view p) -> std::expected<void, std::string> {
      if (fail) return std::unexpected(std::string("no web view"));
      sent.emplace_back(e, p);
      return {};
    };
  }
};

TEST(DeepLinks, CallbacksQueueAndAnnounceTheirCount) {
  LogCapture logs;
  auth_deeplink::AuthDeeplinkState state;
  Events events;
  handle_deep_link_urls(&state, events.emitter(), {"quorvane://auth/callback?c=1"});
  // The count announced is the length of the queue, not the number of new links: this call adds
  // one callback and reports 2. The same link is kept twice, so duplicates are not merged.
  handle_deep_link_urls(&state, events.emitter(), {"https://x/y", "quorvane://auth/callback?c=1"});
  // No callback among the links: neither an event nor a log line.
  handle_deep_link_urls(&state, events.emitter(), {"https://auth/callback", "not a url"});
  // Three calls but two events, because the last one held no callback.
  ASSERT_EQ(events.sent.size(), 2u);
  EXPECT_EQ(events.sent[0], std::make_pair(std::string(kAuthCallbackEvent),
                                           std::string(R"({"pendingCount":1})")));
  EXPECT_EQ(events.sent[1].second, R"({"pendingCount":2})");
  EXPECT_TRUE(logs.events().empty());
  EXPECT_EQ(state.drain_all(), (std::vector<std::string>{"quorvane://auth/callback?c=1",
                                                         "quorvane://auth/callback?c=1"}));
  EXPECT_TRUE(state.drain_all().empty());

  // An event that cannot be sent leaves the link queued; no state drops it with a warning.
  events.fail = true;
  // The first call queues its link before the event fails; the second has no queue to put it in.
  // Each leads to one warning, in this order.
  handle_deep_link_urls(&state, events.emitter(), {"quorvane://auth/callback"});
  handle_deep_link_urls(nullptr, events.emitter(), {"quorvane://auth/callback"});
  ASSERT_EQ(logs.events().size(), 2u);
  EXPECT_EQ(logs.events()[0].message,
            "failed to emit auth callback event; frontend can still drain pending URLs");
  EXPECT_EQ(logs.events()[0].field("pending_count"), "1");
  EXPECT_EQ(logs.events()[1].message, "auth callback URLs arrived before state was managed");
  EXPECT_EQ(logs.events()[1].target, kAuthDeeplinkLogTarget);
  // One link is left, from the call whose event failed. The one sent without a state is gone.
  EXPECT_EQ(state.drain_all().size(), 1u);
}

// Both queues keep the newest 256 texts: the 257th link drops the first, a batch larger than
// the cap keeps its tail, and each drop is one warning under the queue's own target.
TEST(DeepLinks, QueuesKeepTheNewest256) {
  LogCapture logs;
  auth_deeplink::AuthDeeplinkState links;
  Events events;
  for (int i = 0; i < 256; ++i) {
    handle_deep_link_urls(&links, events.emitter(), {"quorvane://auth/callback?n=" + std::to_string(i)});
  }
  // Exactly 256 links still fit without a drop, so the limit itself is allowed.
  EXPECT_TRUE(logs.events().empty());
  handle_deep_link_urls(&links, events.emitter(), {"quorvane://auth/callback?n=256"});
  // The count stays at 256 after the 257th link, because it is taken after the oldest one, n=0,
  // has been dropped.
  EXPECT_EQ(events.sent.back().second, R"({"pendingCount":256})");
  ASSERT_EQ(logs.events().size(), 1u);
  EXPECT_EQ(logs.events()[0].target, kAuthDeeplinkLogTarget);
  EXPECT_EQ(logs.events()[0].field("dropped"), "1");
  const auto drained = links.drain_all();
  ASSERT_EQ(drained.size(), 256u);
  EXPECT_EQ(drained.front(), "quorvane://auth/callback?n=1");
  EXPECT_EQ(drained.back(), "quorvane://auth/callback?n=256");

  document_open::DocumentOpenState documents;
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) paths.push_back("/tmp/d" + std::to_string(i) + ".png");
  // append returns the length after trimming. Of 300 paths, 300 - 256 = 44 are dropped, so d44 is
  // the oldest one kept and d299 the newest.
  EXPECT_EQ(documents.append(paths), 256u);
  // The capture still holds the warning about the links, so this one is the second. It is a single
  // warning for the whole batch, not one for each dropped path.
  ASSERT_EQ(logs.events().size(), 2u);
  EXPECT_EQ(logs.events()[1].target, kDocumentOpenLogTarget);
  EXPECT_EQ(logs.events()[1].field("dropped"), "44");
  const auto kept = documents.drain_all();
  EXPECT_EQ(kept.front(), "/tmp/d44.png");
  EXPECT_EQ(kept.back(), "/tmp/d299.png");
}

// The resolver refers to a promise in this stack frame, so the answer has to arrive while this
// function is still waiting in get().
shell::CommandResult invoke(shell::Dispatcher& d, std::string name) {
  std::promise<shell::CommandResult> done;
  auto fut = done.get_future();
  shell::Invoke call{std::move(name), "main", "{}",
                     shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
  EXPECT_TRUE(d.dispatch_command(call));
  return fut.get();
}

// The editor's own start-up services: documents and sign-in links on the command line land in
// the managed queues, the page is told, and the drain commands hand them over oldest first.
TEST(DeepLinks, CommandLineReachesTheDrainCommands) {
  // The process id keeps test runs at the same time from sharing a folder.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("qv-deep-links-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Photo.PNG") << "x";
  const std::string photo = (dir / "Photo.PNG").string();

  shell::Dispatcher dispatcher;
  register_deep_link_commands(dispatcher);
  // The queues outlive a single test, so this also shows that no earlier test has left anything in
  // them.
  EXPECT_EQ(invoke(dispatcher, "drain_pending_document_opens")->json, "[]");
  EXPECT_EQ(invoke(dispatcher, "drain_pending_auth_callbacks")->json, "[]");

  auto services = commands::animation::product_setup_services(
      {photo, "--flag", (dir / "notes.txt").string(), "quorvane://AUTH/callback?code=7",
       "file://" + (dir / "clip.webm").string()});
  std::vector<std::string> sent;
  services.emit = [&sent](std::string_view e, std::string_view p) -> std::expected<void, std::string> {
    sent.push_back(std::string(e) + " " + std::string(p));
    return {};
  };
  // Copies services.emit as it is at this moment, so it has to come after the recording emitter is
  // assigned. Otherwise the sign-in event would go to the earlier one and be absent from sent.
  services.handle_deep_link_urls = [emit = services.emit](std::vector<std::string> urls) {
    handle_deep_link_urls(managed_auth_deeplink_state().get(), emit, std::move(urls));
  };
  // Left empty, these four are skipped by the hook, so the test needs neither a GPU nor ffmpeg and
  // sets up no listeners.
  services.install_gpu_diagnostic_sink = nullptr;
  services.gpu_adapter = nullptr;
  services.resolve_ffmpeg = nullptr;
  services.listen = nullptr;
  shell::run_setup_hook(services);

  // One event for each queue, documents first. Two documents make a single event with the count 2.
  EXPECT_EQ(sent, (std::vector<std::string>{R"(quorvane:document-open {"pendingCount":2})",
                                            R"(quorvane:auth-callback {"pendingCount":1})"}));
  const auto docs = json::Value::parse(invoke(dispatcher, "drain_pending_document_opens")->json);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].get<std::string>(), photo);
  EXPECT_EQ(docs[1].get<std::string>(), (dir / "clip.webm").string());
  EXPECT_EQ(invoke(dispatcher, "drain_pending_auth_callbacks")->json,
            R"(["quorvane://AUTH/callback?code=7"])");
  // The first drain took the documents out, so a second one finds nothing.
  EXPECT_EQ(invoke(dispatcher, "drain_pending_document_opens")->json, "[]");
  std::filesystem::remove_all(dir);
}

// Supplies nothing but a label, which is what the start-up decision tells the windows apart by.
struct FakeWindow : shell::Window {
  std::string name;
  explicit FakeWindow(std::string n) : name(std::move(n)) {}
  std::string label() const override { return name; }
};

TEST(DeepLinks, StartUpInstallsTheMainWebviewDecision) {
  auto config = shell::default_startup_config({});
  ASSERT_TRUE(config.webview_decision);
  FakeWindow main("main");
  FakeWindow output("realtime-output");
  shell::App app(shell::Builder{}, shell::AppContext{});
  // false is a definite answer, while an empty optional leaves the matter open. Only the main
  // window with the value 1 gets an answer: the same window with 0 and another window with 1 both
  // stay undecided.
  EXPECT_EQ(config.webview_decision(app, main, 1), false);
  EXPECT_EQ(config.webview_decision(app, main, 0), std::nullopt);
  EXPECT_EQ(config.webview_decision(app, output, 1), std::nullopt);
}

}  // namespace
}  // namespace quorvane::commands::deep_links
