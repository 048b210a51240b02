/*
 * Turns a take's float samples into a 16-bit WAV on disk. Samples pass from a small conversion
 * array into the writer's buffer, and from there to the descriptor when the buffer fills or
 * `flush` is called. The size is checked before a file is opened, because the header goes out
 * first and states the final length. The finished file is flushed, synced and closed before it is
 * renamed to its public name. Low-level steps pass a `std::error_code` up, and `write_take_file`
 * turns it into a message.
 */
#include "audio/capture/take_wav.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/atomic_file.h"

namespace quorvane::audio::capture {
namespace {

// Header fields and samples are copied to the file just as they lie in memory, and WAV stores
// numbers little-endian.
static_assert(std::endian::native == std::endian::little);

std::string system_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}
std::error_code last_error() {
  return {errno, std::system_category()};
}

// Moves the caller's pointer past the value, so successive calls lay fields end to end. Callers
// name `T` because a bare literal such as 1 would deduce `int` and take four bytes where the
// header wants two.
template <typename T>
void put_le(std::byte*& at, T value) {
  std::memcpy(at, &value, sizeof value);
  at += sizeof value;
}
// The array length of 5 counts the literal's closing NUL, which is not copied.
void put_tag(std::byte*& at, const char (&tag)[5]) {
  std::memcpy(at, tag, 4);
  at += 4;
}

// The 44-byte header; the byte rate at offset 28 goes through `write_take_byte_rate`.
std::expected<void, std::error_code> write_header(TakeWavWriter& writer, uint32_t riff_size,
                                                  uint32_t sample_rate) {
  // These 28 bytes, the 4 of the byte rate and the 12 of `tail` make up the 44, and must be
  // written in that order.
  std::array<std::byte, 28> head;
  std::byte* at = head.data();
  put_tag(at, "RIFF");
  put_le<uint32_t>(at, riff_size);
  put_tag(at, "WAVE");
  put_tag(at, "fmt ");
  put_le<uint32_t>(at, 16);
  put_le<uint16_t>(at, 1);  // PCM
  put_le<uint16_t>(at, 1);  // one channel
  put_le<uint32_t>(at, sample_rate);
  std::array<std::byte, 12> tail;
  at = tail.data();
  put_le<uint16_t>(at, 2);  // block align
  put_le<uint16_t>(at, 16);
  put_tag(at, "data");
  // Taking the 36 off again leaves the bytes of sample data: 1000 samples give a RIFF size of 2036
  // and a data size of 2000.
  put_le<uint32_t>(at, riff_size - 36);
  if (auto r = writer.write(head); !r) return r;
  if (auto r = write_take_byte_rate(writer, sample_rate); !r) return r;
  return writer.write(tail);
}

std::expected<void, std::error_code> write_samples(TakeWavWriter& w,
                                                   std::span<const float> samples) {
  // Converts through a fixed array, so a long take needs no second full-size copy in memory.
  std::array<int16_t, 2048> chunk;
  for (size_t at = 0; at < samples.size(); at += chunk.size()) {
    const size_t n = std::min(chunk.size(), samples.size() - at);
    for (size_t i = 0; i < n; ++i) chunk[i] = take_sample_to_i16(samples[at + i]);
    if (auto r = w.write(std::as_bytes(std::span(chunk.data(), n))); !r) return r;
  }
  return {};
}

}  // namespace

size_t append_take_samples(std::vector<float>& take, std::span<const float> block, uint64_t limit) {
  // The comparison comes first because the unsigned subtraction would wrap for a take already past
  // the limit. With a limit of 10, a take of 8 and a block of 5, the room is 2 and the last three
  // samples are left out.
  const uint64_t room = take.size() >= limit ? 0 : limit - take.size();
  const auto n = static_cast<size_t>(std::min<uint64_t>(room, block.size()));
  take.insert(take.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

std::optional<uint32_t> take_riff_size(uint64_t sample_count) {
  if (sample_count > kMaxTakeSamples) return std::nullopt;
  // At the largest accepted count this is 36 + 4294967258 = 4294967294, which still fits in 32
  // bits.
  return static_cast<uint32_t>(36 + 2 * sample_count);
}

int16_t take_sample_to_i16(float sample) {
  // NaN has to be caught here: it would pass through the clamp, and converting it to an integer is
  // undefined.
  if (std::isnan(sample)) return 0;
  // Full scale is symmetric, so -1.0 becomes -32767; 0.5 gives 16383.5, which rounds to 16384.
  const float scaled = std::round(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::expected<void, std::error_code> TakeWavWriter::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // A full buffer is flushed only once more bytes arrive, so the last bytes stay in memory until
    // the caller calls `flush`.
    if (used_ == buffer_.size()) {
      if (auto r = flush(); !r) return r;
    }
    const size_t n = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes = bytes.subspan(n);
  }
  return {};
}

std::expected<void, std::error_code> TakeWavWriter::flush() {
  size_t done = 0;
  // A single `write` may accept only part of the buffer, so the loop goes on from `done`.
  while (done < used_) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Keep what was not written, so that a failed flush reports again rather than
      // silently dropping bytes.
      std::memmove(buffer_.data(), buffer_.data() + done, used_ - done);
      used_ -= done;
      return std::unexpected(last_error());
    }
    done += static_cast<size_t>(n);
  }
  used_ = 0;
  return {};
}

std::expected<void, std::error_code> write_take_byte_rate(TakeWavWriter& writer,
                                                          uint32_t sample_rate) {
  const uint32_t byte_rate = 2 * sample_rate;
  return writer.write(std::as_bytes(std::span(&byte_rate, 1)));
}

std::string take_write_error(const std::filesystem::path& path, std::error_code error) {
  return "could not write live take WAV '" + path.string() + "': " + system_error_text(error);
}

std::string take_flush_error(const std::filesystem::path& path, std::error_code error) {
  return "could not flush live take WAV '" + path.string() + "': " + system_error_text(error);
}

std::expected<std::filesystem::path, std::string> write_take_file(
    const std::filesystem::path& folder, const std::string& name, std::span<const float> samples,
    uint32_t sample_rate) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return std::unexpected("could not create live take directory '" + folder.string() +
                           "': " + system_error_text(ec));
  }
  const auto riff_size = take_riff_size(samples.size());
  if (!riff_size) return std::unexpected(std::string("live take WAV is too large"));

  const std::filesystem::path path = folder / name;
  auto create_error = [&](const std::error_code& error) {
    return "could not create live take WAV '" + path.string() + "': " + system_error_text(error);
  };
  // The temporary file sits in the target folder, which lets the final step be a rename within one
  // directory. `mkostemp` replaces the X's in this string, so afterwards it holds the real name
  // that the cleanup and the rename use.
  std::string temporary = (folder / ("." + name + ".tmp-XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(create_error(last_error()));
  auto fail = [&](std::string message) -> std::expected<std::filesystem::path, std::string> {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(message));
  };
  ::fchmod(fd, 0644);

  // Collecting the outcome in a lambda brings every early return back here, so the descriptor is
  // closed exactly once whether or not writing succeeded.
  std::expected<void, std::string> written = [&]() -> std::expected<void, std::string> {
    TakeWavWriter writer(fd);
    if (auto r = write_header(writer, *riff_size, sample_rate); !r) {
      return std::unexpected("could not write live take WAV header '" + path.string() +
                             "': " + system_error_text(r.error()));
    }
    if (auto r = write_samples(writer, samples); !r) {
      return std::unexpected(take_write_error(path, r.error()));
    }
    if (auto r = writer.flush(); !r) return std::unexpected(take_flush_error(path, r.error()));
    // `flush` only hands the bytes to the kernel; syncing before the rename means the final name
    // is not given to data that has yet to be stored.
    if (::fsync(fd) != 0) return std::unexpected(take_flush_error(path, last_error()));
    return {};
  }();
  const bool closed = ::close(fd) == 0;
  // A write error is reported ahead of a close error, since it came first.
  if (!written) return fail(written.error());
  if (!closed) return fail(take_flush_error(path, last_error()));
  if (const int e = base::rename_no_replace_errno(temporary, path); e != 0) {
    return fail(create_error(std::error_code(e, std::system_category())));
  }
  return path;
}

}  // namespace quorvane::audio::capture
