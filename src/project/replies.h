// Elements of two command replies, written as compact JSON objects: an audio input device of
// list_audio_input_devices and a mesh triangle of get_puppet_warp_mesh. Numbers are 32-bit
// floats in their shortest form; a NaN or an infinity is written as null.
#pragma once

#include <array>
#include <string>

#include "json/record.h"

namespace quorvane::project {

namespace qj = quorvane::json;

struct AudioInputDeviceInfo {
  std::string id;
  std::string name;
  bool isDefault = false;
};
inline const auto& describe(qj::tag<AudioInputDeviceInfo>) {
  static const auto desc = qj::record<AudioInputDeviceInfo>("AudioInputDeviceInfo")
                               .field("id", &AudioInputDeviceInfo::id)
                               .field("name", &AudioInputDeviceInfo::name)
                               .field("isDefault", &AudioInputDeviceInfo::isDefault);
  return desc;
}

using MeshPoint = std::array<float, 2>;  // x, y

struct PuppetWarpMeshTriangle {
  std::array<MeshPoint, 3> rest;
  std::array<MeshPoint, 3> deformed;
  float depthKey = 0;
};
inline const auto& describe(qj::tag<PuppetWarpMeshTriangle>) {
  static const auto desc = qj::record<PuppetWarpMeshTriangle>("PuppetWarpMeshTriangle")
                               .field("rest", &PuppetWarpMeshTriangle::rest)
                               .field("deformed", &PuppetWarpMeshTriangle::deformed)
                               .field("depthKey", &PuppetWarpMeshTriangle::depthKey);
  return desc;
}

// Append one element to the reply text.
void write_audio_input_device_info(const AudioInputDeviceInfo& device, std::string& out);
void write_puppet_warp_mesh_triangle(const PuppetWarpMeshTriangle& triangle, std::string& out);

}  // namespace quorvane::project
