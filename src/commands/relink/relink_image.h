#pragma once
// Relinking the project's canvas image: a replacement file decoded for a preview, and made
// the canvas source of `ImageStateManager`.
//
//   read_project_relink_image {path}                 -> raw image body, colour-space byte 1
//   commit_project_relink_image {path, projectId?}   -> raw image body of the new canvas
//
// Raw image body: width and height as unsigned 32-bit little-endian numbers, one colour-space
// byte (0 sRGB, 1 Display P3), then the RGBA8 pixels; the page receives it as
// application/octet-stream.
//
// A commit reads the canvas generation first, decodes on the blocking pool with no lock
// held, then takes the project lock and, under it, the image state's lock twice: once to
// read the canvas's size, colour space and generation, once to install the new pixels if
// the generation has not moved meanwhile. Between the two the replacement is checked,
// converted to the canvas's colour space and fitted to its size (centred, transparent
// edges) in a staging state of its own. The asset store, the project document and its dirty
// flag are never touched.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/image_state.h"
#include "state/project_manager.h"

namespace quorvane::commands::relink {

// RGBA8 pixels in Display P3, rows top to bottom without padding.
struct RelinkImage {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Opens the file as a relink media file, reads it whole (at most 536870912 bytes), imports
// it into a scratch asset store of its own and decodes it to Display P3.
std::expected<RelinkImage, std::string> decode_relink_image(const std::string& path);

// The 9-byte header followed by the pixel bytes unchanged.
std::vector<uint8_t> pack_raw_image_response(std::span<const uint8_t> pixels, uint32_t width,
                                             uint32_t height, uint8_t color_space);

// The replacement made ready for a canvas: its size checked under the name "Replacement
// source", converted to sRGB for an sRGB canvas, and fitted to the canvas's size (centred,
// transparent where it does not reach, cropped where it overhangs) in a staging state of its
// own.
std::expected<image::RgbaFrame, std::string> fit_relink_replacement(
    RelinkImage image, const image::ImageStateManager::CanvasFacts& canvas);

struct RelinkImageStates {
  state::ProjectManager& projects;
  image::ImageStateManager& images;
};

std::expected<std::vector<uint8_t>, std::string> read_project_relink_image(
    const std::string& path);
std::expected<std::vector<uint8_t>, std::string> commit_project_relink_image(
    RelinkImageStates states, const std::string& path,
    const std::optional<std::string>& project_id);

// For tests: runs on the blocking thread after each commit's decode, before the commit goes
// on, so that a test can change the canvas while a decode is held back. Empty by default.
void set_commit_decode_hook(std::function<void()> hook);

}  // namespace quorvane::commands::relink
