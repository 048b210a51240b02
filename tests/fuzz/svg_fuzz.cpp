// deps: qv_image
// max_len: 32768
// libFuzzer target for SVG: any bytes are sniffed (with and without an ".svg" name) and
// parsed; a document that parses has a positive, finite size and draws into a small buffer.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_checks.h"
#include "image/svg_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::image;
  using fuzz_checks::require;
  const std::span<const uint8_t> bytes(data, size);
  (void)sniff_image_kind(bytes, "");
  (void)sniff_image_kind(bytes, "drawing.svg");
  auto tree = parse_svg_tree(bytes);
  if (!tree) {
    require(tree.error().starts_with("Couldn't parse SVG: "), "parse errors are named");
    return 0;
  }
  const float w = tree->width(), h = tree->height();
  require(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0, "size positive and finite");
  const double scale = 32.0 / std::max(w, h);
  const auto pixels = tree->render_premultiplied(32, 32, scale);
  require(pixels.size() == 32u * 32u * 4u, "the buffer holds every pixel");
  return 0;
}
