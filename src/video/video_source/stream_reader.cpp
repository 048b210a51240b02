/*
 * Turns a prefetch plan into cached frames on one thread. Each turn of the main loop takes
 * `produced` as the plan position, cuts a segment there, obtains a decoder for it and reads the
 * segment's frames one by one. A frame just read passes through a one-frame conversion stage, so
 * one frame converts while the next is read. The consumer's `playhead` opens the throttle and
 * `stop` ends the thread; `produced` and `exited` report back.
 */
#include "video/video_source/stream_reader.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "base/unicode_text.h"
#include "image/color_management.h"
#include "logging/log.h"
#include "logging/perf.h"
#include "pixel/frame_pool.h"
#include "video/video_source/frame_cache.h"

namespace quorvane::video::video_source {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(4);
constexpr uint64_t kSuccessorLead = 25;

// Clamps at the maximum, since a wrapped sum of playhead and window would be small and stall the
// reader.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

std::optional<logging::PerfDuration> duration_of(std::optional<Clock::duration> d) {
  if (!d) return std::nullopt;
  return logging::PerfDuration::from(std::chrono::duration_cast<std::chrono::nanoseconds>(*d));
}

void lifecycle(const VideoStreamSegment& segment, uint8_t bucket,
               std::optional<Clock::duration> latency, uint64_t frames, std::string_view reason) {
  logging::log_video_prefetch_stream_lifecycle(segment.frames.front(), bucket, duration_of(latency),
                                               frames, reason);
}

// The frame read last: its colour conversion runs while the reader reads the next frame
// from FFmpeg. It reaches the cache (and `produced`) before the reader reads the frame after
// the next, and before the reader could wait for the consumer.
class PendingFrame {
public:
  explicit PendingFrame(const std::vector<uint8_t>* table) : conversion_(table) {}

  bool empty() const { return !pixels_; }

  // Takes a whole frame just read and starts its conversion.
  void start(std::vector<uint8_t> pixels, uint64_t source_frame) {
    (void)conversion_.wait();
    // The wait before this line matters: the conversion works in the old buffer, which `emplace`
    // destroys.
    pixels_.emplace(std::move(pixels));
    source_frame_ = source_frame;
    (void)conversion_.start(*pixels_);
  }

  // The converted frame, shared so that its buffer returns to the frame pool when the cache
  // lets it go, and the source frame it shows.
  std::pair<SharedFrame, uint64_t> finish() {
    (void)conversion_.wait();
    SharedFrame frame = pixel::frame_pool().share(std::move(*pixels_));
    pixels_.reset();
    return {std::move(frame), source_frame_};
  }

private:
  std::optional<std::vector<uint8_t>> pixels_;  // destroyed after the conversion ended
  video::FrameConversion conversion_;
  uint64_t source_frame_ = 0;
};

// A spawned decoder waiting for its segment.
struct Successor {
  std::optional<video::FfmpegFrameReader> decoder;
  Clock::time_point spawned;
  uint64_t start = 0;
  void discard() { decoder.reset(); }
};

// A cache that cannot be locked or is empty counts as not cached, so the caller goes on decoding
// instead of idling.
bool all_plan_frames_cached(VideoSource& source, const std::vector<uint64_t>& plan, uint8_t bucket) {
  auto cache = source.frame_cache.lock();
  if (!cache || (*cache)->frames.empty()) return false;
  for (uint64_t f : plan) {
    if (!(*cache)->frames.contains(frame_key(bucket, f))) return false;
  }
  return true;
}

}  // namespace

// Keeps the interval [lo, hi] of step sizes that fit all entries so far and stops at the first
// entry that empties it. For plan 10, 12, 15, 16 the second entry allows steps 1.500001 to
// 2.499999, the third narrows this to about 2.25 to 2.5, and 16 would need at most about 2.17, so
// the segment is 10, 12, 15. The step is the middle, 2.375, and at 30 frames per second the output
// rate is about 12.63.
std::optional<VideoStreamSegment> build_video_stream_segment(const std::vector<uint64_t>& plan,
                                                             uint64_t position, bool loop,
                                                             double frame_rate) {
  const uint64_t n = plan.size();
  if (n == 0 || !(std::isfinite(frame_rate) && frame_rate > 0) || (!loop && position >= n)) {
    return std::nullopt;
  }
  const uint64_t s = position % n;
  const uint64_t max_len = std::min<uint64_t>(n - s, 4294967295u);
  VideoStreamSegment segment;
  segment.frames.push_back(plan[s]);
  double lo = 0.0;
  double hi = std::numeric_limits<double>::infinity();
  for (uint64_t i = 1; i < max_len; ++i) {
    const uint64_t m = plan[s + i];
    if (m <= segment.frames.back()) break;
    const double d = static_cast<double>(m - plan[s]);
    const double low = (d - 0.499999) / static_cast<double>(i);
    const double high = (d + 0.499999) / static_cast<double>(i);
    const double new_lo = std::isnan(low) ? lo : std::max(lo, low);
    const double new_hi = std::isnan(high) ? hi : std::min(hi, high);
    if (new_lo > new_hi) break;
    segment.frames.push_back(m);
    lo = new_lo;
    hi = new_hi;
  }
  const double step =
      segment.frames.size() == 1 ? 1.0 : std::max((lo + hi) / 2.0, 2.220446049250313e-16);
  segment.output_rate = frame_rate / step;
  return segment;
}

std::expected<void, std::string> check_video_dimensions(std::string_view label, uint32_t width,
                                                        uint32_t height) {
  if (width == 0 || height == 0) {
    return std::unexpected(std::string(label) + " dimensions must be positive");
  }
  if (width > video::kMaxFrameEdge || height > video::kMaxFrameEdge) {
    return std::unexpected(std::string(label) + " dimensions exceed maximum edge of 16384 px");
  }
  if (uint64_t{width} * height > video::kMaxFrameArea) {
    return std::unexpected(std::string(label) +
                           " dimensions exceed maximum area of 67108864 pixels");
  }
  return {};
}

// Starts decoding up to two seconds early, or by the pad if that is shorter. At 30 frames per
// second with a pad of 2, frame 100 gets 60 pre-roll frames and a seek to 40 / 30 = 1.33 s; frame
// 20 gets 20 and a seek to 0. A pad that is not positive and finite counts as 2.
StreamPreroll stream_preroll(double r, double pad, uint64_t f0) {
  if (!(std::isfinite(r) && r > 0)) return {};
  double k = std::isfinite(pad) && pad > 0 ? pad : 2.0;
  k = std::min(k, 2.0);
  const double frames = std::ceil(k * r);
  uint64_t p = 0;
  // Converting a double beyond the range of uint64_t is undefined, so huge values are clamped
  // before the cast.
  if (frames >= 18446744073709551615.0) {
    p = std::numeric_limits<uint64_t>::max();
  } else if (frames > 0) {
    p = static_cast<uint64_t>(frames);
  }
  p = std::min(p, f0);
  return {p, static_cast<double>(f0 - p) / r};
}

std::expected<std::vector<std::string>, std::string> video_stream_decode_args(
    const VideoSource& source, uint32_t width, uint32_t height, bool hardware,
    const VideoStreamSegment& segment) {
  if (!base::is_valid_utf8(source.path)) return std::unexpected(std::string("non-UTF8 video path"));
  if (auto ok = check_video_dimensions("Video decode", width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  StreamPreroll pre =
      stream_preroll(source.frame_rate, source.pre_seek_pad_secs, segment.frames.front());
  const double r = source.frame_rate;
  double start_seek = 0.0;
  // With a valid rate, a zero seek means the pre-roll reaches back to frame 0. Only then is the
  // video's start offset used, both as the seek time and in the filter prefix.
  if (pre.seek_secs == 0.0) {
    start_seek = video::video_start_seek_secs(source.info.video_start_secs, r);
    if (start_seek > 0.0) pre.seek_secs = start_seek;
  }
  // The first frames are counted from the seek time, not from the first frame decoded: a
  // container without an index (MPEG-TS) lands its seek on a later keyframe, and the frames
  // missing up to it are filled in so the count still reaches the segment's first frame.
  const std::string filter = video::video_start_filter_prefix(start_seek) +
                             "fps=" + video::format_decode_number(r) +
                             ":start_time=0,trim=start_frame=" + std::to_string(pre.frames) +
                             ",fps=" + video::format_decode_number(2 * r) + ",setpts=(N-0.5)/" +
                             video::format_decode_number(2 * r) +
                             "/TB,fps=" + video::format_decode_number(segment.output_rate) +
                             ":round=up,scale=" + std::to_string(width) + ":" +
                             std::to_string(height) + ":flags=bicubic,setsar=1";
  // One output frame per plan entry. In the filter above, `trim` drops the pre-roll, and the
  // doubled rate lets timestamps shift by less than a source frame before the last `fps` step
  // picks frames at the segment's rate.
  const std::string count = std::to_string(segment.frames.size());
  return video::build_video_decode_args(video::format_decode_number(pre.seek_secs), source.path,
                                        "0", filter, count, hardware,
                                        source.info.alpha_decoder);
}

std::expected<video::FfmpegFrameReader, std::string> spawn_video_decode_stream(
    const VideoSource& source, uint32_t width, uint32_t height, bool hardware,
    const VideoStreamSegment& segment) {
  auto args = video_stream_decode_args(source, width, height, hardware, segment);
  if (!args) return std::unexpected(std::move(args.error()));
  auto reader = video::FfmpegFrameReader::start(source.ffmpeg_path, *args);
  if (!reader) return std::unexpected("Failed to spawn ffmpeg stream: " + reader.error());
  return std::move(*reader);
}

void run_video_stream_reader(VideoStreamReaderParams params) {
  VideoSource& source = *params.source;
  VideoPrefetchStream& stream = *params.stream;
  const std::vector<uint64_t>& plan = *stream.plan;
  const uint8_t bucket = stream.scale_percent;
  Successor successor;
  // The destructor runs on every return. It is declared after `successor` and before `pending`, so
  // the pending conversion is destroyed first, then the spare decoder goes, and `exited` is set
  // last.
  struct ExitMark {
    VideoPrefetchStream& s;
    Successor& successor;
    ~ExitMark() {
      successor.discard();
      s.exited.store(true);
    }
  } exit_mark{stream, successor};

  const std::vector<uint8_t>* table = image::srgb_to_display_p3_table();
  if (auto ok = check_video_dimensions("Video stream", params.width, params.height); !ok) {
    QV_WARN(kStoreLogTarget, "rejected unsupported streaming frame dimensions",
            {"error", ok.error()});
    return;
  }
  const uint64_t bytes = frame_bytes_of(params.width, params.height);
  bool hardware = source.hardware_decode;
  bool resync = false;
  const uint64_t n = plan.size();
  PendingFrame pending(table);
  uint64_t published = 0;  // frames of the current segment in the cache
  // The pending frame into the cache: the stream's first frame is also its held frame.
  auto publish = [&] {
    if (pending.empty()) return;
    auto [frame, f] = pending.finish();
    // Filled once, while still empty. The frame is copied here before the move into the cache
    // below empties it.
    if (auto held = stream.held_frame.lock(); held && !(*held)->frame) {
      **held = HeldFrame{frame, f, params.width, params.height};
    }
    insert_stream_frame(source, frame_key(bucket, f), std::move(frame));
    // Counted after the insert, so a thread that sees the new count does not look before the frame
    // was stored.
    stream.produced.fetch_add(1);
    ++published;
  };

  while (true) {
    if (stream.stop.load()) return;
    // `produced` doubles as the plan position. In a looping stream it may go on past `n`: with 90
    // entries, 95 means entry 5.
    uint64_t p = stream.produced.load();
    if (p >= n) {
      if (!stream.loop_playback) return;
      if (all_plan_frames_cached(source, plan, bucket)) {
        successor.discard();
        resync = true;
        std::this_thread::sleep_for(kPoll);
        continue;
      }
      // After idling the old count is stale, so decoding resumes at the consumer's playhead.
      if (resync) p = stream.playhead.load();
      stream.produced.store(p);
      resync = false;
    }
    auto segment = build_video_stream_segment(plan, p, stream.loop_playback, source.frame_rate);
    if (!segment) return;

    Clock::time_point spawned = Clock::now();
    std::optional<video::FfmpegFrameReader> decoder;
    // The spare decoder fits only if it was started for exactly this position; otherwise it is
    // dropped and a new one is spawned.
    if (successor.decoder && successor.start == p) {
      decoder = std::move(successor.decoder);
      spawned = successor.spawned;
      // Moving from an optional leaves it engaged, so it must be reset or the emptied decoder
      // would look like a ready one.
      successor.discard();
    } else {
      auto started = spawn_video_decode_stream(source, params.width, params.height, hardware, *segment);
      successor.discard();
      if (!started) {
        if (hardware) {
          QV_WARN(logging::kPerfTarget,
                  "hardware video stream spawn failed; retrying with software sidecar",
                  {"decode_mode", "sidecar-d3d11va"}, {"fallback", "sidecar-software"},
                  {"error", started.error()});
          // Stays off for the rest of this thread; `produced` is unchanged, so the next turn
          // retries the same position.
          hardware = false;
          continue;
        }
        lifecycle(*segment, bucket, std::nullopt, 0, "spawn_error");
        return;
      }
      decoder = std::move(*started);
    }

    const uint64_t end = saturating_add(p, segment->frames.size());
    uint64_t frames_read = 0;
    published = 0;
    std::optional<Clock::duration> latency;
    bool successor_prepared = false;
    bool retry_in_software = false;
    for (uint64_t f : segment->frames) {
      if (stream.stop.load()) {
        lifecycle(*segment, bucket, latency, published, "abort");
        decoder->kill_and_reap();
        return;
      }
      // The window is computed again on each pass, so a changed window takes effect during the
      // wait. With a playhead of 100 and a window of 24, reading pauses once `produced` is 125.
      while (true) {
        const uint64_t window = prefetch_window(source, bytes);
        if (stream.produced.load() <= saturating_add(stream.playhead.load(), window)) break;
        if (stream.stop.load()) {
          decoder->kill_and_reap();
          return;
        }
        std::this_thread::sleep_for(kPoll);
      }
      // With 100 frames this starts the next decoder when 76 have been read; a segment shorter
      // than 25 does so before its first read.
      if (!successor_prepared && segment->frames.size() - frames_read < kSuccessorLead) {
        if (auto next = build_video_stream_segment(plan, end, stream.loop_playback,
                                                   source.frame_rate)) {
          const Clock::time_point at = Clock::now();
          auto started = spawn_video_decode_stream(source, params.width, params.height, hardware,
                                                   *next);
          // Failure here only costs the head start: the main loop spawns a decoder for that
          // segment again when it gets there.
          if (!started) {
            QV_WARN(kStoreLogTarget, "video successor preparation failed",
                    {"error", started.error()});
          } else {
            successor.discard();
            successor.decoder = std::move(*started);
            successor.spawned = at;
            successor.start = end;
          }
        }
        successor_prepared = true;
      }
      std::vector<uint8_t> buffer = pixel::frame_pool().acquire(bytes);
      auto read = decoder->read_frame(buffer);
      if (!read || !*read) {
        publish();
        const std::string error = read ? std::string("end of stream before a whole frame")
                                       : read.error();
        decoder->kill_and_reap();
        // Only a hardware decoder that gave nothing is retried. No frame of this segment was
        // counted, so the software decoder starts at the same position. The spare decoder goes
        // too, as it was spawned for hardware.
        if (frames_read == 0 && hardware) {
          successor.discard();
          QV_WARN(logging::kPerfTarget,
                  "hardware video stream produced no first frame; retrying with software sidecar",
                  {"decode_mode", "sidecar-d3d11va"}, {"fallback", "sidecar-software"},
                  {"error", error});
          lifecycle(*segment, bucket, latency, 0, "hw_first_frame_error_fallback");
          hardware = false;
          retry_in_software = true;
          break;
        }
        lifecycle(*segment, bucket, latency, published, "read_error_or_eof");
        return;
      }
      if (!latency) latency = Clock::now() - spawned;
      publish();
      pending.start(std::move(buffer), f);
      ++frames_read;
      // The throttle check of the next frame reads `produced`: the frame is counted first
      // when the consumer may be waiting for it.
      const uint64_t window = prefetch_window(source, bytes);
      // With playhead 100, window 24 and `produced` 123, the sum is 124 and the frame stays
      // pending; at 124 it is 125, so the frame is published now.
      if (stream.produced.load() + 1 > saturating_add(stream.playhead.load(), window)) publish();
    }
    if (retry_in_software) continue;
    // The last frame has no later read to push it out. Publishing it brings `produced` to `end`,
    // the position for which the spare decoder was started.
    publish();
    (void)decoder->finish();
    lifecycle(*segment, bucket, latency, published, "schedule_segment_complete");
  }
}

}  // namespace quorvane::video::video_source
