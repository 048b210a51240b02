#pragma once
// Video decoding through FFmpeg: the decode-mode choice, the bit depth of a pixel format,
// the argument list of every decode, one batch decode of a run of frames, the batch decode
// with its software retry, the colour conversion of pushed live frames, and the decoder
// process that the batch decode and the prefetch streams read frames from.
//
// FFmpeg writes raw RGBA8 frames (rows top to bottom, no padding) to its standard output.
// Its standard input is /dev/null, so it never reads interactive keys; its standard error
// is drained on a thread of its own while frames are read, so a chatty child never blocks
// on a full pipe. A decoder that is no longer wanted, or whose output failed to read, is
// killed and reaped. Hardware decoding is FFmpeg's "-hwaccel" "vaapi"; the mode keeps its
// name "sidecar-d3d11va". A source opened where FFmpeg cannot open VAAPI is decoded in
// software from the start; a hardware decode that fails takes the software retry.
//
// Frames hold Display P3 values when the sRGB -> Display P3 table exists (it is built once
// per process, on first use).

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "video/probe.h"

namespace quorvane::video {

inline constexpr std::string_view kVideoBackendEnv = "QUORVANE_VIDEO_BACKEND";
inline constexpr std::string_view kHardwareAccel = "vaapi";
// The longest stretch decoded before a batch's first frame after the coarse seek.
inline constexpr double kMaxLeadSecs = 2.0;

enum class VideoDecodeMode : std::uint8_t {
  SidecarSoftware = 0,  // "sidecar-software"
  SidecarD3d11va = 1,   // "sidecar-d3d11va": FFmpeg with "-hwaccel" "vaapi"
};

std::string_view video_decode_mode_text(VideoDecodeMode mode);

// Reads QUORVANE_VIDEO_BACKEND on every call.
VideoDecodeMode select_video_decode_backend(const VideoMetadata& meta);
// The same choice for a given variable value (none: unset or not UTF-8).
VideoDecodeMode select_video_decode_backend(const VideoMetadata& meta,
                                            std::optional<std::string_view> env_value);
// The choice for a source that the FFmpeg at `ffmpeg` decodes on this machine: the same,
// except that a hardware choice left to the stream becomes software when that FFmpeg cannot
// open the hardware decoder here (platform/hardware_video_decoding.h), so that no decode
// starts with a hardware run bound to fail. A value of QUORVANE_VIDEO_BACKEND that forces
// hardware keeps it; its failures take the software retry.
VideoDecodeMode select_video_decode_backend_here(const VideoMetadata& meta,
                                                 const std::filesystem::path& ffmpeg);

std::uint8_t pixel_format_bit_depth(std::string_view pixel_format, std::string_view profile,
                                    std::optional<std::uint8_t> known);

// Shortest text that reads back as the same double, without exponent or trailing ".0"
// (30, 2.5, 0.03333333333333333).
std::string format_decode_number(double value);

// The seek split of a batch starting at `start_frame`: `back` frames decoded before it
// after a coarse seek to (start − back) / rate; both seeks 0 for a rate that is not
// positive and finite.
struct VideoSeekSplit {
  std::uint64_t back = 0;
  double coarse_secs = 0.0;
  double fine_secs = 0.0;
};
VideoSeekSplit video_seek_split(std::uint64_t start_frame, double frame_rate,
                                double keyframe_interval);

// "fps={rate},scale={w}:{h}:flags=bicubic,setsar=1".
std::string video_decode_filter(double frame_rate, std::uint32_t width, std::uint32_t height);

// Frame n of a source is the picture a player shows at n / rate after the container's start;
// before the video starts, that is the video's first picture. FFmpeg counts the times of a
// run from the container's start plus the run's seek, except for a run with no seek in a file
// whose format allows timestamp jumps (MPEG-TS among them): there it counts from the start of
// the streams it decodes, the video's own start. So a run that would start at the
// container's start, in a file whose video starts at least half a frame later, seeks instead
// to a point before the first video frame (half the lead, at most half a frame): no frame is
// lost and the zero is the seek point in every format. The filter prefix then moves the
// frames' times back by the seek. Both are 0 and "" for any other run.
double video_start_seek_secs(double video_start_secs, double frame_rate);
// "setpts=PTS+{seek}/TB," for a seek above 0; "" otherwise.
std::string video_start_filter_prefix(double seek_secs);

// width × height × 4, after the size checks ("Video decode dimensions must be positive",
// "... exceed maximum edge of 16384 px", "... exceed maximum area of 67108864 pixels").
std::expected<std::size_t, std::string> video_decode_frame_bytes(std::uint32_t width,
                                                                 std::uint32_t height);

// The FFmpeg arguments (program excluded): "-hide_banner" "-loglevel" "error", ["-hwaccel"
// "vaapi"], ["-ss" coarse], "-protocol_whitelist" "file,pipe", "-i" "file:"+path, "-ss" fine,
// "-vf" filter, ["-frames:v" count], "-map" "0:v:0", "-f" "rawvideo" "-pix_fmt" "rgba" "-".
// A coarse seek of "0" is left out: the run reads the file from its start.
// The map names the first video stream, the one the probe describes: without it FFmpeg reads
// the largest one of a file with several (an MPEG-TS marks none as the default). A named
// `decoder` (the probe's alpha decoder) stands as "-c:v" decoder before "-i" and takes the
// place of "-hwaccel". Fails only with the refusal of `video_input_argument`.
std::expected<std::vector<std::string>, std::string> build_video_decode_args(
    std::string_view coarse_seek, std::string_view video_path, std::string_view fine_seek,
    std::string_view filter, std::optional<std::string_view> frame_count, bool hardware,
    std::string_view decoder = {});

struct VideoDecodeRequest {
  std::filesystem::path ffmpeg_path;
  std::string video_path;
  std::uint64_t start_frame = 0;
  double frame_rate = 0.0;
  double keyframe_interval = 0.0;  // the source's pre-seek pad
  std::uint32_t frame_count = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  VideoDecodeMode mode = VideoDecodeMode::SidecarSoftware;
  double video_start_secs = 0.0;  // the video's start after the container's
  std::string decoder;            // the probe's alpha decoder, or empty
};

// One buffer per frame, each exactly width × height × 4 bytes.
using DecodedFrames = std::vector<std::vector<std::uint8_t>>;

// One batch decode; blocks until FFmpeg has exited. Fewer frames than asked when the video
// ends earlier; a non-zero exit is an error even with frames read.
std::expected<DecodedFrames, std::string> decode_video_frames(const VideoDecodeRequest& request,
                                                              bool hardware);

// Decodes in hardware when the mode says so and, when that fails, logs the warning
// "hardware video decode failed; retrying with software sidecar" and decodes once in
// software, answering that result. A frame count of 0 starts nothing.
std::expected<DecodedFrames, std::string> decode_video_frames_with_fallback(
    const VideoDecodeRequest& request);

// sRGB -> Display P3 in place when `convert`; "Could not initialize live video color
// conversion." without a table.
std::expected<void, std::string> convert_live_video_frame(std::span<std::uint8_t> pixels,
                                                          bool convert);

// Raises the capacity of a pipe that carries whole frames to FFmpeg or from it to 1 MiB (the
// unprivileged limit). With the default 64 KiB every frame costs FFmpeg, whose reading or
// writing shares one thread with its filters, over a hundred waits on the other side; a
// refusal keeps the default.
void widen_frame_pipe(int fd);

// The sRGB -> Display P3 table of video frames (built on first use), or null.
const std::vector<std::uint8_t>* video_color_table();

// The colour conversion of one frame on a thread of its own (itself spread over the
// data-parallel pool), so the caller reads the next frame from FFmpeg meanwhile: FFmpeg
// writes into a pipe of one MiB and would otherwise stop until the conversion ended. One
// frame at a time; the destructor waits for it. Nothing runs without a table.
class FrameConversion {
public:
  explicit FrameConversion(const std::vector<std::uint8_t>* table) : table_(table) {}
  FrameConversion(const FrameConversion&) = delete;
  FrameConversion& operator=(const FrameConversion&) = delete;
  ~FrameConversion() { (void)wait(); }

  // Waits for the frame started before, then starts converting `pixels` in place (the
  // bytes must stay put until `wait` returns; moving the vector that holds them does not
  // move them). The time the frame before took, as `wait` answers it.
  std::chrono::nanoseconds start(std::span<std::uint8_t> pixels);
  // Waits for the frame started last; the time its conversion took (zero for none).
  std::chrono::nanoseconds wait();

private:
  const std::vector<std::uint8_t>* table_;
  std::future<std::chrono::nanoseconds> running_;
};

// A running FFmpeg decoder: standard input /dev/null, frames read from standard output,
// standard error collected on its own thread. The destructor kills and reaps a child that
// still runs and joins the thread.
class FfmpegFrameReader {
public:
  // Starts `ffmpeg_path` with `args` (no PATH search); the spawn error text on failure.
  static std::expected<FfmpegFrameReader, std::string> start(
      const std::filesystem::path& ffmpeg_path, const std::vector<std::string>& args);

  FfmpegFrameReader(FfmpegFrameReader&&) noexcept;
  FfmpegFrameReader& operator=(FfmpegFrameReader&&) noexcept;
  ~FfmpegFrameReader();

  // Fills `frame` from standard output: true for a whole frame, false when the stream
  // ended first (a partial frame is dropped); the read error's text otherwise.
  std::expected<bool, std::string> read_frame(std::span<std::uint8_t> frame);

  struct Exit {
    int status = 0;           // exit code, or 128 + signal
    std::string stderr_text;  // everything the child wrote to standard error
  };
  // Waits for the exit and joins the standard-error thread; the wait error's text.
  std::expected<Exit, std::string> finish();

  // Sends SIGKILL to a child not yet reaped; safe from another thread while a read blocks
  // (the read then sees the end of the stream). `finish` or the destructor reaps it.
  void kill();
  // Kills, reaps and joins: what a caller does after a read error.
  void kill_and_reap();

  pid_t pid() const;

private:
  struct State;
  explicit FfmpegFrameReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorvane::video
