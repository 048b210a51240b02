#pragma once
// Live takes as 16-bit mono PCM WAV files: a canonical 44-byte header and the samples,
// written through one 8192-byte buffer. A take is written to a temporary file in its
// folder and moved to its name only when complete and only when no file of that name
// exists, so a failed finish leaves nothing behind and an earlier take is never replaced.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace quorvane::audio::capture {

// The most samples a 16-bit mono WAV header describes: 36 + 2 x count must fit 32 bits.
inline constexpr uint64_t kMaxTakeSamples = 2147483629;

// Appends to a take's samples, stopping at `limit`; returns how many were kept.
size_t append_take_samples(std::vector<float>& take, std::span<const float> block,
                           uint64_t limit = kMaxTakeSamples);

// The RIFF size field (36 + 2 x count), or nothing when the count is too large for it.
std::optional<uint32_t> take_riff_size(uint64_t sample_count);

// One sample: clamped to [-1, 1], times 32767, rounded half away from zero; NaN is 0.
int16_t take_sample_to_i16(float sample);

// A buffered writer over an open file descriptor; it does not own the descriptor.
class TakeWavWriter {
public:
  explicit TakeWavWriter(int fd) : fd_(fd) {}
  std::expected<void, std::error_code> write(std::span<const std::byte> bytes);
  std::expected<void, std::error_code> flush();

private:
  int fd_;
  std::array<std::byte, 8192> buffer_{};
  size_t used_ = 0;
};

// Appends 2 x sample_rate, the byte rate of one channel of 16-bit samples, as unsigned
// 32-bit little-endian; the writer's error comes back unchanged.
std::expected<void, std::error_code> write_take_byte_rate(TakeWavWriter& writer,
                                                          uint32_t sample_rate);

// "could not write live take WAV '<path>': <error>" and the flush twin.
std::string take_write_error(const std::filesystem::path& path, std::error_code error);
std::string take_flush_error(const std::filesystem::path& path, std::error_code error);

// Writes `samples` as `folder`/`name` and answers the written path. The folder is created
// with its parents; every failure answers its message and leaves no file.
std::expected<std::filesystem::path, std::string> write_take_file(
    const std::filesystem::path& folder, const std::string& name, std::span<const float> samples,
    uint32_t sample_rate);

}  // namespace quorvane::audio::capture
