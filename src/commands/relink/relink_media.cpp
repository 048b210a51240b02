/*
 * Checks whether a file can stand in for a project's lost media, and reports what was found as
 * JSON. `open_relink_media_file` is the common entry: it hands out a descriptor for a non-empty
 * regular file, positioned at its start, which the checksum and image steps then read.
 * `validate_replacement_media` runs the open, the optional checksum, the file name and the check
 * for the media kind in that order, and stops at the first failure. `validate_project_relink`
 * finds ffprobe where it is needed and moves this work to the blocking pool. The functions at the
 * end prepare and run the test decodes of a video's saved range endpoints.
 */
#include "commands/relink/relink_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "assets/asset_decode.h"
#include "assets/asset_import.h"
#include "audio/decode/probe.h"
#include "base/unicode_text.h"
#include "commands/project/media_commands.h"
#include "json/nlohmann.h"
#include "shell/blocking_pool.h"
#include "effects/lut/cube/cube_parser.h"
#include "project/project_archive.h"

namespace quorvane::commands::relink {

namespace {

constexpr size_t kDigestBlockBytes = 65536;
constexpr std::string_view kCannotAccess = "Cannot access media file: ";
constexpr std::string_view kCannotRead = "Cannot read media file: ";
constexpr std::string_view kNotAFile = "Select a media file, not a folder or device";
constexpr std::string_view kEmpty = "The media file is empty";
constexpr std::string_view kBadChecksum =
    "The saved media checksum is invalid; its identity cannot be verified";
constexpr std::string_view kCannotVerify = "Cannot verify media file: ";
constexpr std::string_view kChecksumMismatch =
    "This file does not match the saved source checksum. Choose the original media file";
constexpr std::string_view kNoFfprobe = "bundled ffprobe not found";
constexpr std::string_view kNoDuration =
    "The media file has no valid duration; its saved range cannot be verified";
constexpr std::string_view kNoAudioFormat =
    "The audio file has no valid sample rate or channel count";
constexpr std::string_view kCannotReadImage = "Cannot read image file: ";
constexpr std::string_view kUndecodable = "The image file could not be decoded; it may be corrupt";

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// For failed system calls: the text for the errno value follows the prefix.
std::unexpected<std::string> fail(std::string_view prefix, int error) {
  return std::unexpected(std::string(prefix) + os_error_text(error));
}

// The finiteness test also turns away infinity, which would pass `v > 0.0` alone; NaN fails too.
bool positive_finite(double v) {
  return std::isfinite(v) && v > 0.0;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Changes only A to Z, independent of the locale: 'A' (65) becomes 'a' (97).
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// MD5 of the file from its current offset to its end, one 64 KiB buffer at a time.
std::expected<std::string, std::string> file_md5_hex(RelinkMediaFile& file) {
  project::Md5 md5;
  std::vector<uint8_t> block(kDigestBlockBytes);
  while (true) {
    auto n = file.read(block);
    // A read error ends the digest with no result, so a partly read file cannot be mistaken for a
    // mismatch.
    if (!n) return fail(kCannotVerify, n.error());
    if (*n == 0) break;
    md5.update(std::span(block).first(*n));
  }
  return md5.hex();
}

// Expects the file at offset 0, as it comes from the open, and leaves it at the end after a full
// digest. The saved checksum's form is tested first, so a malformed one is reported without
// reading the file.
std::expected<void, std::string> verify_checksum(RelinkMediaFile& file,
                                                 const std::string& checksum) {
  if (checksum.size() != 32 || !std::all_of(checksum.begin(), checksum.end(), is_hex_digit)) {
    return fail(kBadChecksum);
  }
  auto digest = file_md5_hex(file);
  if (!digest) return std::unexpected(std::move(digest.error()));
  // The length test above guarantees 32 characters on the saved side, which this three-iterator
  // comparison needs. Only that side is lowered, so the comparison relies on the digest being in
  // lowercase: a saved "AB..." matches a computed "ab...".
  const bool same = std::equal(digest->begin(), digest->end(), checksum.begin(),
                               [](char a, char b) { return a == ascii_lower(b); });
  if (!same) return fail(kChecksumMismatch);
  return {};
}

std::expected<void, std::string> check_image_replacement(RelinkMediaFile& file,
                                                         const std::string& filename,
                                                         ReplacementMediaInfo& info) {
  // The digest may have read the file to its end.
  if (auto back = file.rewind(); !back) return fail(kCannotReadImage, back.error());
  auto bytes =
      read_whole_media_file(file, kCannotReadImage, quorvane::project::kArchiveLimits.entry_bytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const quorvane::assets::AssetStore scratch = quorvane::assets::new_asset_store();
  auto meta = quorvane::assets::store_asset_bytes(scratch, std::move(*bytes), filename);
  if (!meta) return std::unexpected(std::move(meta.error()));
  // Importing the bytes is not enough: the full decode shows that the pixels can be read too. Its
  // result is used only as a yes or no; the size reported below comes from the import.
  if (!quorvane::assets::get_decoded_asset_image(scratch, meta->assetId)) return fail(kUndecodable);
  info.width = meta->width;
  info.height = meta->height;
  return {};
}

std::expected<void, std::string> check_audio_replacement(
    const std::string& path, const std::optional<std::filesystem::path>& ffprobe,
    const AudioProber& probe_audio, ReplacementMediaInfo& info) {
  if (!ffprobe) return fail(kNoFfprobe);
  // An empty `std::function` throws when called, so an absent prober is turned into an error text
  // first.
  if (!probe_audio) return fail(kAudioProbeUnavailable);
  auto audio = probe_audio(*ffprobe, path);
  if (!audio) return std::unexpected(std::move(audio.error()));
  // The probe may succeed and still give a zero, negative or non-finite duration. A saved range
  // cannot be compared with such a value, so the file is refused.
  if (!positive_finite(audio->duration_secs)) return fail(kNoDuration);
  if (audio->sample_rate == 0 || audio->channels == 0) return fail(kNoAudioFormat);
  info.durationSecs = audio->duration_secs;
  return {};
}

}  // namespace

// Defined with the video checks (relink_video.cpp).
std::expected<void, std::string> check_video_replacement(
    const std::string& path, const std::optional<std::filesystem::path>& ffprobe,
    ReplacementMediaInfo& info);
std::optional<std::filesystem::path> resolve_relink_tool(const RelinkServices& services,
                                                         std::string_view file_name);

// Adapts the audio library's probe to the `AudioProber` type, so that `check_audio_replacement`
// depends on the callable alone and can be given another one.
AudioProber ffprobe_audio_prober() {
  return [](const std::filesystem::path& ffprobe,
            const std::string& media_path) -> std::expected<AudioProbe, std::string> {
    auto probe = quorvane::audio::decode::probe_audio_file(ffprobe.string(), media_path);
    if (!probe) return std::unexpected(std::move(probe.error()));
    return AudioProbe{std::move(probe->codec), probe->sample_rate, probe->channels,
                      probe->duration_secs};
  };
}

// For error 2 on Linux this gives "No such file or directory (os error 2)".
std::string os_error_text(int error) {
  return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

// The source is left with -1, which its destructor skips; otherwise both objects would close the
// same descriptor.
RelinkMediaFile::RelinkMediaFile(RelinkMediaFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RelinkMediaFile::~RelinkMediaFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns the bytes read, possibly fewer than the buffer holds, and 0 at the end of the file. A
// read interrupted by a signal is retried, EPIPE counts as the end, and other errors come back as
// the errno value. Callers must pass a non-empty buffer, or the 0 they get would look like the
// end.
std::expected<size_t, int> RelinkMediaFile::read(std::span<uint8_t> buffer) {
  while (true) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EPIPE) return 0;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<void, int> RelinkMediaFile::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) return std::unexpected(errno);
  return {};
}

std::expected<RelinkMediaFile, std::string> open_relink_media_file(const std::string& path) {
  // The system would see only the part before a NUL byte: another file.
  if (path.find('\0') != std::string::npos) {
    return fail(std::string(kCannotAccess) + "file name contained an unexpected NUL byte");
  }
  struct stat st {};
  // The type is tested before the open because merely opening a device can have effects of its
  // own.
  if (::stat(path.c_str(), &st) != 0) return fail(kCannotAccess, errno);
  if (!S_ISREG(st.st_mode)) return fail(kNotAFile);
  if (st.st_size == 0) return fail(kEmpty);
  // Non-blocking, so that a FIFO put in the file's place since the check cannot hold the open
  // or the first read; the checks are repeated on what was actually opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(kCannotRead, errno);
  // The descriptor gets its owner straight after the open, so the early returns below close it.
  // The size is filled in once it has been measured on this descriptor.
  RelinkMediaFile file(fd, 0);
  if (::fstat(fd, &st) != 0) return fail(kCannotRead, errno);
  if (!S_ISREG(st.st_mode)) return fail(kNotAFile);
  if (st.st_size == 0) return fail(kEmpty);
  file.size_ = static_cast<uint64_t>(st.st_size);
  // Non-blocking mode was wanted only for the open. It is cleared by rewriting the flags without
  // that one bit, so the others stay as they were.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(kCannotRead, errno);
  // Reading one byte shows that the content can really be read, not just that the file opens. The
  // rewind afterwards restores the offset of 0 that callers count on.
  uint8_t first = 0;
  auto n = file.read({&first, 1});
  if (!n) return fail(kCannotRead, n.error());
  if (*n == 0) return fail(kEmpty);  // emptied since it was measured
  if (auto back = file.rewind(); !back) return fail(kCannotRead, back.error());
  return file;
}

// Reads from the current offset, so a file already read must be rewound first. The measured size
// only sets the first buffer; what counts is where the reads end, so a file that shrank or grew
// meanwhile is still returned as it was read.
std::expected<std::vector<uint8_t>, std::string> read_whole_media_file(RelinkMediaFile& file,
                                                                       std::string_view prefix,
                                                                       uint64_t limit) {
  auto too_large = [&] {
    return std::unexpected(std::string(prefix) + "file is larger than " + std::to_string(limit) +
                           " bytes");
  };
  // Refuses an oversized file before memory for it is allocated.
  if (file.size() > limit) return too_large();
  std::vector<uint8_t> bytes(static_cast<size_t>(file.size()));
  size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      // The file may have grown since it was measured: read on, never past the limit.
      if (bytes.size() > limit) return too_large();
      // The buffer may reach one byte past the limit, and that byte tells a full file from an
      // oversized one. With a limit of 100, a 100-byte file fills 100, the buffer grows to 101,
      // and the next read returns 0: accepted. If the file has grown to 101 bytes, the extra byte
      // is filled and the test above refuses it.
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(limit + 1, bytes.size() + 65536)));
    }
    auto n = file.read(std::span(bytes).subspan(filled));
    if (!n) return std::unexpected(std::string(prefix) + os_error_text(n.error()));
    if (*n == 0) break;
    filled += *n;
  }
  // Cuts off the unfilled rest, which is there after a growth step or when the file shrank.
  bytes.resize(filled);
  return bytes;
}

// A path ending in a slash, such as "/media/clips/", has an empty last component and is refused,
// as are "." and "..".
std::expected<std::string, std::string> relink_file_name(const std::string& path) {
  const std::filesystem::path name = std::filesystem::path(path).filename();
  if (name.empty() || name == "." || name == "..") {
    return fail("The media file has no filename");
  }
  // File names are bytes and need not be UTF-8; invalid sequences are replaced so that the name
  // can be used as text.
  return base::encode_utf8(base::decode_utf8_lossy(name.native()));
}

// Gives one entry per input path in the same order, duplicates included, so the caller can match
// answers to requests by position.
std::vector<MediaPathStatus> check_media_paths(const std::vector<std::string>& paths) {
  std::vector<MediaPathStatus> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) {
    auto file = open_relink_media_file(path);  // closed at once
    if (file) {
      out.push_back({path, true, std::nullopt});
    } else {
      out.push_back({path, false, std::move(file.error())});
    }
  }
  return out;
}

std::string serialize_media_path_statuses(const std::vector<MediaPathStatus>& statuses) {
  // Started as an array so that an empty list is written as "[]" and not as "null".
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const MediaPathStatus& s : statuses) {
    nlohmann::ordered_json entry;
    entry["path"] = s.path;
    entry["available"] = s.available;
    if (s.error) entry["error"] = *s.error;
    out.push_back(std::move(entry));
  }
  // Compact output with non-ASCII characters left as they are. The `replace` handler matters for
  // paths that are not valid UTF-8: the default one would throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Absent values leave their key out instead of writing null. An accepted lut file, for example,
// yields just "path" and "filename".
std::string serialize_replacement_media_info(const ReplacementMediaInfo& info) {
  nlohmann::ordered_json out;
  out["path"] = info.path;
  out["filename"] = info.filename;
  if (info.video) out["video"] = video::video_metadata_json(*info.video);
  if (info.durationSecs) out["durationSecs"] = *info.durationSecs;
  if (info.width) out["width"] = *info.width;
  if (info.height) out["height"] = *info.height;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<ReplacementMediaInfo, std::string> validate_replacement_media(
    const std::string& path, RelinkMediaKind kind, const std::optional<std::string>& checksum,
    const std::optional<std::filesystem::path>& ffprobe, const AudioProber& probe_audio) {
  auto file = open_relink_media_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // Without a saved checksum the file's identity is not tested, and the kind's own check alone
  // decides.
  if (checksum) {
    if (auto same = verify_checksum(*file, *checksum); !same) {
      return std::unexpected(std::move(same.error()));
    }
  }
  auto filename = relink_file_name(path);
  if (!filename) return std::unexpected(std::move(filename.error()));
  ReplacementMediaInfo info{path, std::move(*filename), {}, {}, {}, {}};
  // A default-constructed `expected<void>` is a success, which is what the lut case relies on when
  // it leaves the switch without assigning it.
  std::expected<void, std::string> checked;
  switch (kind) {
    case RelinkMediaKind::video:
      checked = check_video_replacement(path, ffprobe, info);
      break;
    case RelinkMediaKind::audio:
      checked = check_audio_replacement(path, ffprobe, probe_audio, info);
      break;
    case RelinkMediaKind::image:
      checked = check_image_replacement(*file, info.filename, info);
      break;
    case RelinkMediaKind::lut:
      // The parsed table is dropped; only whether it loads matters here. Its error has a type of
      // its own, so it is turned into text and returned directly.
      if (auto lut = effects::lut::load_cube_lut(path); !lut) {
        return std::unexpected(lut.error().to_string());
      }
      break;
  }
  if (!checked) return std::unexpected(std::move(checked.error()));
  return info;
}

std::expected<ReplacementMediaInfo, std::string> validate_project_relink(
    const RelinkServices& services, const std::string& path, RelinkMediaKind kind,
    const std::optional<std::string>& checksum) {
  std::optional<std::filesystem::path> ffprobe;
  // Image and lut checks do not use ffprobe, so it is looked up just for the other two kinds. If
  // it is not found the path stays empty, and the audio check then reports that.
  if (kind == RelinkMediaKind::video || kind == RelinkMediaKind::audio) {
    ffprobe = resolve_relink_tool(services, video::kFfprobeFileName);
  }
  return run_blocking<ReplacementMediaInfo>(
      "Cannot validate replacement media: ",
      [path, kind, checksum, ffprobe, probe = services.probe_audio] {
        return validate_replacement_media(path, kind, checksum, ffprobe, probe);
      });
}

// A tenth of the edge, but at least 1 so that the probe picture never has an empty side: 1920
// gives 192, 15 gives 2 (1.5 rounded up), and 4 gives 1 because 0.4 rounds to 0.
uint32_t endpoint_probe_edge(uint32_t edge) {
  const double tenth = std::round(static_cast<double>(edge) * 0.1);  // halves away from zero
  if (tenth < 1.0) return 1;
  if (tenth >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(tenth);
}

// A quarter second more than the keyframe interval, capped at 2 seconds: an interval of 1.0 gives
// 1.25 and one of 5.0 gives 2.0. A missing, zero, negative or non-finite interval also gives 2.0.
double endpoint_seek_lead(std::optional<double> keyframe_interval_secs) {
  if (keyframe_interval_secs && positive_finite(*keyframe_interval_secs)) {
    return std::min(*keyframe_interval_secs + 0.25, 2.0);
  }
  return 2.0;
}

std::expected<video::VideoMetadata, std::string> check_saved_video_endpoints(
    const video::VideoMetadata& meta, const std::vector<uint64_t>& frames,
    const std::string& working_path, const std::filesystem::path& ffmpeg,
    const EndpointDecoder& decode) {
  if (!base::is_valid_utf8(working_path)) return fail("non-UTF8 video path");
  if (frames.empty()) return fail("No saved video range endpoints were provided");
  // Bounds the raw list before it is copied and sorted; the second limit below applies to what is
  // left without duplicates.
  if (frames.size() > kMaxEndpointRequest) {
    return fail("Too many saved video range endpoints in one request");
  }
  std::vector<uint64_t> distinct = frames;
  std::sort(distinct.begin(), distinct.end());
  // `unique` removes only neighbouring duplicates, hence the sort before it: {30, 10, 30} becomes
  // {10, 30} and costs two decodes instead of three.
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (distinct.size() > kMaxDistinctEndpoints) {
    return fail("Validate at most " + std::to_string(kMaxDistinctEndpoints) +
                " unique video endpoints at a time");
  }
  // One request serves the whole loop: the frame number 0 is a placeholder overwritten on each
  // pass, while the rate, seek lead and picture size stay the same.
  EndpointDecode request{ffmpeg,
                         working_path,
                         0,
                         meta.avg_frame_rate,
                         endpoint_seek_lead(meta.keyframe_interval_secs),
                         endpoint_probe_edge(meta.display_width),
                         endpoint_probe_edge(meta.display_height)};
  for (const uint64_t frame : distinct) {
    request.frame = frame;
    auto delivered = decode(request);
    const std::string index = std::to_string(frame);
    // A decoder that fails is reported with its own error text, apart from one that runs but does
    // not deliver exactly one frame. The loop stops at the first bad endpoint, which is the lowest
    // because the list is sorted.
    if (!delivered) {
      return fail("Saved source frame " + index +
                  " could not be decoded. The replacement cannot preserve this video range: " +
                  delivered.error());
    }
    if (*delivered != 1) {
      return fail("Saved source frame " + index +
                  " is unavailable. Choose a source containing the complete saved video range");
    }
  }
  // The metadata goes back unchanged; reaching this line means that each distinct endpoint gave
  // its frame.
  return meta;
}

}  // namespace quorvane::commands::relink
