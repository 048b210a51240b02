#pragma once
// The timeline audio cache on disk: every source the timeline plays is decoded once by
// FFmpeg into a 44,100 Hz stereo 16-bit WAV under the application cache folder
// ("timeline-audio"), named "audio-" + the MD5 of "path|size|mtime" so a changed source gets
// a new file; authored clips live in "timeline-audio/authored-v1". A file is written under a
// temporary name ("<stem>.<pid>.<ns>.tmp.wav") and becomes final only by a rename, so a final
// file is always complete. Concurrent requests for one decoded file share one FFmpeg run
// through the normalization ledger of the preparation state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/timeline_playback/normalization_ledger.h"
#include "audio/timeline_playback/preparation_state.h"
#include "video/sidecar.h"

namespace quorvane::audio::timeline_playback {

inline constexpr std::string_view kTimelineAudioFolder = "timeline-audio";
inline constexpr std::string_view kAuthoredAudioFolder = "authored-v1";
inline constexpr std::string_view kTimelineAudioWorkerFailed =
    "timeline audio playback worker failed: ";
// The start of a decoded source's name, before its 32 hexadecimal digits.
inline constexpr std::string_view kDecodedSourcePrefix = "audio-";

struct DecodedSourceEntry {
  std::filesystem::path path;    // folder / source key + ".wav"
  std::filesystem::path folder;  // the timeline-audio folder
};

// "timeline-audio" under the application cache folder (not created).
std::expected<std::filesystem::path, std::string> timeline_audio_cache_dir();
// "timeline-audio/authored-v1" under the application cache folder (not created).
std::expected<std::filesystem::path, std::string> authored_audio_cache_dir();

// "audio-" + the lower-case MD5 of "path|size|mtime" (mtime in nanoseconds since 1970, 0
// before it), from the modification time's seconds and nanoseconds.
std::string timeline_audio_source_key(std::string_view source_path, std::uintmax_t size,
                                      std::int64_t mtime_secs, std::int64_t mtime_nanos);

// The decoded file of `source_path` as the source is now; "audio file not found: " + the
// path when its metadata cannot be read. Creates nothing and does not look into the cache.
std::expected<DecodedSourceEntry, std::string> timeline_audio_source_cache_entry(
    std::string_view source_path);

// The entries of several sources in order, or the first error.
std::expected<std::vector<DecodedSourceEntry>, std::string> collect_audio_source_cache_entries(
    const std::vector<std::string>& source_paths);

// A fresh temporary path in `folder` beside `final_path`.
std::filesystem::path timeline_audio_temp_path(const std::filesystem::path& folder,
                                               const std::filesystem::path& final_path);

// Whether `name` is a temporary name of `timeline_audio_temp_path` beside a final file whose
// stem is `stem_prefix` and 32 lower-case hexadecimal digits: that stem, a process id and a
// time in decimal, joined by dots, then ".tmp.wav".
bool is_timeline_audio_temp_name(std::string_view name, std::string_view stem_prefix);

// The FFmpeg arguments (program excluded) decoding `input_argument` into `output_path`.
std::vector<std::string> timeline_audio_decode_args(std::string_view input_argument,
                                                    const std::filesystem::path& output_path);

// Runs FFmpeg once to write the decoded source to `output_path`.
std::expected<void, std::string> decode_timeline_audio(const std::filesystem::path& ffmpeg,
                                                       std::string_view source_path,
                                                       const std::filesystem::path& output_path);

// The leader decodes into `temp_path` and renames it to `final_path` (unless the final file
// exists already); a follower waits for the leader's outcome. Both record the outcome in the
// ticket and answer it. A failure leaves no temporary file. The leader holds its temporary
// file locked (`flock`) until the rename, and first removes from the folder the decodes'
// temporary files that nobody holds: those of decodes that the program's end cut off.
std::expected<void, std::string> install_timeline_audio_source(
    AudioNormalizationTicket& ticket, const std::filesystem::path& final_path,
    const std::filesystem::path& ffmpeg, std::string_view source_path,
    const std::filesystem::path& temp_path);

using InstallResult = std::expected<void, std::string>;
// Runs the install job off the caller's thread and waits for it; a failure of the task itself
// comes back as "timeline audio playback worker failed: " + its description.
using InstallRunner = std::function<InstallResult(std::function<InstallResult()>)>;

// The decoded file of `source_path`: answered at once when it is in the cache, else decoded
// through `run_install` (one FFmpeg for all simultaneous requests of the same file).
std::expected<std::filesystem::path, std::string> ensure_timeline_audio_source(
    const TimelineAudioPreparationState& state, const video::SidecarLocations& sidecars,
    std::string_view source_path, const InstallRunner& run_install);

}  // namespace quorvane::audio::timeline_playback
