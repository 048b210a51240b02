// The audio input devices of a PulseAudio server: its sources that are not monitors, each
// labelled uniquely from its description, counted from "System audio".
#include "audio/capture/pulse_devices.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/pulse_fixture.h"

namespace quorvane::audio::capture {
namespace {

using project::AudioInputDeviceInfo;
using testing::PulseFixture;
using testing::PulseFixtureOptions;

// Holds the fields of one listed device that the tests compare. The defaulted equality lets a
// whole vector be checked in one EXPECT_EQ, so the order of the devices counts as well as their
// fields.
struct Listed {
  std::string id;
  std::string name;
  bool is_default;
  bool operator==(const Listed&) const = default;
};
// googletest finds this by argument-dependent lookup, so a mismatch prints readable fields instead
// of raw bytes. The default flag prints as 1 or 0.
void PrintTo(const Listed& device, std::ostream* out) {
  *out << "{" << device.id << " | " << device.name << " | " << device.is_default << "}";
}

// A failed listing records a test failure and returns an empty vector, which matches no expected
// list because each one holds at least the loopback. The message is built only on failure, so
// error() is not called on a list that has a value.
std::vector<Listed> listed() {
  auto list = list_audio_input_device_infos();
  EXPECT_TRUE(list.has_value()) << list.error();
  std::vector<Listed> out;
  if (list) {
    for (const AudioInputDeviceInfo& device : *list) {
      out.push_back({device.id, device.name, device.isDefault});
    }
  }
  return out;
}

TEST(AudioInputDevices, ListsSystemAudioFirstThenTheSourcesByLabelWithoutMonitors) {
  struct Case {
    const char* what;
    std::vector<std::string> descriptions;
    std::vector<Listed> expected;
  };
  // The id carries the unique label and the name keeps the plain description. The first described
  // source is the server's default, hence the flag on the second row. A count skips labels already
  // taken: after "Mic (2)" and "Mic", another "Mic" becomes "Mic (3)".
  const std::vector<Case> cases = {
      {"only the null sink", {}, {{"System audio", "System audio", false}}},
      {"two sources of one description",
       {"Test Input", "Test Input"},
       {{"System audio", "System audio", false},
        {"Test Input", "Test Input", true},
        {"Test Input (2)", "Test Input", false}}},
      {"sources described as the loopback",
       {"System audio", "Mic", "System audio"},
       {{"System audio", "System audio", false},
        {"System audio (2)", "System audio", true},
        {"Mic", "Mic", false},
        {"System audio (3)", "System audio", false}}},
      // A description that reads like a counted label never shares a label with the
      // counted one, in either order: every device keeps an id of its own.
      {"a description like a counted label, after it",
       {"Mic", "Mic", "Mic (2)"},
       {{"System audio", "System audio", false},
        {"Mic", "Mic", true},
        {"Mic (2)", "Mic", false},
        {"Mic (2) (2)", "Mic (2)", false}}},
      {"a description like a counted label, before it",
       {"Mic (2)", "Mic", "Mic"},
       {{"System audio", "System audio", false},
        {"Mic (2)", "Mic (2)", true},
        {"Mic", "Mic", false},
        {"Mic (3)", "Mic", false}}},
      {"a description like the loopback's counted label",
       {"System audio (2)", "System audio"},
       {{"System audio", "System audio", false},
        {"System audio (2)", "System audio (2)", true},
        {"System audio (3)", "System audio", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a server of its own, which must outlive the call to listed() below, since
    // that call takes no server argument and finds it through the environment.
    PulseFixture pulse(PulseFixtureOptions{c.descriptions});
    EXPECT_EQ(listed(), c.expected);
  }
}

TEST(AudioInputDevices, EnumerationCarriesTheSourceAndSkipsTheReservedPrefix) {
  PulseFixture pulse(PulseFixtureOptions{{"Test Input"}});
  const std::string reserved = reserved_system_audio_prefix() + "loop";
  EXPECT_EQ(reserved, "com.quorvane.editor.system-audio.loop");
  auto loaded = pulse.run_tool({"pactl", "load-module", "module-pipe-source",
                                "source_name=" + reserved,
                                "file=" + (pulse.folder() / "reserved").string()});
  ASSERT_EQ(loaded.exit_code, 0) << loaded.output;
  // Proves that the server really offers the reserved source. Without this check, the count of one
  // below would also hold if the module had loaded no such source.
  auto shown = pulse.run_tool({"pactl", "list", "short", "sources"});
  ASSERT_NE(shown.output.find(reserved), std::string::npos) << shown.output;

  auto devices = enumerate_audio_input_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  // Unlike the info list, the enumeration has no "System audio" entry. With the null sink's
  // monitor and the reserved source left out, only the pipe source remains.
  ASSERT_EQ(devices->size(), 1u);
  const AudioInputDevice& device = devices->front();
  EXPECT_EQ(device.label, "Test Input");
  EXPECT_EQ(device.source.name, PulseFixture::pipe_source_name(0));
  EXPECT_EQ(device.source.spec.rate, 48000u);
  EXPECT_EQ(device.source.spec.channels, 2u);
  EXPECT_EQ(device.source.spec.format, PA_SAMPLE_S16LE);
}

TEST(AudioInputDevices, WithoutAServerTheEnumerationFailsWithTheLibraryText) {
  // Must stay in scope for both calls below, which are expected to fail with the same text.
  testing::NoPulseServer no_server;
  auto list = list_audio_input_device_infos();
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(),
            "could not enumerate audio input devices: Failed to enumerate audio endpoints: "
            "Connection refused");
  auto devices = enumerate_audio_input_devices();
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error(), list.error());
}

}  // namespace
}  // namespace quorvane::audio::capture
