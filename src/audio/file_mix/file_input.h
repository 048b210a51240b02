#pragma once
// Audio file inputs: one prepared WAV file placed on a mix (where it starts, which stretch
// plays, its fades, gain and mute), the two validations of such inputs, and the reader that
// hands out the frames of any stretch of mix time.
//
// A prepared WAV is RIFF/WAVE, PCM, 2 channels, 44,100 frames a second, 16 bits a sample;
// "LIST" chunks of type "INFO" before the data are carried so writers can copy them. The
// reader never decodes compressed audio: callers decode into the timeline audio cache first.
//
// Errors are plain texts: the three fixed validation texts, "Invalid prepared audio file",
// "Invalid WAV format", "Prepared audio must be stereo PCM16 at 44100 Hz", or the system's
// error text of a failed open, seek or read ("failed to fill whole buffer" for a file that
// ends early).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "project/live_audio.h"

namespace quorvane::audio::file_mix {

using project::FileInput;

inline constexpr uint32_t kFrameRate = 44100;
inline constexpr uint32_t kBytesPerFrame = 4;
inline constexpr size_t kReadBufferBytes = 262144;
// The longest "LIST" chunk payload that is read and carried; larger ones are skipped.
inline constexpr uint32_t kMaxCarriedListBytes = 65536;

// Nothing, "Too many audio inputs" (more than 8) or "Invalid audio mix input".
std::expected<void, std::string> validate_audio_inputs(std::span<const FileInput> inputs);
// Nothing or "Invalid source-time audio envelope".
std::expected<void, std::string> validate_source_time_envelope(const FileInput& input);

// Appends the input's compact JSON object (all eleven keys; absent times and non-finite
// numbers as null, the gain in its 32-bit form).
void serialize_file_input(const FileInput& input, std::string& out);

// The frames of one stretch: `first` is the index within the stretch of the first frame the
// input supplies, `count` how many it supplies; (0, 0) is silence.
struct InputSpan {
  uint64_t first = 0;
  uint64_t count = 0;
  bool operator==(const InputSpan&) const = default;
};

// An opened file input, read by one owner at a time. Closing happens on destruction.
class AudioFileReader {
public:
  AudioFileReader(AudioFileReader&& other) noexcept;
  AudioFileReader& operator=(AudioFileReader&& other) noexcept;
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;
  ~AudioFileReader();

  const FileInput& input() const { return input_; }
  uint64_t total_frames() const { return total_frames_; }
  // The frame the next sequential read returns.
  uint64_t position() const { return position_; }
  uint64_t data_offset() const { return data_offset_; }
  // Every "LIST"/"INFO" chunk before the data, whole (header, payload, pad byte), in order.
  std::span<const std::byte> extra_chunks() const { return extra_chunks_; }
  // The interleaved left/right 16-bit little-endian samples of the last span read.
  std::span<const std::byte> samples() const { return samples_; }

private:
  friend std::expected<AudioFileReader, std::string> open_prepared_wav(FileInput input);
  friend std::expected<InputSpan, std::string> read_input_span(AudioFileReader& reader,
                                                               uint64_t max_frames, double t0);
  AudioFileReader(FileInput input, int fd);
  std::expected<void, std::string> read_exact(std::byte* dst, size_t n);
  std::expected<void, std::string> seek_to(uint64_t offset);

  FileInput input_;
  int fd_ = -1;
  std::vector<std::byte> samples_;
  std::vector<std::byte> extra_chunks_;
  std::vector<std::byte> buffer_;
  size_t buffered_begin_ = 0;
  size_t buffered_end_ = 0;
  uint64_t data_offset_ = 0;
  uint64_t total_frames_ = 0;
  uint64_t position_ = 0;
  // Set after a failed read: the file offset no longer matches `position_`.
  bool must_seek_ = false;
};

// Opens the prepared WAV at the input's path (without validating the input).
std::expected<AudioFileReader, std::string> open_prepared_wav(FileInput input);
// `validate_audio_inputs` on the one input, then `open_prepared_wav`.
std::expected<AudioFileReader, std::string> open_audio_file_input(FileInput input);
// Opens each input in order; the first failure ends it with its text.
std::expected<std::vector<AudioFileReader>, std::string> open_file_inputs(
    std::span<const FileInput> inputs);

// Reads the frames of this input within the `max_frames` frames of mix time from `t0`
// seconds into the reader's sample buffer. Consecutive stretches read without seeking; a
// failed read leaves the position unchanged and the reader usable.
std::expected<InputSpan, std::string> read_input_span(AudioFileReader& reader, uint64_t max_frames,
                                                      double t0);

// A frame count or index from g = seconds x 44100: the nearest integer when g lies within
// `tolerance` of it (so 4410.000000000004 counts as 4410), else g rounded up; clamped below
// at 0 and saturating at the largest value.
uint64_t frame_index(double g, double tolerance);
// Tolerance of `frame_index` per second of the times involved: 4 ulps of a second of frames.
inline constexpr double kRoundingUlps = 4 * std::numeric_limits<double>::epsilon() * kFrameRate;

// Start of the audible window in mix time: max(clip start or 0, -offset, 0).
double audible_start(const FileInput& input);

}  // namespace quorvane::audio::file_mix
