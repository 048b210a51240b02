// Links of the product's scheme from a later start of the program: which starts hand over,
// the payload the running editor's deep-link listener gets, and the two ends together.
#include "commands/auth/deep_link_source.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "commands/deep_links/deep_links.h"
#include "shell/setup_hook.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace quorvane::commands::auth {
namespace {

TEST(DeepLinkSource, OnlyAStartNamingALinkOfTheProductsSchemeHandsOver) {
  const struct {
    std::vector<std::string> args;
    bool hands_over;
  } cases[] = {
      {{}, false},
      {{"/home/me/photo.png", "--verbose"}, false},
      {{"https://auth/callback", "other://auth/callback"}, false},
      {{"quorvane"}, false},
      {{"/home/me/photo.png", "quorvane://auth/callback?code=1"}, true},
      {{"QUORVANE:anything"}, true},
      {{"  quorvane://auth/callback\n"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_product_link(c.args), c.hands_over) << ::testing::PrintToString(c.args);
  }
}

TEST(DeepLinkSource, ThePayloadIsAJsonArrayOfTheArguments) {
  EXPECT_EQ(deep_link_event_payload({}), "[]");
  EXPECT_EQ(deep_link_event_payload({"quorvane://auth/callback?a=\"b\"", "x\xffy"}),
            "[\"quorvane://auth/callback?a=\\\"b\\\"\",\"x\xef\xbf\xbdy\"]");
}

TEST(DeepLinkSource, ALaterStartReachesTheListenerOfTheRunningEditor) {
  testing::TempDir runtime;
  const auto env = testing::fake_env({{"XDG_RUNTIME_DIR", runtime.path().string()}});
  // Nobody listens yet: the start goes on as an editor of its own.
  EXPECT_EQ(hand_off_product_links({"quorvane://auth/callback?code=1"}, env), std::nullopt);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> payloads;
  listen_for_product_links(
      [&](std::string_view payload) {
        std::lock_guard lock(mutex);
        payloads.emplace_back(payload);
        changed.notify_all();
      },
      env);
  EXPECT_EQ(hand_off_product_links({"/tmp/a.png"}, env), std::nullopt);  // no link: not handed over
  EXPECT_EQ(
      hand_off_product_links({"/tmp/a.png", "quorvane://auth/callback?code=1", "--verbose"}, env),
      0);
  std::lock_guard lock(mutex);
  // The listener answers only after the handler ran. Only the link goes over.
  EXPECT_EQ(payloads, (std::vector<std::string>{R"(["quorvane://auth/callback?code=1"])"}));
  // The editor's deep-link listener takes the event and finds the sign-in callback in it.
  std::vector<std::string> callbacks;
  shell::deep_link_url_listener(payloads.at(0), [&](std::vector<std::string> urls) {
    for (auto& url : urls) {
      if (deep_links::parse_auth_callback_url(url)) callbacks.push_back(std::move(url));
    }
  });
  EXPECT_EQ(callbacks, (std::vector<std::string>{"quorvane://auth/callback?code=1"}));
}

}  // namespace
}  // namespace quorvane::commands::auth
