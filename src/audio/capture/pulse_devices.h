#pragma once
// The audio input devices of the PulseAudio server: its sources that are not monitors of a
// sink, in the server's order, each with a label unique in the list. The label is the
// device's identity everywhere else (the front end's device id, the name an input is
// opened by): the source's description, or "X (2)", "X (3)" for later sources of the same
// description, counted from "System audio" (which the loopback source holds), so a source
// described "System audio" is labelled "System audio (2)". Sources whose name carries the
// application's own system-audio prefix are left out.

#include <expected>
#include <string>
#include <vector>

#include "audio/capture/pulse_client.h"
#include "project/replies.h"

namespace quorvane::audio::capture {

struct AudioInputDevice {
  std::string label;
  std::string name;  // the friendly name: the source's description (its name without one)
  PulseSourceEntry source;
};

// "<application identifier>.system-audio.".
std::string reserved_system_audio_prefix();

// The devices, or "could not enumerate audio input devices: Failed to enumerate audio
// endpoints: " + the library's text.
std::expected<std::vector<AudioInputDevice>, std::string> enumerate_audio_input_devices();

// What `list_audio_input_devices` answers: "System audio" first, then every device by
// label, with `isDefault` on the server's default source.
std::expected<std::vector<project::AudioInputDeviceInfo>, std::string> list_audio_input_device_infos();

}  // namespace quorvane::audio::capture
