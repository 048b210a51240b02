#include "audio/file_mix/mix_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "audio/decode/media_child.h"
#include "audio/decode/probe.h"
#include "audio/digest.h"
#include "audio/file_mix/mix.h"
#include "audio/timeline_playback/cache_prune.h"
#include "base/atomic_file.h"
#include "platform/folders.h"

namespace quorvane::audio::file_mix {

namespace {

namespace tp = timeline_playback;

bool exists_now(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ignored;
  std::filesystem::remove(p, ignored);
}

// The decoded source of one input in the timeline audio cache: there already, or decoded
// by this job as the leader of its normalization, or by the leader this job waits for.
std::expected<void, std::string> ensure_decoded_source(const AudioMixJob& job,
                                                       const FileInput& input,
                                                       const tp::DecodedSourceEntry& source) {
  if (exists_now(source.path)) return {};
  auto joined = tp::join_audio_normalization(*job.state, source.path);
  if (!joined) return std::unexpected(std::move(joined.error()));
  tp::AudioNormalizationTicket ticket = std::move(*joined);
  if (ticket.leader() && !exists_now(source.path)) {
    std::error_code created;
    std::filesystem::create_directories(source.folder, created);
    if (created) {
      tp::NormalizationOutcome failed = std::unexpected(created.message());
      tp::record_audio_normalization_result(ticket, failed);
      return failed;
    }
  }
  return tp::install_timeline_audio_source(
      ticket, source.path, job.ffmpeg_path, input.path,
      tp::timeline_audio_temp_path(source.folder, source.path));
}

std::expected<void, std::string> install_mix(const std::filesystem::path& temp_path,
                                             const std::filesystem::path& final_path) {
  std::error_code renamed;
  std::filesystem::rename(temp_path, final_path, renamed);
  if (!renamed) return {};
  remove_quietly(temp_path);
  if (exists_now(final_path)) return {};
  return std::unexpected(renamed.message());
}

// Whether `name` is a temporary file of a mix: the temporary name beside a mix file (its 32
// hexadecimal digits, a process id and a time), or the writer's own beside that one.
bool is_mix_temp_name(std::string_view name) {
  const auto beside_mix = [](std::string_view n) { return tp::is_timeline_audio_temp_name(n, ""); };
  return beside_mix(name) || is_prepared_wav_temp_name(name, beside_mix);
}

std::expected<void, std::string> mix_decoded_inputs(const AudioMixJob& job,
                                                    const std::vector<FileInput>& inputs) {
  if (auto valid = validate_audio_inputs(inputs); !valid) return valid;
  if (inputs.empty()) return std::unexpected(std::string(kNoFileInputs));
  auto readers = open_file_inputs(inputs);
  if (!readers) return std::unexpected(std::move(readers.error()));
  auto frames = mix_frame_count(*readers);
  if (!frames) return std::unexpected(std::move(frames.error()));
  // Only the first input's "LIST" chunks are carried into the mix.
  const auto extra = (*readers)[0].extra_chunks();
  // What mixes cut off before their rename (a crash, a kill) left behind goes first; a mix in
  // progress, of this program or another, holds its file and keeps it, up to its rename.
  base::remove_unheld_files(job.temp_path.parent_path(), is_mix_temp_name);
  base::UniqueFd held;
  if (auto written = write_prepared_wav(job.temp_path, *readers, *frames, extra, {}, &held);
      !written) {
    return written;
  }
  return install_mix(job.temp_path, job.final_path);
}

}  // namespace

std::expected<std::string, std::string> audio_mix_key(std::span<const FileInput> inputs) {
  std::string key = "[";
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (i > 0) key += ',';
    serialize_file_input(inputs[i], key);
  }
  key += ']';
  for (const auto& input : inputs) {
    struct stat st {};
    if (input.path.find('\0') != std::string::npos || ::stat(input.path.c_str(), &st) != 0) {
      return std::unexpected(std::string(decode::kAudioFileNotFound) + input.path);
    }
    key += '|' + std::to_string(static_cast<std::uintmax_t>(st.st_size)) + ':' +
           file_time_nanos_text(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
  return key;
}

std::expected<std::filesystem::path, std::string> audio_mix_cache_dir() {
  auto root = platform::known_folder(platform::KnownFolder::AppCache);
  if (!root) return std::unexpected(std::move(root.error()));
  return *root / kAudioMixFolder;
}

std::filesystem::path audio_mix_file(const std::filesystem::path& folder, std::string_view key) {
  return folder / (md5_lower_hex(key) + ".wav");
}

std::expected<void, std::string> build_audio_mix(const AudioMixJob& job) {
  std::vector<FileInput> decoded = job.inputs;
  const size_t count = std::min(job.inputs.size(), job.sources.size());
  for (size_t i = 0; i < count; ++i) {
    const FileInput& input = job.inputs[i];
    auto probe = decode::probe_audio_file(job.ffprobe_path.string(), input.path);
    if (!probe) return std::unexpected(std::move(probe.error()));
    // Not a number compares false and passes.
    if (probe->duration_secs > kMaxMixInputSecs) {
      return std::unexpected(std::string(kInputExceedsFourHours));
    }
    if (auto ready = ensure_decoded_source(job, input, job.sources[i]); !ready) return ready;
    // The path's own bytes: a lossy text would name another file.
    decoded[i].path = job.sources[i].path.string();
  }
  auto mixed = mix_decoded_inputs(job, decoded);
  if (!mixed) remove_quietly(job.temp_path);
  return mixed;
}

void prune_audio_mixes(const std::filesystem::path& folder, const std::filesystem::path& current) {
  tp::prune_audio_cache_dir(folder, tp::LivePaths{current});
}

}  // namespace quorvane::audio::file_mix
