#pragma once
// The render of an authored playback source: the decoded source trimmed and faded by its
// envelope into a new prepared WAV of the same length in the authored clip folder, so that a
// position in the rendered file is the same position in the source. The file is written under
// a temporary name (the final stem, a random UUID, ".tmp.wav") and installed by a rename under
// the preparation ledger's lock, and only while the caller's lease is still current: a lease
// retired during the render stops it at the next block of frames and nothing is installed.
// The authored folder is pruned before and after.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "audio/timeline_playback/authored_envelope.h"
#include "audio/timeline_playback/preparation_state.h"

namespace quorvane::audio::timeline_playback {

inline constexpr std::string_view kAuthoredPlaybackInputId = "authored-playback-source";
inline constexpr std::string_view kNoDecodedSamples = "Audio source has no decoded samples";
inline constexpr std::string_view kAuthoredCacheNotCreated = "could not create authored audio cache: ";
inline constexpr std::string_view kAuthoredCacheNotInstalled =
    "could not install authored audio cache: ";

struct AuthoredRenderJob {
  AuthoredAudioEnvelope envelope;
  std::filesystem::path authored_dir;
  BoundTimelineAudioLease lease;
  std::filesystem::path output_path;   // authored_dir / (authored key + ".wav")
  std::filesystem::path decoded_path;  // the decoded source in the timeline audio cache
  std::shared_ptr<TimelineAudioPreparationState> state;
};

// authored_dir / (stem of output_path + "." + a version-4 UUID + ".tmp.wav").
std::filesystem::path authored_render_temp_path(const std::filesystem::path& authored_dir,
                                                const std::filesystem::path& output_path);

// Renders and installs the job's file (or finds it already installed). Every failure leaves
// no temporary file behind. A poisoned preparation ledger throws with its name.
std::expected<void, std::string> render_authored_playback_source(const AuthoredRenderJob& job);

}  // namespace quorvane::audio::timeline_playback
