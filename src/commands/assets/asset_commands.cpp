/*
 * Answers the asset commands with JSON text. An import reads the bytes, settles a name, hands both
 * to an importer and writes the resulting metadata as JSON. A picture request looks the asset up,
 * scales or rasterises it, encodes a PNG and returns that as a quoted base64 string. Errors travel
 * up as text in std::expected, and the functions at the end wrap these bodies in dispatcher
 * handlers that read the arguments first.
 */
#include "commands/assets/asset_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "assets/asset_decode.h"
#include "assets/asset_import.h"
#include "assets/system_fonts.h"
#include "base/unicode_text.h"
#include "commands/assets/model_import.h"
#include "image/svg_document.h"
#include "json/record.h"

namespace quorvane::commands::assets {
namespace {

namespace qj = quorvane::json;
using shell::CommandCall;

// Rounds half away from zero and clamps to 0..u32 max.
uint32_t round_u32(double v) {
  // The negated test also catches NaN, which a plain v <= 0 would let through to the cast.
  if (!(v > 0.0)) return 0;
  const double r = std::round(v);
  // Must come before the cast, because converting a double outside the range of uint32_t is
  // undefined.
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(r);
}

// Lets the JSON writer add the quotes and escapes, so that bare base64 text becomes a valid JSON
// answer.
std::string json_string(std::string_view text) {
  return qj::to_text(qj::Value(std::string(text)));
}

// Divides each colour by its alpha as a fraction and leaves alpha alone: a stored 20 with alpha 51
// (0.2) becomes 100. Leftover bytes that do not fill a whole pixel are ignored.
void unpremultiply_preview(std::vector<uint8_t>& px) {
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    const uint8_t a = px[i + 3];
    if (a == 255) continue;
    // Handled apart because the division below would be by zero; a fully transparent pixel has no
    // colour to recover.
    if (a == 0) {
      px[i] = px[i + 1] = px[i + 2] = 0;
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      const double v = px[i + c] / (a / 255.0) + 0.5;
      // A colour larger than its alpha would come out above 255, so it is clamped before the
      // narrowing cast.
      px[i + c] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
    }
  }
}

}  // namespace

// Sets the longer side to the limit and scales the other: 4000 x 3000 with a limit of 256 gives
// 256 x 192. An image that already fits keeps its size.
std::pair<uint32_t, uint32_t> thumbnail_size(uint32_t width, uint32_t height, uint32_t max_dim) {
  // Returned as it is, since the ratios below divide by both sides.
  if (width == 0 || height == 0) return {width, height};
  const uint32_t m = max_dim == 0 ? 1 : max_dim;
  const double W = width, H = height;
  uint32_t tw = width, th = height;
  if (!(width <= m && height <= m)) {
    if (width < height) {
      th = m;
      tw = std::max<uint32_t>(1, round_u32(W * (m / H)));
    } else {
      tw = m;
      th = std::max<uint32_t>(1, round_u32(H * (m / W)));
    }
  }
  if (tw == width && th == height) return {width, height};
  // Both sides are computed again from the smaller of the two ratios, so rounding can leave the
  // longer side just under the limit. For 1000 x 333 and a limit of 100, the first step gives 100
  // x 33; the ratios are 0.1 and 0.0991, and the result is 99 x 33.
  const double r = std::min(tw / W, th / H);
  return {std::max<uint32_t>(1, round_u32(W * r)), std::max<uint32_t>(1, round_u32(H * r))};
}

// Averages one block of source pixels for each output pixel. The image must hold width x height x
// 4 bytes, as the rows are indexed without a check. An image that already fits is encoded straight
// from its own pixels, without a copy.
std::expected<std::vector<uint8_t>, std::string> encode_thumbnail_png(const image::RgbaFrame& image,
                                                                      uint32_t max_dim) {
  const uint32_t W = image.width, H = image.height;
  auto [w, h] = thumbnail_size(W, H, max_dim);
  // Declared outside the branch because the span may point into it until the encoder has finished.
  std::vector<uint8_t> out;
  std::span<const uint8_t> pixels = image.pixels;
  if (w != W || h != H) {
    out.assign(uint64_t{w} * h * 4, 0);
    const float rx = static_cast<float>(W) / static_cast<float>(w);
    const float ry = static_cast<float>(H) / static_cast<float>(h);
    // Gives the half-open range of source indices for one output index, with both edges rounded
    // up. Going from 10 to 4 pixels the step is 2.5 and the ranges are 0-3, 3-5, 5-8 and 8-10, so
    // neighbouring blocks meet without overlapping.
    auto bounds = [](uint32_t i, float step, uint32_t limit) {
      const float left = static_cast<float>(i) * step;
      const float right = left + step;
      // Capped at the last index, so float rounding near the far edge cannot start a block outside
      // the image.
      const uint32_t first = std::min<uint32_t>(static_cast<uint32_t>(std::ceil(left)), limit - 1);
      uint32_t end = static_cast<uint32_t>(std::min<float>(std::ceil(right), float(limit)));
      end = std::clamp(end, first, limit);
      if (end == first) end = first + 1;  // never an empty block
      return std::pair<uint32_t, uint32_t>{first, end};
    };
    for (uint32_t y = 0; y < h; ++y) {
      const auto [y0, y1] = bounds(y, ry, H);
      for (uint32_t x = 0; x < w; ++x) {
        const auto [x0, x1] = bounds(x, rx, W);
        uint64_t sum[4] = {0, 0, 0, 0};
        for (uint32_t sy = y0; sy < y1; ++sy) {
          const uint8_t* row = &image.pixels[(uint64_t{sy} * W + x0) * 4];
          for (uint32_t sx = x0; sx < x1; ++sx, row += 4) {
            sum[0] += row[0];
            sum[1] += row[1];
            sum[2] += row[2];
            sum[3] += row[3];
          }
        }
        const uint64_t n = uint64_t{y1 - y0} * (x1 - x0);
        uint8_t* dst = &out[(uint64_t{y} * w + x) * 4];
        for (int c = 0; c < 4; ++c) {
          // Adding half the count rounds to the nearest value: a sum of 10 over 4 pixels gives 12
          // / 4 = 3, where plain division would give 2.
          dst[c] = static_cast<uint8_t>(std::min<uint64_t>(255, (sum[c] + n / 2) / n));
        }
      }
    }
    pixels = out;
  }
  auto png = encode_rgba_png(pixels, w, h);
  if (!png) return std::unexpected("encode thumbnail PNG: " + png.error());
  return png;
}

// Splits the path by hand, so a Windows path is understood on Linux too: "C:\art\photo.png" gives
// "photo.png". Empty and "." parts are dropped, so "icons/" still gives "icons".
std::optional<std::string> path_file_name(std::string_view path) {
  // In a Linux path ("/" first) "\" is a character of a name ("AC\DC.png").
  const std::string_view separators = path.starts_with('/') ? "/" : "/\\";
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Ends because start moves to one past the size after the last part; a trailing separator only
  // adds an empty part, which is dropped.
  while (start <= path.size()) {
    size_t end = path.find_first_of(separators, start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  // A path ending in ".." names a parent directory whose real name is not in the text.
  if (last == "..") return std::nullopt;
  // A bare drive ("C:") is a prefix, not a name.
  if (parts.size() == 1 && last.size() == 2 && last[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(last[0]))) {
    return std::nullopt;
  }
  // Linux file names may hold arbitrary bytes, while this name goes on to the importer as text.
  // Without a valid name, import_from_path uses its default.
  if (!base::is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

// Uses the bounded reader with the largest possible limit, so in practice file size does not stop
// an import here.
std::expected<std::vector<uint8_t>, std::string> read_asset_file(const std::string& path,
                                                                 std::string_view prefix) {
  return read_bounded_file(path, prefix, std::numeric_limits<uint64_t>::max());
}

namespace {

using Importer = std::expected<quorvane::assets::AssetMeta, std::string> (*)(const quorvane::assets::AssetStore&, std::vector<uint8_t>,
                                                           std::string);

JsonText meta_text(std::expected<quorvane::assets::AssetMeta, std::string> meta) {
  if (!meta) return std::unexpected(std::move(meta.error()));
  return qj::to_text(*meta);
}

// Shared by the three path imports, which differ only in error prefix, fallback name and importer.
// The file is read first, so a read failure returns before the importer is called.
JsonText import_from_path(const quorvane::assets::AssetStore& store, const std::string& path,
                          std::string_view read_prefix, std::string_view default_name,
                          Importer importer) {
  auto bytes = read_asset_file(path, read_prefix);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string name = path_file_name(path).value_or(std::string(default_name));
  return meta_text(importer(store, std::move(*bytes), std::move(name)));
}

}  // namespace

JsonText import_asset_path(const quorvane::assets::AssetStore& store, const std::string& path) {
  return import_from_path(store, path, "Failed to read asset file: ", "imported",
                          &quorvane::assets::import_image_asset_bytes);
}

JsonText import_svg_asset_path(const quorvane::assets::AssetStore& store, const std::string& path) {
  return import_from_path(store, path, "Failed to read SVG file: ", "imported-svg.svg",
                          &quorvane::assets::import_svg_asset);
}

JsonText import_environment_asset_path(const quorvane::assets::AssetStore& store, const std::string& path) {
  return import_from_path(store, path, "Failed to read environment file: ", "environment.hdr",
                          &quorvane::assets::import_environment_asset);
}

// Has no error channel, unlike its neighbours: a failed lookup can only answer null.
std::string get_asset_meta(const quorvane::assets::AssetStore& store, std::string_view asset_id) {
  auto meta = quorvane::assets::lookup_asset_meta(store, asset_id);
  return meta ? qj::to_text(*meta) : std::string("null");
}

// Having no decoded image is answered with null; only a failure to encode the PNG becomes an
// error.
JsonText get_asset_thumbnail(const quorvane::assets::AssetStore& store, std::string_view asset_id, uint32_t max_dim) {
  quorvane::assets::SharedImage image = get_decoded_asset_image(store, asset_id);
  if (!image) return std::string("null");
  auto png = encode_thumbnail_png(*image, max_dim);
  if (!png) return std::unexpected(std::move(png.error()));
  return json_string(base64_encode(*png));
}

// Cairo's image surfaces end at 32767 pixels a side; larger previews are refused with the
// target-size text rather than rendered blank.
inline constexpr uint32_t kMaxPreviewSide = 32767;

// Scales the drawing so that its longer side meets max_dim. Unlike a thumbnail it also scales up,
// since vectors lose nothing: a 24 x 24 drawing with a limit of 256 is rendered at 256 x 256.
JsonText get_svg_asset_preview(const quorvane::assets::AssetStore& store, std::string_view asset_id,
                               uint32_t max_dim) {
  auto entry = quorvane::assets::asset_store_get(store, asset_id);
  // A stored asset of another type is answered like an unknown id.
  if (!entry || entry->mime != "image/svg+xml") return std::string("null");
  auto tree = image::parse_svg_tree(*entry->bytes);
  if (!tree) return std::unexpected(std::move(tree.error()));
  const float m = static_cast<float>(max_dim == 0 ? 1 : max_dim);
  // Keeps the divisor of the scale at 1 or more when the drawing has a zero or tiny size.
  const float w0 = std::max(tree->width(), 1.0f);
  const float h0 = std::max(tree->height(), 1.0f);
  const float s = m / std::max(w0, h0);
  // Rounds to at least one pixel, so a very thin drawing still has a row or column. Values too
  // large for the cast become the largest integer, which the size check below refuses.
  auto side = [](float v) {
    const float r = std::max(1.0f, std::roundf(v));
    if (!(r < 4294967295.0f)) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(r);
  };
  const uint32_t tw = side(w0 * s), th = side(h0 * s);
  // Checked before rendering, so a refused size never allocates a pixel buffer.
  if (tw == 0 || th == 0 || tw > 536870911 || tw > kMaxPreviewSide || th > kMaxPreviewSide) {
    return std::unexpected("SVG preview target too large: " + std::to_string(tw) + "x" +
                           std::to_string(th));
  }
  std::vector<uint8_t> px = tree->render_premultiplied(tw, th, s);
  // PNG stores colour that is not multiplied by alpha, so this has to happen between rendering and
  // encoding.
  unpremultiply_preview(px);
  // Stops a short buffer before the encoder is told to expect tw x th pixels. The product is taken
  // in 64 bits so that it cannot wrap.
  if (px.size() < uint64_t{tw} * th * 4) {
    return std::unexpected(std::string("SVG preview buffer size mismatch"));
  }
  auto png = encode_rgba_png(px, tw, th);
  if (!png) return std::unexpected("encode SVG preview PNG: " + png.error());
  return json_string(base64_encode(*png));
}

namespace {

// Passes the text on as finished JSON, so a body must return encoded JSON and not plain text.
shell::CommandResult answer(JsonText text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return shell::Answer::from_json_text(std::move(*text));
}

// The importer is a template argument, so one body serves the three byte imports. Arguments are
// read in order, so when both are bad the error for "bytes" is the one reported.
template <Importer importer>
shell::CommandResult import_bytes_body(const quorvane::assets::AssetStore& store, CommandCall& call) {
  auto bytes = call.arg<std::vector<uint8_t>>("bytes");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto filename = call.text("filename");
  if (!filename) return std::unexpected(std::move(filename.error()));
  return answer(meta_text(importer(store, std::move(*bytes), std::move(*filename))));
}

}  // namespace

void register_asset_commands(shell::Dispatcher& dispatcher, const quorvane::assets::AssetStore& store) {
  using PathBody = JsonText (*)(const quorvane::assets::AssetStore&, const std::string&);
  // The helper borrows the store only during registration, but each handler captures its own copy,
  // because handlers run after this function has returned.
  auto path_command = [&](std::string_view name, PathBody body) {
    (void)dispatcher.register_command(name, [store, body](CommandCall& call) {
      auto path = call.text("path");
      if (!path) return shell::CommandResult(std::unexpected(std::move(path.error())));
      return answer(body(store, *path));
    });
  };
  path_command("import_asset_path", &import_asset_path);
  path_command("import_svg_asset_path", &import_svg_asset_path);
  path_command("import_environment_asset_path", &import_environment_asset_path);
  (void)dispatcher.register_command("import_asset_bytes", [store](CommandCall& call) {
    return import_bytes_body<&quorvane::assets::import_image_asset_bytes>(store, call);
  });
  (void)dispatcher.register_command("import_svg_asset_bytes", [store](CommandCall& call) {
    return import_bytes_body<&quorvane::assets::import_svg_asset>(store, call);
  });
  (void)dispatcher.register_command("import_environment_asset_bytes", [store](CommandCall& call) {
    return import_bytes_body<&quorvane::assets::import_environment_asset>(store, call);
  });
  (void)dispatcher.register_command("get_asset_meta", [store](CommandCall& call) {
    auto id = call.text("assetId");
    if (!id) return shell::CommandResult(std::unexpected(std::move(id.error())));
    return shell::CommandResult(shell::Answer::from_json_text(get_asset_meta(store, *id)));
  });
  using PreviewBody = JsonText (*)(const quorvane::assets::AssetStore&, std::string_view, uint32_t);
  // Same pattern for the two picture commands: the id is read before maxDim, and the body runs
  // only when both were read.
  auto preview_command = [&](std::string_view name, PreviewBody body) {
    (void)dispatcher.register_command(name, [store, body](CommandCall& call) {
      auto id = call.text("assetId");
      if (!id) return shell::CommandResult(std::unexpected(std::move(id.error())));
      auto max_dim = call.arg<uint32_t>("maxDim");
      if (!max_dim) return shell::CommandResult(std::unexpected(std::move(max_dim.error())));
      return answer(body(store, *id, *max_dim));
    });
  };
  preview_command("get_asset_thumbnail", &get_asset_thumbnail);
  preview_command("get_svg_asset_preview", &get_svg_asset_preview);
}

// Fetches the managed store once, at registration; the handlers then work on the copies they
// captured.
void register_asset_commands(shell::Dispatcher& dispatcher) {
  register_asset_commands(dispatcher, quorvane::assets::managed_asset_store());
}

void register_system_font_commands(shell::Dispatcher& dispatcher) {
  // The first call builds the font cache: on the async runtime, off the invoke thread.
  (void)dispatcher.register_spawning("list_system_fonts", []() -> shell::CommandResult {
    // The handler captures nothing and needs no asset store; a failure passes its error text on
    // unchanged.
    auto families = quorvane::assets::list_system_fonts();
    if (!families) return std::unexpected(std::move(families.error()));
    return shell::Answer::from_value(*families);
  });
}

}  // namespace quorvane::commands::assets
