#pragma once
// Decode streams: the reader thread of one prefetch stream. It cuts the plan into segments
// of evenly spaced source frames, runs one FFmpeg decoder per segment (and starts the next
// segment's decoder when fewer than 25 frames of the current one remain), converts each
// frame to Display P3, stores it in the source's frame cache and advances `produced`,
// keeping at most the prefetch window ahead of the consumer's playhead. A looping stream
// whose whole plan is cached idles without any decoder until a plan frame is evicted.
// Hardware decoding falls back to software once per failure; every segment's end is a
// lifecycle record.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/video_source/video_source_store.h"
#include "video/decode.h"

namespace quorvane::video::video_source {

struct VideoStreamSegment {
  std::vector<uint64_t> frames;  // strictly increasing, at least one
  double output_rate = 0.0;
};

// The longest run of plan entries from `position` (mod the plan length) that lies within
// half a frame on one arithmetic progression; none for an empty plan, a rate that is not
// positive and finite, or a position at or past the end of a plan that does not loop.
std::optional<VideoStreamSegment> build_video_stream_segment(const std::vector<uint64_t>& plan,
                                                             uint64_t position, bool loop_playback,
                                                             double frame_rate);

// The size checks with their label: " dimensions must be positive", " dimensions exceed
// maximum edge of 16384 px", " dimensions exceed maximum area of 67108864 pixels".
std::expected<void, std::string> check_video_dimensions(std::string_view label, uint32_t width,
                                                        uint32_t height);

// Pre-roll frames and the seek time of a segment starting at `first_frame`.
struct StreamPreroll {
  uint64_t frames = 0;
  double seek_secs = 0.0;
};
StreamPreroll stream_preroll(double frame_rate, double pre_seek_pad_secs, uint64_t first_frame);

// The FFmpeg arguments of a segment's decoder (program excluded).
std::expected<std::vector<std::string>, std::string> video_stream_decode_args(
    const VideoSource& source, uint32_t width, uint32_t height, bool hardware,
    const VideoStreamSegment& segment);

// Starts a segment's decoder: "non-UTF8 video path", the "Video decode" size errors, the
// path refusal, or "Failed to spawn ffmpeg stream: " + the system's text.
std::expected<video::FfmpegFrameReader, std::string> spawn_video_decode_stream(
    const VideoSource& source, uint32_t width, uint32_t height, bool hardware,
    const VideoStreamSegment& segment);

struct VideoStreamReaderParams {
  SourceRef source;
  StreamRef stream;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The reader thread's body; its last act sets the stream's `exited`.
void run_video_stream_reader(VideoStreamReaderParams params);

}  // namespace quorvane::video::video_source
