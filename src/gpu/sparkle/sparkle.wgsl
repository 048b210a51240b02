// Star-filter glints added onto a frame: each pixel sums the glow of the sparkles listed in
// the 3 x 3 grid cells around its own (the cell side is at least the largest radius), tints
// it and adds it to red, green and blue; alpha is kept.

struct SparkleParams {
  width: u32,
  height: u32,
  grid_width: u32,
  grid_height: u32,
  cell_size: f32,
  sparkle_count: u32,
  shape: u32,
  intensity_scale: f32,
  color_r: f32,
  color_g: f32,
  color_b: f32,
  angle: f32,
};

@group(0) @binding(0) var<uniform> params: SparkleParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> sparkles: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read> cells: array<u32>;
@group(0) @binding(4) var<storage, read> cell_indices: array<u32>;
@group(0) @binding(5) var<storage, read_write> out_pixels: array<u32>;

fn ray(v: f32) -> f32 {
  return pow(abs(v), 28.0);
}

fn contribution(s: vec4<f32>, p: vec2<f32>) -> f32 {
  let delta = p - s.xy;
  let d = max(length(delta), 0.000001);
  let n = d / max(s.z, 1.0);
  if (n > 1.0) { return 0.0; }
  let q = n / 0.18;
  let core = 1.0 / (1.0 + q * q);
  if (params.shape == 3u) { return core; }
  let c = cos(params.angle);
  let sn = sin(params.angle);
  let dir = vec2<f32>(c * delta.x + sn * delta.y, -sn * delta.x + c * delta.y) / d;
  var rays = ray(dir.x) + ray(dir.y);
  if (params.shape == 1u) {
    rays = ray(dir.x) + ray(dot(dir, vec2<f32>(0.5, 0.8660254))) +
           ray(dot(dir, vec2<f32>(-0.5, 0.8660254)));
  } else if (params.shape == 2u) {
    rays = rays + 0.7 * (ray(dot(dir, vec2<f32>(0.70710678, 0.70710678))) +
                         ray(dot(dir, vec2<f32>(0.70710678, -0.70710678))));
  }
  let fade = (1.0 - n) * (1.0 - n) * (1.0 - smoothstep(0.65, 1.0, n));
  return core + rays * fade;
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let packed = in_pixels[index];
  let p = vec2<f32>(f32(id.x) + 0.5, f32(id.y) + 0.5);
  let cx = i32(floor(p.x / params.cell_size));
  let cy = i32(floor(p.y / params.cell_size));
  var sum = 0.0;
  for (var gy = cy - 1; gy <= cy + 1; gy = gy + 1) {
    if (gy < 0 || gy >= i32(params.grid_height)) { continue; }
    for (var gx = cx - 1; gx <= cx + 1; gx = gx + 1) {
      if (gx < 0 || gx >= i32(params.grid_width)) { continue; }
      let cell = u32(gy) * params.grid_width + u32(gx);
      let start = cells[cell * 2u];
      let count = cells[cell * 2u + 1u];
      for (var k = 0u; k < count; k = k + 1u) {
        let s = sparkles[cell_indices[start + k]];
        sum = sum + s.w * contribution(s, p);
      }
    }
  }
  let add = sum * params.intensity_scale * vec3<f32>(params.color_r, params.color_g, params.color_b);
  let rgb = vec3<f32>(f32(packed & 255u), f32((packed >> 8u) & 255u),
                      f32((packed >> 16u) & 255u)) / 255.0;
  let o = vec3<u32>(clamp(rgb + add, vec3<f32>(0.0), vec3<f32>(1.0)) * 255.0);
  out_pixels[index] = o.x | (o.y << 8u) | (o.z << 16u) | (packed & 0xFF000000u);
}
