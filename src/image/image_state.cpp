/*
 * Keeps at most one source image in a locked slot and holds the code that fills, edits, copies and
 * scales it. A writer that leaves an image in the slot also stamps it with a new generation
 * number, so work done on an earlier copy can be recognised as stale. Some methods report a
 * poisoned lock as an error, while the simple getters, clear and store_loaded go on regardless.
 * Resampling and canvas extension work directly on packed RGBA8 bytes.
 */
#include "image/image_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/image_decode.h"

namespace quorvane::image {

// Both limits apply: 16384 x 4096 is exactly 67108864 pixels and passes, while 16384 x 4097 has
// legal edges but fails on area. The label begins the error text, so callers can name what was
// being checked.
std::expected<void, std::string> validate_image_dimensions(uint32_t width, uint32_t height,
                                                           std::string_view label) {
  if (width == 0 || height == 0) {
    return std::unexpected(std::string(label) + " dimensions must be positive");
  }
  if (width > kMaxImageEdge || height > kMaxImageEdge) {
    return std::unexpected(std::string(label) + " dimensions exceed maximum edge of 16384 px");
  }
  if (uint64_t{width} * height > kMaxImagePixels) {
    return std::unexpected(std::string(label) +
                           " dimensions exceed maximum area of 67108864 pixels");
  }
  return {};
}

std::optional<RgbaFrame> RgbaFrame::from_bytes(uint32_t width, uint32_t height,
                                               std::vector<uint8_t> bytes) {
  const uint64_t need = uint64_t{width} * height * 4;
  // Too few bytes give nullopt; surplus bytes are cut off, so a frame built here holds exactly
  // four bytes per pixel.
  if (bytes.size() < need) return std::nullopt;
  bytes.resize(need);
  return RgbaFrame{width, height, std::move(bytes)};
}

ImageStateManager::ImageStateManager() : image_(std::make_shared<Slot>()) {}

std::expected<ImageStateManager::Slot::Guard, std::string> ImageStateManager::lock() const {
  return image_->lock(kImageStatePoisoned);
}

std::expected<std::pair<uint32_t, uint32_t>, std::string> ImageStateManager::set_blank_canvas(
    uint32_t width, uint32_t height, ColorSpace color_space, std::optional<RgbaColor> fill) {
  if (auto ok = validate_image_dimensions(width, height, "Blank canvas"); !ok) {
    return std::unexpected(ok.error());
  }
  // Without a fill the zeroed bytes stand as transparent black. The buffer is built before the
  // lock is taken, so other threads wait only for the swap.
  std::vector<uint8_t> bytes(uint64_t{width} * height * 4, 0);
  if (fill) {
    for (size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], fill->data(), 4);
  }
  auto frame = RgbaFrame::from_bytes(width, height, std::move(bytes));
  if (!frame) return std::unexpected(std::string("Failed to allocate blank canvas"));
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  **guard = SourceImage{std::move(*frame), next_generation(), width, height, color_space, fill};
  return std::pair{width, height};
}

// Replaces whatever the slot holds and tags the image Display P3 with no background. The poison
// check is left to the caller, as load_file does it.
std::pair<uint32_t, uint32_t> ImageStateManager::store_loaded(RgbaFrame frame) {
  // Read before the frame is moved from, since the sizes are needed for the slot and the return
  // value.
  const uint32_t w = frame.width, h = frame.height;
  auto guard = image_->lock_ignoring_poison();
  *guard = SourceImage{std::move(frame), next_generation(), w, h, ColorSpace::DisplayP3, {}};
  return {w, h};
}

std::expected<std::pair<uint32_t, uint32_t>, std::string> ImageStateManager::load_file(
    const std::filesystem::path& path) {
  // Decoding happens before any locking, so a failed decode leaves the current image in place. The
  // guard tested below lives only until the end of its if statement, which lets store_loaded take
  // the lock itself.
  auto frame = decode_image_file(path, ColorSpace::DisplayP3);
  if (!frame) return std::unexpected(frame.error());
  // Refuse a poisoned state before replacing it, like every other writer.
  if (auto guard = lock(); !guard) return std::unexpected(guard.error());
  return store_loaded(std::move(*frame));
}

// Three outcomes: an error for a poisoned lock, an empty optional when no image is loaded, or the
// facts. The pixels are not copied, so this is cheap next to snapshot.
std::expected<std::optional<ImageStateManager::CanvasFacts>, std::string>
ImageStateManager::canvas_facts() const {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  const auto& slot = **guard;
  if (!slot) return std::nullopt;
  return CanvasFacts{slot->generation, slot->width, slot->height, slot->color_space,
                     slot->background};
}

std::expected<std::optional<SourceImage>, std::string> ImageStateManager::take() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  // Moves the image out and leaves the slot empty, so the pixels change owner without being
  // copied.
  return std::exchange(**guard, std::nullopt);
}

// Lets a caller process a copy of the pixels without holding the lock and store the result only if
// nothing changed meanwhile. False means the slot is empty, the generation moved on, or the frame
// has another size. Success issues a new generation, so a second call with the old number is
// refused. Colour space and background stay as they were.
std::expected<bool, std::string> ImageStateManager::replace_frame_if_generation(
    uint64_t generation, RgbaFrame frame) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto& slot = **guard;
  if (!slot || slot->generation != generation) return false;
  if (frame.width != slot->width || frame.height != slot->height) return false;
  slot->image = std::move(frame);
  slot->generation = next_generation();
  return true;
}

namespace {

// Signed division by two, truncated toward zero.
int64_t half(int64_t d) {
  return d / 2;
}

// Maps any coordinate into 0..n-1 by reflection with period 2n, repeating the edge pixel. For n =
// 4, coordinate -1 becomes 7 and then 0, while 4 becomes 3 and 5 becomes 2.
int64_t mirror_coord(int64_t c, int64_t n) {
  if (n == 1) return 0;
  int64_t m = c % (2 * n);
  // The % operator keeps the sign of c, so negative remainders are shifted into 0..2n-1.
  if (m < 0) m += 2 * n;
  if (m >= n) m = 2 * n - 1 - m;
  return m;
}

}  // namespace

// Crops or extends the image without scaling it. The slot is changed only after every check has
// passed and the new buffer is complete, so an error leaves the old image intact. Colour space and
// background are kept, and a solid fill does not become the background.
std::expected<std::pair<uint32_t, uint32_t>, std::string> ImageStateManager::resize_canvas(
    uint32_t width, uint32_t height, std::string_view anchor, std::string_view fill_mode,
    std::optional<RgbaColor> fill) {
  if (width == 0 || height == 0) {
    return std::unexpected(std::string("Canvas dimensions must be positive"));
  }
  if (width > kMaxImageEdge || height > kMaxImageEdge) {
    return std::unexpected(std::string("Canvas dimensions exceed maximum of 16384 px"));
  }
  // The renderer draws no canvas larger than a source image may be, so a larger one is
  // refused here instead of failing every render that follows.
  if (uint64_t{width} * height > kMaxImagePixels) {
    return std::unexpected(std::string("Canvas dimensions exceed maximum area of 67108864 pixels"));
  }
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto& slot = **guard;
  if (!slot) return std::unexpected(std::string("No image loaded"));

  // The anchor is two letters, vertical first: "tl" is top left, "cc" the centre, "br" bottom
  // right. Any other letter or length leaves a -1 behind and is rejected.
  int vertical = -1, horizontal = -1;  // 0 start, 1 centre, 2 end
  if (anchor.size() == 2) {
    vertical = anchor[0] == 't' ? 0 : anchor[0] == 'c' ? 1 : anchor[0] == 'b' ? 2 : -1;
    horizontal = anchor[1] == 'l' ? 0 : anchor[1] == 'c' ? 1 : anchor[1] == 'r' ? 2 : -1;
  }
  if (vertical < 0 || horizontal < 0) {
    return std::unexpected("Unknown anchor position: " + std::string(anchor));
  }
  enum class Mode { Transparent, Solid, Clamp, Mirror } mode;
  if (fill_mode == "transparent") {
    mode = Mode::Transparent;
  } else if (fill_mode == "solid") {
    mode = Mode::Solid;
  } else if (fill_mode == "clamp") {
    mode = Mode::Clamp;
  } else if (fill_mode == "mirror") {
    mode = Mode::Mirror;
  } else {
    return std::unexpected("Unknown fill mode: " + std::string(fill_mode));
  }
  if (mode == Mode::Solid && !fill) {
    return std::unexpected(std::string("Solid fill mode requires a fill_color"));
  }

  // Signed 64-bit values, because the offsets below go negative when the canvas grows.
  const int64_t W = slot->width, H = slot->height, NW = width, NH = height;
  // x0 and y0 are the source coordinates of the new canvas's top left pixel. Widening 100 to 201
  // about the centre gives x0 = -50, so the old image starts at column 50; narrowing 100 to 51
  // gives x0 = 24. Anchored at the end, 100 to 150 also gives -50, which puts all new columns on
  // the left.
  const int64_t x0 = horizontal == 0 ? 0 : horizontal == 1 ? -half(NW - W) : W - NW;
  const int64_t y0 = vertical == 0 ? 0 : vertical == 1 ? -half(NH - H) : H - NH;
  std::vector<uint8_t> out(uint64_t{width} * height * 4, 0);
  const uint8_t* src = slot->image.pixels.data();
  for (int64_t y = 0; y < NH; ++y) {
    for (int64_t x = 0; x < NW; ++x) {
      const int64_t sx = x + x0, sy = y + y0;
      uint8_t* d = &out[static_cast<size_t>((y * NW + x) * 4)];
      // Stays null only for transparent mode outside the old image, where the zeroed output is
      // already right.
      const uint8_t* s = nullptr;
      if (sx >= 0 && sx < W && sy >= 0 && sy < H) {
        s = src + (sy * W + sx) * 4;
      } else if (mode == Mode::Solid) {
        s = fill->data();
      } else if (mode == Mode::Clamp) {
        // Each axis is clamped separately, so a corner area takes the colour of the nearest corner
        // pixel.
        s = src + (std::clamp<int64_t>(sy, 0, H - 1) * W + std::clamp<int64_t>(sx, 0, W - 1)) * 4;
      } else if (mode == Mode::Mirror) {
        s = src + (mirror_coord(sy, H) * W + mirror_coord(sx, W)) * 4;
      }
      if (s != nullptr) std::memcpy(d, s, 4);
    }
  }
  auto frame = RgbaFrame::from_bytes(width, height, std::move(out));
  if (!frame) return std::unexpected(std::string("Failed to allocate resized canvas"));
  // src points into the old pixel buffer, so that buffer may be replaced only once the copy loop
  // is done.
  slot->image = std::move(*frame);
  slot->width = width;
  slot->height = height;
  slot->generation = next_generation();
  return std::pair{width, height};
}

std::expected<void, std::string> ImageStateManager::set_background(std::optional<RgbaColor> color) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto& slot = **guard;
  if (!slot) return std::unexpected(std::string("No image loaded"));
  // Setting the same colour again keeps the generation, so copies already taken don't become stale
  // for nothing.
  if (slot->background == color) return {};
  slot->background = color;
  slot->generation = next_generation();
  return {};
}

// Empties the slot even when the lock is poisoned; generation() then returns 0.
void ImageStateManager::clear() {
  image_->lock_ignoring_poison()->reset();
}

std::optional<std::pair<uint32_t, uint32_t>> ImageStateManager::dimensions() const {
  auto guard = image_->lock_ignoring_poison();
  if (!*guard) return std::nullopt;
  return std::pair{(*guard)->width, (*guard)->height};
}

std::expected<RgbaFrame, std::string> ImageStateManager::clone_pixels() const {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (!**guard) return std::unexpected(std::string("No image loaded"));
  return (**guard)->image;
}

std::expected<SourceImage, std::string> ImageStateManager::snapshot() const {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (!**guard) return std::unexpected(std::string("No image loaded"));
  // The three stars unwrap the expected, the guard and the optional in turn. The result is a full
  // copy made under the lock, so pixels and facts belong to the same generation.
  return ***guard;
}

std::optional<ColorSpace> ImageStateManager::color_space() const {
  auto guard = image_->lock_ignoring_poison();
  if (!*guard) return std::nullopt;
  return (*guard)->color_space;
}

// 0 stands for no image.
uint64_t ImageStateManager::generation() const {
  auto guard = image_->lock_ignoring_poison();
  return *guard ? (*guard)->generation : 0;
}

// An empty result means either that no image is loaded or that the image has no background.
std::optional<RgbaColor> ImageStateManager::background() const {
  auto guard = image_->lock_ignoring_poison();
  if (!*guard) return std::nullopt;
  return (*guard)->background;
}

namespace {

// Rounds down but never below 1: 1001 at factor 0.5 gives 500. NaN and negative results also give
// 1.
uint32_t scaled_side(uint32_t side, float factor) {
  const float v = std::floor(static_cast<float>(side) * factor);
  if (std::isnan(v) || v < 1.0f) return 1;
  // As a float this constant is 2^32, so values that don't fit in 32 bits are caught before the
  // cast, which would be undefined for them.
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<uint32_t>(v);
}

std::vector<uint8_t> scale_image(const SourceImage& img, float factor) {
  // Factors within 0.001 of 1 return an unchanged copy and skip the resampling.
  if (std::fabs(factor - 1.0f) < 0.001f) return img.image.pixels;
  const uint32_t nw = scaled_side(img.width, factor), nh = scaled_side(img.height, factor);
  return resize_rgba(img.image.pixels, img.width, img.height, nw, nh, factor < 1.0f);
}

}  // namespace

// The lock is held through the resampling, so other users of the slot wait until it ends.
std::expected<std::vector<uint8_t>, std::string> ImageStateManager::scaled_pixels(
    float factor) const {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (!**guard) return std::unexpected(std::string("No image loaded"));
  return scale_image(***guard, factor);
}

std::expected<ScaledSource, std::string> ImageStateManager::scaled_snapshot(float factor) const {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (!**guard) return std::unexpected(std::string("No image loaded"));
  const SourceImage& img = ***guard;
  // The width and height passed here are those of the unscaled image; the pixel buffer has the
  // sides computed by scaled_side.
  return ScaledSource{img.width, img.height, scale_image(img, factor)};
}

namespace {

// One axis of a separable triangle filter: for each output position the source indices and
// weights (normalised), with the support widened by the downscale ratio.
struct Taps {
  // weights[o][k] applies to source index start[o] + k.
  std::vector<uint32_t> start;
  std::vector<std::vector<float>> weights;
};

Taps triangle_taps(uint32_t src, uint32_t dst) {
  Taps t;
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  const float scale = std::max(1.0f, ratio);
  const float support = scale;  // triangle radius 1, widened when shrinking
  t.start.resize(dst);
  t.weights.resize(dst);
  for (uint32_t o = 0; o < dst; ++o) {
    // Pixel centres lie at half positions. Going from 2 to 4 pixels, output 1 has its centre at
    // 0.75 in the source, giving weights 0.75 and 0.25.
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    int64_t lo = static_cast<int64_t>(std::floor(centre - support));
    int64_t hi = static_cast<int64_t>(std::ceil(centre + support));
    // Taps beyond the image are dropped rather than repeated from the edge.
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, src);
    std::vector<float> w;
    float sum = 0;
    for (int64_t i = lo; i < hi; ++i) {
      const float d = std::fabs((static_cast<float>(i) + 0.5f - centre) / scale);
      const float v = std::max(0.0f, 1.0f - d);
      w.push_back(v);
      sum += v;
    }
    // If no tap has any weight, the first one takes it all, which avoids dividing by zero.
    if (sum <= 0) {
      w.assign(w.size(), 0.0f);
      if (!w.empty()) w[0] = 1.0f;
      sum = 1.0f;
    }
    // Makes up for taps cut off at the edges. Output 0 of the 2 to 4 case sums to only 0.75;
    // without this step the border would darken.
    for (float& v : w) v /= sum;
    t.start[o] = static_cast<uint32_t>(lo);
    t.weights[o] = std::move(w);
  }
  return t;
}

}  // namespace

// Nearest copies whole pixels; the other path filters columns and rows with triangle weights.
// Source sides must be at least 1 and pixels must hold width * height * 4 bytes, as neither is
// checked.
std::vector<uint8_t> resize_rgba(const std::vector<uint8_t>& pixels, uint32_t width,
                                 uint32_t height, uint32_t new_width, uint32_t new_height,
                                 bool nearest) {
  std::vector<uint8_t> out(uint64_t{new_width} * new_height * 4);
  if (nearest) {
    for (uint32_t y = 0; y < new_height; ++y) {
      // Samples at the output pixel's centre, so shrinking 4 rows to 2 picks rows 1 and 3. The min
      // keeps a rounded-up result inside the image.
      const uint64_t sy = std::min<uint64_t>(
          height - 1, static_cast<uint64_t>((y + 0.5) * height / static_cast<double>(new_height)));
      for (uint32_t x = 0; x < new_width; ++x) {
        const uint64_t sx = std::min<uint64_t>(
            width - 1, static_cast<uint64_t>((x + 0.5) * width / static_cast<double>(new_width)));
        std::memcpy(&out[(uint64_t{y} * new_width + x) * 4], &pixels[(sy * width + sx) * 4], 4);
      }
    }
    return out;
  }
  const Taps tx = triangle_taps(width, new_width), ty = triangle_taps(height, new_height);
  // The horizontal pass writes new_width columns by the old height. Values stay in float so that
  // rounding happens once, after the vertical pass.
  std::vector<float> rows(uint64_t{new_width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < new_width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const auto& w = tx.weights[x];
      for (size_t k = 0; k < w.size(); ++k) {
        const uint8_t* s = &pixels[(uint64_t{y} * width + tx.start[x] + k) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * s[c];
      }
      for (int c = 0; c < 4; ++c) rows[(uint64_t{y} * new_width + x) * 4 + c] = acc[c];
    }
  }
  for (uint32_t y = 0; y < new_height; ++y) {
    const auto& w = ty.weights[y];
    for (uint32_t x = 0; x < new_width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < w.size(); ++k) {
        const float* s = &rows[((ty.start[y] + k) * new_width + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * s[c];
      }
      for (int c = 0; c < 4; ++c) {
        // Rounding and clamping come before the cast, since a float outside the byte range can't
        // be converted reliably.
        out[(uint64_t{y} * new_width + x) * 4 + c] =
            static_cast<uint8_t>(std::clamp(std::round(acc[c]), 0.0f, 255.0f));
      }
    }
  }
  return out;
}

}  // namespace quorvane::image
