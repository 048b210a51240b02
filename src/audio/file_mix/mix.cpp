/*
 * Mixes several prepared WAV readers into one stereo 16-bit WAV file. mix_frame_count works out a
 * length from the inputs, and write_prepared_wav takes a length and produces the file block by
 * block: clear a float block, let each reader add its share through mix_input_block, then convert
 * the sums to samples. The output grows under a temporary name beside the target and is renamed
 * after its last byte is written and its descriptor closed. A failure or a stop request removes
 * the temporary file and leaves the target as it was.
 */
#include "audio/file_mix/mix.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"

namespace quorvane::audio::file_mix {

namespace {

std::string system_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

void put16(std::vector<std::byte>& out, uint16_t v) {
  out.push_back(static_cast<std::byte>(v & 0xff));
  out.push_back(static_cast<std::byte>(v >> 8));
}
void put32(std::vector<std::byte>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xffff));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void put_tag(std::vector<std::byte>& out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(tag[i]));
}

// Produces the 44 fixed bytes with the extra chunks between "fmt " and "data". Those must be whole
// chunks, pad byte included, because the "data" tag follows them directly.
std::vector<std::byte> wav_header(const RiffSizes& sizes, std::span<const std::byte> extra) {
  std::vector<std::byte> h;
  h.reserve(44 + extra.size());
  put_tag(h, "RIFF");
  put32(h, sizes.riff_size);
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  put32(h, 16);
  put16(h, 1);
  put16(h, 2);
  put32(h, kFrameRate);
  put32(h, kFrameRate * kBytesPerFrame);
  put16(h, kBytesPerFrame);
  put16(h, 16);
  h.insert(h.end(), extra.begin(), extra.end());
  put_tag(h, "data");
  put32(h, sizes.data_bytes);
  return h;
}

// "<name>.<pid>.<n>.tmp.wav" beside the target: unique within and across processes.
std::filesystem::path temporary_path(const std::filesystem::path& output) {
  // The counter separates calls that see the same clock value. The name's layout, such as
  // "song.wav.812.99-0.tmp.wav", has to stay in step with is_prepared_wav_temp_name.
  static std::atomic<uint64_t> counter{0};
  const auto ns = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string name = output.filename().string() + "." + std::to_string(::getpid()) + "." +
                     std::to_string(ns) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp.wav";
  // Staying in the target's directory keeps the final rename within one file system.
  return output.parent_path() / name;
}

// Writes through a 256 KiB buffer to a descriptor it owns.
class BufferedFile {
public:
  explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(kReadBufferBytes); }
  // Closes without flushing: bytes still in the buffer are lost, so a successful write must call
  // flush and then close.
  ~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::expected<void, std::string> write(const std::byte* p, size_t n) {
    // Flushing before the buffer would overflow also keeps the order right for the direct write
    // below, as the buffer is then empty for any n that reaches it.
    if (buffer_.size() + n > kReadBufferBytes) {
      if (auto r = flush(); !r) return r;
    }
    if (n >= kReadBufferBytes) return write_all(p, n);
    buffer_.insert(buffer_.end(), p, p + n);
    return {};
  }
  std::expected<void, std::string> flush() {
    auto r = write_all(buffer_.data(), buffer_.size());
    buffer_.clear();
    return r;
  }
  std::expected<void, std::string> close() {
    // Giving up fd_ first keeps the destructor from closing the same number again. An interrupted
    // close counts as done, since Linux has released the descriptor by then.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(system_error_text(errno));
    return {};
  }

private:
  std::expected<void, std::string> write_all(const std::byte* p, size_t n) {
    while (n > 0) {
      const ssize_t put = ::write(fd_, p, n);
      if (put < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_error_text(errno));
      }
      // A write may accept fewer bytes than asked, so the loop carries on with the rest.
      p += put;
      n -= static_cast<size_t>(put);
    }
    return {};
  }
  int fd_;
  std::vector<std::byte> buffer_;
};

std::expected<void, std::string> write_frames(BufferedFile& file,
                                              std::span<AudioFileReader> readers, uint64_t frames,
                                              const StopTest& stop) {
  std::vector<float> block(2 * kWriteBlockFrames);
  std::vector<std::byte> bytes(kWriteBlockFrames * kBytesPerFrame);
  for (uint64_t b = 0; b * kWriteBlockFrames < frames; ++b) {
    // The stop test runs once before each block, and its reason becomes the error text.
    if (stop) {
      if (auto reason = stop()) return std::unexpected(std::move(*reason));
    }
    // The last block may be shorter than the others.
    const uint64_t n = std::min(kWriteBlockFrames, frames - b * kWriteBlockFrames);
    const std::span<float> values(block.data(), 2 * n);
    std::fill(values.begin(), values.end(), 0.0f);
    // Computed from the block number rather than by adding up block lengths, so rounding errors do
    // not accumulate over a long mix.
    const double t0 = static_cast<double>(b * kWriteBlockFrames) / kFrameRate;
    for (auto& reader : readers) {
      if (auto r = mix_input_block(reader, values, t0); !r) return r;
    }
    for (size_t i = 0; i < values.size(); ++i) {
      // The cast keeps the two's complement bits, which are then stored low byte first: -2 is
      // written as FE FF.
      const auto s = static_cast<uint16_t>(float_to_sample(values[i]));
      bytes[2 * i] = static_cast<std::byte>(s & 0xff);
      bytes[2 * i + 1] = static_cast<std::byte>(s >> 8);
    }
    if (auto r = file.write(bytes.data(), 2 * values.size()); !r) return r;
  }
  return file.flush();
}

}  // namespace

int16_t float_to_sample(float x) {
  // NaN is handled first because it would pass through the clamp, and converting it to an integer
  // is undefined.
  if (std::isnan(x)) return 0;
  // 0.5 becomes 16384 and -1.0 becomes -32768, while 1.0 would be 32768 and is clamped to 32767.
  // Sums of loud inputs are clipped here too.
  const double v = std::round(static_cast<double>(x) * 32768.0);
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// Adds to the interleaved block without clearing it, so the caller zeroes it once and then calls
// this for each reader. An input with nothing to supply leaves it unchanged.
std::expected<void, std::string> mix_input_block(AudioFileReader& reader, std::span<float> block,
                                                 double t0) {
  auto span = read_input_span(reader, block.size() / 2, t0);
  if (!span) return std::unexpected(span.error());
  if (span->count == 0) return {};
  const FileInput& in = reader.input();
  const float gain = in.level.gain;
  // Dividing by 32768 here brings 16-bit samples into the range -1 to 1 together with the gain.
  const float g =
      (!std::isfinite(gain) || in.level.muted) ? 0.0f : std::clamp(gain, 0.0f, 1.0f) / 32768.0f;

  // Without explicit fade points, the fades span the audible part: from its start to the end of
  // the source or the clip end, whichever comes first.
  const double fs = in.fadeStartSec.value_or(audible_start(in));
  const double source_end = static_cast<double>(reader.total_frames()) / kFrameRate - in.offsetSec;
  const double fe =
      in.fadeEndSec.value_or(in.clipEndSec ? std::min(source_end, *in.clipEndSec) : source_end);
  // Each fade is cut to this length, and a reversed window counts as 0, which turns the ramps off
  // instead of dividing by zero.
  const double span_len = std::max(fe - fs, 0.0);
  const double fi = in.fadeInSec ? std::min(*in.fadeInSec, span_len) : 0.0;
  const double fo = in.fadeOutSec ? std::min(*in.fadeOutSec, span_len) : 0.0;
  // Fade points without a fade length have no effect, and the per-frame arithmetic is then
  // skipped.
  const bool envelope =
      (in.fadeInSec && *in.fadeInSec != 0) || (in.fadeOutSec && *in.fadeOutSec != 0);

  const std::byte* src = reader.samples().data();
  float* out = block.data() + 2 * span->first;
  for (uint64_t j = 0; j < span->count; ++j) {
    float factor = g;
    if (envelope) {
      const double t = t0 + static_cast<double>(span->first + j) / kFrameRate;
      const double a = fi > 0 ? (t - fs) / fi : 1.0;
      const double b = fo > 0 ? (fe - t) / fo : 1.0;
      // The lower ramp wins where the two overlap. For a window of 0 to 10 with a fade-in of 2 and
      // a fade-out of 4, the factor is 0.5 at t = 1 and again at t = 8.
      factor = static_cast<float>(std::clamp(std::min(a, b), 0.0, 1.0)) * g;
    }
    int16_t left;
    int16_t right;
    // Copying the bytes avoids reading a 16-bit value through a byte pointer that may not be
    // aligned for it.
    std::memcpy(&left, src + 4 * j, 2);
    std::memcpy(&right, src + 4 * j + 2, 2);
    out[2 * j] += factor * static_cast<float>(left);
    out[2 * j + 1] += factor * static_cast<float>(right);
  }
  return {};
}

std::expected<uint64_t, std::string> mix_frame_count(std::span<const AudioFileReader> readers) {
  constexpr double kMaxMixSec = 14400;
  double last_end = 0;
  for (const auto& reader : readers) {
    const FileInput& in = reader.input();
    const double source_end =
        static_cast<double>(reader.total_frames()) / kFrameRate - in.offsetSec;
    // A source of 10 seconds with offset 2 ends at mix time 8, so a clip end of 9 does not
    // lengthen it. Gain and mute are not consulted: a muted input still counts towards the length.
    double end = in.clipEndSec ? std::min(source_end, *in.clipEndSec) : source_end;
    if (!(end > 0)) end = 0;
    last_end = std::max(last_end, end);
  }
  // Rounded up, but an end that is a whole frame up to the rounding of its arithmetic counts
  // as that frame: 13 frames end at 13 frames, though 13 / 44100 x 44100 exceeds 13.
  const double length = std::min(last_end, kMaxMixSec);
  const uint64_t frames = frame_index(length * kFrameRate, kRoundingUlps * std::max(length, 1.0));
  if (frames == 0) return std::unexpected("Audio inputs have no playable samples");
  return frames;
}

std::expected<RiffSizes, std::string> check_riff_capacity(uint64_t frames, uint64_t extra_bytes) {
  constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
  const auto fail = std::unexpected<std::string>("Prepared audio exceeds RIFF capacity");
  // Tested before the multiplication by 4, which would wrap from 2^62 frames on.
  if (frames >= (uint64_t{1} << 62)) return fail;
  const uint64_t data = frames * kBytesPerFrame;
  if (data > kMax32 || extra_bytes > kMax32 || 36 + extra_bytes + data > kMax32) return fail;
  // The 36 bytes are "WAVE" (4), the "fmt " chunk (24) and the "data" header (8). For 44100 frames
  // without extras the sizes are 176400 and 176436.
  return RiffSizes{static_cast<uint32_t>(data), static_cast<uint32_t>(36 + extra_bytes + data)};
}

std::expected<void, std::string> write_prepared_wav(
    const std::filesystem::path& output, std::span<AudioFileReader> readers, uint64_t frames,
    std::span<const std::byte> extra_chunks, const StopTest& stop, base::UniqueFd* held_output) {
  // Checked before anything is created, so a mix that is too long leaves no file behind.
  auto sizes = check_riff_capacity(frames, extra_chunks.size());
  if (!sizes) return std::unexpected(sizes.error());
  const std::filesystem::path temp = temporary_path(output);
  // The lock stays with `held` while the writer below closes its own copy of the descriptor.
  base::UniqueFd held = base::create_held_file(temp);
  if (!held) return std::unexpected(system_error_text(errno));
  const int fd = ::fcntl(held.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    // Saved first, because unlink may overwrite errno.
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(system_error_text(err));
  }

  // The writer lives inside this lambda, so its descriptor is closed on success and failure alike
  // before the file is renamed or removed.
  auto written = [&]() -> std::expected<void, std::string> {
    BufferedFile file(fd);
    const auto header = wav_header(*sizes, extra_chunks);
    if (auto r = file.write(header.data(), header.size()); !r) return r;
    if (auto r = write_frames(file, readers, frames, stop); !r) return r;
    return file.close();
  }();
  // The rename replaces an existing target in one step. It waits for a successful close, which can
  // still report a write error.
  if (written && ::rename(temp.c_str(), output.c_str()) != 0) {
    written = std::unexpected(system_error_text(errno));
  }
  // A failed rename also ends up here. The held descriptor is handed over on success alone.
  if (!written) {
    ::unlink(temp.c_str());
  } else if (held_output != nullptr) {
    *held_output = std::move(held);
  }
  return written;
}

bool is_prepared_wav_temp_name(std::string_view name,
                               const std::function<bool(std::string_view)>& is_output_name) {
  constexpr std::string_view suffix = ".tmp.wav";
  if (!name.ends_with(suffix)) return false;
  // Reading from the end lets the output name contain dots of its own: "a.b.wav.812.99-0.tmp.wav"
  // loses 0, 99 and 812 in turn and leaves "a.b.wav". A plain "song.tmp.wav" has no number after a
  // "-" and is refused.
  std::string_view rest = name.substr(0, name.size() - suffix.size());
  // "<output>.<pid>.<ns>-<n>", read from its end.
  auto drop_number_after = [&rest](char separator) {
    const auto at = rest.rfind(separator);
    if (at == std::string_view::npos) return false;
    const std::string_view digits = rest.substr(at + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    rest = rest.substr(0, at);
    return true;
  };
  // The calls run from left to right and each shortens rest, so their order must mirror the name's
  // layout, and is_output_name must come last.
  return drop_number_after('-') && drop_number_after('.') && drop_number_after('.') &&
         is_output_name(rest);
}

}  // namespace quorvane::audio::file_mix
