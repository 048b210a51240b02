#include "image/image_commands.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "json/errors.h"

namespace quorvane::image {

std::expected<ExportFormat, std::string> parse_export_format(std::string_view command,
                                                             const json::Value* format) {
  if (format == nullptr) {
    return std::unexpected(json::invalid_args(
        "format", command, "command " + std::string(command) + " missing required key format"));
  }
  auto parsed = json::from_value<ExportFormat>(*format);
  if (!parsed) return std::unexpected(json::invalid_args("format", command, parsed.error()));
  return *parsed;
}

std::vector<uint8_t> raw_image_body(const RgbaFrame& frame, ColorSpace color_space) {
  std::vector<uint8_t> body(9 + frame.pixels.size());
  for (int i = 0; i < 4; ++i) {
    body[i] = static_cast<uint8_t>(frame.width >> (8 * i));
    body[4 + i] = static_cast<uint8_t>(frame.height >> (8 * i));
  }
  body[8] = color_space_byte(color_space);
  if (!frame.pixels.empty()) std::memcpy(body.data() + 9, frame.pixels.data(), frame.pixels.size());
  return body;
}

std::expected<std::vector<uint8_t>, std::string> load_image(ImageStateManager& state,
                                                            const LoadImageArgs& args) {
  if (auto loaded = state.load_file(args.path); !loaded) return std::unexpected(loaded.error());
  // Pixels and tag of one stored image, read under one lock.
  auto snap = state.snapshot();
  if (!snap) return std::unexpected(snap.error());
  return raw_image_body(snap->image, snap->color_space);
}

std::expected<json::Value, std::string> load_and_store_image(ImageStateManager& state,
                                                             const LoadImageArgs& args) {
  auto loaded = state.load_file(args.path);
  if (!loaded) return std::unexpected(loaded.error());
  return json::Value::array({loaded->first, loaded->second});
}

namespace {

constexpr std::string_view kNotReplaced = ". This export did not replace the destination.";

// Each failed step of the atomic replace in the export's words, followed by the system's
// error text; the content's own failures keep their messages.
std::string export_step_message(base::AtomicWriteStep step, std::string_view reason) {
  switch (step) {
    case base::AtomicWriteStep::create:
      return "Failed to create image export temporary file: " + std::string(reason);
    case base::AtomicWriteStep::write:
      return std::string(reason);
    case base::AtomicWriteStep::flush:
      return "Failed to finish image export temporary file: " + std::string(reason);
    case base::AtomicWriteStep::replace:
      return "Failed to replace image export file: " + std::string(reason);
  }
  return std::string(reason);
}

// An existing file that may not be written (no write permission, or none for this user) is
// not replaced, as writing it in place would not be: the replace step's failure.
std::optional<std::string> read_only_target(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int refused = base::write_refusal_errno(path, st.st_mode);
  if (refused == 0) return std::nullopt;
  return export_step_message(base::AtomicWriteStep::replace, std::strerror(refused));
}

}  // namespace

std::expected<json::Value, std::string> export_image(const ExportImageArgs& args) {
  auto produce = [&](int fd) -> std::expected<void, std::string> {
    if (auto ok = check_export_frame(args.imageData, args.width, args.height); !ok) return ok;
    const uint8_t cs = color_space_byte(args.colorSpace);
    if (args.format == ExportFormat::png) {
      // The encoder puts its own words before the system's text.
      ByteSink sink = [fd](std::span<const uint8_t> b) -> std::expected<void, std::string> {
        if (int code = base::write_all_errno(fd, std::as_bytes(b)); code != 0)
          return std::unexpected(std::string(std::strerror(code)));
        return {};
      };
      if (auto ok = write_export_png(args.imageData, args.width, args.height, cs, sink); !ok) {
        return ok;
      }
    } else {
      auto encoded = encode_export_image(args.imageData, args.width, args.height, args.format,
                                         args.quality, cs);
      if (!encoded) return std::unexpected(std::move(encoded.error()));
      if (int code = base::write_all_errno(fd, std::as_bytes(std::span(*encoded))); code != 0) {
        return std::unexpected("Failed to write encoded image: " +
                               std::string(std::strerror(code)));
      }
    }
    if (auto refused = read_only_target(args.path)) return std::unexpected(std::move(*refused));
    return {};
  };
  // The temporary name does not grow with the target's, so any name the folder takes works.
  base::AtomicWriteOptions options;
  options.staging_prefix = ".quorvane-export-";
  options.staging_suffix = ".tmp";
  // An export cut off by the end of the editor (killed, crashed) leaves its half-written
  // temporary file beside the person's file; the next export into that folder removes it.
  options.sweep_abandoned_staging = true;
  options.failure_text = export_step_message;
  auto written = base::atomic_write_file_with(args.path, produce, std::move(options));
  if (!written) return std::unexpected(written.error() + std::string(kNotReplaced));
  return json::Value(nullptr);
}

std::expected<json::Value, std::string> estimate_export_size(const EstimateExportSizeArgs& args) {
  const uint64_t pixels = uint64_t{args.width} * args.height;
  uint64_t bytes = 0;
  switch (args.format) {
    case ExportFormat::png:
      bytes = pixels * 3;
      break;
    case ExportFormat::jpeg:
      bytes = pixels * args.quality.value_or(95) / 25;
      break;
    case ExportFormat::tiff:
      bytes = pixels * 4;
      break;
    case ExportFormat::webp:
      bytes = pixels * 3;
      break;
    case ExportFormat::bmp:
      bytes = pixels * 4 + 54;
      break;
    case ExportFormat::tga:
      bytes = pixels * 4;
      break;
    case ExportFormat::exr:
      bytes = pixels * 16;
      break;
  }
  return json::Value(bytes);
}

std::expected<CanvasHistogram, std::string> compute_canvas_histogram(
    const ImageStateManager& state, const LastRenderFrame& last_render) {
  std::optional<RgbaFrame> frame;
  if (last_render) {
    auto got = last_render();
    if (!got) return std::unexpected(got.error());
    frame = std::move(*got);
  }
  CanvasHistogram answer;
  RgbaHistogram counts;
  if (frame) {
    counts = compute_rgba_histogram(frame->pixels);
    answer.width = frame->width;
    answer.height = frame->height;
    answer.sourceFallback = false;
  } else {
    // Size and pixels of one source image, taken under one lock.
    auto source = state.scaled_snapshot(1.0f);
    if (!source) return std::unexpected(source.error());
    counts = compute_rgba_histogram(source->pixels);
    answer.width = source->width;
    answer.height = source->height;
    answer.sourceFallback = true;
  }
  const uint64_t product = uint64_t{answer.width} * answer.height;
  answer.pixelCount = product > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(product);
  answer.red.assign(counts.red.begin(), counts.red.end());
  answer.green.assign(counts.green.begin(), counts.green.end());
  answer.blue.assign(counts.blue.begin(), counts.blue.end());
  answer.luminance.assign(counts.luminance.begin(), counts.luminance.end());
  return answer;
}

}  // namespace quorvane::image
