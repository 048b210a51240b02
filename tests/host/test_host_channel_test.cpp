// Message channels of the loopback host over a real event stream: ordered delivery to the
// page that named itself, refusal for other pages and windows, failure once the page left.
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "host/test_host.h"

namespace quorvane::host {
namespace {

using namespace std::chrono_literals;

const StaticPageAssets& no_pages() {
  static const StaticPageAssets assets({}, "default-src 'self'");
  return assets;
}

TEST(TestHostChannel, DeliversInOrderToItsPageUntilThePageLeaves) {
  std::ostringstream announced;
  TestHost host([](shell::Invoke) {}, no_pages(), TestHostOptions{0, &announced, 8});
  ASSERT_TRUE(host.start());
  const shell::ChannelAddress to{"main", "page-1", 3};

  std::string text;
  std::atomic<bool> leave{false};
  std::thread page([&] {
    httplib::Client c("127.0.0.1", host.port());
    c.Get("/events?page=page-1", {{"x-quorvane-token", host.token_for("main")}},
          [&](const char* data, std::size_t n) {
            text.append(data, n);
            return !leave && text.find("\"n\":3") == std::string::npos;
          });
  });
  // The stream opens on its own thread: until then the page has none and sends fail.
  bool sent = false;
  for (int i = 0; i < 500 && !sent; ++i) {
    sent = host.send_channel(to, R"({"n":1})").has_value();
    if (!sent) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(sent);
  EXPECT_TRUE(host.send_channel(to, "{\"n\":\n2}"));
  EXPECT_TRUE(host.send_channel(to, R"({"n":3})"));
  // Another page, another window, or no page named at all: nobody to take it.
  for (const shell::ChannelAddress& other : {shell::ChannelAddress{"main", "page-2", 3},
                                             shell::ChannelAddress{"realtime-output", "page-1", 3},
                                             shell::ChannelAddress{"main", "", 3}}) {
    auto r = host.send_channel(other, "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the page of channel 3 is gone");
  }
  page.join();
  EXPECT_NE(text.find("data: {\"channel\":3,\"message\":{\"n\":1}}\n\n"
                      "data: {\"channel\":3,\"message\":{\"n\":\ndata: 2}}\n\n"
                      "data: {\"channel\":3,\"message\":{\"n\":3}}\n\n"),
            std::string::npos)
      << text;

  // The page closed its stream: a later send fails once the host noticed.
  bool failed = false;
  for (int i = 0; i < 500 && !failed; ++i) {
    failed = !host.send_channel(to, "{}").has_value();
    if (!failed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(failed);
  host.stop();
}

}  // namespace
}  // namespace quorvane::host
