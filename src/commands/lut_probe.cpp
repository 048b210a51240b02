/*
 * Loads a cube file in full to answer a short summary of it. The command handler reads the path,
 * `probe_cube_file` fills the record, and the record becomes the JSON answer; a failure at either
 * step ends the call with its error text.
 */
#include "commands/lut_probe.h"

#include "effects/lut/cube/cube_parser.h"

namespace quorvane::commands {

std::expected<CubeFileInfo, std::string> probe_cube_file(const std::string& path) {
  auto lut = effects::lut::load_cube_lut(path);
  if (!lut) return std::unexpected(lut.error().to_string());
  // The title is moved out of the table, which is dropped on return. Any kind but one-dimensional
  // reports "3D".
  return CubeFileInfo{std::move(lut->title), lut->size,
                      lut->kind == effects::lut::CubeLutKind::one_d ? "1D" : "3D", path};
}

void register_lut_probe_command(shell::Dispatcher& dispatcher) {
  (void)dispatcher.register_command("probe_cube_file",
                                    [](shell::CommandCall& call) -> shell::CommandResult {
                                      auto path = call.text("path");
                                      if (!path) return std::unexpected(std::move(path.error()));
                                      auto info = probe_cube_file(*path);
                                      if (!info) return std::unexpected(std::move(info.error()));
                                      return shell::Answer::from_json_text(qj::to_text(*info));
                                    });
}

}  // namespace quorvane::commands
