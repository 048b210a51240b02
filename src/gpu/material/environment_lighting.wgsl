// Environment lighting of the mesh shading programs. With a sampled environment the light comes
// from two equirectangular textures: `environment_specular_texture`, whose mip level i is
// prefiltered for roughness i / highest level, and the diffuse `environment_irradiance_texture`,
// both read through `environment_sampler` (repeat across u, clamp at the poles). Without one it
// comes from the built-in studio: a graded sky over a warm floor with a bright horizon band,
// three softboxes, a dark flag behind the subject and the scene's key light, blurred towards
// grey as the surface roughens.
//
// The program that includes this module declares the three bindings and provides
//   environment_settings() -> vec4<f32>: intensity; rotation about the vertical axis in
//     radians; the highest specular level; 1 when a sampled environment is bound, else 0;
//   environment_key_light() -> vec4<f32>: direction towards the key light, its intensity;
//   environment_key_colour() -> vec3<f32>: the key light's linear colour.

const kEnvironmentTau: f32 = 6.28318531;
const kEnvironmentPi: f32 = 3.14159265;

fn environment_is_sampled() -> bool { return environment_settings().w >= 0.5; }

// Whether the surrounding adds any light: the studio always does, a sampled environment
// only with a positive intensity.
fn environment_lights() -> bool { return !environment_is_sampled() || environment_settings().x > 0.0; }

fn environment_unit(d: vec3<f32>) -> vec3<f32> { return d / max(length(d), 0.000001); }

// The angle of a unit direction about the vertical axis, 0 straight up and down (where the
// arctangent of the device is undefined), as the CPU map lookups' atan2 gives it.
fn environment_azimuth(r: vec3<f32>) -> f32 {
  if (r.x == 0.0 && r.z == 0.0) { return 0.0; }
  return atan2(r.x, r.z);
}

// The map coordinate of a direction, turned about the vertical axis by the rotation.
fn environment_uv(d: vec3<f32>) -> vec2<f32> {
  let a = environment_settings().y;
  let c = cos(a);
  let s = sin(a);
  let r = environment_unit(vec3<f32>(d.x * c - d.z * s, d.y, d.x * s + d.z * c));
  let u = fract(0.5 + environment_azimuth(r) / kEnvironmentTau);
  let v = clamp(acos(clamp(r.y, -1.0, 1.0)) / kEnvironmentPi, 0.0, 1.0);
  return vec2<f32>(u, v);
}

// ---- The built-in studio ----

// The studio's colours are given sRGB-encoded.
fn studio_colour(c: vec3<f32>) -> vec3<f32> {
  let lo = c / 12.92;
  let hi = pow((c + vec3<f32>(0.055)) / 1.055, vec3<f32>(2.4));
  return select(hi, lo, c <= vec3<f32>(0.04045));
}

fn studio_lobe(d: vec3<f32>, towards: vec3<f32>, power: f32) -> f32 {
  return pow(max(dot(d, normalize(towards)), 0.0), power);
}

const kStudioKeyBox = vec3<f32>(-0.64, 0.44, 0.62);
const kStudioRimBox = vec3<f32>(0.68, 0.38, 0.52);
const kStudioTopBox = vec3<f32>(0.0, 0.9, -0.22);
const kStudioFlag = vec3<f32>(-0.2, 0.08, -0.98);

// The light arriving from direction d for a surface of roughness r.
fn studio_radiance(direction: vec3<f32>, roughness: f32) -> vec3<f32> {
  let d = environment_unit(direction);
  let r = clamp(roughness, 0.0, 1.0);
  let up = clamp(d.y * 0.5 + 0.5, 0.0, 1.0);
  let sky = mix(studio_colour(vec3<f32>(0.028, 0.032, 0.038)), studio_colour(vec3<f32>(0.48, 0.58, 0.72)), up);
  let ground = mix(studio_colour(vec3<f32>(0.08, 0.075, 0.068)), studio_colour(vec3<f32>(0.34, 0.32, 0.28)), up);
  let side = 1.0 - abs(d.y);
  var c = mix(mix(ground, sky, up), studio_colour(vec3<f32>(0.86, 0.78, 0.62)), side * side * 0.32);
  c = c + studio_colour(vec3<f32>(1.0, 0.96, 0.88)) * studio_lobe(d, kStudioKeyBox, 44.0) * 2.4;
  c = c + studio_colour(vec3<f32>(0.72, 0.86, 1.0)) * studio_lobe(d, kStudioRimBox, 64.0) * 1.8;
  c = c + studio_colour(vec3<f32>(0.9, 0.95, 1.0)) * studio_lobe(d, kStudioTopBox, 18.0) * 0.75;
  c = mix(c, studio_colour(vec3<f32>(0.015, 0.017, 0.02)), studio_lobe(d, kStudioFlag, 10.0) * 0.5);
  let key = environment_key_light();
  let k = max(dot(d, environment_unit(key.xyz)), 0.0);
  let glint = pow(k, mix(160.0, 8.0, r)) * (2.6 - 1.7 * r) + pow(k, mix(36.0, 4.0, r)) * r * 0.35;
  c = c + environment_key_colour() * glint * clamp(key.w, 0.0, 10.0);
  return mix(c, studio_colour(vec3<f32>(0.42, 0.43, 0.43)), r * 0.82);
}

// The diffuse light the studio gives a surface facing n.
fn studio_irradiance(normal: vec3<f32>) -> vec3<f32> {
  let n = environment_unit(normal);
  let up = clamp(n.y * 0.5 + 0.5, 0.0, 1.0);
  let side = 1.0 - abs(n.y);
  var c = mix(studio_colour(vec3<f32>(0.18, 0.17, 0.15)), studio_colour(vec3<f32>(0.42, 0.50, 0.62)), up);
  c = c + studio_colour(vec3<f32>(0.72, 0.58, 0.38)) * side * side * 0.18;
  c = c + studio_colour(vec3<f32>(1.0, 0.96, 0.88)) * studio_lobe(n, kStudioKeyBox, 1.0) * 0.42;
  c = c + studio_colour(vec3<f32>(0.72, 0.86, 1.0)) * studio_lobe(n, kStudioRimBox, 1.0) * 0.30;
  c = c + studio_colour(vec3<f32>(0.9, 0.95, 1.0)) * studio_lobe(n, kStudioTopBox, 1.0) * 0.10;
  return c;
}

// ---- Lookups the shading calls ----

// The prefiltered light from direction d at roughness r, `footprint` the angle the
// direction sweeps across one pixel: the level the roughness asks for, no sharper than the
// footprint, and never below about level 1.35 for near-mirrors (a small bright panel would
// otherwise strobe between frames).
fn environment_specular(d: vec3<f32>, r: f32, footprint: f32) -> vec3<f32> {
  if (!environment_is_sampled()) { return studio_radiance(d, r); }
  let e = environment_settings();
  let max_mip = max(e.z, 0.0);
  let width = f32(textureDimensions(environment_specular_texture, 0).x);
  let footprint_mip = max(log2(max(footprint * width / kEnvironmentTau, 1.0)), 0.0);
  let smooth_floor = mix(1.35, 0.0, smoothstep(0.055, 0.18, r));
  let mip = clamp(max(max(clamp(r, 0.0, 1.0) * max_mip, footprint_mip), smooth_floor), 0.0, max_mip);
  return textureSampleLevel(environment_specular_texture, environment_sampler, environment_uv(d), mip).rgb *
         max(e.x, 0.0);
}

fn environment_irradiance(n: vec3<f32>) -> vec3<f32> {
  if (!environment_is_sampled()) { return studio_irradiance(n); }
  return textureSampleLevel(environment_irradiance_texture, environment_sampler, environment_uv(n), 0.0).rgb *
         max(environment_settings().x, 0.0);
}

// The light a sheen lobe gathers around the reflection of v about n.
fn environment_sheen_radiance(n: vec3<f32>, v: vec3<f32>, footprint: f32) -> vec3<f32> {
  if (!environment_is_sampled()) { return studio_radiance(reflect(-v, n), 0.72); }
  return mix(environment_irradiance(n), environment_specular(reflect(-v, n), 0.76, footprint), 0.42);
}

// The surrounding itself as the camera sees it (the environment background): the sampled
// map's base level; nothing without one.
fn environment_background(d: vec3<f32>) -> vec3<f32> {
  if (!environment_is_sampled()) { return vec3<f32>(0.0); }
  return textureSampleLevel(environment_specular_texture, environment_sampler, environment_uv(d), 0.0).rgb *
         max(environment_settings().x, 0.0);
}
