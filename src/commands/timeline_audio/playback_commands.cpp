/*
 * Prepares, releases and retires the files that timeline audio playback reads. A prepare request
 * takes one of two paths: without an envelope it ends at the decoded source, with one it goes on
 * to bind a lease and render into the authored folder. The steps of a prepare block on the pool
 * one after another, while the command handlers only read arguments and post a task. The handlers
 * share one services object, and through it the preparation state that holds the leases.
 */
#include "commands/timeline_audio/playback_commands.h"

#include <utility>

#include "audio/timeline_playback/authored_render.h"
#include "audio/timeline_playback/normalization_ledger.h"
#include "json/nlohmann.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::timeline_audio {

namespace {

namespace tp = quorvane::audio::timeline_playback;
using Prepared = std::expected<PreparedPlaybackSource, std::string>;

// The cache calls back with its install step, and the runner given here sends that step to the
// pool and waits for it. The whole call therefore blocks until the decoded file is there or an
// error is known.
std::expected<std::filesystem::path, std::string> decoded_source(const PlaybackServices& services,
                                                                 const std::string& path) {
  return services.ensure_source(
      *services.state, services.sidecars, path, [](std::function<tp::InstallResult()> install) {
        return shell::run_blocking<void>(tp::kTimelineAudioWorkerFailed, std::move(install));
      });
}

// The steps after the lease is bound: its check, the decode, the render.
std::expected<void, std::string> render_bound(const PlaybackServices& services,
                                              const PlaybackRequest& request,
                                              const tp::DecodedSourceEntry& entry,
                                              const tp::BoundTimelineAudioLease& lease,
                                              const std::filesystem::path& authored_dir) {
  // The flag is shared with the lease, so a retirement that lands between the binding and this
  // point stops the work before the decode starts.
  if (!lease.active || !lease.active->load()) return std::unexpected(std::string(tp::kLeaseRetired));
  auto decoded = decoded_source(services, request.path);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // The entry was looked up before the lease was bound, and the output file is named from that
  // entry. If the decode now yields another target, the source changed in between, and rendering
  // would store the new sound under the old source's key.
  if (tp::normalization_target_key(*decoded) != tp::normalization_target_key(entry.path)) {
    return std::unexpected(std::string(kSourceChanged));
  }
  // The job holds its own copies of the envelope, the paths and the lease, and shares the state,
  // so it borrows nothing from the request.
  return shell::run_blocking<void>(
      kAuthoredWorkerFailed,
      [job = tp::AuthoredRenderJob{.envelope = *request.envelope,
                                   .authored_dir = authored_dir,
                                   .lease = lease,
                                   .output_path = lease.cache_path,
                                   .decoded_path = *decoded,
                                   .state = services.state}] {
        return tp::render_authored_playback_source(job);
      });
}

// All that can be refused without a lease is checked first: envelope, lease id, cache entry,
// folder and key. A failure up to and including the binding returns directly; only failures after
// it have to give the lease back.
Prepared prepare_authored(const PlaybackServices& services, const PlaybackRequest& request) {
  if (auto valid = tp::validate_authored_audio_envelope(*request.envelope); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (!request.lease_id) return std::unexpected(std::string(kAuthoredPreparationWithoutLease));
  auto entry = tp::timeline_audio_source_cache_entry(request.path);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // The decoded file's name without its extension identifies the source, so an entry ending in
  // "abc.wav" gives "abc". An empty stem would let different sources share one authored key.
  const std::string source_key = entry->path.stem().string();
  if (source_key.empty()) return std::unexpected(std::string(kCacheKeyMissing));
  auto authored_dir = tp::authored_audio_cache_dir();
  if (!authored_dir) return std::unexpected(std::move(authored_dir.error()));
  // The key covers both the envelope and the source, so the same source with another envelope gets
  // its own key.
  auto key = tp::authored_audio_key(*request.envelope, source_key);
  if (!key) return std::unexpected(std::move(key.error()));
  auto lease = tp::bind_timeline_audio_lease(*services.state, *request.lease_id,
                                             *authored_dir / (*key + ".wav"));
  if (!lease) return std::unexpected(std::move(lease.error()));

  // The render error is kept while the lease is retired, and it is the one the caller gets.
  if (auto rendered = render_bound(services, request, *entry, *lease, *authored_dir); !rendered) {
    // The lease goes back; what the retirement answers, or how its task ends, is not reported.
    (void)shell::run_blocking<bool>(
        "", [state = services.state, id = lease->lease_id, dir = *authored_dir] {
          return std::expected<bool, std::string>(tp::retire_timeline_audio_lease(*state, id, dir));
        });
    return std::unexpected(std::move(rendered.error()));
  }
  return PreparedPlaybackSource{.path = lease->cache_path, .lease_id = lease->lease_id};
}

// A raw preparation has no lease and answers "leaseId": null, so both keys are present in either
// case.
shell::CommandResult answer(const PreparedPlaybackSource& prepared) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = prepared.path.string();
  j["leaseId"] = prepared.lease_id ? nlohmann::ordered_json(*prepared.lease_id) : nullptr;
  // A path may hold bytes that are not UTF-8. With the default handler the dump would throw on
  // them; here they become replacement characters.
  return shell::Answer::from_json_text(
      j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

Prepared prepare_timeline_audio_playback(const PlaybackServices& services,
                                         const PlaybackRequest& request) {
  // Of the four combinations of envelope and lease, this refuses a lease alone; an envelope alone
  // is refused in prepare_authored. Neither or both go through.
  if (request.lease_id && !request.envelope) {
    return std::unexpected(std::string(kRawPreparationWithLease));
  }
  if (request.envelope) return prepare_authored(services, request);
  auto decoded = decoded_source(services, request.path);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return PreparedPlaybackSource{.path = std::move(*decoded), .lease_id = std::nullopt};
}

void register_timeline_audio_playback_commands(shell::Dispatcher& dispatcher,
                                               PlaybackServices services) {
  // Both handlers and their tasks hold this one const object, so it stays alive until the last
  // task that uses it has finished.
  auto shared = std::make_shared<const PlaybackServices>(std::move(services));
  (void)dispatcher.register_deferred(
      "prepare_timeline_audio_playback_source",
      [shared](shell::CommandCall& call, shell::Resolver resolver) {
        PlaybackRequest request;
        auto path = call.text("path");
        if (!path) return (void)resolver.resolve(std::unexpected(std::move(path.error())));
        request.path = std::move(*path);
        // Read from the argument text, where a key given twice is still seen and refused.
        auto given = call.member("envelope");
        if (!given) return (void)resolver.resolve(std::unexpected(std::move(given.error())));
        // A missing envelope and an explicit JSON null mean the same: a raw preparation. Anything
        // else must parse as an envelope or the command fails.
        if (*given != nullptr && !(*given)->is_null()) {
          auto envelope = call.strict_arg<tp::AuthoredAudioEnvelope>("envelope");
          if (!envelope) {
            return (void)resolver.resolve(std::unexpected(std::move(envelope.error())));
          }
          request.envelope = std::move(*envelope);
        }
        auto lease_id = call.optional_text("leaseId");
        if (!lease_id) return (void)resolver.resolve(std::unexpected(std::move(lease_id.error())));
        request.lease_id = std::move(*lease_id);
        // The steps wait on one another, so they run in one task of their own that hands
        // each step to the pool in turn.
        shell::answer_from_blocking_pool(
            std::move(resolver), std::string(tp::kTimelineAudioWorkerFailed),
            [shared, request = std::move(request)]() -> shell::CommandResult {
              auto prepared = prepare_timeline_audio_playback(*shared, request);
              if (!prepared) return std::unexpected(std::move(prepared.error()));
              return answer(*prepared);
            });
      });
  (void)dispatcher.register_deferred(
      "release_timeline_audio_playback_source",
      [shared](shell::CommandCall& call, shell::Resolver resolver) {
        auto lease_id = call.text("leaseId");
        if (!lease_id) return (void)resolver.resolve(std::unexpected(std::move(lease_id.error())));
        // The folder is found before the task is posted, so a failure here is answered at once and
        // no lease is touched.
        auto authored_dir = tp::authored_audio_cache_dir();
        if (!authored_dir) {
          return (void)resolver.resolve(std::unexpected(std::move(authored_dir.error())));
        }
        shell::answer_from_blocking_pool(
            std::move(resolver), std::string(kRetirementFailed),
            [state = shared->state, id = std::move(*lease_id),
             dir = std::move(*authored_dir)]() -> shell::CommandResult {
              // An id that was not issued is answered with false, not with an error.
              return shell::Answer::from_json_text(
                  tp::retire_timeline_audio_lease(*state, id, dir) ? "true" : "false");
            });
      });
}

void release_all_timeline_audio_leases(
    const std::shared_ptr<tp::TimelineAudioPreparationState>& state) {
  // Draining comes first and does not depend on the folder: when the folder cannot be found, the
  // leases are still retired and only the prune is skipped.
  state->drain_leases();
  auto authored_dir = tp::authored_audio_cache_dir();
  if (!authored_dir) return;
  // Nobody waits for the prune, and nothing of it is reported.
  shell::post_blocking([state, dir = std::move(*authored_dir)] {
    // With no resolver behind this task, there is nobody to hand an exception to, so it ends here.
    try {
      tp::prune_timeline_audio_cache(*state, dir);
    } catch (...) {
    }
  });
}

}  // namespace quorvane::commands::timeline_audio
