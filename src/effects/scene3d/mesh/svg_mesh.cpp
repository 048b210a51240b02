#include <algorithm>

#include "effects/scene3d/mesh/text_mesh.h"
#include "image/svg_document.h"

namespace quorvane::effects::scene3d {

// The SVG reader parses and draws documents but hands out no path geometry, so the outlines
// of an SVG document cannot be extruded yet: the document is checked and the item fails
// with a message of its own instead of drawing nothing.
std::expected<SceneMesh, std::string> build_svg_item_mesh(std::span<const uint8_t> bytes, const qj::Value&) {
  auto tree = utils::parse_svg_tree(bytes);
  if (!tree) return std::unexpected(tree.error());
  return std::unexpected(std::string("SVG mesh outlines are not supported in this build"));
}

}  // namespace quorvane::effects::scene3d
