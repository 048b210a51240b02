#pragma once
// The export encode through FFmpeg (log target `quorvane::export::ffmpeg`): the command
// line, the child process with its raw-frame pipe, the stderr reader that keeps FFmpeg's
// text for failure reports and turns its progress lines into "animation:progress" events,
// and the wait that tells completion, cancellation and failure apart.
//
// Paths reach FFmpeg as "file:" plus an absolute path behind "-protocol_whitelist"
// "file,pipe", so neither a name beginning with "-" nor a protocol prefix is read as
// anything but a file. FFmpeg writes into a hidden temporary file beside the target, which
// replaces the target only when FFmpeg succeeded; every other ending removes it, so a failed
// or cancelled export leaves the user's existing file untouched. The temporary file carries
// the extension of the export's format, so the container is always the format's: the
// target's own name never picks FFmpeg's muxer. The temporary file is held locked (`flock`)
// while it exists; one that an export cut off by the end of the editor left behind is
// removed by the next export to the same target.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "animation/encoder_caps.h"
#include "animation/ffmpeg_progress.h"
#include "base/unique_fd.h"
#include "platform/process.h"
#include "project/export_request.h"
#include "state/animation_export.h"

namespace quorvane::animation {

inline constexpr std::string_view kFfmpegLogTarget = "quorvane::export::ffmpeg";
inline constexpr std::string_view kRenderCancelledMarker = "__animation_render_cancelled__";
inline constexpr std::string_view kFramePattern = "frame_%06d.png";
inline constexpr size_t kStderrTailLines = 80;
// The full stderr text kept for a failure report; beyond it a marker line ends the text.
inline constexpr size_t kFullStderrLimit = size_t{4} << 20;
inline constexpr std::string_view kStderrCutMarker = "[further FFmpeg output not kept]";

using project::AnimationExportConfig;

// Words of a text split at Unicode white space.
std::vector<std::string> split_unicode_words(std::string_view text);

// Numbers in FFmpeg arguments: shortest round-trip text, no exponent, no trailing ".0".
std::string ffmpeg_number(double value);
std::string ffmpeg_number(float value);

// 51 − (quality − 1) × 50 / 99 rounded, clamped to 1..51.
int hardware_qp(int quality);
// "-c:v" name, the rate control of the name's family, "-pix_fmt" "yuv420p". libx264 and
// libx265 take "-crf" with the same qp.
void push_hardware_encoder_args(std::vector<std::string>& args, std::string_view name,
                                int quality);

// The frames folder of PNG files, or raw RGBA frames of one size on standard input.
struct FramesFolderInput {
  std::filesystem::path folder;
};
struct RawPipeInput {
  uint32_t width = 0;
  uint32_t height = 0;
};
using EncodeInput = std::variant<FramesFolderInput, RawPipeInput>;

struct FfmpegCommand {
  std::string program;
  std::vector<std::string> args;
  std::string text;  // program and arguments joined by spaces
};

struct CommandBuildError {
  std::string message;
  std::string command_text;
};

std::string format_command_text(const std::string& program, const std::vector<std::string>& args);

// Appends the encoder of an MP4 or MOV file; the error text when it is not available.
std::expected<void, std::string> push_video_codec_args(std::vector<std::string>& args,
                                                       project::AnimationCodec codec, int quality,
                                                       const EncoderCapabilities& caps);

// The whole command. `output` is the file FFmpeg writes (the config's path is checked to be
// absolute: "Output path must be absolute: " + path otherwise).
std::expected<FfmpegCommand, CommandBuildError> build_ffmpeg_encode_command(
    const EncodeInput& input, const AnimationExportConfig& config,
    const std::optional<std::filesystem::path>& ffmpeg, const EncoderCapabilities& caps,
    const std::filesystem::path& output);

struct EncodeFailure {
  std::string command;
  std::vector<std::string> last_stderr_lines;
  std::string full_stderr;
  std::string message;
  std::optional<int32_t> exit_code;
};

struct EncodeCancelled {};
struct EncodeCompleted {};
using EncodeOutcome = std::variant<EncodeCompleted, EncodeCancelled, EncodeFailure>;

struct StderrCapture {
  std::string full_stderr;
  std::vector<std::string> last_stderr_lines;
};

// The rate at which FFmpeg writes the frames of `config`: a GIF above the highest rate a GIF
// plays at is written at that rate, every other output at the export's own rate.
double encoded_frame_rate(const AnimationExportConfig& config);

// The progress state of one reader: the last frame count reported and the start time.
// `encoded_rate` is the rate FFmpeg writes at when it is below `frame_rate` (0: the same):
// FFmpeg then counts fewer frames than were rendered, and its counts are told in rendered
// frames.
struct ProgressLineParser {
  uint32_t total = 0;
  double frame_rate = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  uint32_t last_frame = 0;
  double encoded_rate = 0;
  // The event of a line with a new frame count, or none.
  std::optional<AnimationProgressEvent> parse(std::string_view line);
};

// Splits a byte stream into lines at "\n", "\r" and "\r\n".
class LineSplitter {
public:
  // Appends the complete lines of `bytes` to `out`.
  void feed(std::string_view bytes, std::vector<std::string>& out);
  // The unterminated rest, if any.
  std::optional<std::string> finish();

private:
  std::string partial_;
  bool after_cr_ = false;
};

struct ProgressReaderContext {
  ProgressSink sink;  // none: no progress events
  state::CancelFlag cancel;
  int stderr_fd = -1;  // owned; closed when the reader ends
  double frame_rate = 0;
  uint32_t total_frames = 0;
  double encoded_rate = 0;  // as the parser's
};
// Reads stderr to its end. Capture stops on the cancel flag, a read error or a line that is
// not UTF-8; the rest is still read (and dropped) so FFmpeg never blocks on a full pipe.
StderrCapture run_ffmpeg_progress_reader(ProgressReaderContext context);

class EncoderProcess {
public:
  EncoderProcess() = default;
  EncoderProcess(EncoderProcess&&) noexcept = default;
  EncoderProcess& operator=(EncoderProcess&&) noexcept = default;
  ~EncoderProcess();

  const std::string& command() const { return command_; }
  bool has_stdin() const { return child_.stdin_fd() >= 0; }
  platform::Child& child() { return child_; }

private:
  friend std::expected<EncoderProcess, EncodeFailure> start_encoder_process(
      const EncodeInput&, const AnimationExportConfig&, const std::optional<std::filesystem::path>&,
      ProgressSink, uint32_t, state::CancelFlag, state::PidSlot, const EncoderCapabilities&);
  friend EncodeOutcome run_ffmpeg_encode(EncoderProcess process);
  void discard_output();

  platform::Child child_;
  std::string command_;
  state::CancelFlag cancel_;
  state::PidSlot pid_slot_;
  std::unique_ptr<std::thread> reader_;
  std::shared_ptr<StderrCapture> capture_;
  std::filesystem::path temp_output_;
  base::UniqueFd temp_lock_;
  std::filesystem::path final_output_;
};

// Builds the command and starts FFmpeg: standard input a pipe for the raw pipe only
// (otherwise /dev/null), stderr read by the reader thread, the child stored in the pid slot
// (and killed at once when the cancel flag is already raised).
std::expected<EncoderProcess, EncodeFailure> start_encoder_process(
    const EncodeInput& input, const AnimationExportConfig& config,
    const std::optional<std::filesystem::path>& ffmpeg, ProgressSink sink, uint32_t total_frames,
    state::CancelFlag cancel, state::PidSlot pid_slot,
    const EncoderCapabilities& caps = encoder_capabilities());

// Closes stdin, waits for the child, clears the slot, joins the reader and decides; on
// completion the temporary output replaces the target.
EncodeOutcome run_ffmpeg_encode(EncoderProcess process);

// The raw-pipe input of one export; FFmpeg starts with the first frame.
struct RawPipeEncoder {
  AnimationExportConfig config;
  std::optional<std::filesystem::path> ffmpeg;
  EncoderCapabilities caps = encoder_capabilities();
  state::CancelFlag cancel;
  state::PidSlot pid_slot;
  uint32_t total_frames = 0;
  std::optional<EncoderProcess> encoder;
  std::optional<EncodeFailure> spawn_failure;
  bool started = false;
  bool failed = false;
  uint32_t width = 0;
  uint32_t height = 0;
};

std::expected<void, std::string> write_raw_frame_to_encoder(RawPipeEncoder& state, uint32_t width,
                                                            uint32_t height,
                                                            std::span<const uint8_t> pixels);

// The first line of "ffmpeg -version"; `ffmpeg` none gives the spawn failure.
std::expected<std::string, std::string> verify_ffmpeg_available(
    const std::optional<std::filesystem::path>& ffmpeg);

}  // namespace quorvane::animation
