#include "preview/animated_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "animation/apply.h"
#include "animation/snapshot.h"
#include "animation/time_varying.h"
#include "base/atomic_file.h"
#include "image/image_decode.h"
#include "pixel/blend.h"
#include "platform/process.h"
#include "platform/temp_root.h"
#include "renderer/stack/stack_normalize.h"
#include "video/numbers.h"
#include "video/sidecar.h"

namespace quorvane::preview {
namespace {

using renderer::StackItem;

constexpr std::string_view kEncodePrefix = "preview encode: ";

// Halves away from zero, clamped to the u32 range.
uint32_t round_edge(double v) {
  if (!(v > 0)) return 0;
  const double r = std::round(v);
  return r >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(r);
}

uint8_t blend_channel(uint8_t canvas, uint8_t rendered, double a) {
  const double v = std::round(canvas * (1.0 - a) + rendered * a);
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

// The shortest decimal that reads back as `v`, without exponent or a trailing ".0".
std::string decimal(double v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::to_string(v);
}

// "exit code: N", or in hexadecimal when the top bit of the code is set.
std::string exit_status_text(int code) {
  const auto u = static_cast<uint32_t>(code);
  if (u & 0x80000000u) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, u, 16);
    return "exit code: 0x" + std::string(buf, r.ptr);
  }
  return "exit code: " + std::to_string(code);
}

std::string trim(std::string_view s) {
  const auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Invalid UTF-8 sequences become U+FFFD.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len != 0 && i + len <= in.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 2;
    if (ok && len > 1) {
      const auto c1 = static_cast<unsigned char>(in[i + 1]);
      ok = !(len == 2 && c < 0xC2) && !(len == 3 && c == 0xE0 && c1 < 0xA0) &&
           !(len == 3 && c == 0xED && c1 >= 0xA0) && !(len == 4 && c == 0xF0 && c1 < 0x90) &&
           !(len == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90)));
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(in.substr(i, len));
    i += len;
  }
  return out;
}

// A file created exclusively (mode 0600), closed on scope exit; removed on scope exit
// unless kept.
class TempFile {
public:
  static std::expected<TempFile, std::string> create(std::filesystem::path path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
    return TempFile(std::move(path), fd);
  }
  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {
    o.path_.clear();
  }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    close();
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace

std::pair<uint32_t, uint32_t> preview_size(uint32_t width, uint32_t height, uint32_t size) {
  const uint32_t s = std::max<uint32_t>(size, 1);
  if (width == 0 || height == 0) return {s, s};
  if (width < height) {
    return {std::max<uint32_t>(round_edge(static_cast<double>(s) * width / height), 1), s};
  }
  return {s, std::max<uint32_t>(round_edge(static_cast<double>(s) * height / width), 1)};
}

std::vector<double> preview_frame_times(uint32_t frame_count, double duration) {
  const uint32_t n = std::max<uint32_t>(frame_count, 1);
  std::vector<double> times(n, 0.0);
  if (duration > 0 && frame_count >= 2) {
    for (uint32_t i = 0; i < n; ++i) times[i] = static_cast<double>(i) * duration / n;
  }
  return times;
}

std::vector<uint8_t> compose_preview_frame(std::span<const uint8_t> rendered, uint32_t w,
                                           uint32_t h, uint32_t width, uint32_t height,
                                           uint32_t background) {
  std::vector<uint8_t> out(size_t{width} * height * 4);
  const uint8_t bg[4] = {static_cast<uint8_t>(background & 0xff),
                         static_cast<uint8_t>((background >> 8) & 0xff),
                         static_cast<uint8_t>((background >> 16) & 0xff), 255};
  for (size_t i = 0; i < out.size(); i += 4) std::copy(bg, bg + 4, out.begin() + i);
  if (rendered.size() < size_t{w} * h * 4) return out;
  const int64_t x0 = (int64_t{width} - w) / 2, y0 = (int64_t{height} - h) / 2;
  for (uint32_t y = 0; y < h; ++y) {
    const int64_t cy = y0 + y;
    if (cy < 0 || cy >= height) continue;
    for (uint32_t x = 0; x < w; ++x) {
      const int64_t cx = x0 + x;
      if (cx < 0 || cx >= width) continue;
      const uint8_t* s = rendered.data() + (size_t{y} * w + x) * 4;
      uint8_t* d = out.data() + (static_cast<size_t>(cy) * width + static_cast<size_t>(cx)) * 4;
      const double a = s[3] / 255.0;
      for (int c = 0; c < 3; ++c) d[c] = blend_channel(d[c], s[c], a);
      d[3] = 255;
    }
  }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> encode_animated_preview(
    const std::vector<StackItem>& items, std::span<const animation::AnimationTrack> tracks,
    double duration, const AnimatedPreviewOptions& options, const PreviewEnvironment& env) {
  // 1-2. The base picture at preview size.
  const std::span<const uint8_t> encoded =
      options.base_image ? std::span<const uint8_t>(*options.base_image) : env.builtin_base;
  image::FormatHint hint;
  if (auto f = image::image_format_from_signature(encoded.first(std::min<size_t>(16, encoded.size())))) {
    hint.value = *f;
  }
  auto decoded = image::decode_image_with_limits(encoded, hint, image::ColorSpace::Srgb);
  if (!decoded) return std::unexpected("preview base decode failed: " + decoded.error());
  const auto [W, H] = preview_size(decoded->width, decoded->height, options.size);
  auto source = std::make_shared<const std::vector<uint8_t>>(
      decoded->width == W && decoded->height == H
          ? std::move(decoded->pixels)
          : pixel::resize_lanczos3(decoded->pixels, decoded->width, decoded->height, W, H));

  // 3. The stack without disabled items, and without image and AI items at any depth.
  std::vector<StackItem> stack = animation::prune_disabled_stack_items(items);
  renderer::strip_media_effects(stack);
  std::unordered_set<std::string> ids;
  animation::collect_stack_source_ids(stack, ids);

  // The raw file receives each frame as it is made; its name is drawn now.
  std::filesystem::path folder = env.temp_folder;
  if (folder.empty()) {
    auto root = platform::temp_root();
    if (!root) return std::unexpected(std::string(kEncodePrefix) + "write raw frames failed: " +
                                      root.error());
    folder = *root;
  }
  const std::string stem = "quorvane_preview_" + base::random_uuid_v4();
  auto raw = TempFile::create(folder / (stem + ".raw"));
  std::optional<std::string> write_error;
  if (!raw) write_error = raw.error();

  // 4-5. Frames, in order, on this thread.
  const std::vector<double> times = preview_frame_times(options.frame_count, duration);
  for (const double t : times) {
    auto values = animation::sample_animation_tracks(tracks, t, ids);
    if (!values) return std::unexpected(animation::invalid_keyframe_interpolation_error(values.error()));
    std::vector<StackItem> frame_items = stack;
    animation::apply_track_values(frame_items, *values);
    animation::FrameRenderRequest request;
    request.canvas = source;
    request.canvas_width = request.output_width = W;
    request.canvas_height = request.output_height = H;
    request.scale = 1.0f;
    request.pass = 1;
    request.time = t;
    auto rendered = animation::render_frame_items(frame_items, request, {.app = env.app});
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    const std::vector<uint8_t> composed =
        compose_preview_frame(rendered->bytes ? std::span<const uint8_t>(*rendered->bytes)
                                              : std::span<const uint8_t>(),
                              rendered->width, rendered->height, W, H, options.background);
    if (!write_error) {
      if (auto ok = base::write_all(raw->fd(), std::as_bytes(std::span(composed))); !ok) {
        write_error = ok.error();
      }
    }
  }

  // 6-7. The rate and the encoder.
  const double rate = duration > 0 ? static_cast<double>(times.size()) / duration
                                   : static_cast<double>(options.fps);
  const std::optional<std::filesystem::path> ffmpeg =
      env.find_ffmpeg ? env.find_ffmpeg()
                      : video::resolve_sidecar_path(video::default_sidecar_locations(),
                                                    video::kFfmpegFileName);
  if (!ffmpeg) return std::unexpected(std::string(kEncodePrefix) + "bundled ffmpeg not found");
  if (times.empty()) return std::unexpected(std::string(kEncodePrefix) + "no frames");
  if (write_error) {
    return std::unexpected(std::string(kEncodePrefix) + "write raw frames failed: " + *write_error);
  }
  raw->close();
  auto webp = TempFile::create(folder / (stem + ".webp"));
  if (!webp) {
    return std::unexpected(std::string(kEncodePrefix) + "failed to spawn ffmpeg: " + webp.error());
  }
  webp->close();

  // 9-12. FFmpeg, with the raw file removed whatever happens.
  const std::vector<std::string> argv = {
      ffmpeg->string(), "-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
      std::to_string(W) + "x" + std::to_string(H), "-framerate", decimal(rate), "-i",
      "file:" + raw->path().string(), "-an", "-c:v", "libwebp", "-loop", "0", "-lossless", "0",
      "-quality", std::to_string(options.quality), "-compression_level", "6", "-preset",
      "picture", "-pix_fmt", "yuv420p", "-f", "webp", "file:" + webp->path().string()};
  platform::SpawnOptions spawn;
  spawn.stdout_mode = platform::StreamMode::Null;
  spawn.search_path = false;
  auto run = platform::run_process(argv, {}, std::chrono::minutes(10), spawn);
  { TempFile done = std::move(*raw); }  // removes the raw file
  if (!run) return std::unexpected(std::string(kEncodePrefix) + "failed to spawn ffmpeg: " + run.error());
  if (run->timed_out) {
    return std::unexpected(std::string(kEncodePrefix) + "failed to spawn ffmpeg: timed out");
  }
  if (run->exit_code != 0) {
    return std::unexpected(std::string(kEncodePrefix) + "ffmpeg exited " +
                           exit_status_text(run->exit_code) + ": " +
                           trim(utf8_lossy(run->stderr_text)));
  }
  // FFmpeg ends well although it could not write the whole file (a full temporary folder):
  // the file would be a cut-off picture.
  if (auto reason = video::ffmpeg_output_write_failure(run->stderr_text)) {
    return std::unexpected(std::string(kEncodePrefix) + "ffmpeg could not write " +
                           webp->path().string() + ": " + *reason);
  }

  // 13. The bytes; the WebP file goes when `webp` leaves scope.
  std::ifstream in(webp->path(), std::ios::binary);
  if (!in) {
    return std::unexpected(std::string(kEncodePrefix) + "read output failed: " +
                           std::error_code(errno, std::system_category()).message());
  }
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

}  // namespace quorvane::preview
