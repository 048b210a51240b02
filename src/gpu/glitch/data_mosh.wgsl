// Data mosh: one motion vector per macroblock (`build_field`), then predicted-frame steps
// (`mosh_step`) that copy every block forward along its vector from the previous result, with
// a little ghosting, while seeded blocks snap back to the source as keyframe resets. Composed
// behind mosh_field.wgsl.

struct FieldParams {
  width: u32,
  height: u32,
  block_size: f32,
  mode: u32,
  noise_seed: u32,
  inv_scale: f32,
  flow_off_x: f32,
  flow_off_y: f32,
  cells_x: u32,
  cells_y: u32,
  _pad0: u32,
  _pad1: u32,
};

struct StepParams {
  width: u32,
  height: u32,
  block_size: f32,
  amount: f32,
  trail: f32,
  iframe_rate: f32,
  seed: u32,
  step_index: u32,
  cells_x: u32,
  cells_y: u32,
  _pad0: u32,
  _pad1: u32,
};

@group(0) @binding(0) var<uniform> fp: FieldParams;
@group(0) @binding(1) var<uniform> sp: StepParams;
@group(0) @binding(2) var<storage, read> src_pixels: array<u32>;
@group(0) @binding(3) var<storage, read_write> field: array<f32>;
@group(0) @binding(4) var<storage, read> prev_pixels: array<u32>;
@group(0) @binding(5) var<storage, read_write> write_pixels: array<u32>;

@compute @workgroup_size(8, 8, 1)
fn build_field(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= fp.cells_x || id.y >= fp.cells_y) { return; }
  var vec = vec2<f32>(0.0);
  if (fp.mode == 1u) {
    let n = mosh_perlin2(f32(id.x) * fp.inv_scale + fp.flow_off_x,
                         f32(id.y) * fp.inv_scale + fp.flow_off_y);
    let angle = n * 6.28318530718;
    vec = vec2<f32>(cos(angle), sin(angle));
  } else {
    let px = min(f32(id.x) * fp.block_size + fp.block_size / 2.0, f32(fp.width - 1u));
    let py = min(f32(id.y) * fp.block_size + fp.block_size / 2.0, f32(fp.height - 1u));
    vec = mosh_edge_vector(i32(px), i32(py));
  }
  let cell = id.y * fp.cells_x + id.x;
  field[2u * cell] = vec.x;
  field[2u * cell + 1u] = vec.y;
}

fn prev_at(x: u32, y: u32) -> vec4<f32> {
  return channels(prev_pixels[y * sp.width + x]);
}

@compute @workgroup_size(16, 16, 1)
fn mosh_step(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= sp.width || id.y >= sp.height) { return; }
  let index = id.y * sp.width + id.x;
  let cx = min(u32(f32(id.x) / sp.block_size), sp.cells_x - 1u);
  let cy = min(u32(f32(id.y) / sp.block_size), sp.cells_y - 1u);
  let salt = sp.seed * 2654435761u + sp.step_index * 40503u;
  var h = cx * 374761393u + cy * 668265263u + salt * 2246822519u;
  h = (h ^ (h >> 13u)) * 1274126177u;
  h = h ^ (h >> 16u);
  let coin = f32(h & 0xffffffu) / 16777215.0;
  if (coin < sp.iframe_rate) {
    write_pixels[index] = src_pixels[index];
    return;
  }
  let cell = cy * sp.cells_x + cx;
  let mv = vec2<f32>(field[2u * cell], field[2u * cell + 1u]) * sp.amount;
  let sx = clamp(f32(id.x) - mv.x, 0.0, f32(sp.width - 1u));
  let sy = clamp(f32(id.y) - mv.y, 0.0, f32(sp.height - 1u));
  let x0 = u32(floor(sx));
  let y0 = u32(floor(sy));
  let x1 = min(x0 + 1u, sp.width - 1u);
  let y1 = min(y0 + 1u, sp.height - 1u);
  let tx = sx - f32(x0);
  let ty = sy - f32(y0);
  let p00 = prev_at(x0, y0);
  let top = p00 + (prev_at(x1, y0) - p00) * tx;
  let p01 = prev_at(x0, y1);
  let bottom = p01 + (prev_at(x1, y1) - p01) * tx;
  let moved = top + (bottom - top) * ty;
  let here = prev_at(id.x, id.y);
  let value = vec4<u32>(clamp(here * sp.trail + moved * (1.0 - sp.trail) + vec4<f32>(0.5),
                              vec4<f32>(0.0), vec4<f32>(255.0)));
  write_pixels[index] = value.x | (value.y << 8u) | (value.z << 16u) | (value.w << 24u);
}
