/*
 * Checks which commands each window may call, for release and development builds.
 * build_command_authority yields a map from command key to grants; check then weighs the key, the
 * window label and the page's origin, and returns either an admitted call, with a scope where one
 * applies, or a refusal text. The permission catalogue and the label patterns are tested on their
 * own, without an authority.
 */
#include "appconfig/authority.h"

#include <gtest/gtest.h>

#include <set>

#include "appconfig/opener_scope.h"

namespace quorvane::appconfig {
namespace {

const CallOrigin kLocal{true, ""};

// Each authority is built on first use and then shared as a const object, so the tests pay for it
// once and cannot affect one another through it.
class AuthorityTest : public ::testing::Test {
protected:
  static const CommandAuthority& release() {
    static const CommandAuthority a = build_command_authority(BuildKind::Release);
    return a;
  }
  static const CommandAuthority& development() {
    static const CommandAuthority a = build_command_authority(BuildKind::Development);
    return a;
  }
  // Passes one label for both label arguments of check and keeps only the verdict; tests that need
  // the scope or the refusal text call check directly.
  static bool admitted(const CommandAuthority& a, const std::string& key, const std::string& window,
                       const CallOrigin& origin = kLocal) {
    return a.check(key, window, window, origin).has_value();
  }
};

TEST_F(AuthorityTest, TableHoldsTheGrantedCommands) {
  EXPECT_EQ(development().allowed_commands().size(), 114u);
  // Release builds have no devtools toggle.
  EXPECT_EQ(release().allowed_commands().size(), 113u);
  EXPECT_FALSE(release().allowed_commands().contains("plugin:webview|internal_toggle_devtools"));
  EXPECT_TRUE(development().allowed_commands().contains("plugin:webview|internal_toggle_devtools"));
  // Nothing is denied by name: a framework command is refused in release builds because no grant
  // covers the call.
  EXPECT_TRUE(release().denied_commands().empty());

  std::map<std::string, int> per_module;
  for (const auto& [key, entries] : development().allowed_commands()) {
    // The 7 is the length of the plugin: prefix. In plugin:webview|internal_toggle_devtools the
    // bar is at 14, so 14 - 7 = 7 characters give webview.
    ++per_module[key.substr(7, key.find('|') - 7)];
    ASSERT_FALSE(entries.empty());
    // With local grants only, a page from a remote origin finds no entry it could use.
    for (const auto& e : entries) EXPECT_EQ(e.origin, OriginKind::Local);
  }
  // These counts add up to the 114 above, so a command added or removed has to be entered in both
  // places.
  const std::map<std::string, int> expected = {
      {"app", 8},    {"dialog", 3},  {"event", 4},   {"image", 5},     {"menu", 22},
      {"opener", 2}, {"path", 8},    {"process", 1}, {"resources", 1}, {"sentry", 2},
      {"tray", 12},  {"updater", 4}, {"webview", 4}, {"window", 38}};
  EXPECT_EQ(per_module, expected);
}

TEST_F(AuthorityTest, WindowsGetTheirGrantsOnly) {
  struct Case {
    const char* key;
    const char* window;
    bool admitted;
  };
  // The realtime-output window may listen and ask for fullscreen, but not emit or minimize. Labels
  // are matched whole and by case, so Main and main2 get nothing. A module that does not exist is
  // refused just like a command without a grant.
  for (const Case& c : {
           Case{"plugin:event|listen", "realtime-output", true},
           Case{"plugin:event|unlisten", "realtime-output", true},
           Case{"plugin:event|emit", "realtime-output", false},
           Case{"plugin:window|is_fullscreen", "realtime-output", true},
           Case{"plugin:window|is_maximized", "realtime-output", false},
           Case{"plugin:sentry|envelope", "realtime-output", false},
           Case{"plugin:window|minimize", "realtime-output", false},
           Case{"plugin:opener|open_url", "realtime-output", false},
           Case{"plugin:event|emit", "main", true},
           Case{"plugin:window|start_dragging", "main", true},
           Case{"plugin:window|internal_toggle_maximize", "main", true},
           Case{"plugin:window|toggle_maximize", "main", true},
           Case{"plugin:dialog|message", "main", true},
           Case{"plugin:updater|download_and_install", "main", true},
           Case{"plugin:process|restart", "main", true},
           Case{"plugin:window|set_title", "main", false},
           Case{"plugin:window|hide", "main", false},
           Case{"plugin:webview|create_webview_window", "main", false},
           Case{"plugin:store|get", "main", false},
           Case{"plugin:os|locale", "main", false},
           Case{"plugin:deep-link|get_current", "main", false},
           Case{"plugin:process|exit", "main", false},
           Case{"plugin:opener|reveal_item_in_dir", "main", false},
           Case{"plugin:nosuchmodule|call", "main", false},
           Case{"plugin:event|listen", "Main", false},
           Case{"plugin:event|listen", "main2", false},
           Case{"plugin:event|listen", "other", false},
       }) {
    EXPECT_EQ(admitted(development(), c.key, c.window), c.admitted)
        << c.key << " from " << c.window;
  }
}

TEST_F(AuthorityTest, RefusalTextAndProductCommands) {
  const auto refused =
      release().check("plugin:window|is_maximized", "realtime-output", "realtime-output", kLocal);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command plugin:window|is_maximized not allowed by ACL");

  // Product commands pass the authority from local pages of either window.
  EXPECT_TRUE(admitted(release(), "render_effect_stack", "main"));
  EXPECT_TRUE(admitted(release(), "render_effect_stack", "realtime-output"));

  // A page navigated to a remote address gets neither framework nor product commands.
  const CallOrigin remote{false, "https://example.com/"};
  const auto r1 = release().check("plugin:event|listen", "main", "main", remote);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), "Command plugin:event|listen not allowed by ACL");
  const auto r2 = release().check("render_effect_stack", "main", "main", remote);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "Command render_effect_stack not allowed by ACL");
}

TEST_F(AuthorityTest, OpenerCallsCarryTheirScopes) {
  const auto url = release().check("plugin:opener|open_url", "main", "main", kLocal);
  ASSERT_TRUE(url);
  // The scope is a pointer that is null for a command without one, as plugin:dialog|open shows
  // below, so code that uses it has to test it first.
  ASSERT_NE(url->command_scope, nullptr);
  EXPECT_EQ(url->command_scope->allow.size(), 23u);
  const auto path = release().check("plugin:opener|open_path", "main", "main", kLocal);
  ASSERT_TRUE(path);
  ASSERT_NE(path->command_scope, nullptr);
  EXPECT_EQ(path->command_scope->allow.size(), 2u);
  const auto none = release().check("plugin:dialog|open", "main", "main", kLocal);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->command_scope, nullptr);
}

TEST(PermissionCatalogue, IdentifiersResolveAsNamed) {
  const auto catalogue = permission_catalogue(BuildKind::Release);
  // Collects the keys in a set, so order and repeats do not matter. An unknown identifier fails
  // the expectation inside, which keeps it apart from one that resolves to no commands.
  const auto resolve = [&](std::string_view id) {
    auto keys = resolve_permission(catalogue, id);
    EXPECT_TRUE(keys) << id;
    return keys ? std::set<std::string>(keys->begin(), keys->end()) : std::set<std::string>{};
  };
  EXPECT_EQ(resolve("core:window:allow-start-dragging"),
            std::set<std::string>{"plugin:window|start_dragging"});
  // Several permissions can lead to one command: ask and confirm both resolve to message.
  EXPECT_EQ(resolve("dialog:allow-ask"), std::set<std::string>{"plugin:dialog|message"});
  EXPECT_EQ(resolve("dialog:allow-confirm"), std::set<std::string>{"plugin:dialog|message"});
  EXPECT_EQ(
      resolve("dialog:default"),
      (std::set<std::string>{"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save"}));
  EXPECT_EQ(resolve("core:event:default").size(), 4u);
  EXPECT_EQ(resolve("core:window:default").size(), 28u);
  // A known permission that grants no command by itself; the unknown names further down fail to
  // resolve instead.
  EXPECT_TRUE(resolve("opener:allow-default-urls").empty());
  EXPECT_FALSE(catalogue.at("opener").permissions.contains("deny-default-urls"));
  EXPECT_FALSE(resolve_permission(catalogue, "core:window:allow-teleport"));
  EXPECT_FALSE(resolve_permission(catalogue, "nothing:default"));
  EXPECT_EQ(catalogue.size(), 18u);
}

TEST(LabelPatterns, GlobMatching) {
  EXPECT_TRUE(label_matches("main", "main"));
  // A pattern has to cover the whole label, and by case. Wildcards widen it: * stands for a run of
  // characters and ? for a single one, here the a in main.
  EXPECT_FALSE(label_matches("main", "Main"));
  EXPECT_FALSE(label_matches("main", "main-2"));
  EXPECT_TRUE(label_matches("main*", "main-2"));
  EXPECT_TRUE(label_matches("*-output", "realtime-output"));
  EXPECT_TRUE(label_matches("m?in", "main"));
  EXPECT_FALSE(label_matches("", "main"));
}

}  // namespace
}  // namespace quorvane::appconfig
