#pragma once
// Palette extraction: a small set of representative colours of an RGBA8 frame, as "#rrggbb"
// texts ordered dark to light. "kmeans" clusters with a fixed-seed k-means++ and at most 24
// Lloyd iterations; any other method name runs a median cut. Both read a subsample of at most
// 131071 pixels and leave out pixels with alpha 8 or less. The same input always gives the
// same palette. The two front-end commands read the current source image or sent bytes.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_state.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

// count 0 acts as 1 and counts above 256 as 256. A frame with no sampled pixel gives
// "#000000" and "#ffffff".
std::expected<std::vector<std::string>, std::string> extract_palette(std::span<const uint8_t> rgba,
                                                                     uint32_t width,
                                                                     uint32_t height,
                                                                     uint32_t count,
                                                                     std::string_view method);

void register_palette_commands(shell::Dispatcher& dispatcher, image::ImageStateManager& images);

}  // namespace quorvane::commands
