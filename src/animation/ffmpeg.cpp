#include "animation/ffmpeg.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "animation/frame_count.h"
#include "base/atomic_file.h"
#include "base/unicode_text.h"
#include "logging/log.h"
#include "video/decode.h"
#include "video/numbers.h"

namespace quorvane::animation {

namespace fs = std::filesystem;
using project::AnimationCodec;
using project::AnimationFormat;

namespace {

template <class T>
std::string fixed_shortest(T value) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

void add(std::vector<std::string>& args, std::initializer_list<std::string_view> items) {
  for (auto a : items) args.emplace_back(a);
}

// "%" doubled, so FFmpeg's image pattern reads the folder literally.
std::string escape_pattern_percent(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

// The highest frame rate a GIF plays at.
constexpr double kGifMaxFrameRate = 50;

// The layouts of Opus's channel mappings, as an audio filter.
constexpr std::string_view kOpusChannelLayouts =
    "aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1";

bool has_value(const std::optional<double>& v) {
  return v && std::isfinite(*v) && *v > 0;
}

// The text after the first `key` up to its next occurrence, first word only.
std::optional<std::string> token_after(std::string_view line, std::string_view key) {
  size_t at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + key.size());
  if (size_t next = rest.find(key); next != std::string_view::npos) rest = rest.substr(0, next);
  auto words = split_unicode_words(rest);
  if (words.empty()) return std::nullopt;
  return words.front();
}

// An output length rounded up to whole frames at `frame_rate`: the export renders every frame
// that starts before the end of the animation, and a length that ends inside the last one's
// span would have FFmpeg drop it. The frames are counted as the render counts them: a length
// that ends on a frame boundary keeps its length, even when its product with the rate comes
// out a rounding error above the whole count.
double whole_frames_length(double length, double frame_rate) {
  if (!std::isfinite(frame_rate) || frame_rate <= 0) return length;
  const double frames = ceil_frame_count(length * frame_rate);
  if (!std::isfinite(frames)) return length;
  return std::max(length, frames / frame_rate);
}

std::string errno_text(int err) {
  return std::strerror(err);
}

}  // namespace

std::vector<std::string> split_unicode_words(std::string_view text) {
  std::vector<std::string> words;
  std::u32string word;
  for (char32_t c : base::decode_utf8_lossy(text)) {
    if (base::is_unicode_whitespace(c)) {
      if (!word.empty()) words.push_back(base::encode_utf8(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(base::encode_utf8(word));
  return words;
}

std::string ffmpeg_number(double value) {
  return fixed_shortest(value);
}
std::string ffmpeg_number(float value) {
  return fixed_shortest(value);
}

int hardware_qp(int quality) {
  float qp = 51.0f + static_cast<float>(quality - 1) * -0.50505048f;
  long rounded = std::lround(qp);
  return static_cast<int>(std::clamp<long>(rounded, 1, 51));
}

void push_hardware_encoder_args(std::vector<std::string>& args, std::string_view name,
                                int quality) {
  args.emplace_back("-c:v");
  args.emplace_back(name);
  const std::string qp = std::to_string(hardware_qp(quality));
  if (name.ends_with("_videotoolbox")) {
    args.emplace_back("-q:v");
    args.push_back(std::to_string(quality));
  } else if (name.ends_with("_nvenc")) {
    add(args, {"-rc", "vbr", "-cq", qp, "-b:v", "0"});
  } else if (name.ends_with("_qsv")) {
    add(args, {"-global_quality", qp, "-look_ahead", "0"});
  } else if (name.ends_with("_amf")) {
    add(args, {"-rc", "cqp", "-qp_i", qp, "-qp_p", qp, "-qp_b", qp});
  } else if (name.ends_with("_vaapi")) {
    add(args, {"-rc_mode", "CQP", "-qp", qp});
  } else if (name == "libx264" || name == "libx265") {
    add(args, {"-crf", qp});
  }
  add(args, {"-pix_fmt", "yuv420p"});
}

double encoded_frame_rate(const AnimationExportConfig& config) {
  if (config.format == AnimationFormat::gif && config.frameRate > kGifMaxFrameRate) {
    return kGifMaxFrameRate;
  }
  return config.frameRate;
}

std::string format_command_text(const std::string& program, const std::vector<std::string>& args) {
  std::string text = video::utf8_lossy(program);
  for (const auto& a : args) {
    text.push_back(' ');
    text += video::utf8_lossy(a);
  }
  return text;
}

std::expected<void, std::string> push_video_codec_args(std::vector<std::string>& args,
                                                       AnimationCodec codec, int q,
                                                       const EncoderCapabilities& caps) {
  switch (codec) {
    case AnimationCodec::h264:
      if (!caps.h264) {
        return std::unexpected(std::string(
            "No H.264 encoder available. The bundled FFmpeg couldn't initialize an NVIDIA, "
            "Intel, or AMD hardware encoder on this system \u2014 try WebM (VP9) or ProRes "
            "instead."));
      }
      push_hardware_encoder_args(args, *caps.h264, q);
      return {};
    case AnimationCodec::h265:
      if (!caps.h265) {
        return std::unexpected(std::string(
            "No H.265 encoder available. The bundled FFmpeg couldn't initialize an NVIDIA, "
            "Intel, or AMD hardware encoder on this system \u2014 try WebM (VP9) or ProRes "
            "instead."));
      }
      push_hardware_encoder_args(args, *caps.h265, q);
      add(args, {"-tag:v", "hvc1"});
      return {};
    case AnimationCodec::prores: {
      if (!caps.prores) {
        return std::unexpected(
            std::string("ProRes encoder (prores_ks) is not available in the bundled FFmpeg build."));
      }
      const char* profile = q < 60 ? "1" : q < 80 ? "2" : "3";
      add(args, {"-c:v", "prores_ks", "-profile:v", profile, "-pix_fmt", "yuva444p10le"});
      return {};
    }
    case AnimationCodec::vp9:
      return std::unexpected(std::string("VP9 codec is for WebM format, not MP4"));
  }
  return {};
}

std::expected<FfmpegCommand, CommandBuildError> build_ffmpeg_encode_command(
    const EncodeInput& input, const AnimationExportConfig& config,
    const std::optional<fs::path>& ffmpeg, const EncoderCapabilities& caps, const fs::path& output) {
  FfmpegCommand cmd;
  cmd.program = ffmpeg ? ffmpeg->string() : std::string("ffmpeg");
  if (!base::is_valid_utf8(cmd.program)) {
    return std::unexpected(CommandBuildError{"Invalid FFmpeg path", "<invalid ffmpeg path>"});
  }
  auto& args = cmd.args;
  auto fail = [&](std::string message) {
    return std::unexpected(CommandBuildError{std::move(message),
                                             format_command_text(cmd.program, args)});
  };
  const int q = config.quality == 0 ? 1 : std::min<int>(config.quality, 100);
  const AnimationFormat format = config.format;
  const auto& audio = config.audio;
  const bool use_audio = audio && audio->enabled && format != AnimationFormat::gif;
  const auto [res_w, res_h] = config.resolution;
  const bool scaled = res_w != 0 && res_h != 0;
  if (!fs::path(config.outputPath).is_absolute()) {
    return fail("Output path must be absolute: " + config.outputPath);
  }

  // 1. Video input.
  if (const auto* folder = std::get_if<FramesFolderInput>(&input)) {
    const std::string pattern =
        escape_pattern_percent(fs::absolute(folder->folder).string()) + "/" +
        std::string(kFramePattern);
    add(args, {"-framerate", ffmpeg_number(config.frameRate), "-protocol_whitelist", "file,pipe",
               "-i", "file:" + pattern});
  } else {
    const auto& raw = std::get<RawPipeInput>(input);
    add(args, {"-f", "rawvideo", "-pix_fmt", "rgba", "-video_size",
               std::to_string(raw.width) + "x" + std::to_string(raw.height), "-framerate",
               ffmpeg_number(config.frameRate), "-protocol_whitelist", "file,pipe", "-i",
               "pipe:0"});
  }
  // 2.
  args.emplace_back("-y");

  // 3. Audio input and its filter chain.
  std::vector<std::string> chain;
  if (use_audio) {
    const double start = has_value(audio->startOffsetSecs) ? *audio->startOffsetSecs : 0.0;
    const bool trim_by_filter = start > 0 && audio->trimOutSecs &&
                                std::isfinite(*audio->trimOutSecs) &&
                                *audio->trimOutSecs > audio->trimInSecs;
    const double delay = trim_by_filter ? start - audio->trimInSecs : start;
    if (std::abs(delay) > 1e-9) add(args, {"-itsoffset", ffmpeg_number(delay)});
    if (!trim_by_filter) {
      add(args, {"-ss", ffmpeg_number(audio->trimInSecs)});
      if (audio->trimOutSecs && *audio->trimOutSecs - audio->trimInSecs > 0) {
        add(args, {"-t", ffmpeg_number(*audio->trimOutSecs - audio->trimInSecs)});
      }
    }
    if (!fs::path(audio->sourcePath).is_absolute()) {
      return fail("Audio source path must be absolute: " + audio->sourcePath);
    }
    add(args, {"-protocol_whitelist", "file,pipe", "-i", "file:" + audio->sourcePath});
    if (trim_by_filter) {
      chain.push_back("atrim=start=" + ffmpeg_number(start) + ":end=" +
                      ffmpeg_number((*audio->trimOutSecs - audio->trimInSecs) + start));
    }
    double v = audio->volume && std::isfinite(*audio->volume)
                   ? std::clamp(*audio->volume, 0.0, 1.0)
                   : 1.0;
    if (std::abs(v - 1.0) > 1e-9) chain.push_back("volume=" + ffmpeg_number(v));
    if (has_value(audio->outputDurationSecs)) {
      chain.push_back("apad=whole_dur=" + ffmpeg_number(*audio->outputDurationSecs));
    }
  }

  // 4. Video encoding.
  const bool yuv420 =
      (format == AnimationFormat::mp4 || format == AnimationFormat::mov) &&
      (config.codec == AnimationCodec::h264 || config.codec == AnimationCodec::h265);
  switch (format) {
    case AnimationFormat::mp4:
    case AnimationFormat::mov:
      if (auto ok = push_video_codec_args(args, config.codec, q, caps); !ok) {
        return fail(std::move(ok.error()));
      }
      if (format == AnimationFormat::mov) add(args, {"-movflags", "+faststart"});
      break;
    case AnimationFormat::webm: {
      if (!caps.vp9) {
        return fail("VP9 encoder (libvpx-vp9) is not available in the bundled FFmpeg build.");
      }
      const int crf = 42 - static_cast<int>(std::trunc(static_cast<float>(q) / 100.0f * 20.0f));
      add(args, {"-c:v", "libvpx-vp9", "-crf", std::to_string(crf), "-b:v", "0", "-pix_fmt",
                 "yuva420p"});
      break;
    }
    case AnimationFormat::gif: {
      // The scale steps head the palette graph, so the palette is built at the final size
      // (a "-vf" beside "-filter_complex" is refused by FFmpeg).
      std::string graph = "[0:v] ";
      // A GIF frame lasts whole hundredths of a second and players show one shorter than two
      // for a tenth: above 50 frames a second the animation would play far too slowly.
      if (config.frameRate > kGifMaxFrameRate) {
        graph += "fps=" + ffmpeg_number(kGifMaxFrameRate) + ",";
      }
      if (q <= 79) {
        graph += "scale=iw*" + ffmpeg_number(static_cast<float>(q) / 100.0f) + ":-1,";
      }
      if (scaled) graph += "scale=" + std::to_string(res_w) + ":" + std::to_string(res_h) + ",";
      graph += "split [a][b];[a] palettegen [p];[b][p] paletteuse";
      add(args, {"-filter_complex", graph});
      break;
    }
  }

  // 5. Video filters.
  if (format != AnimationFormat::gif) {
    // FFmpeg turns the RGB frames into YUV with its default matrix, BT.601 at limited range.
    // Players take an untagged HD file for BT.709 and shift its colours, so the file says
    // what it holds: that matrix and range, and the frames' sRGB primaries and curve.
    constexpr std::string_view kMatrix = "smpte170m", kPrimaries = "bt709",
                               kTransfer = "iec61966-2-1", kRange = "tv";
    add(args, {"-colorspace", kMatrix, "-color_primaries", kPrimaries, "-color_trc", kTransfer,
               "-color_range", kRange});
    std::string vf;
    if (scaled) vf = "scale=" + std::to_string(res_w) + ":" + std::to_string(res_h) + ",";
    // 4:2:0 encoders refuse an odd width or height: drop the odd last row or column.
    if (yuv420) vf += "crop=trunc(iw/2)*2:trunc(ih/2)*2,";
    vf += "setsar=1";
    // ProRes writes the tags of its frames into each frame, not the options above: the frames
    // are converted first and then labelled with what they hold.
    if (format != AnimationFormat::webm && config.codec == AnimationCodec::prores) {
      vf += ",format=yuva444p10le,setparams=range=" + std::string(kRange) +
            ":color_primaries=" + std::string(kPrimaries) + ":color_trc=" +
            std::string(kTransfer) + ":colorspace=" + std::string(kMatrix);
    }
    add(args, {"-vf", vf});
  }

  // 6. Audio output.
  if (use_audio) {
    // Opus takes only the channel layouts it has a mapping for (5.1 but not 5.1(side), quad
    // but not 4.0): other sources are given the nearest of them.
    const bool opus = format == AnimationFormat::webm;
    const bool filtered = !chain.empty();
    if (opus && filtered) chain.emplace_back(kOpusChannelLayouts);
    std::string joined;
    for (size_t i = 0; i < chain.size(); ++i) joined += (i ? "," : "") + chain[i];
    if (filtered) add(args, {"-filter_complex", "[1:a]" + joined + "[aout]"});
    add(args,
        {"-map", "0:v", "-map", filtered ? "[aout]" : "1:a?", "-c:a", opus ? "libopus" : "aac"});
    // Without a chain the source may lack audio ("1:a?"); an output filter then stays unused.
    if (opus && !filtered) add(args, {"-af", kOpusChannelLayouts});
    if (has_value(audio->outputDurationSecs)) {
      add(args,
          {"-t", ffmpeg_number(whole_frames_length(*audio->outputDurationSecs, config.frameRate))});
    } else {
      args.emplace_back("-shortest");
    }
  }

  // 7. Output.
  args.push_back("file:" + output.string());
  cmd.text = format_command_text(cmd.program, args);
  return cmd;
}

// --- progress lines ----------------------------------------------------------------------

std::optional<AnimationProgressEvent> ProgressLineParser::parse(std::string_view line) {
  // Only FFmpeg's statistics lines carry progress; other lines echo file names and tags,
  // which may hold "frame=" themselves.
  std::string_view head = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
  if (!head.starts_with("frame=")) return std::nullopt;
  auto frame_token = token_after(line, "frame=");
  if (!frame_token) return std::nullopt;
  auto frame64 = video::parse_unsigned_decimal(*frame_token, 0xFFFFFFFFull);
  if (!frame64) return std::nullopt;
  const auto written = static_cast<uint32_t>(*frame64);
  if (written == last_frame) return std::nullopt;
  // FFmpeg counts the frames it has written: at a lower rate than the rendered one each
  // written frame stands for frame_rate ÷ encoded_rate rendered frames.
  const bool fewer = encoded_rate > 0 && frame_rate > encoded_rate;
  uint32_t frame = written;
  if (fewer) {
    const double rendered = std::round(static_cast<double>(written) * frame_rate / encoded_rate);
    frame = static_cast<uint32_t>(
        std::min(rendered, total > 0 ? static_cast<double>(total) : 4294967295.0));
  }
  AnimationProgressEvent e;
  e.currentFrame = frame;
  e.totalFrames = total;
  e.percentage = progress_percentage(frame, total);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  e.estimatedTimeRemaining = progress_estimate(frame, total, std::max(elapsed, 0.0));
  e.status = AnimationProgressStatus::encoding;
  std::string message = "Encoding frame " + std::to_string(frame) + " of " + std::to_string(total);
  if (auto fps_token = token_after(line, "fps=")) {
    float fps = 0;
    const char* b = fps_token->data();
    auto r = std::from_chars(b, b + fps_token->size(), fps);
    if (r.ec == std::errc() && r.ptr == b + fps_token->size() && fps > 0) {
      float speed = fps / static_cast<float>(fewer ? encoded_rate : frame_rate);
      char buf[64];
      std::snprintf(buf, sizeof buf, " \u00b7 %.1f\u00d7 realtime", static_cast<double>(speed));
      message += buf;
    }
  }
  if (auto time_token = token_after(line, "time=")) message += " \u00b7 " + *time_token;
  e.message = std::move(message);
  last_frame = written;
  return e;
}

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& out) {
  for (char c : bytes) {
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') continue;  // "\r\n" is one line end
    }
    if (c == '\n' || c == '\r') {
      out.push_back(std::move(partial_));
      partial_.clear();
      after_cr_ = c == '\r';
    } else {
      partial_.push_back(c);
    }
  }
}

std::optional<std::string> LineSplitter::finish() {
  if (partial_.empty()) return std::nullopt;
  return std::exchange(partial_, {});
}

StderrCapture run_ffmpeg_progress_reader(ProgressReaderContext ctx) {
  StderrCapture capture;
  std::deque<std::string> tail;
  ProgressLineParser parser{ctx.total_frames, ctx.frame_rate};
  parser.encoded_rate = ctx.encoded_rate;
  LineSplitter splitter;
  bool capturing = true;
  bool cut = false;
  std::vector<std::string> lines;
  auto take_line = [&](std::string line) {
    if (!capturing) return;
    if (ctx.cancel && ctx.cancel->load()) {
      capturing = false;
      return;
    }
    if (!base::is_valid_utf8(line)) {
      capturing = false;
      return;
    }
    if (!cut) {
      if (capture.full_stderr.size() + line.size() + 1 > kFullStderrLimit) {
        capture.full_stderr += std::string(kStderrCutMarker) + "\n";
        cut = true;
      } else {
        capture.full_stderr += line;
        capture.full_stderr.push_back('\n');
      }
    }
    QV_DEBUG(kFfmpegLogTarget, line);
    if (ctx.sink) {
      if (auto e = parser.parse(line)) ctx.sink(*e);
    }
    if (tail.size() == kStderrTailLines) tail.pop_front();
    tail.push_back(std::move(line));
  };
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(ctx.stderr_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) capturing = false;
      break;
    }
    if (!capturing) continue;  // drained, not kept
    lines.clear();
    splitter.feed(std::string_view(buf, static_cast<size_t>(n)), lines);
    for (auto& l : lines) take_line(std::move(l));
  }
  if (auto rest = splitter.finish()) take_line(std::move(*rest));
  if (ctx.stderr_fd >= 0) ::close(ctx.stderr_fd);
  capture.last_stderr_lines.assign(std::make_move_iterator(tail.begin()),
                                   std::make_move_iterator(tail.end()));
  return capture;
}

// --- the encoder process -----------------------------------------------------------------

EncoderProcess::~EncoderProcess() {
  if (reader_) {
    child_.kill();
    (void)child_.wait();
    if (pid_slot_) pid_slot_->clear();
    reader_->join();
    reader_.reset();
  }
  discard_output();
}

void EncoderProcess::discard_output() {
  if (!temp_output_.empty()) {
    std::error_code ec;
    fs::remove(temp_output_, ec);
    temp_output_.clear();
  }
  temp_lock_.reset();
}

namespace {

EncodeFailure failure_without_output(std::string message, std::string command) {
  return EncodeFailure{std::move(command), {}, {}, std::move(message), std::nullopt};
}

// The permissions a new file gets from the process's umask (read without changing it).
mode_t new_file_mode() {
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

// The permissions the finished file gets in place of `target`, as writing it directly would
// leave them: an existing file keeps its own, a new one gets the umask's. A file that may not
// be written (no write permission, or none for this user) is not replaced.
std::expected<mode_t, std::string> encoded_output_mode(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return new_file_mode();
  if (const int refused = base::write_refusal_errno(target, st.st_mode); refused != 0) {
    return std::unexpected("Cannot overwrite " + target.string() + ": " + errno_text(refused));
  }
  return st.st_mode & 0777;
}

// FFmpeg can end with status 0 although it could not write the end of its output (its GIF
// muxer does on a full disk); its own error line then says so, and gives the reason.
std::optional<std::string> ffmpeg_output_write_failure(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (auto reason = video::ffmpeg_output_write_failure(line)) return reason;
  }
  return std::nullopt;
}

constexpr std::string_view kTempMarker = ".quorvane-";
constexpr size_t kTempRandom = 6;  // the characters mkstemps draws

// The extension from which FFmpeg takes the container of `format`: its name, as the export
// request spells it ("mp4", "mov", "webm", "gif").
std::string container_extension(AnimationFormat format) {
  return "." + std::string(quorvane::json::enum_name(format));
}

// The temporary output's name up to its random characters: "." + the target's stem +
// ".quorvane-"; the name ends with `ext`. The stem is shortened (at a character boundary) so
// that the temporary name stays within the file-name limit even when the target's name is at
// that limit.
std::string temp_output_prefix(const fs::path& target, std::string_view ext) {
  constexpr size_t kNameMax = 255;
  std::string stem = target.stem().string();
  const size_t fixed = 1 + kTempMarker.size() + kTempRandom + ext.size();
  size_t keep = std::min<size_t>(stem.size(), fixed < kNameMax ? kNameMax - fixed : 0);
  while (keep > 0 && keep < stem.size() &&
         (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  stem.resize(keep);
  return "." + stem + std::string(kTempMarker);
}

bool is_temp_output_name(std::string_view name, std::string_view prefix, std::string_view ext) {
  if (name.size() != prefix.size() + kTempRandom + ext.size() || !name.starts_with(prefix) ||
      !name.ends_with(ext)) {
    return false;
  }
  for (char c : name.substr(prefix.size(), kTempRandom)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Deletes beside `target` the temporary outputs that earlier exports of it left when they
// ended before their rename (the editor was killed or crashed). A running export holds its
// file's lock from its creation until the file is renamed or removed, so its file is spared.
// The outputs of either extension are swept: the format's, and the target's own, which the
// temporary outputs of earlier versions carried.
void remove_abandoned_temp_outputs(const fs::path& target, std::string_view format_ext) {
  const fs::path dir = target.parent_path();
  const std::string target_ext = target.extension().string();
  const std::string prefix = temp_output_prefix(target, format_ext);
  const std::string target_prefix = temp_output_prefix(target, target_ext);
  const auto removed = base::remove_unheld_files(dir, [&](std::string_view name) {
    return is_temp_output_name(name, prefix, format_ext) ||
           is_temp_output_name(name, target_prefix, target_ext);
  });
  for (const auto& name : removed) {
    QV_INFO(kFfmpegLogTarget, "removed the temporary output of an export that was cut off",
            {"path", (dir / name).string()});
  }
}

struct TempOutput {
  fs::path path;
  base::UniqueFd lock;  // holds the file's flock
};

// A hidden file beside `target`, held locked while it exists; the abandoned ones of earlier
// exports of the target are removed first. It carries the extension of the export's format,
// from which FFmpeg takes the container: the target's own name never chooses another muxer
// (an image sequence for "%d.png", a playlist with segment files for ".m3u8") or none at all.
std::expected<TempOutput, std::string> make_temp_output(const fs::path& target,
                                                        AnimationFormat format) {
  auto mode = encoded_output_mode(target);
  if (!mode) return std::unexpected(std::move(mode.error()));
  const std::string ext = container_extension(format);
  const fs::path dir = target.parent_path();
  remove_abandoned_temp_outputs(target, ext);
  const std::string pattern =
      (dir / (temp_output_prefix(target, ext) + std::string(kTempRandom, 'X') + ext)).string();
  // A file that another export's sweep took for an abandoned one before it was locked is
  // made anew.
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    std::string tmpl = pattern;
    base::UniqueFd fd(::mkostemps(tmpl.data(), static_cast<int>(ext.size()), O_CLOEXEC));
    if (!fd) {
      return std::unexpected("Failed to create temporary output file in " + dir.string() + ": " +
                             errno_text(errno));
    }
    ::fchmod(fd.get(), *mode);
    const bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    // A folder without locks: nothing sweeps it either.
    if (!locked && errno != EWOULDBLOCK) return TempOutput{tmpl, std::move(fd)};
    struct stat opened {};
    struct stat named {};
    const bool same = locked && ::fstat(fd.get(), &opened) == 0 &&
                      ::stat(tmpl.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
                      opened.st_ino == named.st_ino;
    if (same || attempt == kAttempts) return TempOutput{tmpl, std::move(fd)};
  }
}

}  // namespace

std::expected<EncoderProcess, EncodeFailure> start_encoder_process(
    const EncodeInput& input, const AnimationExportConfig& config,
    const std::optional<fs::path>& ffmpeg, ProgressSink sink, uint32_t total_frames,
    state::CancelFlag cancel, state::PidSlot pid_slot, const EncoderCapabilities& caps) {
  auto built = build_ffmpeg_encode_command(input, config, ffmpeg, caps, config.outputPath);
  if (!built) {
    return std::unexpected(
        failure_without_output(std::move(built.error().message), std::move(built.error().command_text)));
  }
  auto temp = make_temp_output(config.outputPath, config.format);
  if (!temp) return std::unexpected(failure_without_output(temp.error(), built->text));
  EncoderProcess process;
  process.temp_output_ = temp->path;
  process.temp_lock_ = std::move(temp->lock);
  process.final_output_ = config.outputPath;
  built = build_ffmpeg_encode_command(input, config, ffmpeg, caps, process.temp_output_);
  FfmpegCommand cmd = std::move(*built);
  const bool raw = std::holds_alternative<RawPipeInput>(input);
  QV_INFO(kFfmpegLogTarget, "ffmpeg encode start", {"command", cmd.text},
          {"total_frames", total_frames});
  std::expected<platform::Child, std::string> child;
  if (!ffmpeg) {
    child = std::unexpected(std::string("ffmpeg executable not found"));
  } else {
    std::vector<std::string> argv;
    argv.reserve(cmd.args.size() + 1);
    argv.push_back(cmd.program);
    argv.insert(argv.end(), cmd.args.begin(), cmd.args.end());
    child = platform::spawn_process(
        argv, {.stdin_mode = raw ? platform::StreamMode::Pipe : platform::StreamMode::Null,
               .stdout_mode = platform::StreamMode::Null,
               .stderr_mode = platform::StreamMode::Pipe,
               .search_path = false});
  }
  if (!child) {
    QV_ERROR(kFfmpegLogTarget, "ffmpeg spawn failed", {"error", child.error()},
             {"command", cmd.text});
    return std::unexpected(
        failure_without_output("Failed to spawn FFmpeg: " + child.error(), cmd.text));
  }
  process.child_ = std::move(*child);
  if (raw) video::widen_frame_pipe(process.child_.stdin_fd());
  process.command_ = cmd.text;
  process.cancel_ = cancel;
  process.pid_slot_ = pid_slot;
  if (pid_slot) {
    pid_slot->fill(process.child_.pid());
    // A cancel that found the slot still empty is honoured here.
    if (cancel && cancel->load()) pid_slot->kill_child();
  }
  int err_fd = ::fcntl(process.child_.stderr_fd(), F_DUPFD_CLOEXEC, 0);
  process.capture_ = std::make_shared<StderrCapture>();
  ProgressReaderContext ctx{std::move(sink), cancel, err_fd, config.frameRate, total_frames};
  ctx.encoded_rate = encoded_frame_rate(config);
  process.reader_ = std::make_unique<std::thread>(
      [ctx = std::move(ctx), out = process.capture_]() mutable {
        *out = run_ffmpeg_progress_reader(std::move(ctx));
      });
  return process;
}

EncodeOutcome run_ffmpeg_encode(EncoderProcess process) {
  process.child_.close_stdin();
  auto status = process.child_.wait();
  if (process.pid_slot_) process.pid_slot_->clear();
  StderrCapture capture;
  if (process.reader_) {
    process.reader_->join();
    process.reader_.reset();
    capture = std::move(*process.capture_);
  }
  if (process.cancel_ && process.cancel_->load()) {
    QV_INFO(kFfmpegLogTarget, "ffmpeg encode cancelled");
    process.discard_output();
    return EncodeCancelled{};
  }
  if (!status) {
    QV_ERROR(kFfmpegLogTarget, "ffmpeg wait failed", {"error", status.error()});
    process.discard_output();
    return EncodeFailure{process.command_, std::move(capture.last_stderr_lines),
                         std::move(capture.full_stderr), "Failed to wait for FFmpeg: " + status.error(),
                         std::nullopt};
  }
  if (*status != 0) {
    const auto code = static_cast<int32_t>(*status);
    std::string tail;
    for (const auto& l : capture.last_stderr_lines) tail += l + "\n";
    QV_ERROR(kFfmpegLogTarget, "ffmpeg encode failed", {"exit_code", code}, {"tail", tail});
    process.discard_output();
    return EncodeFailure{process.command_, std::move(capture.last_stderr_lines),
                         std::move(capture.full_stderr),
                         "FFmpeg exited with status " + std::to_string(code), code};
  }
  // The two failures below come after FFmpeg ended with status 0: its last lines (read as the
  // failure's headline when there are any) tell of an encode that went well, so the failure
  // carries none and is told by its message; the whole text stays for the log.
  if (auto reason = ffmpeg_output_write_failure(capture.last_stderr_lines)) {
    QV_ERROR(kFfmpegLogTarget, "ffmpeg could not write its output", {"error", *reason});
    process.discard_output();
    return EncodeFailure{
        process.command_,
        {},
        std::move(capture.full_stderr),
        "FFmpeg could not write " + process.final_output_.string() + ": " + *reason,
        std::nullopt};
  }
  // The bytes reach the disk before the file takes the target's name, and with it the place
  // of the file the target held: a power loss after the rename cannot leave an empty file.
  if (process.temp_lock_ && ::fsync(process.temp_lock_.get()) != 0) {
    const std::string reason = errno_text(errno);
    QV_ERROR(kFfmpegLogTarget, "ffmpeg output could not be flushed", {"error", reason});
    process.discard_output();
    return EncodeFailure{process.command_,
                         {},
                         std::move(capture.full_stderr),
                         "FFmpeg could not write " + process.final_output_.string() + ": " + reason,
                         std::nullopt};
  }
  std::error_code ec;
  fs::rename(process.temp_output_, process.final_output_, ec);
  if (ec) {
    process.discard_output();
    return EncodeFailure{process.command_,
                         {},
                         std::move(capture.full_stderr),
                         "Failed to move the encoded file to " + process.final_output_.string() +
                             ": " + ec.message(),
                         std::nullopt};
  }
  process.temp_output_.clear();
  process.temp_lock_.reset();
  // The rename itself reaches the disk only with the folder.
  base::flush_folder(process.final_output_.parent_path());
  QV_INFO(kFfmpegLogTarget, "ffmpeg encode complete");
  return EncodeCompleted{};
}

std::expected<void, std::string> write_raw_frame_to_encoder(RawPipeEncoder& state, uint32_t width,
                                                            uint32_t height,
                                                            std::span<const uint8_t> pixels) {
  if (state.cancel && state.cancel->load()) return std::unexpected(std::string(kRenderCancelledMarker));
  if (!state.started) {
    auto started = start_encoder_process(RawPipeInput{width, height}, state.config, state.ffmpeg,
                                         nullptr, state.total_frames, state.cancel, state.pid_slot,
                                         state.caps);
    if (!started) {
      state.failed = true;
      state.spawn_failure = std::move(started.error());
      return std::unexpected(state.spawn_failure->message);
    }
    state.started = true;
    state.width = width;
    state.height = height;
    state.encoder = std::move(*started);
  } else {
    if (width != state.width || height != state.height) {
      state.failed = true;
      return std::unexpected("Raw-pipe export frame dimensions changed from " +
                             std::to_string(state.width) + "x" + std::to_string(state.height) +
                             " to " + std::to_string(width) + "x" + std::to_string(height));
    }
    if (!state.encoder) return std::unexpected(std::string("Raw-pipe encoder was not started"));
  }
  int fd = state.encoder->child().stdin_fd();
  if (fd < 0) {
    state.failed = true;
    return std::unexpected(std::string("Failed to write raw frame to FFmpeg: ffmpeg stdin is closed"));
  }
  // A child that died must not end the editor with SIGPIPE: the write fails with EPIPE.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  size_t done = 0;
  int err = 0;
  while (done < pixels.size()) {
    ssize_t n = ::write(fd, pixels.data() + done, pixels.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  timespec zero{0, 0};
  while (sigtimedwait(&set, nullptr, &zero) > 0) {}
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err != 0) {
    state.failed = true;
    return std::unexpected("Failed to write raw frame to FFmpeg: " + errno_text(err));
  }
  return {};
}

std::expected<std::string, std::string> verify_ffmpeg_available(
    const std::optional<fs::path>& ffmpeg) {
  if (!ffmpeg) return std::unexpected(std::string("Failed to execute FFmpeg: ffmpeg executable not found"));
  if (!base::is_valid_utf8(ffmpeg->string())) return std::unexpected(std::string("Invalid FFmpeg path"));
  auto run = platform::run_process({ffmpeg->string(), "-version"}, {}, std::chrono::minutes(1),
                                   {.search_path = false});
  if (!run) return std::unexpected("Failed to execute FFmpeg: " + run.error());
  if (run->exit_code != 0) return std::unexpected(std::string("FFmpeg is not available or not working"));
  std::string out = video::utf8_lossy(std::move(run->stdout_text));
  if (out.empty()) return std::string("Unknown version");
  std::string_view first(out);
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return std::string(first);
}

}  // namespace quorvane::animation
