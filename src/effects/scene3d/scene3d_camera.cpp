/*
 * Turns orbit angles and a distance into the eye position and three perpendicular unit axes, and
 * light angles into a direction, with small vector helpers on float triples. Cases that would
 * leave an axis without length are caught before the basis is returned.
 */
#include "effects/scene3d/scene3d_camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvane::effects {

namespace {

using V3 = Scene3DVec3;

V3 add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 sub(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 mul(V3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
V3 cross(V3 a, V3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 normalise(V3 a) {
  const float l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return l <= 1e-6f ? V3{} : mul(a, 1.0f / l);
}
float radians(float degrees) { return degrees * std::numbers::pi_v<float> / 180.0f; }

}  // namespace

Scene3DCameraBasis scene3d_camera_basis(const Scene3DOrbitCamera& cam) {
  Scene3DCameraBasis b;
  // The floor keeps the value above zero: a fov of 90 gives 1, a fov of 0 gives 0.0001.
  b.tanHalfFov = std::max(std::tan(radians(cam.fov) * 0.5f), 0.0001f);
  const float yaw = radians(cam.yaw);
  const float pitch = std::clamp(radians(cam.pitch), -1.5533430f, 1.5533430f);
  const V3 target{cam.targetX, cam.targetY, cam.targetZ};
  V3 pos = add(target, mul(V3{std::sin(yaw) * std::cos(pitch), std::sin(pitch),
                              std::cos(yaw) * std::cos(pitch)},
                           cam.distance));
  // Distance 0 puts the eye on the target; with the target at the origin, the nudge makes forward
  // (0, 0, -1) instead of zero.
  if (pos == target) pos[2] += 0.001f;
  const V3 forward = normalise(sub(target, pos));
  V3 right = normalise(cross(forward, V3{0, 1, 0}));
  // A forward that is zero or parallel to the y axis has no cross product, so x stands in.
  if (right == V3{}) right = {1, 0, 0};
  V3 up = normalise(cross(right, forward));
  // Roll turns right and up about forward: at 90 degrees right becomes the old up, and up the old
  // right negated.
  if (std::fabs(cam.roll) > 0.0001f) {
    const float c = std::cos(radians(cam.roll)), s = std::sin(radians(cam.roll));
    const V3 r2 = normalise(add(mul(right, c), mul(up, s)));
    const V3 u2 = normalise(sub(mul(up, c), mul(right, s)));
    right = r2;
    up = u2;
  }
  b.position = pos;
  b.right = right;
  b.up = up;
  b.forward = forward;
  return b;
}

Scene3DVec3 scene3d_light_direction(float yaw, float pitch) {
  const float a = radians(yaw), e = radians(pitch);
  return normalise(V3{std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e)});
}

}  // namespace quorvane::effects
