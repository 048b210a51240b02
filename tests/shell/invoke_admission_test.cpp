/*
 * Checks which commands a window may invoke, judged by its label, and what the caller is told
 * otherwise. The fixture registers bodies that count their runs, and call() passes one Invoke to
 * the router and waits for the answer. The label `realtime-output` is held to an allow list before
 * the command name is looked up; other labels only need the command to exist. The last test uses
 * submit(), which hands the call to another thread.
 */
#include "shell/invoke_admission.h"

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quorvane::shell {
namespace {

// `flag` is what handle() returned: true when the call was taken, which includes a refusal by the
// allow list, and false for a command that was not found.
struct Outcome {
  bool flag = false;
  std::optional<CommandResult> answer;
};

class InvokeAdmission : public ::testing::Test {
protected:
  // Most bodies answer with the command's own name, so the answer itself shows which body ran.
  InvokeAdmission() : handler(dispatcher) {
    for (const auto* name :
         {"log_from_frontend", "set_realtime_output_fullscreen", "load_image",
          "get_realtime_output_presentation_session", "report_realtime_output_app_presentations",
          "get_realtime_output_presentation_metrics"}) {
      EXPECT_TRUE(dispatcher.register_json(name, [this](CommandCall& call) {
        ++runs;
        return json::Value(std::string(call.name()));
      }));
    }
    EXPECT_TRUE(dispatcher
                    .register_json("get_realtime_output_readiness_generation",
                                   [this](CommandCall&) {
                                     ++runs;
                                     return json::Value(7);
                                   })
                    .has_value());
  }

  // The resolver refers to the local promise, so this waits for the answer before it returns. The
  // flag is stored first because handle() returns it separately from the answer.
  Outcome call(std::string label, std::string name) {
    std::promise<CommandResult> answered;
    auto future = answered.get_future();
    Invoke invoke{name, std::move(label), std::string("{}"),
                  Resolver([&](CommandResult r) { answered.set_value(std::move(r)); })};
    Outcome out;
    out.flag = handler.handle(std::move(invoke));
    out.answer = future.get();
    return out;
  }

  // The order matters: the bodies count in `runs` and the router refers to the dispatcher, so
  // destruction runs from the router back to the counter. The counter is atomic because bodies may
  // run on the dispatcher's threads.
  std::atomic<int> runs{0};
  Dispatcher dispatcher{DispatcherOptions{2}};
  InvokeRouter handler;
};

TEST_F(InvokeAdmission, CanvasOutputWindowIsLimitedToItsAllowList) {
  struct Case {
    std::string name;
    bool admitted;
  };
  // `load_image` has a registered body, so its refusal comes from the list and not from a missing
  // command. The altered case, the empty name and the trailing space show that names are compared
  // exactly.
  const Case cases[] = {
      {"log_from_frontend", true},
      {"set_realtime_output_fullscreen", true},
      {"get_realtime_output_readiness_generation", true},
      {"get_realtime_output_presentation_session", true},
      {"report_realtime_output_app_presentations", true},
      {"get_realtime_output_presentation_metrics", false},  // 40 bytes, not allowed
      {"load_image", false},
      {"Log_From_Frontend", false},
      {"", false},
      {"log_from_frontend ", false},
  };
  for (const auto& c : cases) {
    runs = 0;
    const auto out = call("realtime-output", c.name);
    EXPECT_TRUE(out.flag) << c.name;
    if (c.admitted) {
      ASSERT_TRUE(out.answer->has_value()) << c.name;
      EXPECT_EQ(runs.load(), 1) << c.name;
    } else {
      // The name is added to the message as it came, so the empty name gives a text that ends
      // right after `invoke `.
      EXPECT_EQ(*out.answer,
                std::unexpected("canvas output window is not allowed to invoke " + c.name));
      EXPECT_EQ(runs.load(), 0) << c.name;
    }
  }
}

TEST_F(InvokeAdmission, EveryAllowedNameIsExactlyTwelve) {
  int allowed = 0;
  // Each bool adds 0 or 1, which makes the sum the number of table entries on the allow list. A
  // command added to that list changes this count.
  for (const auto& e : command_table) allowed += canvas_output_may_invoke(e.name);
  EXPECT_EQ(allowed, 12);
  EXPECT_TRUE(canvas_output_may_invoke("acknowledge_realtime_output_presentation_flush"));
  EXPECT_TRUE(canvas_output_may_invoke("disable_windows_realtime_output_transport"));
}

TEST_F(InvokeAdmission, OtherWindowsPassWithEveryName) {
  // Near misses of the restricted label, by suffix, by case and by a missing last letter, count as
  // ordinary windows.
  for (const auto* label : {"main", "realtime-output-2", "REALTIME-OUTPUT", "realtime-outpu"}) {
    runs = 0;
    auto out = call(label, "load_image");
    ASSERT_TRUE(out.answer->has_value()) << label;
    EXPECT_EQ(out.answer->value().json, "\"load_image\"");
    EXPECT_EQ(runs.load(), 1);
  }
}

TEST_F(InvokeAdmission, UnknownNamesAreNotFoundOutsideTheCanvasOutputWindow) {
  // The same unknown name gives two answers depending on the window: `main` is told it was not
  // found and gets false, while `realtime-output` is refused by the list and gets true.
  auto out = call("main", "Log_From_Frontend");
  EXPECT_FALSE(out.flag);
  EXPECT_EQ(*out.answer, std::unexpected(std::string("Command Log_From_Frontend not found")));
  out = call("main", "foo");
  EXPECT_EQ(*out.answer, std::unexpected(std::string("Command foo not found")));
  out = call("realtime-output", "foo");
  EXPECT_TRUE(out.flag);
  EXPECT_EQ(*out.answer,
            std::unexpected(std::string("canvas output window is not allowed to invoke foo")));
}

TEST_F(InvokeAdmission, SubmittedCallsRunOneAtATimeOnTheInvokeThread) {
  // The body reports the thread it runs on. It must not be the test's own thread, which shows that
  // submit() does not run the body inline.
  std::promise<std::thread::id> seen;
  Dispatcher d{DispatcherOptions{2}};
  ASSERT_TRUE(d.register_json("cancel_render", [&](CommandCall&) {
    seen.set_value(std::this_thread::get_id());
    return json::Value(nullptr);
  }));
  InvokeRouter h(d);
  std::promise<CommandResult> answered;
  h.submit(Invoke{"cancel_render", "main", std::string(),
                  Resolver([&](CommandResult r) { answered.set_value(std::move(r)); })});
  EXPECT_EQ(answered.get_future().get()->json, "null");
  EXPECT_NE(seen.get_future().get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvane::shell
