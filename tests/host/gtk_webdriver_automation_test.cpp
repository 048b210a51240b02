// The window host lets WebKitWebDriver drive it only when switched on: in a development build
// with QUORVANE_WEBDRIVER_AUTOMATION=1, its WebKit context allows automation and the main
// window's view (not another window's) is made for it; any other value, and a release build,
// leaves both off.
#include "host/gtk_window_host.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/xvfb_display.h"

const quorvane::host::StaticPageAssets& window_test_page();

namespace quorvane::host {
namespace {

#ifdef QV_DEVELOPMENT_BUILD
constexpr bool kDevelopmentBuild = true;
#else
constexpr bool kDevelopmentBuild = false;
#endif

struct Case {
  std::optional<std::string> value;  // of QUORVANE_WEBDRIVER_AUTOMATION; unset when empty
  bool automation;
};

TEST(GtkWebDriverAutomationTest, OnlyTheSwitchAllowsAutomationOfTheMainView) {
  quorvane::testing::ensure_test_display();
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
  // The one case that allows it comes last: WebKit lets one context at a time allow it.
  const Case cases[] = {{std::nullopt, false}, {"0", false}, {"true", false}, {"", false},
                        {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value) {
      setenv(kWebDriverAutomationVariable, c.value->c_str(), 1);
    } else {
      unsetenv(kWebDriverAutomationVariable);
    }
    GtkWindowHost host([](shell::Invoke) {}, window_test_page(), {});
    ASSERT_TRUE(host.open_window("main", "/index.html"));
    ASSERT_TRUE(host.open_window("realtime-output", "/index.html"));
    WebKitWebView* main = host.web_view("main");
    const bool allowed = c.automation && kDevelopmentBuild;
    EXPECT_EQ(webkit_web_context_is_automation_allowed(webkit_web_view_get_context(main)) != 0,
              allowed);
    EXPECT_EQ(webkit_web_view_is_controlled_by_automation(main) != 0, allowed);
    EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(host.web_view("realtime-output")));
  }
  unsetenv(kWebDriverAutomationVariable);
}

}  // namespace
}  // namespace quorvane::host
