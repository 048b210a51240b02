#pragma once
// The project mix: the audio file inputs of a project mixed into one prepared WAV in the
// "audio-mixes" folder of the application cache folder, named by the MD5 of a key that
// changes with any input setting, the input order, or a source file's size or modification
// time. Every input is first decoded into the shared timeline audio cache (one FFmpeg run per
// source for all simultaneous requests, through the normalization ledger), so a mix also
// warms timeline playback and waveforms. The mix is written under a temporary name and
// becomes final only by a rename; a failed mix leaves no mix file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/file_mix/file_input.h"
#include "audio/timeline_playback/preparation_state.h"
#include "audio/timeline_playback/timeline_cache.h"

namespace quorvane::audio::file_mix {

inline constexpr std::string_view kAudioMixFolder = "audio-mixes";
// The longest input accepted and the longest mix written.
inline constexpr double kMaxMixInputSecs = 14400;
inline constexpr std::string_view kInputExceedsFourHours = "Audio input exceeds four hours";
inline constexpr std::string_view kNoFileInputs = "No file inputs to mix";

// The compact JSON array of the inputs, then "|" + size + ":" + modification time in
// nanoseconds (0 before 1970) of each input's file in order; "audio file not found: " + the
// input's path when a file's metadata cannot be read.
std::expected<std::string, std::string> audio_mix_key(std::span<const FileInput> inputs);

// "audio-mixes" under the application cache folder (not created); the resolver's error text.
std::expected<std::filesystem::path, std::string> audio_mix_cache_dir();

// `folder` / the lower-case MD5 of `key` + ".wav".
std::filesystem::path audio_mix_file(const std::filesystem::path& folder, std::string_view key);

struct AudioMixJob {
  std::vector<FileInput> inputs;  // in mix order, paths naming the media files
  std::vector<timeline_playback::DecodedSourceEntry> sources;  // one per input, same order
  std::filesystem::path ffprobe_path;
  std::filesystem::path ffmpeg_path;
  std::filesystem::path temp_path;   // beside `final_path`
  std::filesystem::path final_path;  // the mix file
  std::shared_ptr<const timeline_playback::TimelineAudioPreparationState> state;
};

// Probes every input (refusing one above four hours), makes sure its decoded source is in
// the timeline audio cache, mixes the decoded sources until the last input ends (at most four
// hours) into `temp_path` and renames it to `final_path`. A rename that fails while the mix
// file is in place by then (another job installed the same mix) succeeds. On failure no
// temporary file is left; decoded sources completed on the way stay in the cache.
std::expected<void, std::string> build_audio_mix(const AudioMixJob& job);

// Deletes the finished mixes of `folder` other than `current` beyond the three newest, and
// those that would take the kept mixes above 2 GiB. Never fails.
void prune_audio_mixes(const std::filesystem::path& folder, const std::filesystem::path& current);

}  // namespace quorvane::audio::file_mix
