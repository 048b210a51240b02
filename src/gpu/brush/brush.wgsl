// One gesture of the brush effect: each pixel takes the strongest dab of the run listed in
// its grid cell (a later dab wins a tie) and composites it over the running image by the
// dab's mode; erasing restores the unpainted base.

struct BrushRunParams {
  width: u32,
  height: u32,
  grid_w: u32,
  grid_h: u32,
  cell_size: f32,
  _p0: f32,
  _p1: f32,
  _p2: f32,
};

struct Dab {
  geom: vec4<f32>,   // cx, cy, inv_size, bbox_half
  color: vec4<f32>,  // r, g, b, alpha
  rot: vec4<f32>,    // cos, sin, hardness, 0
  tags: vec4<u32>,   // shape, mode, 0, 0
};

@group(0) @binding(0) var<uniform> params: BrushRunParams;
@group(0) @binding(1) var<storage, read> current: array<u32>;
@group(0) @binding(2) var<storage, read> base: array<u32>;
@group(0) @binding(3) var<storage, read> dabs: array<Dab>;
@group(0) @binding(4) var<storage, read> cell_offsets: array<u32>;
@group(0) @binding(5) var<storage, read> cell_indices: array<u32>;
@group(0) @binding(6) var<storage, read_write> out_pixels: array<u32>;

fn unpack(p: u32) -> vec4<f32> {
  return vec4<f32>(f32(p & 255u), f32((p >> 8u) & 255u), f32((p >> 16u) & 255u), f32(p >> 24u)) / 255.0;
}

fn pack(c: vec4<f32>) -> u32 {
  let v = vec4<u32>(clamp(floor(c * 255.0 + vec4<f32>(0.5)), vec4<f32>(0.0), vec4<f32>(255.0)));
  return v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let x = f32(id.x);
  let y = f32(id.y);
  let col = u32(x / params.cell_size);
  let row = u32(y / params.cell_size);
  var best_a = 0.0;
  var best = 0u;
  var found = false;
  if (col < params.grid_w && row < params.grid_h) {
    let cell = row * params.grid_w + col;
    for (var k = cell_offsets[cell]; k < cell_offsets[cell + 1u]; k = k + 1u) {
      let d = dabs[cell_indices[k]];
      let dx = x - d.geom.x;
      let dy = y - d.geom.y;
      if (abs(dx) > d.geom.w || abs(dy) > d.geom.w) { continue; }
      var dist = sqrt(dx * dx + dy * dy) * d.geom.z;
      if (d.tags.x == 1u) {
        dist = max(abs(dx * d.rot.x + dy * d.rot.y), abs(dy * d.rot.x - dx * d.rot.y)) * d.geom.z;
      }
      var coverage = 1.0;
      if (dist <= 0.0) {
        coverage = 1.0;
      } else if (dist >= 1.0) {
        continue;
      } else if (dist > d.rot.z) {
        let t = (dist - d.rot.z) / max(1.0 - d.rot.z, 0.000001);
        coverage = 1.0 - t * t * t * (t * (6.0 * t - 15.0) + 10.0);
        if (coverage <= 0.0) { continue; }
      }
      let a = coverage * d.color.w;
      if (a <= 0.0001) { continue; }
      if (a >= best_a) {
        best_a = a;
        best = cell_indices[k];
        found = true;
      }
    }
  }
  let packed = current[index];
  if (!found || best_a <= 0.0001) {
    out_pixels[index] = packed;
    return;
  }
  let d = dabs[best];
  let a = best_a;
  var c = unpack(packed);
  switch (d.tags.y) {
    case 1u: { c = c * (1.0 - a) + unpack(base[index]) * a; }
    case 2u: { c = vec4<f32>(min(c.rgb + vec3<f32>(0.5 * a), vec3<f32>(1.0)), c.a); }
    case 3u: { c = vec4<f32>(c.rgb * (1.0 - 0.5 * a), c.a); }
    case 4u: {
      let l = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
      c = vec4<f32>(c.rgb + (vec3<f32>(l) - c.rgb) * 0.7 * a, c.a);
    }
    default: {
      c = vec4<f32>(d.color.rgb * a + c.rgb * (1.0 - a), 1.0 - (1.0 - c.a) * (1.0 - a));
    }
  }
  out_pixels[index] = pack(c);
}
