// DC block shift: per-block colour errors that persist along sheared block-lines (the
// JPEG DC-prediction error), added to every pixel of the block. Integer arithmetic except
// the line-and-step to block mapping, written as the CPU path writes it.
//
// offsets: four i32 per entry (r, g, b, 0); entries 0 .. blocks_x * blocks_y - 1 hold each
// block's final offset, the entries behind them one carry per line.

struct Params {
  width: u32,
  height: u32,
  block_size: u32,
  blocks_x: u32,
  blocks_y: u32,
  error_rate_q: u32,
  error_amp: i32,
  reset_each_row: u32,
  seed: u32,
  block_major_x: u32,
  block_forward: u32,
  block_n_lines: u32,
  block_slope: f32,
  block_line_off: f32,
  _pad0: u32,
  _pad1: u32,
};

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> offsets: array<i32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

fn dc_hash(a: u32, b: u32, seed: u32) -> u32 {
  var h = a * 0x27d4eb2du + b * 0x9e3779b9u + seed * 0x85ebca6bu;
  h = h ^ (h >> 15u);
  h = h * 0x85ebca6bu;
  h = h ^ (h >> 13u);
  h = h * 0xc2b2ae35u;
  h = h ^ (h >> 16u);
  return h;
}

fn block_error(bx: u32, by: u32) -> vec3<i32> {
  if ((dc_hash(bx, by, params.seed) & 0xffffu) >= params.error_rate_q) {
    return vec3<i32>(0);
  }
  let r = (i32(dc_hash(bx, by, params.seed ^ 0x1111u) & 0xffu) - 128) * params.error_amp / 128;
  let g = (i32(dc_hash(bx, by, params.seed ^ 0x2222u) & 0xffu) - 128) * params.error_amp / 128;
  let b = (i32(dc_hash(bx, by, params.seed ^ 0x3333u) & 0xffu) - 128) * params.error_amp / 128;
  return vec3<i32>(r, g, b);
}

fn major_len() -> u32 {
  return select(params.blocks_y, params.blocks_x, params.block_major_x == 1u);
}

// The block (x, y) a line visits at a step, or x = 0xffffffff when the step is off the grid.
fn block_at(line: u32, step: u32) -> vec2<u32> {
  let major_count = major_len();
  let minor_count = select(params.blocks_x, params.blocks_y, params.block_major_x == 1u);
  let major = select(major_count - 1u - step, step, params.block_forward == 1u);
  let m = floor(f32(line) - params.block_line_off + params.block_slope * f32(major) + 0.5);
  if (!(m >= 0.0) || m >= f32(minor_count)) {
    return vec2<u32>(0xffffffffu, 0u);
  }
  let minor = u32(m);
  return select(vec2<u32>(minor, major), vec2<u32>(major, minor), params.block_major_x == 1u);
}

fn carry_index(line: u32) -> u32 {
  return (params.blocks_x * params.blocks_y + line) * 4u;
}

@compute @workgroup_size(64)
fn line_totals(@builtin(global_invocation_id) id: vec3<u32>) {
  let line = id.x;
  if (line >= params.block_n_lines) {
    return;
  }
  var total = vec3<i32>(0);
  for (var step = 0u; step < major_len(); step = step + 1u) {
    let b = block_at(line, step);
    if (b.x != 0xffffffffu) {
      total = total + block_error(b.x, b.y);
    }
  }
  let i = carry_index(line);
  offsets[i] = total.x;
  offsets[i + 1u] = total.y;
  offsets[i + 2u] = total.z;
  offsets[i + 3u] = 0;
}

@compute @workgroup_size(1)
fn carry_scan() {
  var running = vec3<i32>(0);
  for (var line = 0u; line < params.block_n_lines; line = line + 1u) {
    let i = carry_index(line);
    let total = vec3<i32>(offsets[i], offsets[i + 1u], offsets[i + 2u]);
    offsets[i] = running.x;
    offsets[i + 1u] = running.y;
    offsets[i + 2u] = running.z;
    running = running + total;
  }
}

@compute @workgroup_size(64)
fn scan(@builtin(global_invocation_id) id: vec3<u32>) {
  let line = id.x;
  if (line >= params.block_n_lines) {
    return;
  }
  var off = vec3<i32>(0);
  if (params.reset_each_row == 0u) {
    let i = carry_index(line);
    off = vec3<i32>(offsets[i], offsets[i + 1u], offsets[i + 2u]);
  }
  for (var step = 0u; step < major_len(); step = step + 1u) {
    let b = block_at(line, step);
    if (b.x == 0xffffffffu) {
      continue;
    }
    off = off + block_error(b.x, b.y);
    let i = (b.y * params.blocks_x + b.x) * 4u;
    offsets[i] = off.x;
    offsets[i + 1u] = off.y;
    offsets[i + 2u] = off.z;
  }
}

@compute @workgroup_size(16, 16)
fn recompose(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) {
    return;
  }
  let p = id.y * params.width + id.x;
  let bx = min(id.x / params.block_size, params.blocks_x - 1u);
  let by = min(id.y / params.block_size, params.blocks_y - 1u);
  let i = (by * params.blocks_x + bx) * 4u;
  let word = in_pixels[p];
  let r = clamp(i32(word & 0xffu) + offsets[i], 0, 255);
  let g = clamp(i32((word >> 8u) & 0xffu) + offsets[i + 1u], 0, 255);
  let b = clamp(i32((word >> 16u) & 0xffu) + offsets[i + 2u], 0, 255);
  out_pixels[p] = u32(r) | (u32(g) << 8u) | (u32(b) << 16u) | (word & 0xff000000u);
}
