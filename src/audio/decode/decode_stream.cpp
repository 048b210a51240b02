#include "audio/decode/decode_stream.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <unistd.h>

#include "audio/decode/media_child.h"
#include "platform/process.h"
#include "video/numbers.h"

namespace quorvane::audio::decode {
namespace {

// How often a wait for FFmpeg's output looks at the cancel flag.
constexpr int kCancelCheckMs = 50;

static_assert(std::endian::native == std::endian::little, "f32le is read in place");

float finite_sample(const unsigned char* bytes) {
  float v = 0;
  std::memcpy(&v, bytes, sizeof v);
  return std::isfinite(v) ? v : 0.0f;
}

// Turns one read into samples, completing a carried sample first and keeping the 0 to 3
// bytes left at the end as the new carry.
class SampleAssembler {
public:
  void take(const unsigned char* data, std::size_t n, std::vector<float>& out) {
    out.clear();
    std::size_t at = 0;
    if (carry_len_ > 0) {
      while (carry_len_ < 4 && at < n) carry_[carry_len_++] = data[at++];
      if (carry_len_ < 4) return;
      out.push_back(finite_sample(carry_.data()));
      carry_len_ = 0;
    }
    for (; at + 4 <= n; at += 4) out.push_back(finite_sample(data + at));
    while (at < n) carry_[carry_len_++] = data[at++];
  }

private:
  std::array<unsigned char, 4> carry_{};
  std::size_t carry_len_ = 0;
};

// The running child and its error reader. Leaving early kills and reaps the child before the
// reader is joined, so the reader always sees the end of its pipe.
struct DecodeRun {
  platform::Child child;
  std::optional<PipeDrain> errors;
  bool reaped = false;

  void abort() {
    if (reaped) return;
    child.kill();
    (void)child.wait();
    errors.reset();
    reaped = true;
  }
  ~DecodeRun() { abort(); }
};

}  // namespace

std::vector<std::string> decode_stream_args(std::string_view input_argument,
                                            std::uint32_t sample_rate) {
  return {"-hide_banner",
          "-loglevel",
          "error",
          std::string(kProtocolWhitelistOption),
          std::string(kFileProtocolOnly),
          "-i",
          std::string(input_argument),
          "-vn",
          "-map",
          "a:0",
          // On the file's own clock, as the timeline's decoded source is: audio that starts
          // after the file's start is preceded by silence, so analysis times are the times
          // at which the timeline plays the sounds.
          "-af",
          "aresample=async=1:first_pts=0",
          "-f",
          "f32le",
          "-ac",
          "1",
          "-ar",
          std::to_string(sample_rate),
          "pipe:1"};
}

std::expected<std::uint64_t, std::string> decode_audio_stream(
    std::string_view ffmpeg_path, std::string_view media_path, std::uint32_t sample_rate,
    const std::atomic<bool>& cancel_flag, const BlockCallback& on_block, EmptyDecode empty) {
  auto input = audio_input_argument(media_path);
  if (!input) return std::unexpected(std::move(input.error()));
  std::vector<std::string> argv = decode_stream_args(*input, sample_rate);
  argv.insert(argv.begin(), std::string(ffmpeg_path));
  platform::SpawnOptions options;
  options.stdin_mode = platform::StreamMode::Null;
  options.stdout_mode = platform::StreamMode::Pipe;
  options.stderr_mode = platform::StreamMode::Pipe;
  options.search_path = false;
  auto spawned = platform::spawn_process(argv, options);
  if (!spawned) return std::unexpected("Failed to spawn ffmpeg: " + spawned.error());

  DecodeRun run{std::move(*spawned), std::nullopt};
  const int out = run.child.stdout_fd();
  if (out < 0) return std::unexpected(std::string("failed to open ffmpeg stdout"));
  if (run.child.stderr_fd() < 0) return std::unexpected(std::string("failed to open ffmpeg stderr"));
  run.errors.emplace(run.child.stderr_fd(), kStderrKeptBytes);

  auto buffer = std::make_unique<unsigned char[]>(kDecodeReadBytes);
  std::memset(buffer.get(), 0, kDecodeReadBytes);
  SampleAssembler assembler;
  std::vector<float> block;
  block.reserve(kDecodeReadBytes / 4);
  std::uint64_t count = 0;
  for (;;) {
    if (cancel_flag.load(std::memory_order_acquire)) {
      run.abort();
      return std::unexpected(std::string(kAudioAnalysisCancelled));
    }
    // A child that writes nothing for a while (a slow disk, a stalled decoder) must not hold
    // a cancellation up: the wait for output watches the flag.
    pollfd ready{out, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kCancelCheckMs);
    if (polled == 0) continue;
    const ssize_t r = polled < 0 ? -1 : ::read(out, buffer.get(), kDecodeReadBytes);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      run.abort();
      return std::unexpected(std::string("failed to read ffmpeg output: ") + std::strerror(err));
    }
    if (r == 0) break;
    assembler.take(buffer.get(), static_cast<std::size_t>(r), block);
    if (block.empty()) continue;
    count += block.size();
    on_block(std::span<const float>(block));
  }

  // Finish: the reader first, then the child's exit, then the sample count.
  std::string kept = run.errors->join();
  const std::string errors =
      video::trimmed_output_text(valid_utf8_or_empty(std::move(kept), run.errors->truncated()));
  run.errors.reset();
  auto status = run.child.wait_exit();
  run.reaped = true;
  if (!status) return std::unexpected("failed to wait for ffmpeg: " + status.error());
  if (status->code != 0) {
    return std::unexpected("ffmpeg audio decode failed (exit " + exit_status_text(*status) +
                           "): " + errors);
  }
  if (count == 0 && empty == EmptyDecode::refused) {
    if (!errors.empty()) return std::unexpected("ffmpeg decoded no audio samples: " + errors);
    return std::unexpected("ffmpeg decoded no audio samples from " + std::string(media_path));
  }
  return count;
}

}  // namespace quorvane::audio::decode
