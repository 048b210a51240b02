#pragma once
// Checks of replacement media for a project whose media files moved or vanished.
//
//   inspect_project_media_paths {paths}                  -> [MediaPathStatus]
//   validate_project_relink {path, kind, checksum?}      -> ReplacementMediaInfo
//   validate_project_relink_video_frames {videoId, frames} -> VideoMetadata
//
// They keep no state and change nothing on disk. Each command does its file and probe work
// as one task on the blocking pool (shell/blocking_pool.h) and waits for it.
//
// Every media file is opened by `open_relink_media_file`: the path must name a regular,
// non-empty file. It is opened non-blocking and checked again on the open descriptor, so a
// file swapped for a FIFO or a device after the path was examined is refused before any
// read could block; the descriptor is then made blocking for the reads that follow. Whole
// file reads (the image kind) are bounded by the archive's entry limit of 536870912 bytes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "shell/blocking_pool.h"
#include "video/probe.h"
#include "video/sidecar.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::commands::relink {

using shell::run_blocking;

// A regular file open for reading, closed when dropped.
class RelinkMediaFile {
public:
  RelinkMediaFile(RelinkMediaFile&& other) noexcept;
  RelinkMediaFile& operator=(RelinkMediaFile&&) = delete;
  ~RelinkMediaFile();

  uint64_t size() const { return size_; }
  // Up to `buffer.size()` bytes from the current offset; 0 at the end. A broken pipe reads
  // as the end.
  std::expected<size_t, int> read(std::span<uint8_t> buffer);
  // Back to the first byte; the errno value on failure.
  std::expected<void, int> rewind();

private:
  friend std::expected<RelinkMediaFile, std::string> open_relink_media_file(
      const std::string& path);
  RelinkMediaFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

// "No such file or directory (os error 2)": the system's text for an errno value.
std::string os_error_text(int error);

// The open file at its first byte, or "Cannot access media file: ...", "Select a media file,
// not a folder or device", "The media file is empty" or "Cannot read media file: ...".
std::expected<RelinkMediaFile, std::string> open_relink_media_file(const std::string& path);

// The file from its current offset to its end, at most `limit` bytes; a larger file fails
// with `prefix` + "file is larger than LIMIT bytes", a read error with `prefix` + its text.
std::expected<std::vector<uint8_t>, std::string> read_whole_media_file(RelinkMediaFile& file,
                                                                       std::string_view prefix,
                                                                       uint64_t limit);

// The last component of a local path as UTF-8 (invalid sequences become U+FFFD), or
// "The media file has no filename".
std::expected<std::string, std::string> relink_file_name(const std::string& path);

// --- inspect_project_media_paths ------------------------------------------------------------

struct MediaPathStatus {
  std::string path;
  bool available = false;
  std::optional<std::string> error;  // absent when available
};

// One status per path, in the given order; never fails.
std::vector<MediaPathStatus> check_media_paths(const std::vector<std::string>& paths);
// [{"path":..,"available":..,"error":..}] with the members in that order.
std::string serialize_media_path_statuses(const std::vector<MediaPathStatus>& statuses);

// --- validate_project_relink ----------------------------------------------------------------

enum class RelinkMediaKind : uint8_t { video, audio, image, lut };

inline const auto& describe(json::tag<RelinkMediaKind>) {
  static const auto desc = json::enumeration<RelinkMediaKind>({"video", "audio", "image", "lut"});
  return desc;
}

struct ReplacementMediaInfo {
  std::string path;
  std::string filename;
  std::optional<video::VideoMetadata> video;
  std::optional<double> durationSecs;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
};

// The compact JSON object, members in the order above, absent members left out.
std::string serialize_replacement_media_info(const ReplacementMediaInfo& info);

// What the audio probe reports of a file's first audio stream.
struct AudioProbe {
  std::string codec;
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  double duration_secs = 0.0;
};
using AudioProber = std::function<std::expected<AudioProbe, std::string>(
    const std::filesystem::path& ffprobe, const std::string& media_path)>;

// Answered for the audio kind when no audio probe is given.
inline constexpr std::string_view kAudioProbeUnavailable =
    "probe_audio_file is not available in this build";

// The editor's audio file probe (ffprobe on the file's first audio stream), the one that
// audio inputs are added with.
AudioProber ffprobe_audio_prober();

// What the relink commands take from the rest of the editor.
struct RelinkServices {
  video::SidecarLocations sidecars = video::default_sidecar_locations();
  // The audio file probe.
  AudioProber probe_audio = ffprobe_audio_prober();
  // The loaded video sources, of which a replacement's saved ranges are checked.
  quorvane::video::video_source::VideoSourceStore* videos =
      &quorvane::video::video_source::managed_video_source_store();
};

// A video replacement's probe must give a finite, positive duration and average frame rate;
// the failure text otherwise.
std::expected<void, std::string> check_video_probe_timing(const video::VideoMetadata& meta);

// The checks of one replacement, on the calling thread; `ffprobe` is the executable
// resolved for the video and audio kinds (none when missing).
std::expected<ReplacementMediaInfo, std::string> validate_replacement_media(
    const std::string& path, RelinkMediaKind kind, const std::optional<std::string>& checksum,
    const std::optional<std::filesystem::path>& ffprobe, const AudioProber& probe_audio);

// The command body: resolves ffprobe for video and audio, then runs the checks as one
// blocking task ("Cannot validate replacement media: " when the task fails).
std::expected<ReplacementMediaInfo, std::string> validate_project_relink(
    const RelinkServices& services, const std::string& path, RelinkMediaKind kind,
    const std::optional<std::string>& checksum);

// --- validate_project_relink_video_frames ---------------------------------------------------

inline constexpr size_t kMaxEndpointRequest = 4096;
inline constexpr size_t kMaxDistinctEndpoints = 256;

// One decode request of the saved-range check: one frame at `frame`.
struct EndpointDecode {
  std::filesystem::path ffmpeg;
  std::string video_path;
  uint64_t frame = 0;
  double frame_rate = 0.0;
  double seek_lead_secs = 0.0;
  uint32_t width = 0;
  uint32_t height = 0;
};
// Answers how many frames the decode delivered, or the decoder's failure text.
using EndpointDecoder = std::function<std::expected<size_t, std::string>(const EndpointDecode&)>;

// A tenth of an edge, halves away from zero, at least 1.
uint32_t endpoint_probe_edge(uint32_t edge);
// min(interval + 0.25, 2) for a positive finite interval, else 2 seconds.
double endpoint_seek_lead(std::optional<double> keyframe_interval_secs);

// The decoder of the saved-range check: FFmpeg with the decode mode chosen for the source.
EndpointDecoder ffmpeg_endpoint_decoder(const video::VideoMetadata& meta);

// The saved-range check on the calling thread: answers `meta` when every distinct frame
// decodes to exactly one frame, else the first failure's text. Decodes in ascending order.
std::expected<video::VideoMetadata, std::string> check_saved_video_endpoints(
    const video::VideoMetadata& meta, const std::vector<uint64_t>& frames,
    const std::string& working_path, const std::filesystem::path& ffmpeg,
    const EndpointDecoder& decode);

// The command body: looks the source up, resolves FFmpeg and runs the check as one blocking
// task ("Cannot validate saved video ranges: " when the task fails).
std::expected<video::VideoMetadata, std::string> validate_project_relink_video_frames(
    const RelinkServices& services, const std::string& video_id,
    const std::vector<uint64_t>& frames);

}  // namespace quorvane::commands::relink
