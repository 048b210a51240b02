/*
 * Validates audio inputs, opens their prepared WAV files and maps stretches of mix time to frames
 * in those files. Opening walks the RIFF chunks up to "data" and leaves the reader at its first
 * frame; read_input_span then fills the reader's sample buffer, seeking only when the wanted frame
 * is not the next one. The buffered window, position_ and must_seek_ together describe where the
 * descriptor stands, so a change to one has to keep the others true. Errors come back as texts,
 * and a reader closes its descriptor when destroyed.
 */
#include "audio/file_mix/file_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

namespace quorvane::audio::file_mix {

namespace {

// All three are in seconds: 4, 8 and 12 hours.
constexpr double kMaxOffsetSec = 14400;
constexpr double kMaxFadeTimeSec = 28800;
constexpr double kMaxSourceClipSec = 43200;

std::string system_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// An absent value passes. The finite test rejects NaN and infinity in a present one.
bool within(const std::optional<double>& v, double lo, double hi) {
  return !v || (std::isfinite(*v) && *v >= lo && *v <= hi);
}
// Both signs are allowed, so a fade may begin before time 0.
bool magnitude_within(const std::optional<double>& v, double limit) {
  return !v || (std::isfinite(*v) && std::fabs(*v) <= limit);
}

// The order of clip start and end is not checked here. An end before the start is accepted and
// later yields an empty span in read_input_span.
bool valid_mix_input(const FileInput& in) {
  const float gain = in.level.gain;
  return !in.path.empty() && std::isfinite(in.offsetSec) &&
         std::fabs(in.offsetSec) <= kMaxOffsetSec && std::isfinite(gain) && gain >= 0 &&
         gain <= 1 && within(in.clipStartSec, 0, kMaxOffsetSec) &&
         within(in.clipEndSec, 0, kMaxOffsetSec) && within(in.fadeInSec, 0, kMaxOffsetSec) &&
         within(in.fadeOutSec, 0, kMaxOffsetSec) &&
         magnitude_within(in.fadeStartSec, kMaxFadeTimeSec) &&
         magnitude_within(in.fadeEndSec, kMaxFadeTimeSec);
}

// Assembling the value from single bytes makes it independent of the host's byte order and of the
// pointer's alignment.
uint16_t le16(const std::byte* p) {
  return static_cast<uint16_t>(std::to_integer<unsigned>(p[0]) |
                               (std::to_integer<unsigned>(p[1]) << 8));
}
uint32_t le32(const std::byte* p) {
  return static_cast<uint32_t>(le16(p)) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}
// The array type admits just four-character literals; their terminating null is not compared.
bool tag_is(const std::byte* p, const char (&tag)[5]) {
  return std::memcmp(p, tag, 4) == 0;
}

// The negated test also sends NaN to 0. The upper bound is 2^64, and it is tested first because
// converting a double outside the integer's range is undefined.
uint64_t saturating_index(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

}  // namespace

uint64_t frame_index(double g, double tolerance) {
  const double r = std::round(g);
  // A g of 10.3 is too far from 10 and becomes 11, the first frame at or after that time. For
  // infinity the difference is NaN, the comparison fails, and the value saturates, which is how an
  // open-ended clip gets its end.
  const double index = std::fabs(g - r) <= tolerance ? r : std::ceil(g);
  return saturating_index(index);
}

std::expected<void, std::string> validate_audio_inputs(std::span<const FileInput> inputs) {
  if (inputs.size() > 8) return std::unexpected("Too many audio inputs");
  for (const auto& in : inputs) {
    if (!valid_mix_input(in)) return std::unexpected("Invalid audio mix input");
  }
  return {};
}

std::expected<void, std::string> validate_source_time_envelope(const FileInput& in) {
  // Times here refer to the source itself, so placement and level must be neutral: offset 0, gain
  // exactly 1, not muted. Unlike the mix check, this one also rejects a start that lies after its
  // end.
  const bool ok = !in.path.empty() && in.offsetSec == 0 && in.level.gain == 1.0f &&
                  !in.level.muted && within(in.clipStartSec, 0, kMaxSourceClipSec) &&
                  within(in.clipEndSec, 0, kMaxSourceClipSec) &&
                  within(in.fadeInSec, 0, kMaxOffsetSec) &&
                  within(in.fadeOutSec, 0, kMaxOffsetSec) &&
                  magnitude_within(in.fadeStartSec, kMaxSourceClipSec) &&
                  magnitude_within(in.fadeEndSec, kMaxSourceClipSec) &&
                  !(in.clipStartSec && in.clipEndSec && *in.clipStartSec > *in.clipEndSec) &&
                  !(in.fadeStartSec && in.fadeEndSec && *in.fadeStartSec > *in.fadeEndSec);
  if (!ok) return std::unexpected("Invalid source-time audio envelope");
  return {};
}

void serialize_file_input(const FileInput& input, std::string& out) {
  project::write_file_input(input, out);
}

double audible_start(const FileInput& input) {
  // Source time is mix time plus the offset, so source frame 0 falls at mix time -offset. With
  // offset -2 and clip start 1, nothing sounds before 2.
  return std::max({input.clipStartSec.value_or(0), -input.offsetSec, 0.0});
}

// The reader owns fd from here on. The reserve covers 4410 frames, a tenth of a second; longer
// spans make the buffer grow.
AudioFileReader::AudioFileReader(FileInput input, int fd)
    : input_(std::move(input)), fd_(fd), buffer_(kReadBufferBytes) {
  samples_.reserve(4410 * kBytesPerFrame);
}

AudioFileReader::AudioFileReader(AudioFileReader&& other) noexcept
    : input_(std::move(other.input_)),
      fd_(std::exchange(other.fd_, -1)),
      samples_(std::move(other.samples_)),
      extra_chunks_(std::move(other.extra_chunks_)),
      buffer_(std::move(other.buffer_)),
      buffered_begin_(other.buffered_begin_),
      buffered_end_(other.buffered_end_),
      data_offset_(other.data_offset_),
      total_frames_(other.total_frames_),
      position_(other.position_),
      must_seek_(other.must_seek_) {}

AudioFileReader& AudioFileReader::operator=(AudioFileReader&& other) noexcept {
  // Destroying first closes the descriptor held so far, then the move constructor rebuilds the
  // object in place. That constructor must stay noexcept, since a throw would leave a destroyed
  // object behind, and self-assignment must be skipped.
  if (this != &other) {
    this->~AudioFileReader();
    new (this) AudioFileReader(std::move(other));
  }
  return *this;
}

AudioFileReader::~AudioFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> AudioFileReader::read_exact(std::byte* dst, size_t n) {
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    // After a failure the descriptor may have moved by an unknown amount, so the buffered bytes
    // are dropped and the next span read is forced to seek.
    buffered_begin_ = buffered_end_ = 0;
    must_seek_ = true;
    return std::unexpected(std::move(text));
  };
  while (n > 0) {
    if (buffered_begin_ < buffered_end_) {
      const size_t take = std::min(n, buffered_end_ - buffered_begin_);
      std::memcpy(dst, buffer_.data() + buffered_begin_, take);
      buffered_begin_ += take;
      dst += take;
      n -= take;
      continue;
    }
    // A request at least as large as the buffer bypasses it.
    const bool direct = n >= buffer_.size();
    std::byte* target = direct ? dst : buffer_.data();
    const size_t want = direct ? n : buffer_.size();
    const ssize_t got = ::read(fd_, target, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    // A read of 0 bytes is the end of the file, reached here while bytes are still owed.
    if (got == 0) return fail("failed to fill whole buffer");
    if (direct) {
      dst += got;
      n -= static_cast<size_t>(got);
    } else {
      buffered_begin_ = 0;
      buffered_end_ = static_cast<size_t>(got);
    }
  }
  return {};
}

std::expected<void, std::string> AudioFileReader::seek_to(uint64_t offset) {
  // Buffered bytes belong to the old offset and would otherwise be served as if they came from the
  // new one.
  buffered_begin_ = buffered_end_ = 0;
  int err = 0;
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    err = EINVAL;
  } else if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    err = errno;
  }
  // A successful seek clears the mark left by a failed read. position_ is not touched here;
  // read_input_span sets it once the frames have arrived.
  must_seek_ = err != 0;
  if (err != 0) return std::unexpected(system_error_text(err));
  return {};
}

std::expected<AudioFileReader, std::string> open_prepared_wav(FileInput input) {
  // Non-blocking open so a FIFO without a writer cannot hang the caller; reads then see
  // its end at once.
  const int fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  // Non-blocking mode was wanted for the open alone, so it is switched off again before the first
  // read.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // The reader takes the descriptor before any content is checked, so each early return below
  // closes it.
  AudioFileReader reader(std::move(input), fd);

  std::byte head[12];
  if (auto r = reader.read_exact(head, sizeof head); !r) return std::unexpected(r.error());
  if (!tag_is(head, "RIFF") || !tag_is(head + 8, "WAVE")) {
    return std::unexpected("Invalid prepared audio file");
  }
  bool format_accepted = false;
  // File offset of the current chunk's header; the first chunk follows the 12 bytes just read.
  uint64_t offset = 12;
  std::vector<std::byte> payload;
  for (;;) {
    std::byte header[8];
    if (auto r = reader.read_exact(header, sizeof header); !r) return std::unexpected(r.error());
    const uint32_t size = le32(header + 4);
    const uint64_t body = offset + 8;
    if (tag_is(header, "fmt ")) {
      if (size < 16) return std::unexpected("Invalid WAV format");
      std::byte fmt[16];
      if (auto r = reader.read_exact(fmt, sizeof fmt); !r) return std::unexpected(r.error());
      // The fields are format code 1 (PCM), 2 channels, the frame rate and 16 bits a sample. A
      // mismatch is not reported until the "data" chunk, which also rejects a file whose "fmt "
      // chunk has not come first.
      format_accepted = le16(fmt) == 1 && le16(fmt + 2) == 2 && le32(fmt + 4) == kFrameRate &&
                        le16(fmt + 14) == 16;
    } else if (tag_is(header, "LIST") && size <= kMaxCarriedListBytes) {
      // RIFF pads chunk bodies to an even length without counting the pad byte in the size: a size
      // of 5 occupies 6 bytes.
      payload.resize(size + size % 2);
      if (auto r = reader.read_exact(payload.data(), payload.size()); !r) {
        return std::unexpected(r.error());
      }
      if (payload.size() >= 4 && tag_is(payload.data(), "INFO")) {
        reader.extra_chunks_.insert(reader.extra_chunks_.end(), header, header + 8);
        reader.extra_chunks_.insert(reader.extra_chunks_.end(), payload.begin(), payload.end());
      }
    } else if (tag_is(header, "data")) {
      if (!format_accepted) {
        return std::unexpected("Prepared audio must be stereo PCM16 at 44100 Hz");
      }
      // The next unread byte is now the first of the data, which matches position_ 0, so reading
      // from frame 0 needs no seek. A trailing partial frame is dropped: 10 bytes make 2 frames.
      reader.data_offset_ = body;
      reader.total_frames_ = size / kBytesPerFrame;
      reader.position_ = 0;
      return reader;
    }
    offset = body + size + size % 2;
    const uint64_t consumed = offset - body;  // bytes of this chunk's body
    // Part of the body may already have been read above. A "fmt " chunk of 18 bytes has had 16
    // read, which leaves 2 to skip.
    const uint64_t read_so_far = tag_is(header, "fmt ") ? 16
                                 : (tag_is(header, "LIST") && size <= kMaxCarriedListBytes)
                                     ? payload.size()
                                     : 0;
    if (consumed != read_so_far) {
      const uint64_t skip = consumed - read_so_far;
      const size_t buffered = reader.buffered_end_ - reader.buffered_begin_;
      // A skip that stays inside the buffer just moves its start; seeking would throw away bytes
      // that are already loaded.
      if (skip <= buffered) {
        reader.buffered_begin_ += static_cast<size_t>(skip);
      } else if (auto r = reader.seek_to(offset); !r) {
        return std::unexpected(r.error());
      }
    }
  }
}

std::expected<AudioFileReader, std::string> open_audio_file_input(FileInput input) {
  if (auto v = validate_audio_inputs(std::span(&input, 1)); !v) return std::unexpected(v.error());
  return open_prepared_wav(std::move(input));
}

std::expected<std::vector<AudioFileReader>, std::string> open_file_inputs(
    std::span<const FileInput> inputs) {
  std::vector<AudioFileReader> readers;
  readers.reserve(inputs.size());
  for (const auto& in : inputs) {
    auto reader = open_audio_file_input(in);
    // Returning here destroys the readers opened so far, which closes their files.
    if (!reader) return std::unexpected(reader.error());
    readers.push_back(std::move(*reader));
  }
  return readers;
}

std::expected<InputSpan, std::string> read_input_span(AudioFileReader& reader, uint64_t max_frames,
                                                      double t0) {
  const FileInput& in = reader.input_;
  const double start_t = audible_start(in);
  const double end_t = in.clipEndSec.value_or(std::numeric_limits<double>::infinity());

  // Take t0 = 1, clip start 1.5, clip end 1.75, offset 0 and 44100 frames: first is 22050, end is
  // 33075, and the source frame below is 66150. The tolerance grows with the times because their
  // rounding error does.
  const uint64_t first = frame_index((start_t - t0) * kFrameRate,
                                     kRoundingUlps * std::max(std::fabs(t0) + start_t, 1.0));
  const uint64_t end = std::min(
      max_frames, frame_index((end_t - t0) * kFrameRate,
                              kRoundingUlps * std::max(std::fabs(end_t) + std::fabs(t0), 1.0)));
  if (end <= first) return InputSpan{};
  const float gain = in.level.gain;
  // A silent input returns before any file access and leaves position_ where it was, so a later
  // audible stretch seeks to its place.
  if (!std::isfinite(gain) || in.level.muted || std::clamp(gain, 0.0f, 1.0f) == 0) {
    return InputSpan{};
  }
  // The first mix frame is already settled, so this rounds to the nearest source frame, which also
  // absorbs an offset that is not a whole number of frames.
  const uint64_t source = saturating_index(
      std::round((t0 + static_cast<double>(first) / kFrameRate + in.offsetSec) * kFrameRate));
  // A source frame past the end gives 0 here instead of wrapping around in unsigned arithmetic.
  const uint64_t available = source < reader.total_frames_ ? reader.total_frames_ - source : 0;
  const uint64_t count = std::min(available, end - first);
  if (count == 0) return InputSpan{};

  // Equal positions are not enough after a failed read: position_ then still holds its old value
  // while the descriptor stands elsewhere.
  if (source != reader.position_ || reader.must_seek_) {
    if (auto r = reader.seek_to(reader.data_offset_ + source * kBytesPerFrame); !r) {
      return std::unexpected(r.error());
    }
  }
  reader.samples_.resize(count * kBytesPerFrame);
  if (auto r = reader.read_exact(reader.samples_.data(), reader.samples_.size()); !r) {
    return std::unexpected(r.error());
  }
  // Updated last, so a failed read can be repeated for the same stretch.
  reader.position_ = source + count;
  return InputSpan{first, count};
}

}  // namespace quorvane::audio::file_mix
