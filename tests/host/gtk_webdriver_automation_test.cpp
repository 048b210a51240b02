// The window host lets WebKitWebDriver drive it only when switched on: in a development build
// with QUORVANE_WEBDRIVER_AUTOMATION=1, its WebKit context allows automation and the main
// window's view (not another window's) is made for it; any other value, and a release build,
// leaves both off. Only with the switch on do the automation's dialog answers stand in for the
// product window's file chooser.
#include "host/gtk_window_host.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "host/gtk_file_dialogs.h"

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

void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

struct DialogCase {
  std::optional<std::string> automation;  // QUORVANE_WEBDRIVER_AUTOMATION; unset when empty
  std::optional<std::string> answers;     // QUORVANE_AUTOMATION_DIALOG_ANSWERS
  bool answered;                          // in a development build
};

TEST(GtkWebDriverAutomationTest, OnlyTheSwitchLetsGivenAnswersStandInForTheChooser) {
  const std::string list = R"(["/photos/a.png", null])";
  const DialogCase cases[] = {
      {std::nullopt, list, false},  {"0", list, false},           {"true", list, false},
      {"1", std::nullopt, false},   {"1", "not json", false},     {"1", R"({"a": 1})", false},
      {"1", R"([1])", false},       {"1", list, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.automation.value_or("(unset)") + " " + c.answers.value_or("(unset)"));
    set_or_unset(kWebDriverAutomationVariable, c.automation);
    set_or_unset(kAutomationDialogAnswersVariable, c.answers);
    int parents_asked = 0;
    auto dialogs = product_file_dialogs([&](std::string_view) -> GtkWindow* {
      ++parents_asked;
      return nullptr;
    });
    const bool answered = c.answered && kDevelopmentBuild;
    // The chooser itself, whose `show` would open a GTK dialog, or the answers first.
    EXPECT_EQ(dynamic_cast<GtkFileDialogs*>(dialogs.get()) == nullptr, answered);
    if (!answered) continue;
    const DialogRequest open{.kind = DialogRequest::Kind::open};
    EXPECT_EQ(dialogs->show("main", open).value(), json::Value("/photos/a.png"));
    EXPECT_TRUE(dialogs->show("main", open).value().is_null());
    EXPECT_EQ(parents_asked, 0);
  }
  unsetenv(kWebDriverAutomationVariable);
  unsetenv(kAutomationDialogAnswersVariable);
}

}  // namespace
}  // namespace quorvane::host
