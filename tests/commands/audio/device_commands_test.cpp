// list_audio_input_devices answers the capture sources of the PulseAudio server as device
// records, "System audio" first, or the enumeration's failure without a server.
#include "commands/audio/device_commands.h"

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "support/pulse_fixture.h"

namespace quorvane::commands::audio {
namespace {

// Uses a fresh dispatcher for each call and waits for the answer, so the locals that the resolver
// refers to are still alive when it runs.
shell::CommandResult list_devices() {
  shell::Dispatcher dispatcher;
  register_audio_device_commands(dispatcher);
  std::promise<shell::CommandResult> done;
  shell::Invoke invoke{"list_audio_input_devices", "main", "{}",
                       shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
  EXPECT_TRUE(dispatcher.dispatch_command(invoke));
  return done.get_future().get();
}

TEST(ListAudioInputDevices, AnswersSystemAudioThenTheServersSources) {
  // Both sources carry the same name. The second gets the id "Line In (2)" while its name stays
  // plain, so ids remain distinct, and the default mark falls on the first alone.
  testing::PulseFixture pulse(testing::PulseFixtureOptions{{"Line In", "Line In"}});
  auto answer = list_devices();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const std::string expected =
      R"j([{"id":"System audio","name":"System audio","isDefault":false},)j"
      R"j({"id":"Line In","name":"Line In","isDefault":true},)j"
      R"j({"id":"Line In (2)","name":"Line In","isDefault":false}])j";
  EXPECT_EQ(answer->json, expected);
}

TEST(ListAudioInputDevices, WithoutAServerFailsWithTheEnumerationText) {
  // Set up before the call, so that the connection is refused even on a machine with a sound
  // server of its own.
  testing::NoPulseServer no_server;
  auto answer = list_devices();
  ASSERT_FALSE(answer.has_value());
  // The text joins the command's own prefix, the enumeration's message and the connection error,
  // in that order.
  EXPECT_EQ(answer.error(),
            "could not enumerate audio input devices: Failed to enumerate audio endpoints: "
            "Connection refused");
}

}  // namespace
}  // namespace quorvane::commands::audio
