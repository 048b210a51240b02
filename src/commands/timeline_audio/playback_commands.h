#pragma once
// The timeline's audio playback sources:
//
// - `prepare_timeline_audio_playback_source` {path, envelope?, leaseId?} answers
//   {"path", "leaseId"}: without envelope and lease, the source decoded into the timeline audio
//   cache (leaseId null); with both, the source trimmed and faded by the envelope into the
//   authored clip folder, under the lease, which the preparation binds to that file. Once bound,
//   every failure retires the lease before the command answers its error.
// - `release_timeline_audio_playback_source` {leaseId} retires a lease and answers whether the
//   id is one the process issued.
// - `release_all_timeline_audio_leases` retires every lease (the main window is gone, or a new
//   main document started) and prunes the authored clip folder in the background.
//
// The decode, the render and every retirement run on the blocking pool.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/timeline_playback/authored_envelope.h"
#include "audio/timeline_playback/preparation_state.h"
#include "audio/timeline_playback/timeline_cache.h"
#include "shell/dispatcher.h"
#include "video/sidecar.h"

namespace quorvane::commands::timeline_audio {

inline constexpr std::string_view kRawPreparationWithLease =
    "Raw audio preparation must not reserve an authored lease";
inline constexpr std::string_view kAuthoredPreparationWithoutLease =
    "Authored audio preparation requires its exact lease";
inline constexpr std::string_view kCacheKeyMissing = "Audio playback cache key is missing";
inline constexpr std::string_view kSourceChanged = "Audio source changed during playback preparation";
inline constexpr std::string_view kAuthoredWorkerFailed = "authored audio playback worker failed: ";
inline constexpr std::string_view kRetirementFailed = "audio source retirement failed: ";

// The decoded file of a source (the timeline audio cache's `ensure_timeline_audio_source`).
using EnsureSource = std::function<std::expected<std::filesystem::path, std::string>(
    const quorvane::audio::timeline_playback::TimelineAudioPreparationState&,
    const quorvane::video::SidecarLocations&, std::string_view source_path,
    const quorvane::audio::timeline_playback::InstallRunner&)>;

struct PlaybackServices {
  std::shared_ptr<quorvane::audio::timeline_playback::TimelineAudioPreparationState> state =
      quorvane::audio::timeline_playback::managed_timeline_audio_preparation_state();
  quorvane::video::SidecarLocations sidecars = quorvane::video::default_sidecar_locations();
  EnsureSource ensure_source = quorvane::audio::timeline_playback::ensure_timeline_audio_source;
};

struct PlaybackRequest {
  std::string path;
  std::optional<quorvane::audio::timeline_playback::AuthoredAudioEnvelope> envelope;
  std::optional<std::string> lease_id;
};

struct PreparedPlaybackSource {
  std::filesystem::path path;
  std::optional<std::string> lease_id;
};

// The prepare command's body (it waits on the blocking pool; call it from a pool task).
std::expected<PreparedPlaybackSource, std::string> prepare_timeline_audio_playback(
    const PlaybackServices& services, const PlaybackRequest& request);

void register_timeline_audio_playback_commands(shell::Dispatcher& dispatcher,
                                               PlaybackServices services = {});

void release_all_timeline_audio_leases(
    const std::shared_ptr<quorvane::audio::timeline_playback::TimelineAudioPreparationState>& state =
        quorvane::audio::timeline_playback::managed_timeline_audio_preparation_state());

}  // namespace quorvane::commands::timeline_audio
