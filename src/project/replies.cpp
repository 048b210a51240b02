/*
 * Each writer wraps the caller's string in a short-lived compact output and lets the record's
 * description drive the JSON text.
 */
#include "project/replies.h"

namespace quorvane::project {

void write_audio_input_device_info(const AudioInputDeviceInfo& device, std::string& out) {
  qj::TextOutput w(out, qj::Layout::compact);
  qj::write_to(device, w);
}
void write_puppet_warp_mesh_triangle(const PuppetWarpMeshTriangle& triangle, std::string& out) {
  qj::TextOutput w(out, qj::Layout::compact);
  qj::write_to(triangle, w);
}

}  // namespace quorvane::project
