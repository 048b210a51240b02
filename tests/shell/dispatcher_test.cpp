/*
 * Exercises the dispatcher through the invoke router: a test registers bodies for names of the
 * command table or installs inline services, sends invokes and compares the answers. An invoke
 * carries a command name, a window label, a payload and a resolver that takes the answer. Most
 * tests use the helper `call`, which waits for that answer; raw bodies, headers and overlapping
 * commands need an invoke built by hand. Error texts are compared in full, so their wording is
 * part of what is checked. The fixture is new for each test, so registrations do not carry over.
 */
#include "shell/dispatcher.h"

#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shell/effects_menu.h"
#include "shell/invoke_admission.h"

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;

// Calls one command through the whole chain on the calling thread and waits for the answer.
CommandResult call(InvokeRouter& handler, std::string name, std::string args,
                   std::string label = "main") {
  // Held jointly by this frame and the resolver: if the wait gives up after 10 seconds, a later
  // answer still finds its promise.
  auto answered = std::make_shared<std::promise<CommandResult>>();
  auto future = answered->get_future();
  handler.handle(
      Invoke{std::move(name), std::move(label), std::move(args),
             Resolver([answered](CommandResult r) { answered->set_value(std::move(r)); })});
  if (future.wait_for(10s) != std::future_status::ready) return std::unexpected("no answer");
  return future.get();
}

// Builds the error side of a result for comparisons. An expected equals an unexpected only if it
// holds an equal error, so a command that succeeds by mistake fails the check without its error
// being read.
std::unexpected<std::string> error(std::string text) {
  return std::unexpected(std::move(text));
}

// The handler works on the dispatcher and so is declared after it, which also makes it the first
// to be destroyed.
class DispatcherTest : public ::testing::Test {
protected:
  Dispatcher dispatcher{DispatcherOptions{4}};
  InvokeRouter handler{dispatcher};
};

TEST_F(DispatcherTest, RegistrationAcceptsEachTableNameOnce) {
  EXPECT_TRUE(dispatcher.register_json("load_image", [](CommandCall&) { return json::Value(1); }));
  // The refused second registration must leave the first body in place; the call at the end of the
  // test answers 1, not 2.
  EXPECT_EQ(dispatcher.register_json("load_image", [](CommandCall&) { return json::Value(2); }),
            error("cannot register `load_image` twice"));
  EXPECT_EQ(dispatcher.register_json("load_imagex", [](CommandCall&) { return json::Value(2); }),
            error("cannot register `load_imagex`: no such command"));
  // This name belongs to an inline command, whose work comes from `inline_services()`, so a
  // registered body is refused although the name is in the table.
  EXPECT_FALSE(dispatcher.register_json("reserve_timeline_audio_playback_source_lease",
                                        [](CommandCall&) { return json::Value(2); }));
  EXPECT_EQ(call(handler, "load_image", "{}")->json, "1");
}

TEST_F(DispatcherTest, CommandsWithoutBodyAnswerAnErrorNamingThem) {
  EXPECT_EQ(call(handler, "export_image", "{}"),
            error("Command export_image is not available in this build"));
  EXPECT_EQ(call(handler, "cancel_render", "{}"),
            error("Command cancel_render is not available in this build"));
  // An inline command without its service is reported before its arguments are read: `{}` lacks
  // `eligible`, which is an argument error once the service is installed.
  EXPECT_EQ(call(handler, "product_analytics_set_activity_eligibility", "{}"),
            error("Command product_analytics_set_activity_eligibility is not available in this "
                  "build"));
}

TEST_F(DispatcherTest, AnswersJsonBytesAndErrors) {
  ASSERT_TRUE(dispatcher.register_json(
      "get_presets", [](CommandCall&) { return json::Value::parse(R"({"b":[1,"é"],"a":null})"); }));
  // The body dereferences `raw_body()`, so it needs an invoke with a raw payload. Reversing the
  // bytes shows that the answer was made by the body and is no echo of the input.
  ASSERT_TRUE(dispatcher.register_bytes("render_effect_stack", [](CommandCall& c) {
    return Bytes(c.raw_body()->bytes.rbegin(), c.raw_body()->bytes.rend());
  }));
  ASSERT_TRUE(dispatcher.register_command(
      "save_project", [](CommandCall&) -> CommandResult { return error("disk full"); }));
  // An exception thrown by a body becomes an error answer with the exception's text alone, so a
  // failing command still resolves its invoke.
  ASSERT_TRUE(dispatcher.register_command("load_project", [](CommandCall&) -> CommandResult {
    throw std::runtime_error("bad archive");
  }));
  // Members come back sorted by name, `a` before `b`, whatever their order in the parsed text.
  EXPECT_EQ(call(handler, "get_presets", "{}")->json, R"({"a":null,"b":[1,"é"]})");
  // `call` takes text arguments only, so the invoke with a raw body is put together here.
  auto reply = std::make_shared<std::promise<CommandResult>>();
  handler.handle(Invoke{"render_effect_stack", "main", RawBody{{1, 2, 3}, {{"x-frame", "7"}}},
                        Resolver([reply](CommandResult r) { reply->set_value(std::move(r)); })});
  auto bytes = reply->get_future().get();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->kind, Answer::Kind::bytes);
  EXPECT_EQ(*bytes->bytes, (Bytes{3, 2, 1}));
  EXPECT_EQ(call(handler, "save_project", "{}"), error("disk full"));
  EXPECT_EQ(call(handler, "load_project", "{}"), error("bad archive"));
}

// The request headers reach the call whatever the payload; a raw body holds the same list.
TEST_F(DispatcherTest, CallsCarryTheRequestHeadersOfEveryPayload) {
  // The answer reports what the body saw: the headers in their order, one lookup by name with `-`
  // for an absent header, and whether the raw body lists as many headers as the call.
  ASSERT_TRUE(dispatcher.register_json("load_image", [](CommandCall& c) {
    std::string seen;
    for (const Header& h : c.headers()) seen += h.name + "=" + h.value + ";";
    // `raw_body()` is null for a text payload, so the pointer is tested before the counts are
    // compared.
    const bool same = c.raw_body() == nullptr || c.raw_body()->headers.size() == c.headers().size();
    return json::Value{
        {"seen", seen}, {"frame", std::string(c.header("x-frame").value_or("-"))}, {"same", same}};
  }));
  struct Case {
    std::variant<std::string, RawBody> payload;
    std::vector<Header> headers;
    std::string answer;
  };
  // Headers can come from the invoke, from the raw body or from both. In the third case the body's
  // `x-frame` precedes the invoke's `x-tag`, giving `x-frame=6;x-tag=a;`, and the raw body then
  // lists both.
  const Case cases[] = {
      {std::string("{}"), {{"x-frame", "7"}}, R"({"frame":"7","same":true,"seen":"x-frame=7;"})"},
      {RawBody{{1}, {}}, {{"x-frame", "7"}}, R"({"frame":"7","same":true,"seen":"x-frame=7;"})"},
      {RawBody{{1}, {{"x-frame", "6"}}},
       {{"x-tag", "a"}},
       R"({"frame":"6","same":true,"seen":"x-frame=6;x-tag=a;"})"},
      {std::string("{}"), {}, R"({"frame":"-","same":true,"seen":""})"},
  };
  for (const Case& c : cases) {
    auto reply = std::make_shared<std::promise<CommandResult>>();
    Invoke invoke{"load_image", "main", c.payload,
                  Resolver([reply](CommandResult r) { reply->set_value(std::move(r)); })};
    // The headers must be set before the invoke is moved into the handler.
    invoke.headers = c.headers;
    handler.handle(std::move(invoke));
    auto answer = reply->get_future().get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->json, c.answer);
  }
}

TEST_F(DispatcherTest, RunsSynchronousCommandsOnTheInvokeThreadAndAsyncOnTheRuntime) {
  std::thread::id sync_thread, async_thread;
  ASSERT_TRUE(dispatcher.register_json("cancel_render", [&](CommandCall&) {
    sync_thread = std::this_thread::get_id();
    return json::Value(nullptr);
  }));
  // Writing `async_thread` on another thread is fine without a lock, as the test reads it only
  // after the answer has passed through the promise and future.
  ASSERT_TRUE(dispatcher.register_json("load_image", [&](CommandCall&) {
    async_thread = std::this_thread::get_id();
    return json::Value(nullptr);
  }));
  ASSERT_TRUE(call(handler, "cancel_render", "{}"));
  // The assertion matters for the check on `async_thread`: an id that was never set also differs
  // from this thread's, so the body must be known to have run.
  ASSERT_TRUE(call(handler, "load_image", "{}"));
  EXPECT_EQ(sync_thread, std::this_thread::get_id());
  EXPECT_NE(async_thread, std::this_thread::get_id());
}

// Holds a render inside its body with a future while a cancel goes through the same handler. If
// the cancel had to wait for the render, neither could finish, since the render is released only
// after the cancel has answered.
TEST_F(DispatcherTest, CancelRenderAnswersWhileARenderTaskIsStillRunning) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> cancelled{false};
  ASSERT_TRUE(dispatcher.register_bytes("render_effect_stack", [&, released](CommandCall&) {
    released.wait();
    // The flag is read after the release, so the byte shows whether the cancel had run by then.
    return Bytes{cancelled ? std::uint8_t{1} : std::uint8_t{0}};
  }));
  ASSERT_TRUE(dispatcher.register_json("cancel_render", [&](CommandCall&) {
    cancelled = true;
    return json::Value(nullptr);
  }));
  auto render = std::make_shared<std::promise<CommandResult>>();
  auto rendered = render->get_future();
  handler.submit(Invoke{"render_effect_stack", "main", std::string("{}"),
                        Resolver([render](CommandResult r) { render->set_value(std::move(r)); })});
  auto cancel = std::make_shared<std::promise<CommandResult>>();
  handler.submit(Invoke{"cancel_render", "main", std::string("{}"),
                        Resolver([cancel](CommandResult r) { cancel->set_value(std::move(r)); })});
  auto cancelled_answer = cancel->get_future();
  // The wait has a limit, so a cancel stuck behind the render is reported as a failure instead of
  // blocking.
  ASSERT_EQ(cancelled_answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(cancelled_answer.get()->json, "null");
  // A wait of zero only looks at the state: the render must still be unanswered here, which shows
  // that the two commands overlapped.
  EXPECT_EQ(rendered.wait_for(0s), std::future_status::timeout);
  // Must come before `rendered.get()`, which would otherwise wait for a body that is itself
  // waiting.
  release.set_value();
  EXPECT_EQ(*rendered.get()->bytes, Bytes{1});
}

TEST_F(DispatcherTest, ReadinessAcknowledgementReadsItsArgumentsInOrder) {
  std::optional<RealtimeOutputReadiness> seen;
  // The service stores what it received and answers by window label, so the test can check both
  // the decoded arguments and that the label reaches the service.
  dispatcher.inline_services().record_realtime_output_readiness =
      [&](const RealtimeOutputReadiness& r) -> std::expected<bool, std::string> {
    seen = r;
    return r.window_label == "realtime-output";
  };
  const std::string name = "acknowledge_realtime_output_readiness";
  // The two generations before it are valid, so the third argument, a number where a string is
  // needed, is the one named.
  EXPECT_EQ(call(handler, name,
                 R"({"activationGeneration":1,"readinessGeneration":2,"documentGeneration":3,)"
                 R"("transportNonce":4})"),
            error("invalid args `documentGeneration` for command "
                  "`acknowledge_realtime_output_readiness`: invalid type: integer `3`, expected a "
                  "string"));
  // An argument error ends the command before its service is called.
  EXPECT_FALSE(seen);
  // Three arguments are missing here, and the error names `activationGeneration`, the first in
  // reading order.
  EXPECT_EQ(call(handler, name, R"({"readinessGeneration":2})"),
            error("invalid args `activationGeneration` for command "
                  "`acknowledge_realtime_output_readiness`: command "
                  "acknowledge_realtime_output_readiness missing required key "
                  "activationGeneration"));
  // A fractional number is refused, not rounded to 1 or 2.
  EXPECT_EQ(call(handler, name,
                 R"({"activationGeneration":1.5,"readinessGeneration":2,"documentGeneration":"d",)"
                 R"("transportNonce":4})"),
            error("invalid args `activationGeneration` for command "
                  "`acknowledge_realtime_output_readiness`: invalid type: floating point `1.5`, "
                  "expected u64"));
  // The largest 64-bit value, 2^64 - 1, must arrive unchanged; a detour through a double would
  // round it up to 2^64.
  const std::string good =
      R"({"activationGeneration":18446744073709551615,"readinessGeneration":2,)"
      R"("documentGeneration":"doc-9","transportNonce":4})";
  EXPECT_EQ(call(handler, name, good, "realtime-output")->json, "true");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->activation_generation, 18446744073709551615ull);
  EXPECT_EQ(seen->document_generation, "doc-9");
  EXPECT_EQ(seen->transport_nonce, 4u);
  // A refusal by the service is the plain answer false, not an error.
  EXPECT_EQ(call(handler, name, good, "main")->json, "false");
}

TEST_F(DispatcherTest, FlushAcknowledgementTakesAnOptionalErrorText) {
  std::optional<RealtimeOutputFlushResult> seen;
  dispatcher.inline_services().record_realtime_output_flush_result =
      [&](const RealtimeOutputFlushResult& r) -> std::expected<bool, std::string> {
    seen = r;
    return true;
  };
  const std::string name = "acknowledge_realtime_output_presentation_flush";
  // A missing `error` and an explicit null mean the same: no error text.
  for (const auto* args : {R"({"requestId":1,"session":2,"success":true})",
                           R"({"requestId":1,"session":2,"success":true,"error":null})"}) {
    // Cleared in each round, so that the second cannot pass on the result stored by the first.
    seen.reset();
    EXPECT_EQ(call(handler, name, args, "realtime-output")->json, "true");
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->error);
  }
  EXPECT_EQ(call(handler, name, R"({"requestId":1,"session":2,"success":false,"error":"lost"})",
                 "realtime-output")
                ->json,
            "true");
  EXPECT_EQ(seen->error, "lost");
  // Cleared again so that the last check proves that neither of the two refused calls reached the
  // service.
  seen.reset();
  // A negative integer has the right type but is out of range, hence `invalid value`; the string
  // below is an `invalid type`.
  EXPECT_EQ(call(handler, name, R"({"requestId":1,"session":-2,"success":true})"),
            error("invalid args `session` for command "
                  "`acknowledge_realtime_output_presentation_flush`: invalid value: integer `-2`, "
                  "expected u64"));
  EXPECT_EQ(call(handler, name, R"({"requestId":1,"session":2,"success":"yes"})"),
            error("invalid args `success` for command "
                  "`acknowledge_realtime_output_presentation_flush`: invalid type: string "
                  "\"yes\", expected a boolean"));
  EXPECT_FALSE(seen);
}

TEST_F(DispatcherTest, LeaseAndEligibilityAnswers) {
  // The service shares this counter with the test, which later sets it to 24 to reach the limit
  // without reserving 24 leases.
  int active = 0;
  dispatcher.inline_services().reserve_timeline_audio_lease =
      [&]() -> std::expected<std::string, std::string> {
    if (active == 24) return std::unexpected("Too many active audio playback preparations");
    return "lease-" + std::to_string(++active);
  };
  dispatcher.inline_services().set_product_analytics_activity_eligibility =
      [](bool, const std::string& token) -> std::expected<void, std::string> {
    if (token != "t1") return std::unexpected("PRODUCT_ANALYTICS_STALE_CONFIGURATION");
    return {};
  };
  // The returned text becomes a JSON string, so the answer includes its quotes.
  EXPECT_EQ(call(handler, "reserve_timeline_audio_playback_source_lease", "{}")->json,
            "\"lease-1\"");
  active = 24;
  EXPECT_EQ(call(handler, "reserve_timeline_audio_playback_source_lease", "{}"),
            error("Too many active audio playback preparations"));
  const std::string analytics = "product_analytics_set_activity_eligibility";
  // A service that returns nothing on success is answered with null.
  EXPECT_EQ(call(handler, analytics, R"({"eligible":true,"configurationToken":"t1"})")->json,
            "null");
  // The service's own error passes through unchanged, while the missing argument below gets the
  // `invalid args` prefix with the names of argument and command.
  EXPECT_EQ(call(handler, analytics, R"({"eligible":true,"configurationToken":"t0"})"),
            error("PRODUCT_ANALYTICS_STALE_CONFIGURATION"));
  EXPECT_EQ(call(handler, analytics, R"({"configurationToken":"t1"})"),
            error("invalid args `eligible` for command "
                  "`product_analytics_set_activity_eligibility`: command "
                  "product_analytics_set_activity_eligibility missing required key eligible"));
  // Two inline services were installed, so exactly two commands have left the waiting list: inline
  // commands count as supplied through their services.
  EXPECT_TRUE(dispatcher.waiting_commands().size() == command_count - 2);
}

TEST_F(DispatcherTest, ArgumentsAreReadByTheJsonEngine) {
  ASSERT_TRUE(dispatcher.register_json(
      "set_cache_enabled", [](CommandCall& call) -> std::expected<json::Value, std::string> {
        auto enabled = call.boolean("enabled");
        // Each read returns an expected, and the body hands its error on as the answer, so the
        // first argument that cannot be read decides the message.
        if (!enabled) return std::unexpected(enabled.error());
        auto limit = call.optional_arg<std::uint32_t>("limitMb");
        if (!limit) return std::unexpected(limit.error());
        // `optional_arg` has three outcomes: an error, an empty optional or a value. Null gives
        // the empty one, so `limitMb` becomes 0 here.
        return json::Value{{"enabled", *enabled}, {"limit", limit->value_or(0)}};
      }));
  EXPECT_EQ(call(handler, "set_cache_enabled", R"({"enabled":true,"limitMb":64})")->json,
            R"({"enabled":true,"limit":64})");
  EXPECT_EQ(call(handler, "set_cache_enabled", R"({"enabled":true,"limitMb":null})")->json,
            R"({"enabled":true,"limit":0})");
  // 5000000000 exceeds 4294967295, the largest 32-bit unsigned value, and is refused instead of
  // being wrapped.
  EXPECT_EQ(call(handler, "set_cache_enabled", R"({"enabled":true,"limitMb":5000000000})"),
            error("invalid args `limitMb` for command `set_cache_enabled`: invalid value: "
                  "integer `5000000000`, expected u32"));
  // Command arguments are found by name only: in the array `[true]` the value is not taken as the
  // first argument, and the key counts as missing.
  EXPECT_EQ(call(handler, "set_cache_enabled", R"([true])"),
            error("invalid args `enabled` for command `set_cache_enabled`: command "
                  "set_cache_enabled missing required key enabled"));
  auto reply = std::make_shared<std::promise<CommandResult>>();
  // A raw payload has no named arguments, so reading one gives an error that mentions the bytes
  // payload instead of a missing key.
  handler.handle(Invoke{"set_cache_enabled", "main", RawBody{{1}, {}},
                        Resolver([reply](CommandResult r) { reply->set_value(std::move(r)); })});
  EXPECT_EQ(reply->get_future().get(),
            error("invalid args `enabled` for command `set_cache_enabled`: command "
                  "set_cache_enabled expected a value for key enabled but the IPC call used a "
                  "bytes payload"));
}

TEST_F(DispatcherTest, ArgumentsHoldingANulByteAreNoJsonText) {
  ASSERT_TRUE(dispatcher.register_json(
      "set_cache_enabled", [](CommandCall& call) -> std::expected<json::Value, std::string> {
        auto enabled = call.boolean("enabled");
        if (!enabled) return std::unexpected(enabled.error());
        return json::Value(*enabled);
      }));
  const auto refused = error(
      "invalid args `enabled` for command `set_cache_enabled`: the arguments are not a JSON text");
  using namespace std::string_literals;
  // The `s` suffix keeps the bytes from the NUL onward. As a C string the text would end after
  // `{"enabled":true}`, which is valid JSON, and the case would test nothing.
  EXPECT_EQ(call(handler, "set_cache_enabled", "{\"enabled\":true}\0garbage"s), refused);
  EXPECT_EQ(call(handler, "set_cache_enabled", "{\"enabled\":true}\0"s), refused);
  EXPECT_EQ(call(handler, "set_cache_enabled", "\0"s), refused);
  // The escaped form is a JSON text.
  EXPECT_EQ(call(handler, "set_cache_enabled", R"({"enabled":true,"note":"\u0000"})")->json,
            "true");
  EXPECT_EQ(call(handler, "set_cache_enabled", R"({"enabled":true})")->json, "true");
}

// Records that refuse a member named twice read their argument from the argument text.
TEST_F(DispatcherTest, StrictArgumentsSeeMembersNamedTwice) {
  ASSERT_TRUE(dispatcher.register_json(
      "install_effects_menu", [](CommandCall& call) -> std::expected<json::Value, std::string> {
        // `strict_arg` works on the argument text because a parsed object holds one member per
        // name and could no longer show the repetition.
        auto tree = call.strict_arg<EffectsMenuNode>("tree");
        if (!tree) return std::unexpected(tree.error());
        // Answers the id and the number of children, so `a/1` means node `a` with one child.
        return json::Value(tree->id + "/" + std::to_string(tree->children.size()));
      }));
  const std::string prefix = "invalid args `tree` for command `install_effects_menu`: ";
  struct Case {
    const char* args;
    std::expected<std::string, std::string> answer;
  };
  // The cases cover a repeated member at the top and inside a child, a missing member, and the
  // array form: `["a"]` is too short, while the child `["b","B"]` is accepted with two of the four
  // elements. Empty argument text is treated like `{}`, as a missing key.
  for (const Case& c : {
           Case{R"({"tree":{"id":"a","id":"b","label":"L"}})", error("duplicate field `id`")},
           Case{R"({"tree":{"id":"r","label":"R","children":[{"id":"a","label":"A","label":"B"}]}})",
                error("duplicate field `label`")},
           Case{R"({"tree":{"id":"a"}})", error("missing field `label`")},
           Case{R"({"tree":["a"]})",
                error("invalid length 1, expected struct EffectsMenuNode with 4 elements")},
           Case{R"({})", error("command install_effects_menu missing required key tree")},
           Case{R"([])", error("command install_effects_menu missing required key tree")},
           Case{"", error("command install_effects_menu missing required key tree")},
           Case{R"({"tree":{"id":"a","label":"A","children":[["b","B"]]}})", R"("a/1")"},
           // As when the arguments are read as a value: the last `tree` stands, and members of
           // other arguments are no arguments.
           Case{R"( {"x":[{"tree":1}],"tree":5, "tree" : {"id":"c","label":"C"}} )", R"("c/0")"},
       }) {
    SCOPED_TRACE(c.args);
    auto r = call(handler, "install_effects_menu", c.args);
    if (c.answer) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->json, *c.answer);
    } else {
      // Expected errors are listed without the common prefix, which is added here because every
      // refusal must name both argument and command.
      EXPECT_EQ(r, error(prefix + c.answer.error()));
    }
  }
}

TEST_F(DispatcherTest, ResolverAnswersOnce) {
  int answers = 0;
  Resolver r([&](CommandResult) { ++answers; });
  // Copies share one answered state: once `r` has answered, the copy refuses a second answer and
  // also reports itself as answered.
  Resolver copy = r;
  EXPECT_TRUE(r.resolve(Answer::null()));
  EXPECT_FALSE(copy.resolve(error("late")));
  // The late answer was dropped without calling the function again, so whoever waits behind a
  // resolver sees a single result.
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(copy.answered());
}

}  // namespace
}  // namespace quorvane::shell
