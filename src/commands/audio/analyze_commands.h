#pragma once
// `analyze_audio` {path, musicCategory?}: the offline analysis of a media file, answered
// from the process's analysis store when the same file (same path, size and last-write
// time) was analysed with the same category before, otherwise run on the blocking pool.
// A newer request for the same path or key cancels the older one, which answers "audio
// analysis cancelled". A fresh result is followed by one progress event of fraction 1.0; a
// cached one sends none.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "effects/shared/enumerations.h"
#include "shell/app_exit.h"
#include "shell/dispatcher.h"
#include "state/audio_analysis/audio_analysis_store.h"
#include "video/sidecar.h"

namespace quorvane::commands::audio {

inline constexpr std::string_view kAudioAnalysisProgressEvent = "quorvane:audio-analysis-progress";
inline constexpr std::string_view kAnalysisWorkerFailedPrefix = "audio analysis worker failed: ";

struct AnalyzeAudioServices {
  std::shared_ptr<state::audio_analysis::AudioAnalysisStore> store =
      state::audio_analysis::managed_audio_analysis_store();
  std::shared_ptr<shell::ShellFramework> events;  // none: progress is not sent
  quorvane::video::SidecarLocations sidecars = quorvane::video::default_sidecar_locations();
};

// "path|size|mtime": the last-write time in nanoseconds since 1970, 0 before it.
std::string audio_source_fingerprint(std::string_view path, std::uint64_t size,
                                     std::int64_t mtime_secs, std::int64_t mtime_nanos);
// "audio-" + the lower-case hex MD5 of the file's fingerprint, "|", the category's key name;
// "audio file not found: " + path when the file's metadata cannot be read.
std::expected<std::string, std::string> audio_analysis_key(const std::string& path,
                                                           effects::MusicCategory category);

void register_analyze_audio_command(shell::Dispatcher& dispatcher, AnalyzeAudioServices services);

}  // namespace quorvane::commands::audio
