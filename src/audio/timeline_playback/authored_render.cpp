#include "audio/timeline_playback/authored_render.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "audio/file_mix/file_input.h"
#include "audio/file_mix/mix.h"
#include "base/atomic_file.h"

namespace quorvane::audio::timeline_playback {

namespace {

namespace fm = file_mix;
using Outcome = std::expected<void, std::string>;

bool exists_now(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

bool lease_alive(const BoundTimelineAudioLease& lease) {
  return lease.active && lease.active->load();
}

Outcome retired() { return std::unexpected(std::string(kLeaseRetired)); }

fm::FileInput authored_input(const AuthoredRenderJob& job) {
  const auto& e = job.envelope;
  fm::FileInput input;
  input.path = job.decoded_path.string();
  input.offsetSec = 0;
  input.clipStartSec = e.clipStartSec;
  input.clipEndSec = e.clipEndSec;
  input.fadeStartSec = e.fadeStartSec;
  input.fadeEndSec = e.fadeEndSec;
  input.fadeInSec = e.fadeInSec;
  input.fadeOutSec = e.fadeOutSec;
  input.level = {.id = std::string(kAuthoredPlaybackInputId), .gain = 1.0F, .muted = false};
  return input;
}

constexpr std::string_view kAuthoredKeyPrefix = "authored-";

// Whether `name` is the temporary name of an authored file: "authored-", 32 lower-case
// hexadecimal digits, ".", a version-4 UUID, ".tmp.wav".
bool is_authored_temp_name(std::string_view name) {
  constexpr std::string_view suffix = ".tmp.wav";
  constexpr size_t kHex = 32;
  constexpr size_t kUuid = 36;
  if (name.size() != kAuthoredKeyPrefix.size() + kHex + 1 + kUuid + suffix.size() ||
      !name.starts_with(kAuthoredKeyPrefix) || !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view hex = name.substr(kAuthoredKeyPrefix.size(), kHex);
  return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
         name[kAuthoredKeyPrefix.size() + kHex] == '.' &&
         base::is_uuid_v4_text(name.substr(kAuthoredKeyPrefix.size() + kHex + 1, kUuid));
}

// The temporary files of authored renders: their own names and the writer's beside them.
bool is_authored_render_temp_name(std::string_view name) {
  return is_authored_temp_name(name) || fm::is_prepared_wav_temp_name(name, is_authored_temp_name);
}

// Writes the rendered file to `temp` and installs it as the job's output; the file stays held
// locked (`flock`) from its writing to its rename.
Outcome render_into(const AuthoredRenderJob& job, const std::filesystem::path& temp) {
  if (auto valid = validate_authored_audio_envelope(job.envelope); !valid) return valid;
  auto input = authored_input(job);
  if (auto valid = fm::validate_source_time_envelope(input); !valid) return valid;
  auto opened = fm::open_prepared_wav(std::move(input));
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::vector<fm::AudioFileReader> readers;
  readers.push_back(std::move(*opened));
  const auto frames = readers.front().total_frames();
  if (frames == 0) return std::unexpected(std::string(kNoDecodedSamples));
  if (!lease_alive(job.lease)) return retired();
  const auto& extra = readers.front().extra_chunks();
  const std::vector<std::byte> chunks(extra.begin(), extra.end());
  const fm::StopTest stop = [&lease = job.lease]() -> std::optional<std::string> {
    if (lease_alive(lease)) return std::nullopt;
    return std::string(kLeaseRetired);
  };
  base::UniqueFd held;
  if (auto written = fm::write_prepared_wav(temp, readers, frames, chunks, stop, &held); !written) {
    return written;
  }
  Outcome installed;
  auto current = job.state->while_current(job.lease, job.lease.cache_path, [&] {
    std::error_code ec;
    if (exists_now(job.output_path)) {
      // Another render of the same file finished first: its copy stands.
      if (!std::filesystem::remove(temp, ec) && ec) installed = std::unexpected(ec.message());
      return;
    }
    std::filesystem::rename(temp, job.output_path, ec);
    if (ec) installed = std::unexpected(std::string(kAuthoredCacheNotInstalled) + ec.message());
    // Installed, the file is no temporary one any more: the lease holds it from here on.
    if (!ec) held.reset();
  });
  if (!current) return current;
  return installed;
}

}  // namespace

std::filesystem::path authored_render_temp_path(const std::filesystem::path& authored_dir,
                                                const std::filesystem::path& output_path) {
  return authored_dir /
         (output_path.stem().string() + "." + base::random_uuid_v4() + ".tmp.wav");
}

Outcome render_authored_playback_source(const AuthoredRenderJob& job) {
  prune_timeline_audio_cache(*job.state, job.authored_dir);
  if (!lease_alive(job.lease)) return retired();
  if (exists_now(job.output_path)) return job.state->while_current(job.lease, job.lease.cache_path);
  std::error_code created;
  std::filesystem::create_directories(job.authored_dir, created);
  if (created) return std::unexpected(std::string(kAuthoredCacheNotCreated) + created.message());
  // What renders cut off before their rename (a crash, a kill) left behind goes first; a
  // render in progress, of this program or another, holds its file and keeps it.
  base::remove_unheld_files(job.authored_dir, is_authored_render_temp_name);

  const auto temp = authored_render_temp_path(job.authored_dir, job.output_path);
  auto outcome = render_into(job, temp);
  if (!outcome) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  }
  prune_timeline_audio_cache(*job.state, job.authored_dir);
  return outcome;
}

}  // namespace quorvane::audio::timeline_playback
