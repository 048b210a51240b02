// The orbit camera of a 3D scene as a position and an orthonormal basis, shared by the image
// plane and the mesh raster. Angles are degrees; pitch is held within ±89°, so a camera
// looking straight down still has a right axis. Vectors of length at most 1e-6 normalise to
// zero.
#pragma once

#include <array>

#include "effects/scene3d/scene3d_scene.h"

namespace quorvane::effects {

using Scene3DVec3 = std::array<float, 3>;

struct Scene3DCameraBasis {
  Scene3DVec3 position{};
  Scene3DVec3 right{};
  Scene3DVec3 up{};
  Scene3DVec3 forward{};
  float tanHalfFov = 0.0001f;
};

Scene3DCameraBasis scene3d_camera_basis(const Scene3DOrbitCamera& camera);

// The unit direction towards a light at azimuth `yaw` and elevation `pitch` (degrees).
Scene3DVec3 scene3d_light_direction(float yaw, float pitch);

}  // namespace quorvane::effects
