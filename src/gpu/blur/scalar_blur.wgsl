// Blurs of scalar f32 fields with weights the caller normalised: `main` along one axis
// with clamp-to-edge taps, `directional` along (dx, dy) with bilinear taps. The programs
// never normalise.

struct ScalarBlurParams {
  width: u32,
  height: u32,
  radius: u32,
  axis: u32,
};

struct ScalarDirParams {
  width: u32,
  height: u32,
  radius: u32,
  _pad0: u32,
  dx: f32,
  dy: f32,
  _pad1: f32,
  _pad2: f32,
};

@group(0) @binding(0) var<uniform> params: ScalarBlurParams;
@group(0) @binding(1) var<storage, read> in_field: array<f32>;
@group(0) @binding(2) var<storage, read> weights: array<f32>;
@group(0) @binding(3) var<storage, read_write> out_field: array<f32>;

@group(0) @binding(0) var<uniform> dir_params: ScalarDirParams;
@group(0) @binding(1) var<storage, read> dir_in: array<f32>;
@group(0) @binding(2) var<storage, read> dir_w: array<f32>;
@group(0) @binding(3) var<storage, read_write> dir_out: array<f32>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let r = i32(params.radius);
  let last_x = i32(params.width) - 1;
  let last_y = i32(params.height) - 1;
  var acc = 0.0;
  for (var k = -r; k <= r; k = k + 1) {
    var x = i32(id.x);
    var y = i32(id.y);
    if (params.axis == 0u) {
      x = clamp(x + k, 0, last_x);
    } else {
      y = clamp(y + k, 0, last_y);
    }
    acc = acc + weights[u32(k + r)] * in_field[u32(y) * params.width + u32(x)];
  }
  out_field[id.y * params.width + id.x] = acc;
}

fn dir_tap(x: u32, y: u32) -> f32 {
  return dir_in[y * dir_params.width + x];
}

fn dir_sample(px: f32, py: f32) -> f32 {
  let fx = clamp(px, 0.0, f32(dir_params.width - 1u));
  let fy = clamp(py, 0.0, f32(dir_params.height - 1u));
  let x0 = u32(floor(fx));
  let y0 = u32(floor(fy));
  let x1 = min(x0 + 1u, dir_params.width - 1u);
  let y1 = min(y0 + 1u, dir_params.height - 1u);
  let tx = fx - f32(x0);
  let ty = fy - f32(y0);
  let a = dir_tap(x0, y0);
  let b = dir_tap(x1, y0);
  let c = dir_tap(x0, y1);
  let d = dir_tap(x1, y1);
  let top = a + (b - a) * tx;
  let bottom = c + (d - c) * tx;
  return top + (bottom - top) * ty;
}

@compute @workgroup_size(16, 16, 1)
fn directional(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= dir_params.width || id.y >= dir_params.height) { return; }
  let r = i32(dir_params.radius);
  var acc = 0.0;
  for (var k = -r; k <= r; k = k + 1) {
    let fk = f32(k);
    acc = acc + dir_w[u32(k + r)] *
                    dir_sample(f32(id.x) + dir_params.dx * fk, f32(id.y) + dir_params.dy * fk);
  }
  dir_out[id.y * dir_params.width + id.x] = acc;
}
