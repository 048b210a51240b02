#pragma once
// SVG documents: recognising SVG bytes, parsing them into a render tree and rasterising them
// to a PNG whose long edge lies between 1024 and 4096 pixels.
//
// Parsing and drawing run on librsvg with the system's fonts (fontconfig, scanned once per
// process). Documents are parsed without a base location, so images referenced by a file
// path or a web address are never loaded; images embedded as data URLs are. Text that names
// no font family is set in the generic "serif" family.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::image {

// The parsed document with its size in user units (always positive and finite).
class SvgTree {
public:
  SvgTree(void* handle, float width, float height)
      : handle_(handle), width_(width), height_(height) {}
  ~SvgTree();
  SvgTree(SvgTree&& other) noexcept;
  SvgTree& operator=(SvgTree&&) = delete;
  SvgTree(const SvgTree&) = delete;
  float width() const { return width_; }
  float height() const { return height_; }
  // Draws the whole tree scaled by `scale` into a premultiplied RGBA buffer of w x h pixels.
  std::vector<uint8_t> render_premultiplied(uint32_t w, uint32_t h, double scale) const;

private:
  void* handle_;
  float width_, height_;
};

// Generic family table of the system font database.
struct GenericFontFamily {
  std::string_view generic;
  std::string_view family;
};
inline constexpr GenericFontFamily kGenericFontFamilies[] = {
    {"serif", "Times New Roman"}, {"sans-serif", "Arial"},      {"cursive", "Comic Sans MS"},
    {"fantasy", "Impact"},        {"monospace", "Courier New"},
};

// Builds the process-wide font configuration once (later calls are free).
void system_font_database();

// "Couldn't parse SVG: {error}" on failure.
std::expected<SvgTree, std::string> parse_svg_tree(std::span<const uint8_t> bytes);
// "Couldn't encode rasterised SVG: {error}" when the PNG writer fails; parse errors unchanged.
std::expected<std::vector<uint8_t>, std::string> rasterize_svg(std::span<const uint8_t> bytes);
// True when the bytes (with an optional file name) are an SVG document.
bool sniff_image_kind(std::span<const uint8_t> bytes, std::string_view file_name);

}  // namespace quorvane::image
