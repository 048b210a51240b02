// Bloom mosh and block mosh: a flow field from the source (along its edges or from Perlin
// noise, `build_field`), the source's summed brightness when colours decay toward it
// (`reduce_source_luma`, `reduce_luma_sums`), then warp steps along the field (`warp_step`),
// per pixel or per square block with an optional bevel. Composed behind mosh_field.wgsl.

struct FieldParams {
  width: u32,
  height: u32,
  mode: u32,
  noise_seed: u32,
  inv_scale: f32,
  flow_off_x: f32,
  flow_off_y: f32,
  _pad0: f32,
};

struct StepParams {
  width: u32,
  height: u32,
  _pad0: u32,
  _pad1: u32,
  amount: f32,
  trail: f32,
  bloom_decay: f32,
  mean_luma: f32,
  block_size: f32,
  bevel: f32,
  _pad2: f32,
  _pad3: f32,
};

@group(0) @binding(0) var<uniform> fp: FieldParams;
@group(0) @binding(1) var<uniform> sp: StepParams;
@group(0) @binding(2) var<storage, read> src_pixels: array<u32>;
@group(0) @binding(3) var<storage, read_write> field: array<f32>;
@group(0) @binding(4) var<storage, read> read_pixels: array<u32>;
@group(0) @binding(5) var<storage, read_write> write_pixels: array<u32>;
@group(0) @binding(6) var<storage, read_write> luma_sum: array<f32>;
@group(0) @binding(7) var<storage, read> reduce_input: array<f32>;

var<workgroup> partial: array<f32, 256>;

@compute @workgroup_size(16, 16, 1)
fn build_field(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= fp.width || id.y >= fp.height) { return; }
  var vec = vec2<f32>(0.0);
  if (fp.mode == 1u) {
    let n = mosh_perlin2(f32(id.x) * fp.inv_scale + fp.flow_off_x,
                         f32(id.y) * fp.inv_scale + fp.flow_off_y);
    let angle = n * 6.28318530718;
    vec = vec2<f32>(cos(angle), sin(angle));
  } else {
    vec = mosh_edge_vector(i32(id.x), i32(id.y));
  }
  let i = id.y * fp.width + id.x;
  field[2u * i] = vec.x;
  field[2u * i + 1u] = vec.y;
}

fn reduce_partial(lid: u32) {
  workgroupBarrier();
  for (var stride = 128u; stride > 0u; stride = stride / 2u) {
    if (lid < stride) { partial[lid] = partial[lid] + partial[lid + stride]; }
    workgroupBarrier();
  }
}

// The reductions run one workgroup per 256 entries; past 65535 workgroups the host spreads
// them over rows of the dispatch, so the workgroup's place in the sequence is row-major.
fn reduce_group(wid: vec3<u32>, groups: vec3<u32>) -> u32 {
  return wid.y * groups.x + wid.x;
}

@compute @workgroup_size(256, 1, 1)
fn reduce_source_luma(@builtin(local_invocation_index) lid: u32,
                      @builtin(workgroup_id) wid: vec3<u32>,
                      @builtin(num_workgroups) groups: vec3<u32>) {
  let group = reduce_group(wid, groups);
  let count = fp.width * fp.height;
  let i = group * 256u + lid;
  var value = 0.0;
  if (i < count) { value = luma_of(channels(src_pixels[i])); }
  partial[lid] = value;
  reduce_partial(lid);
  if (lid == 0u && group * 256u < count) { luma_sum[group] = partial[0]; }
}

@compute @workgroup_size(256, 1, 1)
fn reduce_luma_sums(@builtin(local_invocation_index) lid: u32,
                    @builtin(workgroup_id) wid: vec3<u32>,
                    @builtin(num_workgroups) groups: vec3<u32>) {
  let group = reduce_group(wid, groups);
  let i = group * 256u + lid;
  var value = 0.0;
  if (i < fp.width) { value = reduce_input[i]; }
  partial[lid] = value;
  reduce_partial(lid);
  if (lid == 0u && group * 256u < fp.width) { luma_sum[group] = partial[0]; }
}

fn read_at(x: u32, y: u32) -> vec4<f32> {
  return channels(read_pixels[y * sp.width + x]);
}

@compute @workgroup_size(16, 16, 1)
fn warp_step(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= sp.width || id.y >= sp.height) { return; }
  let b = sp.block_size;
  var cell = id.y * sp.width + id.x;
  if (b > 1.0) {
    let bx = min(floor(f32(id.x) / b) * b + b / 2.0, f32(sp.width - 1u));
    let by = min(floor(f32(id.y) / b) * b + b / 2.0, f32(sp.height - 1u));
    cell = u32(by) * sp.width + u32(bx);
  }
  let d = vec2<f32>(field[2u * cell], field[2u * cell + 1u]) * sp.amount;
  let sx = clamp(f32(id.x) + d.x, 0.0, f32(sp.width - 1u));
  let sy = clamp(f32(id.y) + d.y, 0.0, f32(sp.height - 1u));
  let x0 = u32(floor(sx));
  let y0 = u32(floor(sy));
  let x1 = min(x0 + 1u, sp.width - 1u);
  let y1 = min(y0 + 1u, sp.height - 1u);
  let tx = sx - f32(x0);
  let ty = sy - f32(y0);
  let p00 = read_at(x0, y0);
  let top = p00 + (read_at(x1, y0) - p00) * tx;
  let p01 = read_at(x0, y1);
  let bottom = p01 + (read_at(x1, y1) - p01) * tx;
  let warped = top + (bottom - top) * ty;
  let prev = read_at(id.x, id.y);
  var value = prev * (1.0 - sp.trail) + warped * sp.trail;
  if (sp.bloom_decay > 0.0) {
    let mean = luma_sum[0] / max(1.0, f32(sp.width * sp.height));
    value = vec4<f32>(value.xyz + (vec3<f32>(mean) - value.xyz) * sp.bloom_decay, value.w);
  }
  if (sp.bevel > 0.0 && b > 1.0) {
    let lx = (f32(id.x) - floor(f32(id.x) / b) * b) / b;
    let ly = (f32(id.y) - floor(f32(id.y) / b) * b) / b;
    let shade = sp.bevel * 90.0 * ((0.5 - lx) + (0.5 - ly));
    value = vec4<f32>(clamp(value.xyz + vec3<f32>(shade), vec3<f32>(0.0), vec3<f32>(255.0)),
                      value.w);
  }
  let o = vec4<u32>(clamp(value + vec4<f32>(0.5), vec4<f32>(0.0), vec4<f32>(255.0)));
  write_pixels[index_of(id)] = o.x | (o.y << 8u) | (o.z << 16u) | (o.w << 24u);
}

fn index_of(id: vec3<u32>) -> u32 {
  return id.y * sp.width + id.x;
}
