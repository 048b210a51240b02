// In-memory JPEG encoding and decoding of 8-bit greyscale (1 component) or RGB (3) samples,
// rows without padding. Failures give false with the codec's own message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::effects::compression_codec {

bool encode(const uint8_t* samples, uint32_t width, uint32_t height, int components,
            uint8_t quality, std::vector<uint8_t>& out, std::string& error);

// Decodes to `components` per pixel whatever the file holds; `width` and `height` are the
// decoded size.
bool decode(const std::vector<uint8_t>& bytes, int components, std::vector<uint8_t>& out,
            uint32_t& width, uint32_t& height, std::string& error);

}  // namespace quorvane::effects::compression_codec
