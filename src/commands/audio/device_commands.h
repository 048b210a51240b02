#pragma once
// `list_audio_input_devices`: the capture sources a live-audio session can open, as
// [{"id", "name", "isDefault"}]: "System audio" first, then the input devices of the
// PulseAudio server by label, `isDefault` on the server's default source. Without a
// reachable server it fails with the enumeration's text.

#include <string>
#include <vector>

#include "project/replies.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::audio {

// The JSON array of the listed devices, in order.
std::string audio_input_devices_json(const std::vector<project::AudioInputDeviceInfo>& devices);

void register_audio_device_commands(shell::Dispatcher& dispatcher);

}  // namespace quorvane::commands::audio
