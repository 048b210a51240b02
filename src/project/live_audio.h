// Arguments of the live-audio and audio-mix commands: the level of one input (`InputLevel`),
// the beat controls of the live beat tracker (`LiveBeatControls`), and the two input records
// that carry a level in their own object (`LiveInput`, `FileInput`): their own members are
// settled first, then "id", "gain" and "muted" are read from the keys they set aside.
//
// Read from the JSON values of command arguments, whose objects are visited in byte order of
// their keys ("gain" before "id"), so the first bad member in that order decides the error.
// The readers check no ranges: the commands judge gains and counts after reading.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/shared/enumerations.h"
#include "json/record.h"
#include "renderer/stack/audio_bindings.h"

namespace quorvane::project {

namespace qj = quorvane::json;

using effects::MusicCategory;
using renderer::BeatSettings;

struct InputLevel {
  std::string id;
  float gain = 0;  // beyond the 32-bit range: an infinity
  bool muted = false;
  bool operator==(const InputLevel&) const = default;
};
inline const auto& describe(qj::tag<InputLevel>) {
  static const auto desc = qj::record<InputLevel>("InputLevel")
                               .field("id", &InputLevel::id)
                               .required()
                               .field("gain", &InputLevel::gain)
                               .required()
                               .field("muted", &InputLevel::muted)
                               .required();
  return desc;
}

struct LiveBeatControls {
  BeatSettings settings;
  MusicCategory category = MusicCategory::auto_detect;
  bool operator==(const LiveBeatControls&) const = default;
};
inline const auto& describe(qj::tag<LiveBeatControls>) {
  static const auto desc = qj::record<LiveBeatControls>("LiveBeatControls")
                               .field("settings", &LiveBeatControls::settings)
                               .field("category", &LiveBeatControls::category);
  return desc;
}

// One live device input of start_live_audio.
struct LiveInput {
  std::string deviceId;
  InputLevel level;
  bool operator==(const LiveInput&) const = default;
};
inline const auto& describe(qj::tag<LiveInput>) {
  static const auto desc = qj::record<LiveInput>("LiveInput")
                               .field("deviceId", &LiveInput::deviceId)
                               .required()
                               .field("level", &LiveInput::level)
                               .flatten();
  return desc;
}

// One audio file of the live session or of the audio mix.
struct FileInput {
  std::string path;
  double offsetSec = 0;
  std::optional<double> clipStartSec;
  std::optional<double> clipEndSec;
  std::optional<double> fadeInSec;
  std::optional<double> fadeOutSec;
  std::optional<double> fadeStartSec;
  std::optional<double> fadeEndSec;
  InputLevel level;
  bool operator==(const FileInput&) const = default;
};
inline const auto& describe(qj::tag<FileInput>) {
  using R = FileInput;
  static const auto desc = qj::record<R>("FileInput")
                               .field("path", &R::path)
                               .required()
                               .field("offsetSec", &R::offsetSec)
                               .required()
                               .field("clipStartSec", &R::clipStartSec)
                               .field("clipEndSec", &R::clipEndSec)
                               .field("fadeInSec", &R::fadeInSec)
                               .field("fadeOutSec", &R::fadeOutSec)
                               .field("fadeStartSec", &R::fadeStartSec)
                               .field("fadeEndSec", &R::fadeEndSec)
                               .field("level", &R::level)
                               .flatten();
  return desc;
}

// One element of the "levels" of set_live_audio_input_levels (object or array form).
std::expected<InputLevel, std::string> parse_input_level(const qj::Value& v);
// The level embedded in a live or file input, from the members its reader set aside (an
// object of buffered content, in the order met).
std::expected<InputLevel, std::string> deserialize_input_level(const qj::Content& collected);
// The "controls" argument of `command`: "invalid args `controls` for command ...: ..." on
// failure, also when the key is absent.
std::expected<LiveBeatControls, std::string> parse_live_beat_controls(std::string_view command,
                                                                      std::string_view key,
                                                                      const qj::Value& args);
std::expected<std::vector<LiveInput>, std::string> read_live_inputs(const qj::Value& v);
// The "files" of start_live_audio and the "inputs" of prepare_audio_mix.
std::expected<std::vector<FileInput>, std::string> read_file_inputs(const qj::Value& v);
// Appends one input as a compact JSON object with all eleven keys (none and non-finite
// numbers as null, the gain in its 32-bit form).
void write_file_input(const FileInput& input, std::string& out);

}  // namespace quorvane::project
