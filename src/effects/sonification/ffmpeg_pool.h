// The FFmpeg audio-filter runner of sonification and its pool of one warm process.
//
// A run pushes a block of 32-bit little-endian float samples (one channel, 44100 Hz) through
// FFmpeg's "-af" chain and returns everything FFmpeg wrote to its standard output. Since the
// chain is part of the command line, an idle process can serve only a later call with a
// byte-for-byte equal chain: the pool holds at most one such process, started in the
// background right after a call takes its process, so that the next call with the same
// chain (the next colour plane, the next render) finds its process already started.
// Unwanted processes are killed and waited for on detached threads of their own.
//
// Locks: `binary` then `warm` where both are held; no lock is held while a process is
// started, written to, killed or waited for (except when the pool itself is destroyed).
// Log target `quorvane::ffmpeg_pool`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quorvane::effects::sonification {

// A started FFmpeg waiting on its standard input for the chain it was started with.
// Destroying it kills and reaps the process and closes its pipes.
struct WarmFfmpegProcess {
  platform::Child child;
  std::string filter;
};

struct WarmSlot {
  std::mutex mutex;
  std::unique_ptr<WarmFfmpegProcess> process;
};

class FfmpegPool {
public:
  FfmpegPool();
  ~FfmpegPool();
  FfmpegPool(const FfmpegPool&) = delete;
  FfmpegPool& operator=(const FfmpegPool&) = delete;

  std::optional<std::filesystem::path> configured_ffmpeg_path() const;
  // A path equal to the configured one (component by component) changes nothing; another
  // retires the held process and replaces the path.
  void set_configured_ffmpeg_path(const std::filesystem::path& path);

  // The chain of the held process, if any (for diagnostics and tests).
  std::optional<std::string> warm_filter() const;
  // The process id of the held process, or -1.
  int warm_pid() const;

  std::shared_ptr<WarmSlot> slot() const { return warm_; }

private:
  mutable std::mutex binary_mutex_;
  std::optional<std::filesystem::path> binary_;
  std::shared_ptr<WarmSlot> warm_;
};

// The editor's pool, created on first use and kept for the life of the process.
FfmpegPool& shared_ffmpeg_pool();

// The 17 arguments after the program: f32le mono 44100 Hz in on pipe:0, `filter` as the
// "-af" argument, f32le out on pipe:1.
std::vector<std::string> ffmpeg_audio_filter_arguments(const std::string& filter);

std::expected<std::unique_ptr<WarmFfmpegProcess>, std::string> spawn_ffmpeg_audio_filter_process(
    const std::filesystem::path& ffmpeg, const std::string& filter);

// How many audio-filter processes this process has started (for diagnostics and tests).
uint64_t ffmpeg_processes_started();

// Hands an unwanted process to a detached thread that destroys it.
void retire_warm_ffmpeg_process(std::unique_ptr<WarmFfmpegProcess> process);

// The body of the pre-start thread: starts a process and parks it in an empty slot (an
// occupied slot wins; the new one is retired). A failure is logged and nothing else.
void spawn_ffmpeg_warm_process(std::filesystem::path ffmpeg, std::string filter,
                               std::shared_ptr<WarmSlot> slot);

// FFmpeg's standard output for `samples` through `filter`, using the held process when its
// chain matches. Checks render cancellation before each 64 KiB chunk it writes.
std::expected<std::vector<uint8_t>, std::string> run_ffmpeg_audio_filter(
    FfmpegPool& pool, const std::string& filter, std::span<const uint8_t> samples);

// The same run in a process of its own, without the pool and without cancellation checks.
std::expected<std::vector<uint8_t>, std::string> run_ffmpeg_audio_filter_once(
    const std::filesystem::path& ffmpeg, const std::string& filter,
    std::span<const uint8_t> samples);

}  // namespace quorvane::effects::sonification
