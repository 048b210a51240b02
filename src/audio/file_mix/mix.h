#pragma once
// Mixing opened file inputs into blocks of float frames and writing them as a new prepared
// WAV (PCM, 2 channels, 44,100 Hz, 16 bits; the carried "LIST"/"INFO" chunks between the
// "fmt " and "data" chunks). A block is interleaved left/right floats, full scale +-1,
// covering n frames of mix time from `t0`; each input adds into it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/file_mix/file_input.h"
#include "base/unique_fd.h"

namespace quorvane::audio::file_mix {

inline constexpr uint64_t kWriteBlockFrames = 4096;

// Adds one input's gained and faded frames to `block` (2 values a frame) at mix time `t0`.
std::expected<void, std::string> mix_input_block(AudioFileReader& reader, std::span<float> block,
                                                 double t0);

// round(x * 32768), halves away from zero, clamped to -32768..32767; not-a-number gives 0.
int16_t float_to_sample(float x);

struct RiffSizes {
  uint32_t data_bytes = 0;
  uint32_t riff_size = 0;
  bool operator==(const RiffSizes&) const = default;
};
// (frames x 4, 36 + extra + frames x 4) or "Prepared audio exceeds RIFF capacity".
std::expected<RiffSizes, std::string> check_riff_capacity(uint64_t frames, uint64_t extra_bytes);

// Length of a mix of these readers: where the last input ends (its source end in mix time,
// or its clip end when earlier, never below 0), capped at four hours, in whole frames
// rounded up; "Audio inputs have no playable samples" when that is 0.
std::expected<uint64_t, std::string> mix_frame_count(std::span<const AudioFileReader> readers);

// Asked before every block; a text stops the write with it.
using StopTest = std::function<std::optional<std::string>()>;

// Writes exactly `frames` frames, mixing every reader in each 4096-frame block, to `output`.
// The file is written under a temporary name in the output's folder (containing ".tmp.", so
// cache pruning leaves it alone) and renamed over `output` only when complete: on any
// failure the temporary file is removed and `output` keeps what it held before. The
// temporary file is held locked (`flock`) while it is written, so that a clean-up with
// `base::remove_unheld_files` spares it; with `held_output`, the lock of the finished file
// goes on there, for a caller that writes under a temporary name of its own and keeps it held
// up to its own rename.
std::expected<void, std::string> write_prepared_wav(const std::filesystem::path& output,
                                                    std::span<AudioFileReader> readers,
                                                    uint64_t frames,
                                                    std::span<const std::byte> extra_chunks,
                                                    const StopTest& stop = {},
                                                    base::UniqueFd* held_output = nullptr);

// Whether `name` is a temporary file of `write_prepared_wav` beside an output whose name
// `is_output_name` accepts: that name, then "." + a process id + "." + a clock reading + "-" +
// a count, in decimal, then ".tmp.wav".
bool is_prepared_wav_temp_name(std::string_view name,
                               const std::function<bool(std::string_view)>& is_output_name);

}  // namespace quorvane::audio::file_mix
