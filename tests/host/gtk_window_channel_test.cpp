// Channel messages to a page of the product window under Xvfb: delivered in order to the
// page that made the channel, refused once that page was replaced or for a window that is
// not there.
#include "host/gtk_window_channel.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/gtk_window_host.h"
#include "host/web_view_script.h"
#include "platform/process.h"
#include "support/xvfb_display.h"

// Declared at global scope, ahead of the namespace below: inside `quorvane::host` the same line
// would name a different function.
const quorvane::host::StaticPageAssets& window_test_page();

namespace quorvane::host {
namespace {

using testing::run_script;
using testing::spin_until;

// A view that has not begun its first load is not loading either, so the address has to be set as
// well before the page counts as loaded.
bool loaded(WebKitWebView* view) {
  return spin_until(
      [view] {
        return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
      },
      20000);
}

// Sends the messages from another thread (as a capture thread does) while the main loop runs.
std::vector<std::expected<void, std::string>> send_all(const WebViewOnMain& view,
                                                       const shell::ChannelAddress& to,
                                                       const std::vector<std::string>& messages) {
  // One task sends the whole list, one message after another, so the results stand in the order of
  // the messages.
  auto sent = std::async(std::launch::async, [&] {
    std::vector<std::expected<void, std::string>> out;
    for (const auto& m : messages) out.push_back(send_window_channel_message(view, to, m));
    return out;
  });
  // A wait of zero seconds only polls the future, so the main loop keeps turning while the other
  // thread sends.
  spin_until([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
             20000);
  return sent.get();
}

TEST(GtkWindowChannel, DeliversToItsPageUntilThePageIsReplaced) {
  quorvane::testing::ensure_test_display();
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
  // Each command a page calls here is answered at once with an error, so no call is left waiting.
  GtkWindowHost host([](shell::Invoke i) { i.resolver.resolve(std::unexpected("no commands")); },
                     window_test_page());
  ASSERT_TRUE(host.open_window("main", "/index.html"));
  WebKitWebView* web_view = host.web_view("main");
  ASSERT_TRUE(loaded(web_view));
  const WebViewOnMain view = [&host](std::string_view label) { return host.web_view(label); };

  // The channel's callback appends to `window.got`, which a later script reads back. The script's
  // result is the channel's own JSON form, from which the address is built.
  auto made = run_script(web_view,
                         "const { Channel, listen } = await import('/bridge.js');"
                         "await listen('quorvane:none', () => {});"
                         "window.got = [];"
                         "window.channel = new Channel((m) => window.got.push(m));"
                         "return JSON.stringify(window.channel);");
  ASSERT_TRUE(made);
  // Two layers of JSON: the script's result arrives as a JSON string literal, and the text inside
  // it is the channel's object with `page` and `__quorvaneChannel`.
  const auto arg = json::Value::parse(json::Value::parse(*made).get<std::string>());
  const shell::ChannelAddress to{"main", arg["page"].get<std::string>(),
                                 arg["__quorvaneChannel"].get<uint64_t>()};

  for (const auto& r : send_all(view, to, {R"({"n":1})", R"({"n":2})", R"({"n":3})"})) {
    EXPECT_TRUE(r) << r.error();
  }
  // The whole array is compared, so a lost, doubled or reordered message fails.
  EXPECT_EQ(json::Value::parse(*run_script(web_view, "return window.got;")),
            json::Value::parse(R"([{"n":1},{"n":2},{"n":3}])"));

  const std::string gone = "the page of channel " + std::to_string(to.id) + " is gone";
  // Only "main" was opened, so this label has no view; page and id stay as they were, and the
  // refusal reads the same as for a replaced page.
  auto elsewhere = to;
  elsewhere.window_label = "realtime-output";
  EXPECT_EQ(send_all(view, elsewhere, {"{}"})[0].error(), gone);
  webkit_web_view_reload(web_view);
  // Right after the reload call the old page may still look finished, so the start of the load is
  // awaited first. If the load began and ended between two polls, the second half accepts that.
  ASSERT_TRUE(spin_until([&] { return webkit_web_view_is_loading(web_view); }, 5000) ||
              loaded(web_view));
  ASSERT_TRUE(loaded(web_view));
  EXPECT_EQ(send_all(view, to, {"{}"})[0].error(), gone);
}

}  // namespace
}  // namespace quorvane::host
