/*
 * Answers `list_audio_input_devices` by enumerating the inputs and joining their records into one
 * JSON array; a failed enumeration is answered with its own error.
 */
#include "commands/audio/device_commands.h"

#include <utility>

#include "audio/capture/pulse_devices.h"

namespace quorvane::commands::audio {

std::string audio_input_devices_json(const std::vector<project::AudioInputDeviceInfo>& devices) {
  std::string text = "[";
  for (size_t i = 0; i < devices.size(); ++i) {
    // The comma goes before each item but the first: no devices give [], two give [a,b].
    if (i > 0) text += ',';
    project::write_audio_input_device_info(devices[i], text);
  }
  text += ']';
  return text;
}

void register_audio_device_commands(shell::Dispatcher& dispatcher) {
  (void)dispatcher.register_spawning("list_audio_input_devices", []() -> shell::CommandResult {
    auto devices = quorvane::audio::capture::list_audio_input_device_infos();
    if (!devices) return std::unexpected(std::move(devices.error()));
    return shell::Answer::from_json_text(audio_input_devices_json(*devices));
  });
}

}  // namespace quorvane::commands::audio
