// The framework commands as the hosts answer them: the command authority first, with its
// refusal text, then the window commands, the event bookkeeping and the opener's scopes.
// Nothing is launched: the opener's launcher is a recorder here.
#include "host/framework_plugins.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvane::host {
namespace {

// Checks that a framework command passes the authority, then its arguments and scopes, and only
// then reaches a window, an event or the launcher. The fixture replaces these ends with recorders,
// so a test can compare both the answer and what was really done, including that a refused call
// did nothing. The plugins object calls back into the fixture, which therefore has to outlive it.
// Later tests cover the routing between framework and product commands, the argument check before
// xdg-open and the window controls of a browser page.
class RecordingWindows final : public WindowControls {
public:
  std::expected<WindowFacts, std::string> facts(std::string_view label) override {
    if (label != "main" && label != "realtime-output") {
      return std::unexpected(window_not_found(label));
    }
    // Counted only for a known label, so a count of zero shows that no window was asked about its
    // state.
    ++queries;
    return state;
  }
  std::expected<void, std::string> apply(std::string_view label,
                                         const WindowRequest& request) override {
    if (label != "main" && label != "realtime-output") {
      return std::unexpected(window_not_found(label));
    }
    std::string text = std::string(label) + ":" + std::to_string(static_cast<int>(request.action));
    // Only this action carries a flag worth recording; the others are told apart by their number
    // alone.
    if (request.action == WindowAction::set_fullscreen) text += request.flag ? "+on" : "+off";
    actions.push_back(text);
    return {};
  }
  WindowFacts state;
  int queries = 0;
  std::vector<std::string> actions;
};

// Builds the same text as the recorder does, from the enum's value, so the expected lists stay
// right when the enum is reordered.
std::string action(std::string_view label, WindowAction a) {
  return std::string(label) + ":" + std::to_string(static_cast<int>(a));
}

class FrameworkPluginsTest : public ::testing::Test {
protected:
  FrameworkPluginsTest() {
    // The folders are really made, because the opener refuses a path that does not exist. The
    // second one, logs-old, starts with the same letters as logs, so a scope check that only
    // compared string prefixes would let it through.
    std::filesystem::create_directories(log_dir / "2026");
    std::filesystem::create_directories(temp.path() / "logs-old");
    FrameworkPluginsOptions options;
    options.authority = &authority;
    options.windows = windows;
    options.launcher = [this](const std::string& target) -> std::expected<void, std::string> {
      launched.push_back(target);
      return {};
    };
    // Reads log_dir at the time of the call and not when the plugins are built, so a test may
    // point it to another folder afterwards.
    options.log_folder = [this]() -> std::expected<std::filesystem::path, std::string> {
      return log_dir;
    };
    options.emit = [this](std::string_view event, std::string_view payload,
                          std::string_view label) {
      // An event meant for no particular window comes with an empty label, which leaves the text
      // ending in "-> ".
      emitted.push_back(std::string(event) + " " + std::string(payload) + " -> " +
                        std::string(label));
    };
    plugins = std::make_unique<FrameworkPlugins>(std::move(options));
  }

  // The answer text: the JSON of a success, or "error: TEXT".
  std::string call(std::string_view key, std::string_view label, std::string_view args = "{}") {
    auto r = plugins->call(key, label, args);
    if (!r) return "error: " + r.error();
    return r->json;
  }

  static inline const appconfig::CommandAuthority authority = appconfig::build_command_authority();
  quorvane::testing::TempDir temp;
  // Initialized from temp, so it has to stay declared after it.
  std::filesystem::path log_dir = temp.path() / "logs";
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
  std::vector<std::string> launched;
  std::vector<std::string> emitted;
  // Declared last and so destroyed first: its callbacks hold this fixture's address and write to
  // the lists above.
  std::unique_ptr<FrameworkPlugins> plugins;
};

TEST_F(FrameworkPluginsTest, RefusesOutsideTheGrantsBeforeAnythingRuns) {
  struct Case {
    std::string_view key, label;
  };
  // The first rows are commands that the output window may not call, the next ones are not granted
  // to the main window either, and the last three show that a label must match exactly. An unknown
  // plugin gets the same text as a known command without a grant.
  const Case refused[] = {
      {"plugin:window|is_maximized", "realtime-output"},
      {"plugin:window|minimize", "realtime-output"},
      {"plugin:event|emit", "realtime-output"},
      {"plugin:sentry|envelope", "realtime-output"},
      {"plugin:opener|open_url", "realtime-output"},
      {"plugin:window|set_title", "main"},
      {"plugin:window|hide", "main"},
      {"plugin:webview|create_webview_window", "main"},
      {"plugin:process|exit", "main"},
      {"plugin:opener|reveal_item_in_dir", "main"},
      {"plugin:store|get", "main"},
      {"plugin:nosuch|thing", "main"},
      {"plugin:window|minimize", "Main"},
      {"plugin:window|minimize", "main-2"},
      {"plugin:window|minimize", ""},
  };
  for (const auto& c : refused) {
    // The arguments hold a valid url and event, so a refusal cannot come from a missing key.
    EXPECT_EQ(call(c.key, c.label, R"({"url":"https://quorvane.app/","event":"e"})"),
              "error: Command " + std::string(c.key) + " not allowed by ACL")
        << c.key << " from " << c.label;
  }
  // The answer text alone would not show that the check came first; the untouched recorders do.
  EXPECT_EQ(windows->queries, 0);
  EXPECT_TRUE(windows->actions.empty());
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(emitted.empty());
}

TEST_F(FrameworkPluginsTest, AnswersTheWindowCommandsOfTheTitleBar) {
  windows->state.maximized = true;
  windows->state.inner_width = 1280;
  windows->state.inner_height = 800;
  // A window can lie partly left of the screen, so the position must keep its sign. outer_y is
  // left at its default and is answered as 0.
  windows->state.outer_x = -4;
  windows->state.title = "quorvane";
  EXPECT_EQ(call("plugin:window|is_maximized", "main", R"({"label":"main"})"), "true");
  EXPECT_EQ(call("plugin:window|is_fullscreen", "main", R"({"label":"main"})"), "false");
  EXPECT_EQ(call("plugin:window|inner_size", "main"), R"({"height":800,"width":1280})");
  EXPECT_EQ(call("plugin:window|outer_position", "main"), R"({"x":-4,"y":0})");
  EXPECT_EQ(call("plugin:window|title", "main"), R"("quorvane")");
  // The scale is a floating-point number and keeps its decimal point, unlike the whole-number
  // sizes.
  EXPECT_EQ(call("plugin:window|scale_factor", "main"), "1.0");

  EXPECT_EQ(call("plugin:window|minimize", "main", R"({"label":"main"})"), "null");
  EXPECT_EQ(call("plugin:window|toggle_maximize", "main"), "null");
  // Ends in the same action as toggle_maximize, which is why that action appears twice in the list
  // below.
  EXPECT_EQ(call("plugin:window|internal_toggle_maximize", "main"), "null");
  EXPECT_EQ(call("plugin:window|start_dragging", "main"), "null");
  EXPECT_EQ(call("plugin:window|close", "main"), "null");
  EXPECT_EQ(call("plugin:window|set_fullscreen", "main", R"({"value":true})"), "null");
  // The target is the label the call names, the calling window without one.
  EXPECT_EQ(call("plugin:window|maximize", "main", R"({"label":"realtime-output"})"), "null");
  EXPECT_EQ(
      windows->actions,
      (std::vector<std::string>{
          action("main", WindowAction::minimize), action("main", WindowAction::toggle_maximize),
          action("main", WindowAction::toggle_maximize),
          action("main", WindowAction::start_dragging), action("main", WindowAction::close),
          action("main", WindowAction::set_fullscreen) + "+on",
          action("realtime-output", WindowAction::maximize)}));

  // The authority checks the calling window, here main, so the call is granted; the unknown target
  // is only found out by the window controls.
  EXPECT_EQ(call("plugin:window|minimize", "main", R"({"label":"nowhere"})"),
            "error: window not found: nowhere");
  // Without a value there is no default such as false: the call fails and names the key.
  EXPECT_EQ(call("plugin:window|set_fullscreen", "main"),
            "error: invalid args `value` for command `set_fullscreen`: command set_fullscreen "
            "missing required key value");
  // Only the first 46 characters are compared, up to "minim", so the wording of the type error
  // after them is free to change.
  EXPECT_EQ(call("plugin:window|minimize", "main", R"({"label":7})").substr(0, 46),
            "error: invalid args `label` for command `minim");
  // Granted, but not offered by this build.
  EXPECT_EQ(call("plugin:window|current_monitor", "main"),
            "error: Command plugin:window|current_monitor is not available in this build");
  EXPECT_EQ(call("plugin:menu|new", "main"),
            "error: Command plugin:menu|new is not available in this build");
}

TEST_F(FrameworkPluginsTest, EventsAndAppQueries) {
  // Both windows listen to the same event name, and the ids must still differ between them.
  const std::string first = call("plugin:event|listen", "realtime-output", R"({"event":"a"})");
  const std::string second = call("plugin:event|listen", "main", R"({"event":"a"})");
  EXPECT_NE(first, second);
  EXPECT_EQ(call("plugin:event|unlisten", "realtime-output", R"({"event":"a","eventId":1})"),
            "null");
  EXPECT_EQ(call("plugin:event|emit", "main", R"({"event":"x","payload":{"n":1}})"), "null");
  EXPECT_EQ(call("plugin:event|emit_to", "main",
                 R"({"target":{"kind":"WebviewWindow","label":"realtime-output"},"event":"y"})"),
            "null");
  // emit addresses no label, so nothing follows its arrow. emit_to takes the label out of its
  // target object, and a call without a payload sends null.
  EXPECT_EQ(emitted, (std::vector<std::string>{R"(x {"n":1} -> )", "y null -> realtime-output"}));
  EXPECT_EQ(call("plugin:app|version", "main"), R"("1.4.3")");
  EXPECT_EQ(call("plugin:app|name", "main"), R"("quorvane")");
}

TEST_F(FrameworkPluginsTest, OpenerOpensOnlyInsideItsScopes) {
  struct Case {
    std::string key, args, answer;
  };
  const std::string inside = (log_dir / "2026").string();
  const std::string sibling = (temp.path() / "logs-old").string();
  // The path is pasted into the JSON without escaping, which works only while it holds no quote or
  // backslash.
  const std::string open_inside = R"({"path":")" + inside + "\"}";
  const std::string open_sibling = R"({"path":")" + sibling + "\"}";
  const std::string open_log = R"({"path":")" + log_dir.string() + "\"}";
  // The scheme and the host both count: https to a quorvane.app subdomain or to github.com passes,
  // while http or mailto to the same domain does not. For paths, the log folder itself and what
  // lies below it are inside, and its sibling is outside.
  const Case cases[] = {
      {"plugin:opener|open_url", R"({"url":"https://docs.quorvane.app/guide/start"})", "null"},
      {"plugin:opener|open_url", R"({"url":"https://github.com/some/project"})", "null"},
      {"plugin:opener|open_url", R"({"url":"http://quorvane.app/"})",
       "error: Not allowed to open url http://quorvane.app/"},
      {"plugin:opener|open_url", R"({"url":"https://www.instagram.com/x"})",
       "error: Not allowed to open url https://www.instagram.com/x"},
      {"plugin:opener|open_url", R"({"url":"mailto:a@quorvane.app"})",
       "error: Not allowed to open url mailto:a@quorvane.app"},
      // A program to open with is never honoured.
      {"plugin:opener|open_url", R"({"url":"https://quorvane.app/","with":"sh"})",
       "error: Not allowed to open url https://quorvane.app/ with sh"},
      {"plugin:opener|open_path", open_log, "null"},
      {"plugin:opener|open_path", open_inside, "null"},
      {"plugin:opener|open_path", open_sibling, "error: Not allowed to open path " + sibling},
      {"plugin:opener|open_path", R"({"path":"/etc"})", "error: Not allowed to open path /etc"},
      {"plugin:opener|open_url", "{}",
       "error: invalid args `url` for command `open_url`: command open_url missing required key "
       "url"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.key, "main", c.args), c.answer) << c.key << " " << c.args;
  }
  // Four of the cases succeed and exactly those four targets arrive, in call order; a refused
  // target never gets to the launcher.
  EXPECT_EQ(launched, (std::vector<std::string>{"https://docs.quorvane.app/guide/start",
                                                "https://github.com/some/project", log_dir.string(),
                                                inside}));
}

// "Open log" sends back the folder as the log directory command answered it; a name that is
// not UTF-8 comes back with U+FFFD in its place and still opens the log folder.
TEST_F(FrameworkPluginsTest, OpensALogFolderWhoseNameIsNotUtf8) {
  // The plugins already exist here; they find the new folder through the log_folder callback. The
  // byte \xe9 followed by a slash is not valid UTF-8.
  log_dir = temp.path() / "journ\xe9" / "logs";
  std::filesystem::create_directories(log_dir);
  // Sends the path through the same JSON answer as a command would, which puts U+FFFD in place of
  // the bad byte.
  const json::Value reported =
      json::Value::parse(shell::Answer::from_value(json::Value(log_dir.string())).json);
  // If the two were equal, the name would have survived the trip and the rest of the test would
  // prove nothing.
  ASSERT_NE(reported.get<std::string>(), log_dir.string());
  const json::Value args{{"path", reported}};
  EXPECT_EQ(call("plugin:opener|open_path", "main", args.dump()), "null");
  // The launcher must get the folder's real bytes, since the reported name with U+FFFD does not
  // exist on disk.
  EXPECT_EQ(launched, std::vector<std::string>{log_dir.string()});
}

// The opener starts the desktop's handler detached and never hears back, so a path inside the
// scope that is not there is refused before anything is launched; outside the scope the
// refusal stays the scope's own, whether the path is there or not.
TEST_F(FrameworkPluginsTest, RefusesAPathThatIsNotThere) {
  std::ofstream(log_dir / "2026" / "today.log") << "started\n";
  // The link itself exists but its target does not, so the opener has to follow links when it
  // looks for the file.
  std::filesystem::create_symlink(log_dir / "gone.log", log_dir / "dangling.log");
  struct Case {
    std::filesystem::path path;
    std::string answer;
  };
  const std::filesystem::path missing_inside = log_dir / "2025";
  const std::filesystem::path missing_file = log_dir / "2026" / "yesterday.log";
  const std::filesystem::path dangling = log_dir / "dangling.log";
  const std::filesystem::path missing_outside = temp.path() / "elsewhere";
  // Inside the scope a missing path is reported as missing. Outside it the scope's refusal comes
  // first, so the answer does not tell whether the path exists. The last row is a real file and
  // shows that files open as well as folders.
  const Case cases[] = {
      {missing_inside,
       "error: cannot open " + missing_inside.string() + ": no such file or folder"},
      {missing_file, "error: cannot open " + missing_file.string() + ": no such file or folder"},
      {dangling, "error: cannot open " + dangling.string() + ": no such file or folder"},
      {missing_outside, "error: Not allowed to open path " + missing_outside.string()},
      {log_dir / "2026" / "today.log", "null"},
  };
  for (const auto& c : cases) {
    const json::Value args{{"path", c.path.string()}};
    EXPECT_EQ(call("plugin:opener|open_path", "main", args.dump()), c.answer) << c.path;
  }
  EXPECT_EQ(launched, std::vector<std::string>{(log_dir / "2026" / "today.log").string()});

  // A log folder that was never made (or was removed) is not opened either.
  std::filesystem::remove_all(log_dir);
  // The folder is now the scope's own root, and being that root does not excuse it from having to
  // exist.
  const json::Value args{{"path", log_dir.string()}};
  EXPECT_EQ(call("plugin:opener|open_path", "main", args.dump()),
            "error: cannot open " + log_dir.string() + ": no such file or folder");
  // The one launch is still that of today.log from the loop above.
  EXPECT_EQ(launched.size(), 1u);
}

TEST_F(FrameworkPluginsTest, RoutesOnlyFrameworkCommands) {
  std::vector<std::string> product;
  // These plugins get only the authority and the windows, as no routed call here needs the opener
  // or events. The second argument receives whatever is not a framework command.
  auto sink = route_invokes(std::make_shared<FrameworkPlugins>([&] {
                              FrameworkPluginsOptions o;
                              o.authority = &authority;
                              o.windows = windows;
                              return o;
                            }()),
                            [&](shell::Invoke i) { product.push_back(i.name); });
  std::vector<std::string> answers;
  auto invoke = [&](std::string name, std::string label) {
    shell::Invoke i;
    i.name = std::move(name);
    i.window_label = std::move(label);
    i.payload = std::string("{}");
    // Successes and errors go into one list, so their order shows which invoke was answered.
    i.resolver = shell::Resolver(
        [&](shell::CommandResult r) { answers.push_back(r ? r->json : "error: " + r.error()); });
    sink(std::move(i));
  };
  invoke("render_effect_stack", "main");
  invoke("load_image", "realtime-output");
  invoke("plugin:window|is_minimized", "main");
  invoke("plugin:window|is_minimized", "realtime-output");
  // The name "plugin" without a colon is no framework command and must go to the product.
  invoke("plugin", "main");
  EXPECT_EQ(product, (std::vector<std::string>{"render_effect_stack", "load_image", "plugin"}));
  // Only the two window commands are answered by the plugins; the product recorder just notes
  // names and resolves nothing. The unprefixed load_image from the output window was not held back
  // by the authority either.
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "false", "error: Command plugin:window|is_minimized not allowed by ACL"}));
}

TEST(LaunchWithXdgOpen, RefusesTargetsThatLookLikeOptions) {
  // A target starting with a dash would be read by xdg-open as an option, so it is refused before
  // a process is started.
  EXPECT_EQ(launch_with_xdg_open("--help").error(), "cannot open --help: not an address or a path");
  EXPECT_FALSE(launch_with_xdg_open(""));
}

TEST(BrowserWindowControls, AnswersForABrowserPage) {
  // The predicate decides which labels exist; both facts and apply must consult it.
  BrowserWindowControls controls([](std::string_view label) { return label == "main"; });
  auto facts = controls.facts("main");
  ASSERT_TRUE(facts);
  EXPECT_FALSE(facts->maximized);
  EXPECT_FALSE(facts->fullscreen);
  EXPECT_FALSE(facts->minimized);
  EXPECT_TRUE(facts->visible);
  // Minimizing is accepted for a known page rather than reported as an error.
  EXPECT_TRUE(controls.apply("main", {.action = WindowAction::minimize}));
  EXPECT_EQ(controls.facts("realtime-output").error(), "window not found: realtime-output");
  // The request is left at its defaults, since an unknown label has to fail whatever the action
  // is.
  EXPECT_EQ(controls.apply("x", {}).error(), "window not found: x");
}

}  // namespace
}  // namespace quorvane::host
