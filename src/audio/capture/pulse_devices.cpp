/*
 * Takes one snapshot of the server per call and turns its sources into uniquely labelled devices.
 * Both public calls go through the same snapshot function, so the labels shown in a list and the
 * labels used to find a device follow the same numbering. They depend on the order of the sources,
 * so a changed source list can move a counted label to another device.
 */
#include "audio/capture/pulse_devices.h"

#include <map>
#include <set>
#include <utility>

#include "audio/capture/live_capture_shared.h"
#include "platform/folders.h"

namespace quorvane::audio::capture {
namespace {

struct DeviceSnapshot {
  std::vector<AudioInputDevice> devices;
  std::string default_source;
};

std::expected<DeviceSnapshot, std::string> snapshot_devices() {
  auto failure = [](const std::string& text) {
    return std::unexpected(
        "could not enumerate audio input devices: Failed to enumerate audio endpoints: " + text);
  };
  auto connection = PulseConnection::connect("audio-devices");
  if (!connection) return failure(connection.error());
  auto defaults = (*connection)->server_defaults();
  if (!defaults) return failure(defaults.error());
  auto sources = (*connection)->sources();
  if (!sources) return failure(sources.error());

  const std::string prefix = reserved_system_audio_prefix();
  std::map<std::string, int> names_in_use{{std::string(kSystemAudioLabel), 1}};
  // Every label given so far, "System audio" among them: a description that reads like a
  // counted label ("Mic (2)") must not take the label of another device, or opening one
  // would open the other.
  std::set<std::string> labels_in_use{std::string(kSystemAudioLabel)};
  DeviceSnapshot snapshot;
  snapshot.default_source = defaults->default_source;
  for (auto& source : *sources) {
    if (source.is_monitor) continue;
    if (source.name.size() >= prefix.size() && source.name.starts_with(prefix)) continue;
    // Copied rather than moved, because the whole source entry goes into the device further down.
    std::string name = source.description.value_or(source.name);
    // The count is kept per description and starts at 0 for a new one, while "System audio" starts
    // at 1. For the sources "Mic", "Mic (2)", "Mic", the third raises its count to 2, finds "Mic
    // (2)" taken and becomes "Mic (3)".
    int& count = names_in_use[name];
    std::string label;
    do {
      ++count;
      label = count == 1 ? name : name + " (" + std::to_string(count) + ")";
    } while (labels_in_use.contains(label));
    labels_in_use.insert(label);
    snapshot.devices.push_back({std::move(label), std::move(name), std::move(source)});
  }
  return snapshot;
}

}  // namespace

std::string reserved_system_audio_prefix() {
  return std::string(platform::kAppIdentifier) + ".system-audio.";
}

std::expected<std::vector<AudioInputDevice>, std::string> enumerate_audio_input_devices() {
  auto snapshot = snapshot_devices();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return std::move(snapshot->devices);
}

std::expected<std::vector<project::AudioInputDeviceInfo>, std::string>
list_audio_input_device_infos() {
  auto snapshot = snapshot_devices();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  std::vector<project::AudioInputDeviceInfo> list;
  list.push_back({std::string(kSystemAudioLabel), std::string(kSystemAudioLabel), false});
  for (auto& device : snapshot->devices) {
    // Matched on the server's source name, since labels and descriptions are not server
    // identities. When the default source was skipped above, for instance as a monitor, no entry
    // is marked as default.
    const bool is_default =
        !snapshot->default_source.empty() && device.source.name == snapshot->default_source;
    list.push_back({std::move(device.label), std::move(device.name), is_default});
  }
  return list;
}

}  // namespace quorvane::audio::capture
