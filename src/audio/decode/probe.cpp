/*
 * Runs ffprobe as a child process and turns its JSON report into a record of the first audio
 * stream, which can then be written out as compact JSON. probe_audio_file drives the sequence:
 * build the arguments, spawn, read both output pipes, wait, check the exit status, parse, convert.
 * The conversion needs nothing but a parsed report and a name, so it works without a process.
 * Failures travel as error texts, while a missing or wrongly typed field falls back to its default
 * instead of failing the probe.
 */
#include "audio/decode/probe.h"

#include <cmath>
#include <limits>

#include "audio/decode/media_child.h"
#include "json/record.h"
#include "platform/process.h"
#include "video/numbers.h"

namespace quorvane::audio::decode {
namespace {

// The result points into the object and lives no longer than it does. A non-object and an absent
// key both give null, so callers need one test before looking at the type.
const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// ffprobe writes times as JSON strings such as "12.480000"; a JSON number in the same place counts
// as absent.
std::optional<double> duration_text(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return video::parse_decimal_double(v->get_ref<const std::string&>());
}

bool is_genre_key(const std::string& key) {
  static constexpr std::string_view genre = "genre";
  if (key.size() != genre.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    // Folding covers ASCII letters alone and so does not depend on the locale: "GENRE" and "Genre"
    // match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != genre[i]) return false;
  }
  return true;
}

// The first counting genre member of one tags object; its keys iterate in byte order.
std::optional<std::string> genre_in(const json::Value* tags) {
  if (tags == nullptr || !tags->is_object()) return std::nullopt;
  for (const auto& [key, value] : tags->items()) {
    if (!is_genre_key(key) || !value.is_string()) continue;
    std::string trimmed = video::trimmed_output_text(value.get<std::string>());
    // A blank value does not end the search. With "GENRE" holding spaces and "genre" holding
    // "Jazz", the upper-case key comes first, trims to nothing, and "Jazz" is returned.
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> probe_args(std::string_view input_argument) {
  return {"-v",
          "error",
          "-print_format",
          "json",
          "-show_format",
          "-show_streams",
          std::string(kProtocolWhitelistOption),
          std::string(kFileProtocolOnly),
          std::string(input_argument)};
}

std::string probe_file_name(std::string_view path) {
  std::string_view last;
  std::size_t at = 0;
  // The bound includes path.size() so that a path ending in "/" yields one last empty part, which
  // is ignored. "/music/a.wav/." splits into "", "music", "a.wav" and ".", leaving "a.wav".
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") last = part;
    at = end + 1;
  }
  if (last.empty() || last == "..") return video::utf8_lossy(std::string(path));
  return video::utf8_lossy(std::string(last));
}

std::expected<AudioSourceProbe, std::string> audio_probe_from_report(const json::Value& report,
                                                                     const std::string& filename) {
  const json::Value* streams = member(report, "streams");
  if (streams == nullptr || !streams->is_array()) {
    return std::unexpected(std::string("ffprobe output had no streams array"));
  }
  const json::Value* audio = nullptr;
  for (const auto& stream : *streams) {
    // Streams of other types, such as cover art reported as video, are passed over; the first
    // audio stream in report order wins.
    const json::Value* type = member(stream, "codec_type");
    if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "audio") {
      audio = &stream;
      break;
    }
  }
  if (audio == nullptr) return std::unexpected("no audio stream in " + filename);

  AudioSourceProbe probe;
  probe.filename = filename;
  if (const json::Value* codec = member(*audio, "codec_name"); codec && codec->is_string()) {
    probe.codec = codec->get<std::string>();
  }
  // ffprobe gives the sample rate as a JSON string but the channel count as a JSON number, hence
  // the different type tests here and below.
  if (const json::Value* rate = member(*audio, "sample_rate"); rate && rate->is_string()) {
    probe.sample_rate = static_cast<std::uint32_t>(
        video::parse_unsigned_decimal(rate->get_ref<const std::string&>(),
                                      std::numeric_limits<std::uint32_t>::max())
            .value_or(0));
  }
  if (const json::Value* ch = member(*audio, "channels"); ch && ch->is_number_unsigned()) {
    probe.channels = static_cast<std::uint32_t>(ch->get<std::uint64_t>());
  }
  const json::Value* format = member(report, "format");
  auto duration = duration_text(member(*audio, "duration"));
  // The stream's own duration runs from its first sample, while its decoded source runs from
  // the file's start (the clock its video frames are placed on): a later start adds its lead.
  if (duration && format != nullptr) {
    const auto start = duration_text(member(*audio, "start_time"));
    const auto file_start = duration_text(member(*format, "start_time"));
    // For a stream starting at 0.5 in a file starting at 0.0, a duration of 10.0 becomes 10.5. An
    // equal or earlier start changes nothing, and the finite test keeps infinity or NaN out of the
    // sum.
    if (start && file_start && std::isfinite(*start - *file_start) && *start > *file_start) {
      *duration += *start - *file_start;
    }
  }
  // The container's duration is taken as it stands, without the lead, and only when the stream's
  // own is missing or unreadable.
  if (!duration && format != nullptr) duration = duration_text(member(*format, "duration"));
  probe.duration_secs = duration.value_or(0.0);
  probe.genre = genre_in(member(*audio, "tags"));
  if (!probe.genre && format != nullptr) probe.genre = genre_in(member(*format, "tags"));
  return probe;
}

std::expected<AudioSourceProbe, std::string> probe_audio_file(std::string_view ffprobe_path,
                                                              std::string_view audio_path) {
  auto input = audio_input_argument(audio_path);
  if (!input) return std::unexpected(std::move(input.error()));
  std::vector<std::string> argv = probe_args(*input);
  // The program path becomes argv[0], ahead of the options and the input.
  argv.insert(argv.begin(), std::string(ffprobe_path));
  platform::SpawnOptions options;
  options.stdin_mode = platform::StreamMode::Null;
  options.search_path = false;
  auto spawned = platform::spawn_process(argv, options);
  if (!spawned) return std::unexpected("Failed to spawn ffprobe: " + spawned.error());
  platform::Child child = std::move(*spawned);

  std::string report;
  std::string errors;
  {
    // Standard error is drained while standard output is read below. If it were left until
    // afterwards, ffprobe could block on a full error pipe and never finish its report.
    PipeDrain drain(child.stderr_fd(), kStderrKeptBytes);
    bool report_truncated = false;  // a cut report is incomplete JSON and fails to parse
    report = read_capped(child.stdout_fd(), kProbeReportMaxBytes, report_truncated);
    errors = drain.join();
  }
  // The wait follows the reads for the same reason: a child blocked on a full pipe does not exit.
  auto status = child.wait_exit();
  if (!status) return std::unexpected("failed to wait for ffprobe: " + status.error());
  // The status is tested before parsing so that a failed run reports ffprobe's own message rather
  // than a JSON error about an empty report.
  if (status->code != 0) {
    return std::unexpected("ffprobe failed (exit " + exit_status_text(*status) +
                           "): " + video::trimmed_output_text(std::move(errors)));
  }
  // A report cut at the cap is incomplete JSON and fails here with the parser's message.
  auto parsed = json::parse(video::utf8_lossy(std::move(report)));
  if (!parsed) return std::unexpected("ffprobe JSON parse error: " + parsed.error());
  return audio_probe_from_report(*parsed, probe_file_name(audio_path));
}

std::string audio_source_probe_json(const AudioSourceProbe& probe) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["durationSecs"] = probe.duration_secs;
  j["codec"] = probe.codec;
  j["sampleRate"] = probe.sample_rate;
  j["channels"] = probe.channels;
  j["filename"] = probe.filename;
  // An absent genre is written as null, so the key is present either way.
  j["genre"] = probe.genre ? nlohmann::ordered_json(*probe.genre) : nlohmann::ordered_json();
  // The replace handler substitutes U+FFFD for invalid UTF-8, where the default handler would
  // throw. The indent of -1 keeps the output on one line.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quorvane::audio::decode
