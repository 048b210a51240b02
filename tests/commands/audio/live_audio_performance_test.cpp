/*
 * Checks the status snapshot and the switch that turns performance counting on and off.
 * Configuring answers with the same snapshot as the status command; enabling starts the counters
 * at zero, and disabling leaves them readable but fixed. Each configure begins a new generation,
 * numbered by an epoch in the shared block, and an update counts only for the generation it began
 * in. The last test has writer threads race against these changes.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "live_audio_fixture.h"

namespace quorvane::commands::audio::testing {
namespace {

using quorvane::test_support::eventually;

TEST_F(LiveAudioCommands, WithoutASessionTheStatusHasAll32KeysInactive) {
  // Compared as text, so the order of the keys and the number forms are fixed too: counts read 0,
  // times read 0.0.
  const std::string inactive =
      R"({"active":false,"performanceEnabled":false,"sessionToken":null,"elapsedMillis":0.0,)"
      R"("deviceId":null,"deviceSampleRate":null,"deviceChannels":null,"deviceSampleFormat":null,)"
      R"("tempoGridEnabled":false,"monitorPlaybackEnabled":false,"takeRecordingActive":false,)"
      R"("tempoGridEnablements":0,"monitorPlaybackEnablements":0,"takeRecordingStarts":0,)"
      R"("inputCallbacks":0,"inputSamples":0,"inputMonoSamples":0,)"
      R"("inputCallbackTotalMicros":0.0,"inputCallbackMaxMicros":0.0,"ringPushedSamples":0,)"
      R"("ringPushDrops":0,"drainIterations":0,"drainIterationsWithSamples":0,"drainedSamples":0,)"
      R"("analysisInputSamples":0,"analyzerProducedHops":0,"frameEmits":0,)"
      R"("throttleSuppressions":0,"drainAnalysisTotalMicros":0.0,"drainAnalysisMaxMicros":0.0,)"
      R"("emitCallbackTotalMicros":0.0,"emitCallbackMaxMicros":0.0})";
  EXPECT_EQ(answer("get_live_audio_performance_snapshot"), inactive);
  // With no session there is nothing to switch on, so even after enabling, the answer says false
  // for performanceEnabled.
  EXPECT_EQ(answer("configure_live_audio_performance", R"({"enabled":true})"), inactive);
  EXPECT_FALSE(call("configure_live_audio_performance", R"({"enabled":1})").has_value());
}

TEST_F(LiveAudioCommands, TheStatusOfARunningSession) {
  ASSERT_EQ(answer("start_live_audio",
                   start_args({input("Mic", "a"), input("System audio", "b")}, "T1", {}, true)),
            "null");
  auto block = shared();
  auto before = status();
  EXPECT_EQ(before["active"], true);
  EXPECT_EQ(before["sessionToken"], "T1");
  EXPECT_EQ(before["deviceId"], "Mic + System audio");
  EXPECT_TRUE(before["deviceSampleRate"].is_null());  // no stream opened yet
  EXPECT_EQ(before["tempoGridEnabled"], true);
  EXPECT_EQ(before.size(), 32u);
  **block->device_info.lock() = {.sample_rate = 48000, .channels = 2, .sample_format = "I16"};
  // Durations are stored in nanoseconds and shown in microseconds, so 1,500,000 reads back as
  // 1500.0 below.
  block->counters.values[static_cast<size_t>(capture::LiveCounter::inputCallbackMaxMicros)] =
      1'500'000;
  auto after = status();
  EXPECT_EQ(after["deviceSampleRate"], 48000);
  EXPECT_EQ(after["deviceChannels"], 2);
  EXPECT_EQ(after["deviceSampleFormat"], "I16");
  EXPECT_EQ(after["inputCallbackMaxMicros"], 1500.0);
  // Equality is allowed because the two polls may fall within one clock step.
  EXPECT_GE(after["elapsedMillis"].get<double>(), before["elapsedMillis"].get<double>());
}

TEST_F(LiveAudioCommands, ConfigureResetsOnEnablingAndFreezesOnDisabling) {
  ASSERT_EQ(start("T1"), "null");
  auto grid = [&](int revision, bool on) {
    return answer("set_live_audio_tempo_grid_enabled",
                  R"({"sessionToken":"T1","revision":)" + std::to_string(revision) +
                      R"(,"enabled":)" + (on ? "true" : "false") + "}");
  };
  EXPECT_EQ(grid(1, true), "true");  // counting is off: not counted
  auto on = nlohmann::json::parse(answer("configure_live_audio_performance", R"({"enabled":true})"));
  EXPECT_EQ(on["performanceEnabled"], true);
  EXPECT_EQ(on["tempoGridEnablements"], 0);
  // The grid is still on from revision 1, so it has to go off before revision 3 can count as a
  // switch to on.
  EXPECT_EQ(grid(2, false), "true");
  EXPECT_EQ(grid(3, true), "true");
  EXPECT_EQ(grid(4, true), "true");  // already on: not counted again
  // Revision 4 is used up, so this is refused and the grid stays on; the count remains 1, from
  // revision 3 alone.
  EXPECT_EQ(grid(4, false), "false");
  EXPECT_EQ(status()["tempoGridEnablements"], 1);

  auto off = nlohmann::json::parse(answer("configure_live_audio_performance", R"({"enabled":false})"));
  EXPECT_EQ(off["performanceEnabled"], false);
  EXPECT_EQ(off["tempoGridEnablements"], 1);
  // The grid itself still switches off and on while counting is disabled; only the counter stands
  // still.
  EXPECT_EQ(grid(5, false), "true");
  EXPECT_EQ(grid(6, true), "true");
  EXPECT_EQ(status()["tempoGridEnablements"], 1);  // frozen

  EXPECT_EQ(nlohmann::json::parse(answer("configure_live_audio_performance",
                                         R"({"enabled":true})"))["tempoGridEnablements"],
            0);
  EXPECT_EQ(grid(7, false), "true");
  EXPECT_EQ(grid(8, true), "true");
  EXPECT_EQ(status()["tempoGridEnablements"], 1);
  // Counting is already enabled here, and enabling it again still resets the count from 1 to 0.
  EXPECT_EQ(nlohmann::json::parse(answer("configure_live_audio_performance",
                                         R"({"enabled":true})"))["tempoGridEnablements"],
            0);
}

// Writers on other threads count while configure flips: after each reset the counter holds
// exactly the updates made in the new generation, none lost and none from an older one.
TEST_F(LiveAudioCommands, GuardedUpdatesRacingReconfigurationLoseAndResurrectNothing) {
  ASSERT_EQ(start("T1"), "null");
  auto block = shared();
  constexpr size_t kRounds = 60;
  // One tally for each epoch. Every round moves the epoch on by one, so the array needs a slot for
  // each round and a little room beyond.
  std::vector<std::atomic<uint64_t>> made(kRounds + 2);
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      while (!done.load()) {
        // Gives nothing while counting is disabled, so the writers yield until the next enabling
        // round. The epoch it returns ties the update to the generation in which it began.
        auto stretch = capture::begin_perf_stretch(*block);
        if (!stretch) {
          std::this_thread::yield();
          continue;
        }
        // If configure has moved on since the stretch began, the callback must not run. The tally
        // is raised inside it, so it grows only together with the counters.
        capture::guarded_counter_update(*block, stretch->epoch, [&](capture::LivePerformanceCounters& c) {
          c.add(capture::LiveCounter::inputCallbacks, 1);
          // 1000 nanoseconds are one microsecond, which makes the total in microseconds equal to
          // the number of callbacks.
          c.add_duration(capture::LiveCounter::inputCallbackTotalMicros,
                         capture::LiveCounter::inputCallbackMaxMicros, 1000);
          made[stretch->epoch].fetch_add(1);
        });
      }
    });
  }
  for (size_t round = 0; round < kRounds; ++round) {
    const bool enable = round % 2 == 0;
    // This thread alone configures, so the next epoch can be worked out in advance.
    const uint64_t epoch = block->perf_epoch.load() + 1;  // the generation configure starts
    auto answered =
        nlohmann::json::parse(answer("configure_live_audio_performance",
                                     enable ? R"({"enabled":true})" : R"({"enabled":false})"));
    if (enable) {
      EXPECT_EQ(answered["inputCallbacks"], 0) << round;
      // Lets the writers get well under way, so that the disabling in the next round interrupts
      // real updates.
      ASSERT_TRUE(eventually([&] { return made[epoch].load() > 100; }));
    } else {
      // The generation that counted was the one before this configure.
      const uint64_t counted = made[epoch - 1].load();
      EXPECT_EQ(answered["inputCallbacks"], counted) << round;
      EXPECT_EQ(answered["inputCallbackTotalMicros"], static_cast<double>(counted)) << round;
      EXPECT_EQ(status()["inputCallbacks"], counted) << round;
      // This epoch began with counting disabled, so no writer may have counted in it.
      EXPECT_EQ(made[epoch].load(), 0u) << round;
    }
  }
  done = true;
  for (auto& t : writers) t.join();
}

}  // namespace
}  // namespace quorvane::commands::audio::testing
