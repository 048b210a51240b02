/*
 * Points an AI client's services at a loopback server under the test's control. The constructor
 * fills the callbacks with lambdas that read the fixture's members on each call, so a test can
 * change the token, address, clock or time limit after setup and the next call sees it. The token
 * and the address are read under one mutex, and the clock is atomic.
 */
#pragma once
// The shared fixture of the AI service tests: a loopback fake, a fresh gate and session, a
// scripted saved refresh token and an injectable clock.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "commands/ai_credits/ai_client.h"
#include "commands/ai_credits/fake_ai_service.h"

namespace quorvane::testing {

namespace ai = quorvane::commands::ai_credits;

inline constexpr std::int64_t kAiTestNow = 1'900'000'000;

class AiServiceTest : public ::testing::Test {
protected:
  AiServiceTest()
      : services{.gate = gate,
                 .session = session,
                 .load_refresh_token = [this]() -> commands::auth::AuthToken {
                   std::lock_guard lock(mutex);
                   return saved_token;
                 },
                 .backend_base_url = [this]() -> std::expected<std::string, std::string> {
                   std::lock_guard lock(mutex);
                   return base_url;
                 },
                 .now = [this] { return now.load(); },
                 .adjust_client = [this](ai::AiHttpClient& client) {
                   if (timeout) client.total_timeout = *timeout;
                 }} {
    base_url = fake.base_url();
    // The session expires one hour after the test clock, at 1900003600; a test moves now past that
    // to make it stale.
    fake.script_session("acct-1", "access-token-1", kAiTestNow + 3600);
  }

  void set_token(std::optional<std::string> token) {
    std::lock_guard lock(mutex);
    saved_token = std::move(token);
  }

  FakeAiService fake;
  commands::auth::AuthCredentialGate gate;
  ai::AiCreditSession session;
  std::mutex mutex;
  std::optional<std::string> saved_token = std::string("refresh-token-1");
  std::string base_url;
  std::atomic<std::int64_t> now{kAiTestNow};
  std::optional<std::chrono::milliseconds> timeout;
  // Declared last because its initializer refers to the members above, which are then constructed
  // before it and destroyed after it.
  ai::AiCreditServices services;
};

}  // namespace quorvane::testing
