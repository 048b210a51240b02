/*
 * Turns a source path into the path of its decoded WAV, running FFmpeg when the cache lacks the
 * file. `ensure_timeline_audio_source` derives the final name from the source's path, size and
 * modification time, joins the ledger under that name and hands one job to the runner. In the job
 * a leading ticket decodes into a temporary file and renames it, while a follower waits for that
 * outcome. The functions that build and recognize temporary names must agree, since the clean-up
 * before a decode selects files by name.
 */
#include "audio/timeline_playback/timeline_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "audio/decode/media_child.h"
#include "audio/digest.h"
#include "base/atomic_file.h"
#include "base/unique_fd.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "video/numbers.h"

namespace quorvane::audio::timeline_playback {

namespace {

constexpr std::string_view kCacheDirUnresolved = "could not resolve audio playback cache dir: ";

std::expected<std::filesystem::path, std::string> app_cache_dir() {
  auto dir = platform::known_folder(platform::KnownFolder::AppCache);
  if (!dir) return std::unexpected(std::string(kCacheDirUnresolved) + dir.error());
  return *dir;
}

bool exists_now(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

void remove_quietly(const std::filesystem::path& p) {
  // The error-code form does not throw, so a failed clean-up cannot replace the error its caller
  // is about to report.
  std::error_code ignored;
  std::filesystem::remove(p, ignored);
}

std::int64_t nanoseconds_since_epoch() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives 0, since a minus sign would fail the digit test in
  // `is_timeline_audio_temp_name`.
  return ns < 0 ? 0 : static_cast<std::int64_t>(ns);
}

bool all_digits(std::string_view text, std::string_view digits) {
  // Empty text is refused explicitly: the search finds no wrong character in it and would let it
  // pass.
  return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos;
}

InstallResult lead_install(const std::filesystem::path& final_path,
                           const std::filesystem::path& ffmpeg, std::string_view source_path,
                           const std::filesystem::path& temp_path) {
  // Looked up again because the caller's check came before it joined the ledger: an earlier leader
  // may have finished in between, and this request then leads afresh with the file already there.
  if (exists_now(final_path)) return {};
  // What decodes cut off before their rename left behind goes first; a decode in progress,
  // of this program or another, holds its file and keeps it.
  base::remove_unheld_files(temp_path.parent_path(), [](std::string_view name) {
    return is_timeline_audio_temp_name(name, kDecodedSourcePrefix);
  });
  // FFmpeg writes into this very file; when it cannot be made, FFmpeg says why.
  const base::UniqueFd held = base::create_held_file(temp_path);
  // `held` stays in scope until the function returns, so the file is held through both the decode
  // and the rename.
  if (auto decoded = decode_timeline_audio(ffmpeg, source_path, temp_path); !decoded) {
    remove_quietly(temp_path);
    return decoded;
  }
  std::error_code renamed;
  std::filesystem::rename(temp_path, final_path, renamed);
  if (!renamed) return {};
  remove_quietly(temp_path);
  // A failed rename still succeeds as a whole when the final file is there by now, for instance
  // installed by another process under the same key.
  if (exists_now(final_path)) return {};
  return std::unexpected("could not install timeline audio playback cache " + final_path.string() +
                         ": " + renamed.message());
}

}  // namespace

std::expected<std::filesystem::path, std::string> timeline_audio_cache_dir() {
  auto root = app_cache_dir();
  if (!root) return root;
  return *root / kTimelineAudioFolder;
}

std::expected<std::filesystem::path, std::string> authored_audio_cache_dir() {
  auto folder = timeline_audio_cache_dir();
  if (!folder) return folder;
  return *folder / kAuthoredAudioFolder;
}

std::string timeline_audio_source_key(std::string_view source_path, std::uintmax_t size,
                                      std::int64_t mtime_secs, std::int64_t mtime_nanos) {
  std::string text(source_path);
  // The path counts as spelled: "/m/a.wav" with 1000 bytes gives "/m/a.wav|1000|" and the time,
  // while "/m/./a.wav" gets another key for the same file.
  text += '|' + std::to_string(size) + '|' + file_time_nanos_text(mtime_secs, mtime_nanos);
  return std::string(kDecodedSourcePrefix) + md5_lower_hex(text);
}

std::expected<DecodedSourceEntry, std::string> timeline_audio_source_cache_entry(
    std::string_view source_path) {
  const std::string path(source_path);
  struct stat st {};
  // `stat` would stop at an embedded NUL and examine a shorter path than the one given, so such a
  // path is refused first.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
    return std::unexpected(std::string(decode::kAudioFileNotFound) + path);
  }
  const std::string key = timeline_audio_source_key(path, static_cast<std::uintmax_t>(st.st_size),
                                                    st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  auto folder = timeline_audio_cache_dir();
  if (!folder) return std::unexpected(std::move(folder.error()));
  return DecodedSourceEntry{*folder / (key + ".wav"), *folder};
}

std::expected<std::vector<DecodedSourceEntry>, std::string> collect_audio_source_cache_entries(
    const std::vector<std::string>& source_paths) {
  std::vector<DecodedSourceEntry> entries;
  entries.reserve(source_paths.size());
  for (const auto& path : source_paths) {
    auto entry = timeline_audio_source_cache_entry(path);
    if (!entry) return std::unexpected(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::filesystem::path timeline_audio_temp_path(const std::filesystem::path& folder,
                                               const std::filesystem::path& final_path) {
  std::string stem = final_path.stem().string();
  if (stem.empty()) stem = std::string(kTimelineAudioFolder);
  // The process id separates programs sharing the folder, the time separates attempts within one:
  // "audio-<digits>.wav" becomes "audio-<digits>.4242.1700.tmp.wav" for process 4242 at time 1700.
  return folder / (stem + "." + std::to_string(::getpid()) + "." +
                   std::to_string(nanoseconds_since_epoch()) + ".tmp.wav");
}

bool is_timeline_audio_temp_name(std::string_view name, std::string_view stem_prefix) {
  constexpr std::string_view suffix = ".tmp.wav";
  if (!name.starts_with(stem_prefix) || !name.ends_with(suffix)) return false;
  std::string_view rest =
      name.substr(stem_prefix.size(), name.size() - stem_prefix.size() - suffix.size());
  // 33 is the 32 digits and the dot after them; testing the size first keeps `rest[32]` in range.
  if (rest.size() < 33 || !all_digits(rest.substr(0, 32), "0123456789abcdef") || rest[32] != '.') {
    return false;
  }
  rest.remove_prefix(33);
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  constexpr std::string_view decimal = "0123456789";
  // From "4242.1700" the first dot yields "4242" and "1700". A further dot, as in "4242.17.5",
  // ends up in the second part and fails its digit test.
  return all_digits(rest.substr(0, dot), decimal) && all_digits(rest.substr(dot + 1), decimal);
}

// The order matters to FFmpeg: the protocol options stand before "-i" and so apply to the input.
// "-y" is needed because `lead_install` has already created the output file. "a:0" takes the first
// audio stream, so a source without one fails. The "file:" prefix keeps a colon in the output path
// from being read as a protocol.
std::vector<std::string> timeline_audio_decode_args(std::string_view input_argument,
                                                    const std::filesystem::path& output_path) {
  // The file's clock, the one its video frames are placed on, starts at the file's start:
  // audio that begins later is preceded by the silence a player plays ("first_pts"), since a
  // WAV file keeps no start time of its own.
  return {"-hide_banner",
          "-loglevel",
          "error",
          "-y",
          std::string(decode::kProtocolWhitelistOption),
          std::string(decode::kFileProtocolOnly),
          "-i",
          std::string(input_argument),
          "-vn",
          "-map",
          "a:0",
          "-af",
          "aresample=async=1:first_pts=0",
          "-ac",
          "2",
          "-ar",
          "44100",
          "-c:a",
          "pcm_s16le",
          "-f",
          "wav",
          "file:" + std::filesystem::absolute(output_path).string()};
}

std::expected<void, std::string> decode_timeline_audio(const std::filesystem::path& ffmpeg,
                                                       std::string_view source_path,
                                                       const std::filesystem::path& output_path) {
  auto input = decode::audio_input_argument(source_path);
  if (!input) return std::unexpected(std::move(input.error()));
  std::vector<std::string> argv = timeline_audio_decode_args(*input, output_path);
  argv.insert(argv.begin(), ffmpeg.string());
  platform::SpawnOptions options;
  options.stdin_mode = platform::StreamMode::Null;
  options.search_path = false;
  auto spawned = platform::spawn_process(argv, options);
  if (!spawned) {
    return std::unexpected("Failed to spawn ffmpeg for timeline audio playback: " +
                           spawned.error());
  }
  platform::Child child = std::move(*spawned);
  std::string errors;
  {
    // Both pipes are read before `wait_exit`, since a child blocked on a full pipe would never
    // exit. The stderr drain is set up before stdout is read, so that neither stream has to wait
    // for the other to end.
    decode::PipeDrain drain(child.stderr_fd(), decode::kStderrKeptBytes);
    bool ignored = false;
    (void)decode::read_capped(child.stdout_fd(), decode::kStderrKeptBytes, ignored);
    errors = drain.join();
  }
  auto status = child.wait_exit();
  if (!status) return std::unexpected("failed to wait for ffmpeg: " + status.error());
  if (status->code == 0) {
    // FFmpeg ends well although it could not write the whole file (a full disk): the file
    // would hold only the start of the audio.
    if (auto reason = video::ffmpeg_output_write_failure(errors)) {
      return std::unexpected("ffmpeg timeline audio playback decode failed: could not write " +
                             output_path.string() + ": " + *reason);
    }
    return {};
  }
  return std::unexpected("ffmpeg timeline audio playback decode failed (exit " +
                         decode::exit_status_text(*status) +
                         "): " + video::trimmed_output_text(std::move(errors)));
}

std::expected<void, std::string> install_timeline_audio_source(
    AudioNormalizationTicket& ticket, const std::filesystem::path& final_path,
    const std::filesystem::path& ffmpeg, std::string_view source_path,
    const std::filesystem::path& temp_path) {
  InstallResult outcome =
      ticket.leader() ? lead_install(final_path, ffmpeg, source_path, temp_path) : ticket.wait();
  // Recorded on failure too, so that followers get the leader's own error text. An exception in
  // `lead_install` skips this line, and they are then told that the worker ended.
  record_audio_normalization_result(ticket, outcome);
  return outcome;
}

std::expected<std::filesystem::path, std::string> ensure_timeline_audio_source(
    const TimelineAudioPreparationState& state, const video::SidecarLocations& sidecars,
    std::string_view source_path, const InstallRunner& run_install) {
  auto ffmpeg = video::resolve_sidecar_path(sidecars, video::kFfmpegFileName);
  if (!ffmpeg) return std::unexpected(std::string("bundled ffmpeg not found"));
  auto entry = timeline_audio_source_cache_entry(source_path);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // A cached file is answered without a ticket, so it does not count toward the ledger's limits.
  if (exists_now(entry->path)) return entry->path;

  auto joined = join_audio_normalization(state, entry->path);
  if (!joined) return std::unexpected(std::move(joined.error()));
  // The ticket is move-only but `std::function` needs a copyable job, so the job shares it through
  // a pointer.
  auto ticket = std::make_shared<AudioNormalizationTicket>(std::move(*joined));
  std::error_code created;
  std::filesystem::create_directories(entry->folder, created);
  // Returning here drops the ticket without an outcome: if it leads, its followers get the
  // worker-ended text, not this folder error.
  if (created) {
    return std::unexpected("could not create audio playback cache dir " + entry->folder.string() +
                           ": " + created.message());
  }
  const auto temp_path = timeline_audio_temp_path(entry->folder, entry->path);
  // The job owns copies of its inputs, `source_path` included, which is only a view of the
  // caller's text. A follower's job gets a temporary path too but leaves it unused.
  auto installed = run_install([ticket, final_path = entry->path, ffmpeg = *ffmpeg,
                                source = std::string(source_path), temp_path]() {
    return install_timeline_audio_source(*ticket, final_path, ffmpeg, source, temp_path);
  });
  if (!installed) return std::unexpected(std::move(installed.error()));
  return entry->path;
}

}  // namespace quorvane::audio::timeline_playback
