/*
 * Turns a range of video frames into RGBA buffers by running FFmpeg as a child process and reading
 * raw pixels from its stdout. A request first gets a decode mode, then a seek split, a filter and
 * an argument list, and the reader started with those arguments fills one buffer per frame. Colour
 * conversion of a frame runs on another thread while the next frame is read, so a buffer must stay
 * in place until its conversion has been waited for. The reader owns the child and a thread that
 * collects stderr, and the child has to be reaped and the thread joined before their shared state
 * goes away. When a decode fails, a simpler software setup may be tried once.
 */
#include "video/decode.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/unicode_text.h"
#include "image/color_management.h"
#include "logging/log.h"
#include "logging/perf.h"
#include "platform/hardware_video_decoding.h"
#include "platform/process.h"
#include "video/numbers.h"

namespace quorvane::video {

std::string_view video_decode_mode_text(VideoDecodeMode mode) {
  return mode == VideoDecodeMode::SidecarD3d11va ? "sidecar-d3d11va" : "sidecar-software";
}

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and bytes of multi-byte
// characters stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The view points into the process environment, so it holds only while the variable is left
// unchanged. A value that is not valid UTF-8 counts as unset.
std::optional<std::string_view> video_backend_env() {
  const char* raw = std::getenv(std::string(kVideoBackendEnv).c_str());
  if (raw != nullptr && base::is_valid_utf8(raw)) return raw;
  return std::nullopt;
}

// The mode a value of QUORVANE_VIDEO_BACKEND forces; none when it leaves the choice open.
std::optional<VideoDecodeMode> forced_video_decode_mode(std::optional<std::string_view> env_value) {
  const std::string value = ascii_lower(env_value.value_or(""));
  for (std::string_view v : {"ffmpeg", "sidecar", "software"}) {
    if (value == v) return VideoDecodeMode::SidecarSoftware;
  }
  for (std::string_view v : {"native", "d3d11va", "hardware", "sidecar-hw", "sidecar-d3d11va"}) {
    if (value == v) return VideoDecodeMode::SidecarD3d11va;
  }
  return std::nullopt;
}

}  // namespace

VideoDecodeMode select_video_decode_backend(const VideoMetadata& meta) {
  return select_video_decode_backend(meta, video_backend_env());
}

// Probes the hardware only when the automatic choice picked it. A mode forced through the
// environment is returned unprobed, so a forced hardware mode can still fail later and reach the
// software retry.
VideoDecodeMode select_video_decode_backend_here(const VideoMetadata& meta,
                                                 const std::filesystem::path& ffmpeg) {
  const auto env_value = video_backend_env();
  const VideoDecodeMode mode = select_video_decode_backend(meta, env_value);
  if (mode == VideoDecodeMode::SidecarD3d11va && !forced_video_decode_mode(env_value) &&
      !platform::hardware_video_decoding_usable(ffmpeg, kHardwareAccel)) {
    return VideoDecodeMode::SidecarSoftware;
  }
  return mode;
}

// The environment value is looked at first and overrides every check on the video. Otherwise
// hardware needs a listed codec, at most 8 bits, no special alpha decoder and a transfer curve
// other than the two HDR ones, PQ (smpte2084) and HLG (arib-std-b67).
VideoDecodeMode select_video_decode_backend(const VideoMetadata& meta,
                                            std::optional<std::string_view> env_value) {
  if (auto forced = forced_video_decode_mode(env_value)) return *forced;
  const std::string codec = ascii_lower(meta.video_codec);
  const bool hardware_codec =
      codec == "h264" || codec == "hevc" || codec == "h265" || codec == "vp9" || codec == "av1";
  if (!hardware_codec || meta.bit_depth > 8 || !meta.alpha_decoder.empty()) {
    return VideoDecodeMode::SidecarSoftware;
  }
  const std::string transfer = ascii_lower(meta.color_transfer);
  if (transfer == "smpte2084" || transfer == "arib-std-b67")
    return VideoDecodeMode::SidecarSoftware;
  return VideoDecodeMode::SidecarD3d11va;
}

// Takes the first answer found: the known depth, the pixel format name, then the codec profile.
// For example yuv420p10le contains "p10" and gives 10, while yuv420p with the profile "Main 10"
// gets its 10 from the profile. With no match the depth is 8.
std::uint8_t pixel_format_bit_depth(std::string_view pixel_format, std::string_view profile,
                                    std::optional<std::uint8_t> known) {
  if (known) return *known;
  const std::string format = ascii_lower(pixel_format);
  // These names need their own test, because "p010" does not contain "p10" and would slip through
  // the table below.
  if (contains(format, "p010")) return 10;
  if (contains(format, "p012")) return 12;
  if (contains(format, "p016")) return 16;
  static constexpr std::pair<std::string_view, std::uint8_t> kDepths[] = {
      {"p16", 16}, {"p14", 14}, {"p12", 12}, {"p10", 10}, {"p9", 9}};
  for (const auto& [part, depth] : kDepths) {
    if (contains(format, part)) return depth;
  }
  for (std::string_view wide : {"rgb48", "rgba64", "gray16", "gbrp16"}) {
    if (contains(format, wide)) return 16;
  }
  const std::string prof = ascii_lower(profile);
  if (contains(prof, "12")) return 12;
  if (contains(prof, "10")) return 10;
  return 8;
}

std::string format_decode_number(double value) {
  return shortest_decimal(value);
}

// Splits the start time into a coarse seek and a fine remainder that is decoded and dropped. With
// start frame 300, 30 frames per second and a lead of 2 seconds, back is 60, coarse is 240 / 30 =
// 8 seconds and fine is 2 seconds. An unusable frame rate returns the default split.
VideoSeekSplit video_seek_split(std::uint64_t start_frame, double frame_rate,
                                double keyframe_interval) {
  VideoSeekSplit split;
  if (!(std::isfinite(frame_rate) && frame_rate > 0.0)) return split;
  const double lead = std::isfinite(keyframe_interval) && keyframe_interval > 0.0
                          ? std::min(keyframe_interval, kMaxLeadSecs)
                          : kMaxLeadSecs;
  const double frames = std::ceil(lead * frame_rate);
  std::uint64_t back = 0;
  // The literal rounds to 2^64 as a double. Converting a value that large to a 64-bit integer is
  // undefined, so it is capped before the cast.
  if (frames >= 18446744073709551615.0) {
    back = std::numeric_limits<std::uint64_t>::max();
  } else if (frames > 0.0) {
    back = static_cast<std::uint64_t>(frames);
  }
  // Limiting back to the start frame keeps the unsigned subtraction below from wrapping. Start
  // frame 10 with a lead of 60 frames gives a coarse seek of 0 and a fine seek of 10 frames.
  split.back = std::min(back, start_frame);
  split.coarse_secs = static_cast<double>(start_frame - split.back) / frame_rate;
  split.fine_secs = static_cast<double>(split.back) / frame_rate;
  return split;
}

std::string video_decode_filter(double frame_rate, std::uint32_t width, std::uint32_t height) {
  return "fps=" + format_decode_number(frame_rate) + ",scale=" + std::to_string(width) + ":" +
         std::to_string(height) + ":flags=bicubic,setsar=1";
}

double video_start_seek_secs(double video_start_secs, double frame_rate) {
  if (!(std::isfinite(frame_rate) && frame_rate > 0.0 && std::isfinite(video_start_secs))) {
    return 0.0;
  }
  // A lead below half a frame moves no frame: the nearest frame time stays the same.
  if (video_start_secs * frame_rate < 0.5) return 0.0;
  // The seek lands inside the gap before the first picture and is at most half a frame long. At 25
  // frames per second a start of 0.5 seconds gives min(0.5, 0.04) / 2 = 0.02.
  return std::min(video_start_secs, 1.0 / frame_rate) / 2.0;
}

// Adds back the time that the input seek takes off the timestamps, so later filters see the
// original times. The trailing comma lets the text go straight in front of the main filter; no
// seek gives an empty prefix.
std::string video_start_filter_prefix(double seek_secs) {
  if (!(seek_secs > 0.0)) return {};
  return "setpts=PTS+" + format_decode_number(seek_secs) + "/TB,";
}

std::expected<std::size_t, std::string> video_decode_frame_bytes(std::uint32_t width,
                                                                 std::uint32_t height) {
  if (width == 0 || height == 0) return std::unexpected("Video decode dimensions must be positive");
  if (width > kMaxFrameEdge || height > kMaxFrameEdge) {
    return std::unexpected("Video decode dimensions exceed maximum edge of 16384 px");
  }
  const std::uint64_t area = static_cast<std::uint64_t>(width) * height;
  // The edge limit alone would still admit a square of 16384 by 16384, which is four times the
  // area limit named in the message.
  if (area > kMaxFrameArea) {
    return std::unexpected("Video decode dimensions exceed maximum area of 67108864 pixels");
  }
  // RGBA takes four bytes per pixel, so 1920 by 1080 needs 8294400 bytes. The reader relies on
  // this size to cut the stream into frames.
  return static_cast<std::size_t>(area * 4);
}

// The order of arguments matters, since FFmpeg applies options before "-i" to the input and those
// after it to the output. The coarse seek therefore jumps within the file, while the fine seek
// decodes and discards. The coarse seek is compared as text: only exactly "0" leaves the option
// out.
std::expected<std::vector<std::string>, std::string> build_video_decode_args(
    std::string_view coarse_seek, std::string_view video_path, std::string_view fine_seek,
    std::string_view filter, std::optional<std::string_view> frame_count, bool hardware,
    std::string_view decoder) {
  auto input = video_input_argument(video_path);
  if (!input) return std::unexpected(input.error());
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error"};
  // A named decoder takes precedence over hardware acceleration, so the two are not combined.
  if (hardware && decoder.empty()) {
    args.emplace_back("-hwaccel");
    args.emplace_back(kHardwareAccel);
  }
  // A run from the start reads the file from its start: FFmpeg fails to seek some files to
  // 0 (an AVI with B-frames) and then goes on past the first keyframe.
  if (coarse_seek != "0") args.insert(args.end(), {"-ss", std::string(coarse_seek)});
  if (!decoder.empty()) args.insert(args.end(), {"-c:v", std::string(decoder)});
  args.insert(args.end(),
              {std::string(kProtocolWhitelistOption), std::string(kProtocolWhitelist), "-i",
               std::move(*input), "-ss", std::string(fine_seek), "-vf", std::string(filter)});
  // Without a count FFmpeg goes on to the end of the video.
  if (frame_count) {
    args.emplace_back("-frames:v");
    args.emplace_back(*frame_count);
  }
  // Raw video has no headers or frame marks, so the size in the filter and the size used for
  // reading must agree.
  args.insert(args.end(), {"-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  return args;
}

const std::vector<std::uint8_t>* video_color_table() {
  return image::srgb_to_display_p3_table();
}

// Waits for the previous conversion first, so at most one runs per object, and returns that
// earlier conversion's duration rather than the new one's. The pixels must stay alive and unmoved
// until the next start() or wait(). Without a table they are left unchanged.
std::chrono::nanoseconds FrameConversion::start(std::span<std::uint8_t> pixels) {
  const std::chrono::nanoseconds before = wait();
  if (table_ == nullptr) return before;
  auto convert = [table = table_, pixels] {
    const auto begin = std::chrono::steady_clock::now();
    image::convert_rgba_color_space(*table, pixels);
    return std::chrono::nanoseconds(std::chrono::steady_clock::now() - begin);
  };
  try {
    running_ = std::async(std::launch::async, convert);
  } catch (const std::system_error&) {
    // No thread to spare: convert here.
    std::promise<std::chrono::nanoseconds> done;
    done.set_value(convert());
    running_ = done.get_future();
  }
  return before;
}

// Taking the result empties the future, so a second call returns zero instead of counting the same
// duration twice.
std::chrono::nanoseconds FrameConversion::wait() {
  if (!running_.valid()) return std::chrono::nanoseconds{0};
  return running_.get();
}

// ---- decoder process ----

void widen_frame_pipe(int fd) {
  // One frame is often larger than a pipe, and a wider pipe means fewer switches between writer
  // and reader. The result is ignored because a refusal only leaves the old size.
  constexpr int kFramePipeBytes = 1 << 20;
  if (fd >= 0) (void)::fcntl(fd, F_SETPIPE_SZ, kFramePipeBytes);
}

// Lives on the heap so that the stderr thread's pointer to it stays valid when the reader object
// is moved.
struct FfmpegFrameReader::State {
  platform::Child child;
  std::thread stderr_thread;
  std::string stderr_text;  // written by the thread until it ends
  std::mutex reap_mutex;    // orders kill() against the reap
  bool reaped = false;
};

FfmpegFrameReader::FfmpegFrameReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The source is left with a null state, which kill(), kill_and_reap() and pid() accept.
// read_frame() and finish() need a state.
FfmpegFrameReader::FfmpegFrameReader(FfmpegFrameReader&&) noexcept = default;

FfmpegFrameReader& FfmpegFrameReader::operator=(FfmpegFrameReader&& other) noexcept {
  if (this != &other) {
    // The old child must be ended and its thread joined before the state is replaced, because
    // destroying a joinable std::thread terminates the program.
    kill_and_reap();
    state_ = std::move(other.state_);
  }
  return *this;
}

FfmpegFrameReader::~FfmpegFrameReader() {
  kill_and_reap();
}

std::expected<FfmpegFrameReader, std::string> FfmpegFrameReader::start(
    const std::filesystem::path& ffmpeg_path, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(ffmpeg_path.string());
  argv.insert(argv.end(), args.begin(), args.end());
  platform::SpawnOptions options;
  options.stdin_mode = platform::StreamMode::Null;
  options.stdout_mode = platform::StreamMode::Pipe;
  options.stderr_mode = platform::StreamMode::Pipe;
  options.search_path = false;
  auto child = platform::spawn_process(argv, options);
  if (!child) return std::unexpected(child.error());
  widen_frame_pipe(child->stdout_fd());
  auto state = std::make_unique<State>();
  state->child = std::move(*child);
  State* s = state.get();
  // Stderr is drained on its own thread. Otherwise FFmpeg could block on a full stderr pipe while
  // the caller waits for pixels on stdout, and neither would move on.
  s->stderr_thread = std::thread([s] {
    const int fd = s->child.stderr_fd();
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        s->stderr_text.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return;
      }
    }
  });
  return FfmpegFrameReader(std::move(state));
}

// Collects short reads until the frame is full. False means the stream ended, also when it ended
// partway through a frame, so the buffer's contents count only after true.
std::expected<bool, std::string> FfmpegFrameReader::read_frame(std::span<std::uint8_t> frame) {
  const int fd = state_->child.stdout_fd();
  std::size_t filled = 0;
  while (filled < frame.size()) {
    const ssize_t n = ::read(fd, frame.data() + filled, frame.size() - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return false;
    } else if (errno != EINTR) {
      return std::unexpected(std::string(std::strerror(errno)));
    }
  }
  return true;
}

// Works once per child; a call after the reap returns an error. The child must be able to exit, so
// its stdout should have been read or the child killed before, or this waits on a process blocked
// in writing.
std::expected<FfmpegFrameReader::Exit, std::string> FfmpegFrameReader::finish() {
  State& s = *state_;
  {
    std::lock_guard lock(s.reap_mutex);
    if (s.reaped) return std::unexpected(std::string("ffmpeg was already waited for"));
  }
  // Wait for the exit without reaping, so a concurrent kill() never signals a reused pid.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(s.child.pid()), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) {
      const int err = errno;
      return std::unexpected(std::string("waitid failed: ") + std::strerror(err));
    }
  }
  std::expected<int, std::string> status;
  {
    // The process has already exited here, so the lock is held only for the reap itself and for
    // setting the flag that kill() checks.
    std::lock_guard lock(s.reap_mutex);
    status = s.child.wait();
    s.reaped = true;
  }
  // The text may be moved out only after the join, as the thread appends to it until then. Joining
  // before the status check covers the failure path too.
  if (s.stderr_thread.joinable()) s.stderr_thread.join();
  if (!status) return std::unexpected(status.error());
  return Exit{*status, std::move(s.stderr_text)};
}

void FfmpegFrameReader::kill() {
  if (!state_) return;
  std::lock_guard lock(state_->reap_mutex);
  // The pid still belongs to this child while it is unreaped, and the lock keeps it so until the
  // signal is sent.
  if (!state_->reaped) state_->child.kill(SIGKILL);
}

void FfmpegFrameReader::kill_and_reap() {
  if (!state_) return;
  // Killing first lets finish() return even when the child is blocked on a full pipe.
  kill();
  bool reaped = false;
  {
    std::lock_guard lock(state_->reap_mutex);
    reaped = state_->reaped;
  }
  // The lock is released by now because finish() takes the same mutex, which is not recursive.
  if (!reaped) (void)finish();
  // finish() can return early when waitid fails, before its own join, so the thread is joined here
  // as well.
  if (state_->stderr_thread.joinable()) state_->stderr_thread.join();
}

pid_t FfmpegFrameReader::pid() const {
  return state_ ? state_->child.pid() : -1;
}

// ---- batch decode ----

namespace {

logging::PerfDuration since(std::chrono::steady_clock::time_point start) {
  return logging::PerfDuration::from(std::chrono::steady_clock::now() - start);
}

void add_duration(std::chrono::nanoseconds& sum, std::chrono::steady_clock::time_point start) {
  sum += std::chrono::steady_clock::now() - start;
}

}  // namespace

std::expected<DecodedFrames, std::string> decode_video_frames(const VideoDecodeRequest& request,
                                                              bool hardware) {
  VideoSeekSplit split =
      video_seek_split(request.start_frame, request.frame_rate, request.keyframe_interval);
  double start_seek = 0.0;
  // A coarse seek of zero means that reading begins at the start of the file. A late first picture
  // then gets a small seek, which the filter prefix cancels in the timestamps; the fine seek stays
  // as it was.
  if (split.coarse_secs == 0.0) {
    start_seek = video_start_seek_secs(request.video_start_secs, request.frame_rate);
    if (start_seek > 0.0) split.coarse_secs = start_seek;
  }
  const std::string filter = video_start_filter_prefix(start_seek) +
                             video_decode_filter(request.frame_rate, request.width, request.height);
  auto frame_bytes = video_decode_frame_bytes(request.width, request.height);
  if (!frame_bytes) return std::unexpected(frame_bytes.error());
  auto args = build_video_decode_args(format_decode_number(split.coarse_secs), request.video_path,
                                      format_decode_number(split.fine_secs), filter,
                                      std::to_string(request.frame_count), hardware,
                                      request.decoder);
  if (!args) return std::unexpected(args.error());

  const auto start = std::chrono::steady_clock::now();
  auto reader = FfmpegFrameReader::start(request.ffmpeg_path, *args);
  if (!reader) return std::unexpected("Failed to spawn ffmpeg for decode: " + reader.error());
  const std::vector<std::uint8_t>* table = video_color_table();

  DecodedFrames frames;
  frames.reserve(request.frame_count);
  std::optional<logging::PerfDuration> first_frame;
  std::chrono::nanoseconds read_time{0};
  std::chrono::nanoseconds colour_time{0};
  FrameConversion conversion(table);  // each frame converts while the next one is read
  for (std::uint32_t i = 0; i < request.frame_count; ++i) {
    std::vector<std::uint8_t> frame(*frame_bytes);
    const auto read_start = std::chrono::steady_clock::now();
    auto whole = reader->read_frame(frame);
    add_duration(read_time, read_start);
    // The pending conversion still writes to the last stored frame, so it is waited for before the
    // frames are released by the return.
    if (!whole) {
      reader->kill_and_reap();
      (void)conversion.wait();
      return std::unexpected("Failed to read ffmpeg frames: " + whole.error());
    }
    // An early end is not an error by itself: if 100 frames are asked for, 40 arrive and FFmpeg
    // exits with 0, the caller gets 40.
    if (!*whole) break;
    if (!first_frame) first_frame = since(start);
    // The frame is stored before its conversion starts, so the worker writes to the stored pixels
    // and not to the local buffer emptied by the move.
    frames.push_back(std::move(frame));
    colour_time += conversion.start(frames.back());
  }
  // Collects the last frame's duration, which no later start() would return, and makes sure that
  // every pixel is final before the frames are handed out.
  colour_time += conversion.wait();

  auto exit = reader->finish();
  if (!exit) return std::unexpected("Failed to wait for ffmpeg: " + exit.error());
  // A failing exit status discards the frames already read, so a caller never receives part of a
  // failed decode as a success.
  if (exit->status != 0) {
    return std::unexpected("ffmpeg decode failed (exit Some(" + std::to_string(exit->status) +
                           ")): " + trimmed_output_text(std::move(exit->stderr_text)));
  }
  logging::log_video_decode_breakdown(first_frame, logging::PerfDuration::from(read_time),
                                      logging::PerfDuration::from(colour_time), request.start_frame,
                                      frames.size());
  return frames;
}

// Makes at most two attempts. A hardware failure is retried in software with the same decoder
// setting; a failure in software with a named decoder is retried without that name. If the second
// attempt fails, its error is the one returned.
std::expected<DecodedFrames, std::string> decode_video_frames_with_fallback(
    const VideoDecodeRequest& request) {
  if (request.frame_count == 0) return DecodedFrames{};
  const bool hardware = request.mode == VideoDecodeMode::SidecarD3d11va;
  auto result = decode_video_frames(request, hardware);
  if (!result && hardware) {
    const std::string& error = result.error();
    QV_WARN(logging::kPerfTarget, "hardware video decode failed; retrying with software sidecar",
            {"decode_mode", "sidecar-d3d11va"}, {"fallback", "sidecar-software"}, {"error", error});
    return decode_video_frames(request, false);
  }
  if (!result && !request.decoder.empty()) {
    // An FFmpeg built without libvpx still shows the pictures, without their alpha.
    QV_WARN(logging::kPerfTarget, "alpha video decoder failed; retrying with FFmpeg's own",
            {"decoder", request.decoder}, {"error", result.error()});
    VideoDecodeRequest plain = request;
    // Only the decoder changes in the copy. Its mode no longer matters, because the hardware flag
    // is passed separately as false.
    plain.decoder.clear();
    return decode_video_frames(plain, false);
  }
  return result;
}

// Converts in place on the calling thread. Here a missing table is an error, unlike in the batch
// path, where the frames then pass through unconverted.
std::expected<void, std::string> convert_live_video_frame(std::span<std::uint8_t> pixels,
                                                          bool convert) {
  if (!convert) return {};
  const std::vector<std::uint8_t>* table = video_color_table();
  if (table == nullptr) return std::unexpected("Could not initialize live video color conversion.");
  image::convert_rgba_color_space(*table, pixels);
  return {};
}

}  // namespace quorvane::video
