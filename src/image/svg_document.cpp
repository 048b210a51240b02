/*
 * Turns SVG bytes into a PNG held in memory. rasterize_svg drives the path: parse_svg_tree has
 * librsvg read the bytes and settles on a positive size, render_premultiplied draws the document
 * through cairo at a chosen scale, and the colours are then divided by their alpha because PNG
 * stores straight alpha. Last, libpng writes into a PngOut buffer that also receives its error
 * text. sniff_image_kind stands apart and decides from the bytes and the name whether input counts
 * as SVG.
 */
#include "image/svg_document.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <mutex>

#include "image/image_decode.h"

namespace quorvane::image {

SvgTree::~SvgTree() {
  if (handle_ != nullptr) g_object_unref(handle_);
}
// The moved-from tree is left with a null handle, which its destructor skips, so the handle is
// released once.
SvgTree::SvgTree(SvgTree&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      width_(other.width_),
      height_(other.height_) {}

std::vector<uint8_t> SvgTree::render_premultiplied(uint32_t w, uint32_t h, double scale) const {
  std::vector<uint8_t> out(uint64_t{w} * h * 4, 0);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  // On failure the buffer is still all zeros, so the caller gets a fully transparent image and no
  // error.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return out;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  // The viewport stays in user units because cairo_scale already maps them to pixels: a 200 x 100
  // document at scale 5.12 covers 1024 x 512 pixels.
  RsvgRectangle viewport{0, 0, width_, height_};
  rsvg_handle_render_document(static_cast<RsvgHandle*>(handle_), cr, &viewport, nullptr);
  cairo_destroy(cr);
  // Pending drawing must reach the pixel memory before that memory is read directly.
  cairo_surface_flush(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (uint32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t v = row[x];  // native-endian premultiplied ARGB
      uint8_t* p = &out[(uint64_t{y} * w + x) * 4];
      // Shifting the whole word keeps this independent of byte order: 0x80402010 becomes the bytes
      // 0x40, 0x20, 0x10, 0x80.
      p[0] = static_cast<uint8_t>(v >> 16);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v);
      p[3] = static_cast<uint8_t>(v >> 24);
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

void system_font_database() {
  static std::once_flag once;
  std::call_once(once, [] {
    // fontconfig scans the installed font folders once; every later parse shares it.
    FcInit();
    FcConfig* config = FcConfigGetCurrent();
    FcConfigBuildFonts(config);
  });
}

namespace {

// User-level style: the default family of text that names none. It is set on the root
// element only, and only when the root names no family itself, so every element inherits it
// as it would the initial value; a family the document sets (attribute, style or style
// sheet) wins over it. User rules win over presentation attributes, so a rule for every svg
// element would replace a family attribute of the root and the family a nested svg inherits.
constexpr char kDefaultStyle[] = ":root:not([font-family]) { font-family: serif; }";

// Consumes the error: the message is copied before the GError is freed, so the caller must not use
// the pointer again.
std::string gerror_text(GError* e) {
  std::string t = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return t;
}

struct PngOut {
  std::vector<uint8_t> bytes;
  char error[256] = {0};
};
void svg_png_write(png_structp png, png_bytep d, png_size_t n) {
  auto* o = static_cast<PngOut*>(png_get_io_ptr(png));
  o->bytes.insert(o->bytes.end(), d, d + n);
}
// Memory needs no flushing, but a null callback would select libpng's default flush, which treats
// the io pointer as a FILE*.
void svg_png_flush(png_structp) {}
// libpng does not allow an error handler to return, so this jumps back to the setjmp in
// svg_png_encode. The message is cut to 255 characters.
void svg_png_error(png_structp png, png_const_charp msg) {
  auto* o = static_cast<PngOut*>(png_get_error_ptr(png));
  std::snprintf(o->error, sizeof o->error, "%s", msg);
  png_longjmp(png, 1);
}
void svg_png_warning(png_structp, png_const_charp) {}

// A libpng error lands in this frame, which holds no object with a destructor that the jump could
// skip. The caller owns the structs and destroys them on either result.
bool svg_png_encode(png_structp png, png_infop info, PngOut* out, const uint8_t* px, uint32_t w,
                    uint32_t h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, svg_png_write, svg_png_flush);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(px + uint64_t{y} * w * 4));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::expected<SvgTree, std::string> parse_svg_tree(std::span<const uint8_t> bytes) {
  system_font_database();
  // The stream borrows the bytes without copying them, so they must stay alive until the
  // synchronous read below is done.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  GError* error = nullptr;
  // No base file: references to files and web addresses are never resolved.
  RsvgHandle* handle =
      rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
  g_object_unref(stream);
  if (handle == nullptr) return std::unexpected("Couldn't parse SVG: " + gerror_text(error));
  // Physical units need a resolution before the size is queried: at 96 dpi a width of 1in is 96
  // pixels.
  rsvg_handle_set_dpi(handle, 96.0);
  if (!rsvg_handle_set_stylesheet(handle, reinterpret_cast<const guint8*>(kDefaultStyle),
                                  sizeof kDefaultStyle - 1, &error)) {
    g_object_unref(handle);
    return std::unexpected("Couldn't parse SVG: " + gerror_text(error));
  }
  gdouble w = 0, h = 0;
  // Without a size in pixels, as with percentage lengths, the viewBox supplies it, and failing
  // that 100 x 100.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength lw, lh;
    RsvgRectangle vb;
    rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    if (has_vb) {
      w = vb.width;
      h = vb.height;
    } else {
      w = 100;
      h = 100;
    }
  }
  // The tree keeps its size as floats: a size no positive float holds is no usable size.
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  // The range test precedes the cast because converting a double beyond float's range is
  // undefined. NaN fails these comparisons too. A tiny value such as 1e-60 passes here but becomes
  // 0 as a float, which the next test refuses.
  const bool fits = w > 0 && h > 0 && w <= kFloatMax && h <= kFloatMax;
  const float fw = fits ? static_cast<float>(w) : 0.0f, fh = fits ? static_cast<float>(h) : 0.0f;
  if (!(fw > 0) || !(fh > 0)) {
    g_object_unref(handle);
    return std::unexpected(std::string("Couldn't parse SVG: the document has no usable size"));
  }
  // The tree now owns the handle; the failure paths above release it themselves.
  return SvgTree(handle, fw, fh);
}

std::expected<std::vector<uint8_t>, std::string> rasterize_svg(std::span<const uint8_t> bytes) {
  auto tree = parse_svg_tree(bytes);
  if (!tree) return std::unexpected(tree.error());
  const float w = std::max(tree->width(), 1.0f), h = std::max(tree->height(), 1.0f);
  const float m = std::max(w, h);
  // Brings the long edge into 1024 to 4096: 200 x 100 gets 5.12 and becomes 1024 x 512, 8000 x
  // 2000 gets 0.512 and becomes 4096 x 1024, and 2000 x 1000 keeps its size.
  const float s = std::min(std::max(m, 1024.0f), 4096.0f) / m;
  const uint32_t W = static_cast<uint32_t>(std::max(std::round(w * s), 1.0f));
  const uint32_t H = static_cast<uint32_t>(std::max(std::round(h * s), 1.0f));
  std::vector<uint8_t> px = tree->render_premultiplied(W, H, s);
  for (size_t i = 0; i < px.size(); i += 4) {
    const uint8_t a = px[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      // Undoes the premultiplication with rounding: 60 at alpha 128 gives 119.53 + 0.5, stored as
      // 120. Alpha 0 would divide by zero, so it yields black.
      const double v = a == 0 ? 0.0 : px[i + c] / (a / 255.0) + 0.5;
      px[i + c] = static_cast<uint8_t>(std::min(std::max(v, 0.0), 255.0));
    }
  }
  PngOut out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, svg_png_error, svg_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    if (png) png_destroy_write_struct(&png, nullptr);
    return std::unexpected(std::string("Couldn't encode rasterised SVG: out of memory"));
  }
  const bool ok = svg_png_encode(png, info, &out, px.data(), W, H);
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::unexpected("Couldn't encode rasterised SVG: " + std::string(out.error));
  return std::move(out.bytes);
}

bool sniff_image_kind(std::span<const uint8_t> bytes, std::string_view file_name) {
  const auto head = bytes.first(std::min<size_t>(bytes.size(), 16));
  // A known raster signature wins over the name, so a PNG called "a.svg" is not taken for SVG.
  if (image_format_from_signature(head)) return false;
  std::string lower(file_name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.ends_with(".svg")) return true;
  // "<svg" within the first 1024 bytes, case-insensitively (ASCII letters only; invalid UTF-8
  // cannot form these four characters).
  const size_t n = std::min<size_t>(bytes.size(), 1024);
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (bytes[i] == '<' && std::tolower(bytes[i + 1]) == 's' && std::tolower(bytes[i + 2]) == 'v' &&
        std::tolower(bytes[i + 3]) == 'g') {
      return true;
    }
  }
  return false;
}

}  // namespace quorvane::image
