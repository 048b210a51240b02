#pragma once
// What the FFmpeg and ffprobe runs of the audio code share: the input argument made from a
// caller's path, the exit status as the failure texts write it, and a capped reader that
// drains one of the child's output pipes on its own thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace quorvane::audio::decode {

inline constexpr std::string_view kAudioFileNotFound = "audio file not found: ";
inline constexpr std::string_view kProtocolWhitelistOption = "-protocol_whitelist";
inline constexpr std::string_view kFileProtocolOnly = "file";
// Standard error kept from one child; the rest is read and dropped.
inline constexpr std::size_t kStderrKeptBytes = 64 * 1024;

// The input argument for `path` as the caller wrote it: "file:" + the absolute path, so that
// a name such as "concat:a.wav|b.wav", "http://host/x" or "-f" is only ever a file name.
// An empty path, one holding a NUL, or an existing path that is not a regular file (a
// folder, a FIFO, a device; links followed) fails with "audio file not found: " + `path`.
// A missing file passes: the child reports it.
std::expected<std::string, std::string> audio_input_argument(std::string_view path);

// "Some(code)" for an exit code, "None" for a child ended by a signal.
std::string exit_status_text(const platform::ExitStatus& status);

// Reads `fd` to its end, keeping the first `keep` bytes (`truncated` tells whether more
// came). A read error ends the reading with what was kept.
std::string read_capped(int fd, std::size_t keep, bool& truncated);

// Reads `fd` to its end on its own thread, keeping the first `keep` bytes. A read error
// ends the reading with what was kept. The destructor joins the thread; the caller must
// make the pipe end first (kill the child) when it leaves early.
class PipeDrain {
public:
  PipeDrain(int fd, std::size_t keep);
  PipeDrain(const PipeDrain&) = delete;
  PipeDrain& operator=(const PipeDrain&) = delete;
  ~PipeDrain();

  // Joins the thread and answers the kept bytes and whether more came.
  std::string join();
  bool truncated() const { return truncated_; }

private:
  std::string kept_;
  bool truncated_ = false;
  std::thread thread_;
};

// The bytes as text when they are valid UTF-8, else empty. A sequence cut off at the end by
// a cap (`truncated`) is dropped before the check.
std::string valid_utf8_or_empty(std::string bytes, bool truncated);

}  // namespace quorvane::audio::decode
