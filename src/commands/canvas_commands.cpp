/*
 * Creates, resizes and recolours the canvas held by the image state and packs its pixels into
 * binary answers. The handlers registered at the end only decode arguments and pass them to the
 * plain functions before them, which do the work and return errors as text. A blank project is
 * encoded and stored as a PNG asset first, and only then becomes the open canvas. The in-place
 * edits, resize and background, mark the project modified once the image state has accepted them.
 */
#include "commands/canvas_commands.h"

#include "assets/asset_import.h"
#include "image/image_commands.h"
#include "image/image_export_codec.h"
#include "renderer/render/render_entry.h"

namespace quorvane::commands {

namespace qj = quorvane::json;
namespace {

// Writes the lowest byte first whatever the machine's byte order: 1920 (0x780) becomes 80 07 00
// 00. `out` must already reach to `at + 3`, as nothing is appended.
void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Gives 0 to 15, or -1 for any other character, so the sign must be tested before the value is
// used.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The test is needed because calling an empty `std::function` throws. The result is dropped
// because the edit has already been made and stands either way.
void mark_dirty(const CanvasServices& services) {
  if (services.set_project_dirty_flag) (void)services.set_project_dirty_flag();
}

}  // namespace

std::expected<image::RgbaColor, std::string> parse_canvas_fill_colour(std::string_view text) {
  // A view that shrinks while `text` stays whole, so the error messages quote the input as it was
  // given.
  std::string_view digits = text;
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  // Counted after the leading # signs are gone: "##ff8000" passes with six digits, while the short
  // form "#fff" has three and is refused.
  if (digits.size() != 6 && digits.size() != 8) {
    return std::unexpected("Hex colour must be #rrggbb or #rrggbbaa: " + std::string(text));
  }
  // Alpha starts opaque because six digits fill only the first three channels in the loop below.
  image::RgbaColor colour{0, 0, 0, 255};
  for (size_t i = 0; i < digits.size() / 2; ++i) {
    const int hi = hex_digit(digits[2 * i]);
    const int lo = hex_digit(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected("Malformed hex colour: " + std::string(text));
    // Two digits make one channel: "8f" gives 8 * 16 + 15 = 143. Both were found to be
    // non-negative above, so the sum stays within 0 to 255.
    colour[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return colour;
}

std::vector<uint8_t> raw_image_answer(const image::RgbaFrame& frame, image::ColorSpace space) {
  // Two 4-byte sizes and the colour-space byte make 9; a frame of 2 x 1 pixels gives 9 + 8 = 17
  // bytes.
  std::vector<uint8_t> out(9 + frame.pixels.size());
  put_u32(out, 0, frame.width);
  put_u32(out, 4, frame.height);
  out[8] = image::color_space_byte(space);
  std::copy(frame.pixels.begin(), frame.pixels.end(), out.begin() + 9);
  return out;
}

// `fill` only chooses the file name and is not painted here: the caller must pass pixels that
// already carry it, four bytes each, in rows of `width`. A given fill counts as solid even when
// its alpha is 0.
std::expected<records::AssetMeta, std::string> store_blank_canvas_asset(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, image::ColorSpace space,
    const std::optional<image::RgbaColor>& fill, const quorvane::assets::AssetStore& store) {
  auto png = image::encode_export_image(pixels, width, height, image::ExportFormat::png,
                                        std::nullopt, image::color_space_byte(space));
  if (!png) return std::unexpected(std::move(png.error()));
  return quorvane::assets::store_asset_bytes(
      store, std::move(*png), fill ? "blank-canvas-solid.png" : "blank-canvas-transparent.png");
}

// Sets an unfilled canvas and, unlike `create_blank_project`, stores no asset and returns the size
// instead of the pixels.
std::expected<std::pair<uint32_t, uint32_t>, std::string> create_blank_canvas(
    image::ImageStateManager& images, uint32_t width, uint32_t height, image::ColorSpace space) {
  return images.set_blank_canvas(width, height, space, std::nullopt);
}

std::expected<std::vector<uint8_t>, std::string> create_blank_project(
    image::ImageStateManager& images, const quorvane::assets::AssetStore& store, uint32_t width,
    uint32_t height, image::ColorSpace space, std::optional<image::RgbaColor> fill) {
  // The asset is encoded and stored before the canvas is replaced, so a failing store leaves
  // the open canvas as it was instead of answering an error over a replaced canvas.
  if (auto ok = image::validate_image_dimensions(width, height, "Blank canvas"); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  {
    // The buffer lives only in this block, so it is freed before the canvas is set and copied.
    // Widening `width` first keeps the product from wrapping in 32 bits: 40000 x 40000 x 4 is 6.4
    // billion, above the limit of about 4.29 billion.
    std::vector<uint8_t> pixels(uint64_t{width} * height * 4, 0);
    if (fill) {
      // Steps one pixel of four bytes at a time. Without a fill the zeros stay, which is
      // transparent black.
      for (size_t i = 0; i < pixels.size(); i += 4)
        std::copy(fill->begin(), fill->end(), &pixels[i]);
    }
    // Only success counts here; the metadata is not part of the answer, and
    // `get_blank_canvas_asset_meta` gives it separately.
    auto meta = store_blank_canvas_asset(pixels, width, height, space, fill, store);
    if (!meta) return std::unexpected(std::move(meta.error()));
  }
  if (auto set = images.set_blank_canvas(width, height, space, fill); !set) {
    return std::unexpected(std::move(set.error()));
  }
  // The answer is built from the image state's own pixels, read back after the change, not from
  // the buffer that was encoded.
  auto frame = images.clone_pixels();
  if (!frame) return std::unexpected(std::move(frame.error()));
  return raw_image_answer(*frame, space);
}

// Looks nothing up: it paints the blank pixels again, encodes and stores them, and returns the
// metadata of that store. Size and fill come from the caller; the open canvas supplies only its
// colour space and is not changed.
std::expected<records::AssetMeta, std::string> get_blank_canvas_asset_meta(
    const image::ImageStateManager& images, const quorvane::assets::AssetStore& store, uint32_t width,
    uint32_t height, std::optional<image::RgbaColor> fill) {
  // Checked before the pixels are made, so a refused size allocates no buffer.
  if (auto ok = image::validate_image_dimensions(width, height, "Blank canvas"); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto space = images.color_space();
  // The image state has no colour space to give without a canvas, and the PNG cannot be tagged
  // without one.
  if (!space) return std::unexpected(std::string("No canvas loaded"));
  auto pixels = renderer::fill_canvas_pixels(fill, width, height);
  return store_blank_canvas_asset(pixels, width, height, *space, fill, store);
}

std::expected<std::vector<uint8_t>, std::string> resize_canvas_extend(
    image::ImageStateManager& images, const CanvasServices& services, uint32_t width,
    uint32_t height, std::string_view anchor, std::string_view fill_mode,
    const std::optional<std::string>& fill_color) {
  std::optional<image::RgbaColor> colour;
  // The colour is read for "solid" alone; with another mode even a malformed `fill_color` is
  // ignored. Both of its errors return before the resize, so the canvas is still untouched then.
  // Anchor and mode go on to the image state as they came.
  if (fill_mode == "solid") {
    if (!fill_color) return std::unexpected(std::string("fillColor required for solid fill"));
    auto parsed = parse_canvas_fill_colour(*fill_color);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    colour = *parsed;
  }
  if (auto resized = images.resize_canvas(width, height, anchor, fill_mode, colour); !resized) {
    return std::unexpected(std::move(resized.error()));
  }
  auto frame = images.clone_pixels();
  if (!frame) return std::unexpected(std::move(frame.error()));
  // Should the state give no colour space, the header says Display P3.
  const auto space = images.color_space().value_or(image::ColorSpace::DisplayP3);
  mark_dirty(services);
  return raw_image_answer(*frame, space);
}

std::expected<void, std::string> set_canvas_background(image::ImageStateManager& images,
                                                       const CanvasServices& services,
                                                       std::optional<image::RgbaColor> color) {
  // The image state compares and stores under one hold of its lock; a store raises the
  // image's generation, so an unchanged generation means nothing changed.
  const uint64_t before = images.generation();
  if (auto set = images.set_background(color); !set) return std::unexpected(std::move(set.error()));
  // Setting the colour that is already there therefore leaves an unmodified project unmodified.
  if (images.generation() != before) mark_dirty(services);
  return {};
}

// The handlers hold `images` by reference, so it must outlive the dispatcher's use of them;
// `store` and `services` are copied into the handlers that need them.
void register_canvas_commands(shell::Dispatcher& dispatcher, image::ImageStateManager& images,
                              const quorvane::assets::AssetStore& store, CanvasServices services) {
  using shell::CommandCall;
  using shell::CommandResult;
  (void)dispatcher.register_json(
      "create_blank_canvas",
      [&images](CommandCall& call) -> std::expected<json::Value, std::string> {
        // Arguments are read one after another and the first failure is the answer, so a bad width
        // hides a bad height. The other handlers do the same.
        auto width = call.arg<uint32_t>("width");
        if (!width) return std::unexpected(std::move(width.error()));
        auto height = call.arg<uint32_t>("height");
        if (!height) return std::unexpected(std::move(height.error()));
        auto space = call.arg<image::ColorSpace>("colorSpace");
        if (!space) return std::unexpected(std::move(space.error()));
        auto size = create_blank_canvas(images, *width, *height, *space);
        if (!size) return std::unexpected(std::move(size.error()));
        // The size answered is the one the image state returned, as [width, height].
        return json::Value::array({size->first, size->second});
      });
  (void)dispatcher.register_bytes(
      "create_blank_project",
      [&images, store](CommandCall& call) -> std::expected<shell::Bytes, std::string> {
        auto width = call.arg<uint32_t>("width");
        if (!width) return std::unexpected(std::move(width.error()));
        auto height = call.arg<uint32_t>("height");
        if (!height) return std::unexpected(std::move(height.error()));
        auto space = call.arg<image::ColorSpace>("colorSpace");
        if (!space) return std::unexpected(std::move(space.error()));
        // Two layers: the outer one fails when the argument cannot be read, the inner one is empty
        // when no fill was given. Only the inner one is passed on.
        auto fill = call.optional_arg<image::RgbaColor>("fillColor");
        if (!fill) return std::unexpected(std::move(fill.error()));
        return create_blank_project(images, store, *width, *height, *space, *fill);
      });
  (void)dispatcher.register_command(
      "get_blank_canvas_asset_meta", [&images, store](CommandCall& call) -> CommandResult {
        auto width = call.arg<uint32_t>("width");
        if (!width) return std::unexpected(std::move(width.error()));
        auto height = call.arg<uint32_t>("height");
        if (!height) return std::unexpected(std::move(height.error()));
        auto fill = call.optional_arg<image::RgbaColor>("fillColor");
        if (!fill) return std::unexpected(std::move(fill.error()));
        auto meta = get_blank_canvas_asset_meta(images, store, *width, *height, *fill);
        if (!meta) return std::unexpected(std::move(meta.error()));
        return shell::Answer::from_json_text(qj::to_text(*meta));
      });
  (void)dispatcher.register_bytes(
      "resize_canvas_extend",
      [&images, services](CommandCall& call) -> std::expected<shell::Bytes, std::string> {
        auto width = call.arg<uint32_t>("width");
        if (!width) return std::unexpected(std::move(width.error()));
        auto height = call.arg<uint32_t>("height");
        if (!height) return std::unexpected(std::move(height.error()));
        auto anchor = call.text("anchor");
        if (!anchor) return std::unexpected(std::move(anchor.error()));
        auto mode = call.text("fillMode");
        if (!mode) return std::unexpected(std::move(mode.error()));
        // Taken as text here, whereas the blank-project command reads `fillColor` as a finished
        // colour. `resize_canvas_extend` parses it, and only if the mode needs it.
        auto fill = call.optional_text("fillColor");
        if (!fill) return std::unexpected(std::move(fill.error()));
        return resize_canvas_extend(images, services, *width, *height, *anchor, *mode, *fill);
      });
  (void)dispatcher.register_json(
      "set_canvas_background",
      [&images, services](CommandCall& call) -> std::expected<json::Value, std::string> {
        // No colour is a valid request and reaches the image state as an empty optional.
        auto color = call.optional_arg<image::RgbaColor>("color");
        if (!color) return std::unexpected(std::move(color.error()));
        if (auto set = set_canvas_background(images, services, *color); !set) {
          return std::unexpected(std::move(set.error()));
        }
        return json::Value();
      });
}

}  // namespace quorvane::commands
