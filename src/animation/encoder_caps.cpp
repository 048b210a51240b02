/*
 * Finds usable video encoders by asking FFmpeg for its encoder list and then, for H.264 and H.265,
 * running a real one-frame encode per candidate until one succeeds. A probe first lists, then
 * checks, then stores the result in a mutex-guarded slot that readers copy from. Until a probe has
 * stored something, readers get the default value with no encoders. The last two functions turn
 * such a copy into the containers and codecs on offer. Separately, a process-wide set of probe
 * frame paths lets both the check's own clean-up and process exit delete the temporary files.
 */
#include "animation/encoder_caps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

#include "animation/ffmpeg.h"
#include "base/unicode_text.h"
#include "logging/log.h"
#include "platform/process.h"
#include "platform/temp_root.h"
#include "video/numbers.h"

namespace quorvane::animation {

namespace {

// Codes with the top bit set print as hexadecimal, others as decimal: 1 gives "1", -1 gives
// "0xffffffff".
std::string exit_code_text(int code) {
  if (static_cast<uint32_t>(code) & 0x80000000u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<uint32_t>(code));
    return buf;
  }
  return std::to_string(code);
}

// The probe frames of the checks running now. A process that exits while one runs (the
// editor closed within a second or two of its start, while the start-up probe checks a
// candidate) removes them as it exits: the checking thread never reaches its own clean-up
// then. Never destroyed, so that a check still running at exit finds it whole.
struct ProbeFrames {
  std::mutex mutex;
  std::set<std::string> paths;
};

ProbeFrames& probe_frames() {
  static ProbeFrames* const frames = [] {
    auto* made = new ProbeFrames;
    // atexit takes a plain function pointer, so the handler captures nothing and reaches the set
    // through probe_frames(), whose static is initialised by the time it runs.
    std::atexit([] {
      ProbeFrames& live = probe_frames();
      std::lock_guard lock(live.mutex);
      for (const std::string& path : live.paths) ::unlink(path.c_str());
      live.paths.clear();
    });
    return made;
  }();
  return *frames;
}

// Removes the probe frame file whatever happens, at the end of the check or at exit.
struct RemoveOnExit {
  explicit RemoveOnExit(std::string file) : path(std::move(file)) {
    ProbeFrames& live = probe_frames();
    std::lock_guard lock(live.mutex);
    live.paths.insert(path);
  }
  ~RemoveOnExit() {
    ProbeFrames& live = probe_frames();
    std::lock_guard lock(live.mutex);
    // The path is erased by whichever comes first, this destructor or the exit handler, and that
    // one unlinks it. The other finds nothing and leaves the name alone.
    if (live.paths.erase(path) > 0) ::unlink(path.c_str());
  }
  // A copy going out of scope would delete the frame while the original still needs it.
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  std::string path;
};

// Returns the encoder names in FFmpeg's own order. A failed start, a non-zero exit and a timeout
// are errors, so an empty list means that FFmpeg ran but no line parsed as an encoder.
std::expected<std::vector<std::string>, std::string> list_encoders(
    const std::filesystem::path& ffmpeg) {
  auto run = platform::run_process({ffmpeg.string(), "-hide_banner", "-encoders"}, {},
                                   std::chrono::minutes(1),
                                   {.stdin_mode = platform::StreamMode::Null,
                                    .search_path = false});
  if (!run) return std::unexpected("failed to spawn ffmpeg for encoder probe: " + run.error());
  if (run->exit_code != 0 || run->timed_out) {
    // A child ended by a signal (the one that ends a timed-out child included) has no code.
    const std::optional<int>& exit_code = run->exit_status.code;
    // Exit code 1 reads "Some(1)"; a timeout or a death by signal reads "None".
    std::string code = run->timed_out || !exit_code ? std::string("None")
                                                    : "Some(" + std::to_string(*exit_code) + ")";
    return std::unexpected("ffmpeg -encoders returned non-zero exit " + code);
  }
  std::vector<std::string> names;
  std::string text = video::utf8_lossy(std::move(run->stdout_text));
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline is still parsed: `end` is npos, the line takes all that is
    // left, and the empty rest ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto name = parse_encoder_list_line(line)) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace

std::optional<std::string> parse_encoder_list_line(std::string_view line) {
  auto words = split_unicode_words(line);
  // " V....D libx264 ..." passes with "V....D" as its 6-byte flags and yields "libx264", while
  // "Encoders:" has one word and is dropped.
  if (words.size() < 2 || words[0].size() != 6) return std::nullopt;
  const std::string& name = words[1];
  if (name.starts_with("=") || (name.size() >= 3 && name.starts_with("---"))) return std::nullopt;
  return name;
}

std::expected<void, std::string> check_encoder(const std::filesystem::path& ffmpeg,
                                               std::string_view encoder,
                                               std::chrono::milliseconds timeout) {
  auto root = platform::temp_root();
  if (!root) return std::unexpected("failed to create probe frame: " + root.error());
  std::string tmpl = (*root / "quorvane_encoder_probe_XXXXXX").string();
  // mkstemp replaces the X's inside `tmpl`, so from here on it holds the real name, used by the
  // guard and by FFmpeg's input argument.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(std::string("failed to create probe frame: ") +
                                     (errno == EEXIST ? "too many temporary files exist"
                                                      : std::strerror(errno)));
  // From here every return removes the frame. The returns after the spawn come once the child has
  // ended or been killed and waited for, so the file outlives its reader.
  RemoveOnExit remove(tmpl);
  {
    // One RGBA frame: 256 * 256 * 4 = 262144 bytes. Raw video has no header, so this size must
    // agree with the pixel format and video size passed to FFmpeg below.
    std::vector<char> zeros(256 * 256 * 4, 0);
    size_t done = 0;
    while (done < zeros.size()) {
      ssize_t n = ::write(fd, zeros.data() + done, zeros.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The text is taken before close, which may overwrite errno.
        std::string err = std::strerror(errno);
        ::close(fd);
        return std::unexpected("failed to write probe frame: " + err);
      }
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  std::vector<std::string> argv = {ffmpeg.string(), "-hide_banner", "-loglevel", "error",
                                   "-nostdin", "-f", "rawvideo", "-pixel_format", "rgba",
                                   "-video_size", "256x256", "-framerate", "30",
                                   "-protocol_whitelist", "file,pipe", "-i", "file:" + tmpl,
                                   "-frames:v", "1", "-an"};
  // The same helper as in the export adds the encoder's rate-control options, so those are tested
  // too. Quality 75 becomes a QP of 14 (51 - 74 * 0.505 = 13.6, rounded).
  push_hardware_encoder_args(argv, encoder, 75);
  // The MP4 muxer normally seeks back to finish its header, which a pipe does not allow;
  // fragmented output avoids that.
  for (const char* a : {"-f", "mp4", "-movflags", "frag_keyframe+empty_moov", "pipe:1"}) {
    argv.emplace_back(a);
  }
  auto child = platform::spawn_process(argv, {.stdin_mode = platform::StreamMode::Null,
                                              .stdout_mode = platform::StreamMode::Null,
                                              .stderr_mode = platform::StreamMode::Null,
                                              .search_path = false});
  if (!child) return std::unexpected("failed to spawn encoder check: " + child.error());
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // A zero wait only polls: the result is an error, empty while the child runs, or its exit
    // code.
    auto polled = child->wait_for(std::chrono::milliseconds(0));
    if (!polled) {
      child->kill();
      (void)child->wait();
      return std::unexpected("failed to wait for encoder check: " + polled.error());
    }
    if (*polled) {
      if (**polled == 0) return {};
      return std::unexpected("encoder check exited with exit code: " + exit_code_text(**polled));
    }
    // Tested after the poll, so a child that has already finished counts even at the limit. With
    // the 20 ms sleep, a 5000 ms limit takes effect at about 5020 ms.
    if (std::chrono::steady_clock::now() - start >= timeout) {
      child->kill();
      (void)child->wait();
      return std::unexpected(std::string("encoder check timed out"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Candidates run one after another, so the worst case adds up: four listed encoders that all hang
// cost about 20 s at the default timeout. Unlisted ones are skipped without a warning.
std::optional<std::string> select_hardware_encoder(const std::vector<std::string>& listed,
                                                   std::span<const std::string_view> candidates,
                                                   const std::filesystem::path& ffmpeg,
                                                   std::chrono::milliseconds timeout) {
  for (std::string_view candidate : candidates) {
    if (std::find(listed.begin(), listed.end(), candidate) == listed.end()) continue;
    auto checked = check_encoder(ffmpeg, candidate, timeout);
    if (checked) return std::string(candidate);
    QV_WARN(kEncoderCapsLogTarget, "hardware encoder failed its runtime check",
            {"encoder", candidate}, {"error", checked.error()});
  }
  return std::nullopt;
}

EncoderCapabilities EncoderCapsCache::get() const {
  std::lock_guard lock(mutex_);
  // An empty slot and a stored result without encoders look alike here; filled() tells them apart.
  return value_.value_or(EncoderCapabilities{});
}

bool EncoderCapsCache::filled() const {
  std::lock_guard lock(mutex_);
  return value_.has_value();
}

// Two threads may both find the slot empty and probe at once, since the lock is released in
// between; both then answer the value stored first.
EncoderCapabilities EncoderCapsCache::probe(const std::filesystem::path& ffmpeg,
                                            std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mutex_);
    if (value_) return *value_;
  }
  auto listed = list_encoders(ffmpeg);
  if (!listed) {
    QV_WARN(kEncoderCapsLogTarget, "ffmpeg encoder probe failed; leaving caps cache empty",
            {"error", listed.error()});
    // Nothing is stored, so a later call probes again. A completed listing is stored even when no
    // candidate passes, and is not repeated.
    return {};
  }
  EncoderCapabilities caps;
  caps.h264 = select_hardware_encoder(*listed, kH264Candidates, ffmpeg, timeout);
  caps.h265 = select_hardware_encoder(*listed, kH265Candidates, ffmpeg, timeout);
  auto lists = [&](std::string_view name) {
    return std::find(listed->begin(), listed->end(), name) != listed->end();
  };
  caps.prores = lists("prores_ks");
  caps.vp9 = lists("libvpx-vp9");
  std::lock_guard lock(mutex_);
  // Keeps a value that another thread stored meanwhile, so readers never see a filled slot change.
  if (!value_) value_ = std::move(caps);
  return *value_;
}

EncoderCapsCache& process_encoder_caps() {
  static EncoderCapsCache cache;
  return cache;
}

EncoderCapabilities encoder_capabilities() {
  return process_encoder_caps().get();
}

EncoderCapabilities probe_encoder_capabilities(const std::filesystem::path& ffmpeg) {
  return process_encoder_caps().probe(ffmpeg);
}

// Either H.264 or H.265 is enough for both mp4 and mov; ProRes alone gives mov but not mp4.
std::vector<std::string> supported_export_formats(const EncoderCapabilities& caps) {
  std::vector<std::string> out;
  const bool any_video = caps.h264 || caps.h265;
  if (any_video) out.emplace_back("mp4");
  if (any_video || caps.prores) out.emplace_back("mov");
  if (caps.vp9) out.emplace_back("webm");
  out.emplace_back("gif");
  return out;
}

// An empty list is a success: "gif" has no codec choice, and a known container may lack encoders.
// Names are case-sensitive, so "MP4" is an error.
std::expected<std::vector<std::string>, std::string> supported_codecs(
    const EncoderCapabilities& caps, std::string_view format) {
  std::vector<std::string> out;
  if (format == "mp4" || format == "mov") {
    if (caps.h264) out.emplace_back("h264");
    if (caps.h265) out.emplace_back("h265");
    if (format == "mov" && caps.prores) out.emplace_back("prores");
  } else if (format == "webm") {
    if (caps.vp9) out.emplace_back("vp9");
  } else if (format != "gif") {
    return std::unexpected("Unsupported format: " + std::string(format));
  }
  return out;
}

}  // namespace quorvane::animation
