// The window tests' script helper: a script that outlives its wait.
#include "host/web_view_script.h"

#include <gtest/gtest.h>

namespace quorvane::host::testing {
namespace {

// A page script that answers after `ms` milliseconds.
std::string answer_after(int ms, int value) {
  return "await new Promise(r => setTimeout(r, " + std::to_string(ms) + ")); return " +
         std::to_string(value) + ";";
}

// A wait that runs out leaves the script running; it finishes later, while the main context is
// iterated for something else, into an answer of its own (never into the frame of the wait
// that gave up), and the view goes on answering.
TEST(WebViewScript, AScriptThatOutlivesItsWaitFinishesIntoItsOwnAnswer) {
  if (!start_gtk()) GTEST_SKIP() << "no X display";
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_ref_sink(view);
  webkit_web_view_load_html(view, "<!doctype html><title>t</title>", "http://127.0.0.1/");
  // Scripts run only once the page's own document answers: one sent before the load commits
  // runs in the empty document the view starts with, whose pending answers are dropped with it
  // when the page replaces it ("no longer reachable"), as a slow machine shows.
  ASSERT_TRUE(spin_until(
      [&] { return run_script(view, "return document.title;", 1000) == "\"t\""; }, 20000));

  EXPECT_EQ(run_script(view, answer_after(200, 2), 1), std::nullopt);
  const auto late = start_script(view, answer_after(200, 3));
  EXPECT_FALSE(spin_until([&] { return late->done; }, 1));
  // Both late answers arrive while other work iterates the main context.
  ASSERT_TRUE(spin_until([&] { return late->done; }, 20000));
  EXPECT_EQ(late->text, "3");
  EXPECT_EQ(run_script(view, answer_after(300, 4)), "4");
  g_object_unref(view);
}

}  // namespace
}  // namespace quorvane::host::testing
