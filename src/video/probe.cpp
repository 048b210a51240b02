/*
 * Checks a local path, runs ffprobe on it and turns the JSON it prints into VideoMetadata, which
 * can then be written as JSON for callers. parse_ffprobe_output ties the first half together: path
 * check, argument list, process run, then video_metadata_from_ffprobe_json on the output. That
 * function takes the first video and first audio stream and fills the fields in dependency order,
 * since the frame count needs rate, duration and lead, and the display size needs aspect ratio and
 * rotation. Optional fields that are missing or of the wrong JSON type fall back to defaults; a
 * missing video stream or unusable dimensions end in an error.
 */
#include "video/probe.h"

#include <cmath>
#include <limits>

#include <sys/stat.h>

#include "json/record.h"
#include "platform/process.h"
#include "video/decode.h"
#include "video/numbers.h"

namespace quorvane::video {

std::expected<std::string, std::string> video_input_argument(std::string_view video_path) {
  // An embedded NUL is refused because c_str() ends there, so stat would look at a shorter path
  // than the one given.
  if (video_path.empty() || video_path.front() != '/' ||
      video_path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(kVideoPathNotAbsolute) + std::string(video_path));
  }
  // A FIFO would keep ffprobe or FFmpeg waiting for a writer, and the call with it, forever;
  // a device or a folder is no video either. A missing file is left to the tool's own error.
  const std::string path(video_path);
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes and a link to a folder does
  // not.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return std::unexpected(std::string(kVideoPathNotRegular) + path);
  }
  // The explicit protocol makes FFmpeg's tools take the rest as a file name, even when it contains
  // a colon.
  return "file:" + path;
}

std::vector<std::string> ffprobe_probe_args(std::string_view input_argument) {
  // The reader below depends on this shape: a "streams" array from -show_streams and a "format"
  // object from -show_format, which supplies the container's duration and start time. With "-v
  // error", stderr holds little but the error text that parse_ffprobe_output puts in its message.
  return {"-v",
          "error",
          "-print_format",
          "json",
          "-show_format",
          "-show_streams",
          "-show_entries",
          "stream_side_data",
          std::string(kProtocolWhitelistOption),
          std::string(kProtocolWhitelist),
          "-i",
          std::string(input_argument)};
}

std::expected<VideoMetadata, std::string> parse_ffprobe_output(
    const std::filesystem::path& ffprobe_path, std::string_view video_path) {
  auto input = video_input_argument(video_path);
  if (!input) return std::unexpected(input.error());
  std::vector<std::string> argv = ffprobe_probe_args(*input);
  argv.insert(argv.begin(), ffprobe_path.string());
  platform::SpawnOptions options;
  options.search_path = false;
  // ffprobe has no time limit of its own; the bound only keeps the run's clock arithmetic finite.
  auto run = platform::run_process(argv, {}, std::chrono::hours(24 * 365), options);
  if (!run) return std::unexpected("Failed to spawn ffprobe: " + run.error());
  if (run->exit_code != 0) {
    return std::unexpected("ffprobe failed (exit Some(" + std::to_string(run->exit_code) +
                           ")): " + trimmed_output_text(std::move(run->stderr_text)));
  }
  // Tags copied from the media file may hold any bytes, so the output is made valid UTF-8 before
  // the JSON reader sees it.
  return video_metadata_from_ffprobe_json(utf8_lossy(std::move(run->stdout_text)));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_ffprobe_ratio(std::string_view text) {
  // A slash wins over a colon, so "30000/1001" and "16:9" both read; text with neither has no
  // ratio.
  const char separator = text.find('/') != std::string_view::npos ? '/' : ':';
  const auto at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view first = text.substr(0, at);
  std::string_view second = text.substr(at + 1);
  // Anything after a second separator is ignored: "1:2:3" reads as 1 and 2.
  second = second.substr(0, second.find(separator));
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  auto num = parse_unsigned_decimal(trim_ascii(first), max);
  auto den = parse_unsigned_decimal(trim_ascii(second), max);
  if (!num || !den) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(*num), static_cast<std::uint32_t>(*den)};
}

std::optional<double> ffprobe_ratio_value(std::string_view text) {
  auto ratio = parse_ffprobe_ratio(text);
  // A zero denominator has no value (0/0 would be NaN, n/0 infinite).
  if (!ratio || ratio->second == 0) return std::nullopt;
  // "30000/1001" gives about 29.97.
  return static_cast<double>(ratio->first) / static_cast<double>(ratio->second);
}

namespace {

const json::Value* member(const json::Value& object, std::string_view key) {
  // Anything that is not an object is treated like a missing key, so lookups can be chained
  // without type checks. The result points into `object` and must not outlive it.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// ffprobe prints times and durations as JSON strings; a plain JSON number here counts as missing.
std::optional<double> decimal_member(const json::Value& object, std::string_view key) {
  const std::string* text = string_member(object, key);
  return text != nullptr ? parse_decimal_double(*text) : std::nullopt;
}

std::optional<double> duration_member(const json::Value& object) {
  return decimal_member(object, "duration");
}

// A dimension: a non-negative JSON integer, else 0; none when it is 2^32 or more.
std::optional<std::uint32_t> dimension_member(const json::Value& stream, std::string_view key) {
  const json::Value* v = member(stream, key);
  // Zero and none lead to different errors in video_metadata_from_ffprobe_json: 0 becomes "zero
  // dimensions", none becomes "exceeds supported dimensions".
  if (v == nullptr || !v->is_number_unsigned()) return 0u;
  const std::uint64_t value = v->get<std::uint64_t>();
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

const json::Value* first_stream_of_type(const json::Value& streams, std::string_view type) {
  for (const auto& s : streams) {
    const std::string* t = string_member(s, "codec_type");
    if (t != nullptr && *t == type) return &s;
  }
  return nullptr;
}

// Drops the fraction, so callers round first.
std::uint64_t saturating_frames(double value) {
  if (!(value > 0.0)) return 0;  // negative and NaN
  // The literal is 2^64 as a double; from there on the cast would be undefined, so the count stays
  // at the maximum.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::string limit_text(std::string_view frame, bool edge) {
  return edge ? std::string(frame) + " dimensions exceed maximum edge of 16384 px"
              : std::string(frame) + " dimensions exceed maximum area of 67108864 pixels";
}

std::optional<std::string> frame_limit_error(std::string_view frame, std::uint64_t w,
                                             std::uint64_t h) {
  // The edge test comes first and bounds both factors, which keeps the product below from
  // wrapping. By the limits named in limit_text, 16384 x 4096 is exactly the largest area and
  // passes, while 16384 x 4097 fails on area.
  if (w > kMaxFrameEdge || h > kMaxFrameEdge) return limit_text(frame, true);
  if (w * h > kMaxFrameArea) return limit_text(frame, false);
  return std::nullopt;
}

// A WebM VP8/VP9 stream with an alpha channel carries the tag "alpha_mode" "1".
std::string alpha_plane_decoder(const json::Value& stream, std::string_view codec) {
  const json::Value* tags = member(stream, "tags");
  const std::string* mode = tags != nullptr ? string_member(*tags, "alpha_mode") : nullptr;
  if (mode == nullptr || *mode != "1") return {};
  if (codec == "vp9") return "libvpx-vp9";
  if (codec == "vp8") return "libvpx";
  return {};
}

}  // namespace

// The stream's own duration comes first, the container's second. A result of 0 stands for unknown,
// and the frame count then cannot be derived from it.
double ffprobe_duration_secs(const json::Value& stream, const json::Value& root) {
  if (auto d = duration_member(stream)) return *d;
  if (const json::Value* format = member(root, "format")) {
    if (auto d = duration_member(*format)) return *d;
  }
  return 0.0;
}

double ffprobe_video_start_secs(const json::Value& stream, const json::Value& root) {
  const json::Value* format = member(root, "format");
  if (format == nullptr) return 0.0;
  const std::optional<double> video = decimal_member(stream, "start_time");
  const std::optional<double> container = decimal_member(*format, "start_time");
  // Both times are needed, since a lead is only meaningful against the container's start: 1.5 s
  // against 1.0 s gives 0.5 s.
  if (!video || !container) return 0.0;
  const double lead = *video - *container;
  // A video that starts with or before the container has no lead; infinite or NaN differences also
  // end as 0.
  return std::isfinite(lead) && lead > 0.0 ? lead : 0.0;
}

std::string ffprobe_string_member(const json::Value& object, std::string_view key) {
  const std::string* text = string_member(object, key);
  return text != nullptr ? *text : std::string();
}

std::uint32_t ffprobe_rotation_degrees(const json::Value& stream) {
  std::optional<double> raw;
  // The first side data entry with a numeric rotation wins, and entries of other kinds are passed
  // over. The "rotate" tag is consulted only when no entry has one.
  if (const json::Value* list = member(stream, "side_data_list"); list && list->is_array()) {
    for (const auto& entry : *list) {
      const json::Value* r = member(entry, "rotation");
      if (r != nullptr && r->is_number()) {
        raw = r->get<double>();
        break;
      }
    }
  }
  if (!raw) {
    if (const json::Value* tags = member(stream, "tags")) {
      if (const std::string* text = string_member(*tags, "rotate")) {
        // A tag that does not read as a number counts as no rotation.
        raw = parse_decimal_double(*text).value_or(0.0);
      }
    }
  }
  const double value = raw.value_or(0.0);
  if (!std::isfinite(value)) return 0;
  double rem = std::fmod(value, 360.0);
  // fmod keeps the sign of its first argument, so -90 stays -90 and becomes 270 here.
  if (rem < 0) rem += 360.0;
  const auto quarter = static_cast<std::int64_t>(std::round(rem / 90.0));
  // Rounding can reach 4: 350 / 90 is about 3.9, which rounds to 4, and the remainder brings it
  // back to 0.
  return static_cast<std::uint32_t>(quarter % 4) * 90u;
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> video_display_size(
    std::uint32_t width, std::uint32_t height, std::pair<std::uint32_t, std::uint32_t> sar,
    std::uint32_t rotation) {
  if (auto e = frame_limit_error("Video coded frame", width, height)) return std::unexpected(*e);
  std::uint64_t scaled = width;
  if (sar.first != sar.second && sar.second != 0) {
    // Widened to 64 bits before multiplying, so two 32-bit factors cannot overflow. A width of
    // 1440 at 4:3 becomes 1920; a fraction is cut off.
    scaled = static_cast<std::uint64_t>(width) * sar.first / sar.second;
    if (scaled > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected("Video display width exceeds supported dimensions");
    }
  }
  // The cut-off can leave nothing, as with a width of 2 at 1:3, and a display frame needs at least
  // one pixel.
  if (scaled == 0) scaled = 1;
  const bool turned = rotation == 90 || rotation == 270;
  // The aspect ratio belongs to the coded width, so it is applied before the turn: 1440 x 1080 at
  // 4:3 turned by 90 degrees shows as 1080 x 1920.
  const std::uint64_t dw = turned ? height : scaled;
  const std::uint64_t dh = turned ? scaled : height;
  // Checked again because the scaled width can exceed the limits although the coded one did not.
  if (auto e = frame_limit_error("Video display frame", dw, dh)) return std::unexpected(*e);
  return std::pair{static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh)};
}

std::expected<VideoMetadata, std::string> video_metadata_from_ffprobe_json(
    std::string_view ffprobe_stdout) {
  auto parsed = json::parse(ffprobe_stdout);
  if (!parsed) return std::unexpected("ffprobe JSON parse error: " + parsed.error());
  const json::Value& root = *parsed;
  const json::Value* streams = member(root, "streams");
  if (streams == nullptr || !streams->is_array()) {
    return std::unexpected("ffprobe output had no streams array");
  }
  const json::Value* video = first_stream_of_type(*streams, "video");
  if (video == nullptr) return std::unexpected("no video stream found");
  const json::Value* audio = first_stream_of_type(*streams, "audio");

  VideoMetadata meta;
  auto width = dimension_member(*video, "width");
  if (!width) return std::unexpected("video width exceeds supported dimensions");
  auto height = dimension_member(*video, "height");
  if (!height) return std::unexpected("video height exceeds supported dimensions");
  if (*width == 0 || *height == 0) return std::unexpected("video stream had zero dimensions");
  meta.width = *width;
  meta.height = *height;

  // ffprobe prints "0/0" for a rate it does not know; that and "0/1" both count as none.
  const auto positive_rate = [&](std::string_view key) -> std::optional<double> {
    const std::string* text = string_member(*video, key);
    if (text == nullptr) return std::nullopt;
    auto v = ffprobe_ratio_value(*text);
    return v && *v > 0.0 ? v : std::nullopt;
  };
  const std::optional<double> avg = positive_rate("avg_frame_rate");
  const double real = positive_rate("r_frame_rate").value_or(0.0);
  const double chosen = avg.value_or(real);
  const double rate = chosen > 0.0 ? chosen : kFallbackFrameRate;
  // This field ends up above 0 in every case: the average rate, else the real one, else the
  // fallback. With "0/0" and "25/1" it is 25. r_frame_rate below stays 0 when unknown.
  meta.avg_frame_rate = avg.value_or(rate);
  meta.r_frame_rate = real;

  meta.duration_secs = ffprobe_duration_secs(*video, root);
  meta.video_start_secs = ffprobe_video_start_secs(*video, root);

  // Frames are counted from the container's start: a video that starts later also has the
  // frames before its start (they show its first picture), so a count of the stream's own
  // frames or one from the stream's own duration gets the lead's frames added. The
  // container's duration already runs from the container's start.
  const std::uint64_t lead_frames = saturating_frames(std::round(meta.video_start_secs * rate));
  const auto with_lead = [&](std::uint64_t frames) {
    // Compares against the room left below the maximum, because the sum itself would wrap around.
    return frames > std::numeric_limits<std::uint64_t>::max() - lead_frames
               ? std::numeric_limits<std::uint64_t>::max()
               : frames + lead_frames;
  };
  const std::string* nb = string_member(*video, "nb_frames");
  auto count = nb != nullptr
                   ? parse_unsigned_decimal(*nb, std::numeric_limits<std::uint64_t>::max())
                   : std::nullopt;
  // A printed count of "0" is treated like a missing one.
  if (count && *count != 0) {
    meta.nb_frames = with_lead(*count);
    meta.nb_frames_derived = false;
  } else {
    meta.nb_frames_derived = true;
    // Stands when the length is unknown as well; prepare_video_source recognizes that case by the
    // derived flag and the duration, and then counts packets.
    meta.nb_frames = 1;
    if (rate > 0.0 && meta.duration_secs > 0.0) {
      meta.nb_frames =
          std::max<std::uint64_t>(1, saturating_frames(std::round(rate * meta.duration_secs)));
      // Asks again whether ffprobe_duration_secs used the stream's value. If so, 10 s at 30 fps
      // gives 300 frames, and a lead of 0.5 s makes it 315; a container duration of 10.5 s gives
      // 315 without the addition.
      if (duration_member(*video)) meta.nb_frames = with_lead(meta.nb_frames);
    }
  }

  meta.pix_fmt = ffprobe_string_member(*video, "pix_fmt");
  meta.color_range = ffprobe_string_member(*video, "color_range");
  meta.color_space = ffprobe_string_member(*video, "color_space");
  meta.color_primaries = ffprobe_string_member(*video, "color_primaries");
  meta.color_transfer = ffprobe_string_member(*video, "color_transfer");
  meta.profile = ffprobe_string_member(*video, "profile");
  meta.video_codec = ffprobe_string_member(*video, "codec_name");
  meta.alpha_decoder = alpha_plane_decoder(*video, meta.video_codec);

  if (const std::string* bits = string_member(*video, "bits_per_raw_sample")) {
    // The bound of 255 lets the value fit its 8-bit field; 0 leaves the field unset.
    if (auto b = parse_unsigned_decimal(*bits, 255); b && *b != 0) {
      meta.bits_per_raw_sample = static_cast<std::uint8_t>(*b);
    }
  }
  // Reads the pixel format, profile and raw sample bits, so those must be filled in first.
  meta.bit_depth = pixel_format_bit_depth(meta.pix_fmt, meta.profile, meta.bits_per_raw_sample);

  if (const std::string* sar = string_member(*video, "sample_aspect_ratio")) {
    // A ratio with a zero on either side, such as "0:1", leaves the field at its default.
    if (auto r = parse_ffprobe_ratio(*sar); r && r->first != 0 && r->second != 0) {
      meta.sample_aspect_ratio = *r;
    }
  }
  meta.rotation = ffprobe_rotation_degrees(*video);
  auto display =
      video_display_size(meta.width, meta.height, meta.sample_aspect_ratio, meta.rotation);
  if (!display) return std::unexpected(display.error());
  meta.display_width = display->first;
  meta.display_height = display->second;

  // Having no audio stream is no error. An audio stream without a codec name still sets has_audio,
  // and audio_codec stays unset.
  if (audio != nullptr) {
    meta.has_audio = true;
    if (const std::string* codec = string_member(*audio, "codec_name")) meta.audio_codec = *codec;
  }
  return meta;
}

// The ordered type keeps the keys in the sequence they are assigned here. video_start_secs and
// alpha_decoder are not written.
nlohmann::ordered_json video_metadata_json(const VideoMetadata& m) {
  const auto real = [](double v) -> nlohmann::ordered_json {
    // JSON has no NaN or infinity, and a duration can be either because parse_decimal_double
    // accepts "inf" and "nan"; such values become null.
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["width"] = m.width;
  j["height"] = m.height;
  j["displayWidth"] = m.display_width;
  j["displayHeight"] = m.display_height;
  j["durationSecs"] = real(m.duration_secs);
  j["avgFrameRate"] = real(m.avg_frame_rate);
  j["rFrameRate"] = real(m.r_frame_rate);
  j["nbFrames"] = m.nb_frames;
  j["nbFramesDerived"] = m.nb_frames_derived;
  j["pixFmt"] = m.pix_fmt;
  j["colorRange"] = m.color_range;
  j["colorSpace"] = m.color_space;
  j["colorPrimaries"] = m.color_primaries;
  j["colorTransfer"] = m.color_transfer;
  j["profile"] = m.profile;
  j["bitsPerRawSample"] = m.bits_per_raw_sample ? nlohmann::ordered_json(*m.bits_per_raw_sample)
                                                : nlohmann::ordered_json(nullptr);
  j["bitDepth"] = m.bit_depth;
  j["rotation"] = m.rotation;
  j["sampleAspectRatio"] = {m.sample_aspect_ratio.first, m.sample_aspect_ratio.second};
  j["hasAudio"] = m.has_audio;
  j["audioCodec"] =
      m.audio_codec ? nlohmann::ordered_json(*m.audio_codec) : nlohmann::ordered_json(nullptr);
  j["videoCodec"] = m.video_codec;
  j["keyframeIntervalSecs"] =
      m.keyframe_interval_secs ? real(*m.keyframe_interval_secs) : nlohmann::ordered_json(nullptr);
  return j;
}

void serialize_video_probe_info(const VideoMetadata& meta, std::string& out) {
  // Appends one line of compact JSON and leaves what `out` already holds. The replace handler
  // matters because dump throws on malformed UTF-8 by default.
  out += video_metadata_json(meta).dump(-1, ' ', false,
                                        nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<std::string, std::string> serialize_video_import_result(
    const VideoImportResult& result) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["videoId"] = result.video_id;
  // Nests the same object that serialize_video_probe_info writes, so a field added to
  // video_metadata_json appears in both outputs.
  j["meta"] = video_metadata_json(result.meta);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quorvane::video
