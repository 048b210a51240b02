/*
 * Turns a canvas size and warp parameters into the mesh's JSON text. The command handler decodes
 * the arguments and passes them to `puppet_warp_mesh_json`, which checks the size, derives the
 * pins, builds the mesh from them and streams it into one string. The first failure ends the
 * command and is answered as its error.
 */
#include "commands/puppet_warp_mesh_command.h"

#include "effects/puppet_warp/puppet_warp_mesh.h"
#include "json/output.h"

namespace quorvane::commands {

namespace {

// Writes three [x, y] pairs; `rest` and `deformed` both go through here, so their shapes stay
// alike.
void write_points(json::Output& out, const std::array<effects::PuppetPoint, 3>& points) {
  out.begin_array();
  for (const effects::PuppetPoint& p : points) {
    out.begin_array();
    out.f32(p.x);
    out.f32(p.y);
    out.end_array();
  }
  out.end_array();
}

}  // namespace

std::expected<std::string, std::string> puppet_warp_mesh_json(
    uint32_t width, uint32_t height, const effects::PuppetWarpParameters& params) {
  // The upper limit is tested before the lower one, so a 1 x 40000 canvas is an error, not an
  // empty mesh.
  if (width > kMaxPuppetCanvasSide || height > kMaxPuppetCanvasSide) {
    return std::unexpected(std::string(kPuppetCanvasTooLarge));
  }
  if (width < 2 || height < 2) return std::string("[]");
  const auto pins = effects::puppet_warp_pins(params.pins, width, height);
  const effects::PuppetMesh mesh = effects::build_puppet_warp_mesh(width, height, params, pins);
  std::string text;
  json::TextOutput out(text);
  out.begin_array();
  // Nothing is sorted here: the ascending depth-key order has to come from the mesh builder.
  for (const effects::PuppetMeshTriangle& t : mesh.triangles) {
    out.begin_object();
    out.key("rest");
    write_points(out, t.rest);
    out.key("deformed");
    write_points(out, t.deformed);
    out.key("depthKey");
    out.f32(t.depth_key);
    out.end_object();
  }
  out.end_array();
  return text;
}

void register_puppet_warp_mesh_command(shell::Dispatcher& dispatcher) {
  (void)dispatcher.register_command(
      "get_puppet_warp_mesh", [](shell::CommandCall& call) -> shell::CommandResult {
        auto width = call.arg<uint32_t>("width");
        if (!width) return std::unexpected(std::move(width.error()));
        auto height = call.arg<uint32_t>("height");
        if (!height) return std::unexpected(std::move(height.error()));
        auto params = call.arg<effects::PuppetWarpParameters>("params");
        if (!params) return std::unexpected(std::move(params.error()));
        auto text = puppet_warp_mesh_json(*width, *height, *params);
        if (!text) return std::unexpected(std::move(text.error()));
        return shell::Answer::from_json_text(std::move(*text));
      });
}

}  // namespace quorvane::commands
