// reserve_timeline_audio_playback_source_lease through the dispatcher: the lease id as a
// JSON string until the preparation state holds 24 leases, then the reservation's error.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "commands/timeline_audio/lease_service.h"
#include "shell/dispatcher.h"
#include "shell/invoke_admission.h"

namespace quorvane::commands::timeline_audio {
namespace {

namespace tp = quorvane::audio::timeline_playback;
using namespace std::chrono_literals;

// Sends one reservation through the router and waits at most ten seconds. The resolver shares
// ownership of the promise, so an answer that comes after the timeout still finds a promise to
// set.
shell::CommandResult reserve(shell::InvokeRouter& router) {
  auto answered = std::make_shared<std::promise<shell::CommandResult>>();
  auto future = answered->get_future();
  router.handle(shell::Invoke{
      "reserve_timeline_audio_playback_source_lease", "main", "{}",
      shell::Resolver([answered](shell::CommandResult r) { answered->set_value(std::move(r)); })});
  if (future.wait_for(10s) != std::future_status::ready) return std::unexpected("no answer");
  return future.get();
}

TEST(TimelineAudioLeaseCommand, AnswersLeaseIdsUntilTheLedgerIsFull) {
  shell::Dispatcher dispatcher{shell::DispatcherOptions{2}};
  shell::InvokeRouter router{dispatcher};
  auto state = std::make_shared<tp::TimelineAudioPreparationState>();
  // The test keeps its own pointer to the state given to the service, so it can compare the
  // answers with the real instance key and lease count.
  install_timeline_audio_lease_service(dispatcher.inline_services(), state);
  const auto first = reserve(router);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->json, "\"" + state->instance_key() + ":1\"");
  // The first call took number 1 and the loop takes 2 to 24, so the next reservation is the 25th.
  // Its refusal must leave the count at 24.
  for (int i = 2; i <= 24; ++i) ASSERT_TRUE(reserve(router).has_value()) << i;
  const auto refused = reserve(router);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Too many active audio playback preparations");
  EXPECT_EQ(state->lease_count(), 24U);
}

}  // namespace
}  // namespace quorvane::commands::timeline_audio
