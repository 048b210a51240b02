#pragma once
// The canvas commands of the editor: blank canvases and blank projects (with their PNG asset),
// the blank-canvas asset metadata, canvas resize without scaling (anchor and fill mode) and the
// canvas background colour.
//
// Binary answers are the 9-byte `RawImageHeader` (width u32, height u32, colour-space byte:
// 0 sRGB, 1 Display P3; little-endian) followed by the RGBA8 pixels. Commands that edit the
// canvas in place mark the open project modified after releasing the image state's lock and
// ignore a failure to do so.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"
#include "image/image_state.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

// "#rrggbb" or "#rrggbbaa" (leading "#" optional, any number of them; either case) as red,
// green, blue, alpha; alpha 255 with six digits.
std::expected<image::RgbaColor, std::string> parse_canvas_fill_colour(std::string_view text);

std::vector<uint8_t> raw_image_answer(const image::RgbaFrame& frame, image::ColorSpace space);

// What the canvas commands need of the project manager.
struct CanvasServices {
  // Marks the open project modified; none when no project manager exists in this build.
  std::function<std::expected<void, std::string>()> set_project_dirty_flag;
};

// Encodes the pixels as PNG with the colour space's information and stores them as
// "blank-canvas-solid.png" (a fill given) or "blank-canvas-transparent.png".
std::expected<records::AssetMeta, std::string> store_blank_canvas_asset(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, image::ColorSpace space,
    const std::optional<image::RgbaColor>& fill, const quorvane::assets::AssetStore& store);

// The command bodies, callable without the dispatcher.
std::expected<std::pair<uint32_t, uint32_t>, std::string> create_blank_canvas(
    image::ImageStateManager& images, uint32_t width, uint32_t height, image::ColorSpace space);
std::expected<std::vector<uint8_t>, std::string> create_blank_project(
    image::ImageStateManager& images, const quorvane::assets::AssetStore& store, uint32_t width,
    uint32_t height, image::ColorSpace space, std::optional<image::RgbaColor> fill);
std::expected<records::AssetMeta, std::string> get_blank_canvas_asset_meta(
    const image::ImageStateManager& images, const quorvane::assets::AssetStore& store, uint32_t width,
    uint32_t height, std::optional<image::RgbaColor> fill);
std::expected<std::vector<uint8_t>, std::string> resize_canvas_extend(
    image::ImageStateManager& images, const CanvasServices& services, uint32_t width,
    uint32_t height, std::string_view anchor, std::string_view fill_mode,
    const std::optional<std::string>& fill_color);
std::expected<void, std::string> set_canvas_background(image::ImageStateManager& images,
                                                       const CanvasServices& services,
                                                       std::optional<image::RgbaColor> color);

void register_canvas_commands(shell::Dispatcher& dispatcher, image::ImageStateManager& images,
                              const quorvane::assets::AssetStore& store, CanvasServices services = {});

}  // namespace quorvane::commands
