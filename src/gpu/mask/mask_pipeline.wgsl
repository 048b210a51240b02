// Shared transient-mask pipeline. Mirrors the CPU mask pipeline (effects/mask) for
// GPU-resident effects on f32 masks from 0 to 1: `derive_mask` packed pixels to a mask,
// `process_mask` one stage, `combine_mask` two masks to one, `composite_solid`,
// `apply_alpha_mask` and `scalar_to_rgba` pixels and a mask to pixels. Each entry point
// binds its own group index; all take the same parameter block.

struct MaskPipelineParams {
  width: u32,
  height: u32,
  mode: u32,
  radius: u32,
  low: f32,
  high: f32,
  opacity: f32,
  placement: u32,
  dx: i32,
  dy: i32,
  _pad0: u32,
  _pad1: u32,
  color: vec4<f32>,
};

const SOURCE_ALPHA: u32 = 0u;
const OP_OFFSET: u32 = 1u;
const OP_DILATE: u32 = 2u;
const OP_ERODE: u32 = 3u;
const OP_THRESHOLD: u32 = 4u;
const OP_SMOOTHSTEP: u32 = 5u;
const OP_SOBEL: u32 = 6u;
const OP_INVERT: u32 = 7u;
const OP_BOX_BLUR_X: u32 = 8u;
const OP_BOX_BLUR_Y: u32 = 9u;
const OP_REMAP: u32 = 10u;
const COMBINE_MAX: u32 = 1u;
const COMBINE_MIN: u32 = 2u;
const PLACEMENT_OVER_SOURCE: u32 = 1u;

@group(0) @binding(0) var<uniform> derive_params: MaskPipelineParams;
@group(0) @binding(1) var<storage, read> derive_in: array<u32>;
@group(0) @binding(2) var<storage, read_write> derive_out: array<f32>;

@group(1) @binding(0) var<uniform> op_params: MaskPipelineParams;
@group(1) @binding(1) var<storage, read> op_in: array<f32>;
@group(1) @binding(2) var<storage, read_write> op_out: array<f32>;

@group(2) @binding(0) var<uniform> comp_params: MaskPipelineParams;
@group(2) @binding(1) var<storage, read> comp_source: array<u32>;
@group(2) @binding(2) var<storage, read> comp_mask: array<f32>;
@group(2) @binding(3) var<storage, read_write> comp_out: array<u32>;

@group(3) @binding(0) var<uniform> comb_params: MaskPipelineParams;
@group(3) @binding(1) var<storage, read> comb_a: array<f32>;
@group(3) @binding(2) var<storage, read> comb_b: array<f32>;
@group(3) @binding(3) var<storage, read_write> comb_out: array<f32>;

fn unpack_unit(word: u32) -> vec4<f32> {
  return vec4<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu),
                   f32(word >> 24u)) / 255.0;
}

fn pack_unit(c: vec4<f32>) -> u32 {
  let v = vec4<u32>(clamp(c * 255.0 + vec4<f32>(0.5), vec4<f32>(0.0), vec4<f32>(255.0)));
  return v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}

@compute @workgroup_size(16, 16, 1)
fn derive_mask(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= derive_params.width || id.y >= derive_params.height) { return; }
  let i = id.y * derive_params.width + id.x;
  let p = unpack_unit(derive_in[i]);
  if (derive_params.mode == SOURCE_ALPHA) {
    derive_out[i] = p.a;
  } else {
    let y = 0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b;
    derive_out[i] = floor(y * p.a * 255.0) / 255.0;
  }
}

fn op_at(x: i32, y: i32) -> f32 {
  return op_in[u32(y) * op_params.width + u32(x)];
}

fn inside(x: i32, y: i32) -> bool {
  return x >= 0 && y >= 0 && x < i32(op_params.width) && y < i32(op_params.height);
}

@compute @workgroup_size(16, 16, 1)
fn process_mask(@builtin(global_invocation_id) id: vec3<u32>) {
  let w = op_params.width;
  let h = op_params.height;
  if (id.x >= w || id.y >= h) { return; }
  let x = i32(id.x);
  let y = i32(id.y);
  let v = op_at(x, y);
  var res = v;
  // A radius of w + h already reaches every pixel of the mask (as a disc and as a box), so a
  // wider one gives the same result; the bound keeps r and r * r in range.
  let r = i32(min(op_params.radius, w + h));
  let r_sq = u32(r) * u32(r);
  switch (op_params.mode) {
    case OP_OFFSET: {
      let sx = x - op_params.dx;
      let sy = y - op_params.dy;
      res = 0.0;
      if (inside(sx, sy)) { res = op_at(sx, sy); }
    }
    case OP_DILATE, OP_ERODE: {
      let dilate = op_params.mode == OP_DILATE;
      var acc = 1.0;
      if (dilate) { acc = 0.0; }
      let y0 = max(y - r, 0);
      let y1 = min(y + r, i32(h) - 1);
      for (var sy = y0; sy <= y1; sy = sy + 1) {
        let dy = sy - y;
        for (var sx = max(x - r, 0); sx <= min(x + r, i32(w) - 1); sx = sx + 1) {
          let dx = sx - x;
          if (u32(dx * dx + dy * dy) <= r_sq) {
            if (dilate) { acc = max(acc, op_at(sx, sy)); } else { acc = min(acc, op_at(sx, sy)); }
          }
        }
      }
      res = acc;
    }
    case OP_THRESHOLD: {
      res = select(0.0, 1.0, v >= op_params.low);
    }
    case OP_SMOOTHSTEP: {
      if (op_params.low >= op_params.high) {
        res = select(0.0, 1.0, v >= op_params.low);
      } else {
        let t = clamp((v - op_params.low) / (op_params.high - op_params.low), 0.0, 1.0);
        res = t * t * (3.0 - 2.0 * t);
      }
    }
    case OP_SOBEL: {
      res = 0.0;
      if (x > 0 && y > 0 && x < i32(w) - 1 && y < i32(h) - 1) {
        let tl = op_at(x - 1, y - 1);
        let t = op_at(x, y - 1);
        let tr = op_at(x + 1, y - 1);
        let l = op_at(x - 1, y);
        let rr = op_at(x + 1, y);
        let bl = op_at(x - 1, y + 1);
        let b = op_at(x, y + 1);
        let br = op_at(x + 1, y + 1);
        let gx = -tl + tr - 2.0 * l + 2.0 * rr - bl + br;
        let gy = -tl - 2.0 * t - tr + bl + 2.0 * b + br;
        res = sqrt(gx * gx + gy * gy) / 4.0;
      }
    }
    case OP_INVERT: {
      res = 1.0 - v;
    }
    case OP_BOX_BLUR_X: {
      let x0 = max(x - r, 0);
      let x1 = min(x + r, i32(w) - 1);
      var sum = 0.0;
      for (var sx = x0; sx <= x1; sx = sx + 1) { sum = sum + op_at(sx, y); }
      res = sum / f32(x1 - x0 + 1);
    }
    case OP_BOX_BLUR_Y: {
      let y0 = max(y - r, 0);
      let y1 = min(y + r, i32(h) - 1);
      var sum = 0.0;
      for (var sy = y0; sy <= y1; sy = sy + 1) { sum = sum + op_at(x, sy); }
      res = sum / f32(y1 - y0 + 1);
    }
    case OP_REMAP: {
      let span = max(op_params.high - op_params.low, 1.0 / 255.0);
      let m = clamp((v - op_params.low) / span, 0.0, 1.0);
      res = select(m, 1.0 - m, op_params.placement != 0u);
    }
    default: {
      res = v;
    }
  }
  op_out[id.y * w + id.x] = clamp(res, 0.0, 1.0);
}

@compute @workgroup_size(16, 16, 1)
fn combine_mask(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= comb_params.width || id.y >= comb_params.height) { return; }
  let i = id.y * comb_params.width + id.x;
  let a = comb_a[i];
  let b = comb_b[i];
  var res = max(a - b, 0.0);
  if (comb_params.mode == COMBINE_MAX) { res = max(a, b); }
  if (comb_params.mode == COMBINE_MIN) { res = min(a, b); }
  comb_out[i] = res;
}

@compute @workgroup_size(16, 16, 1)
fn composite_solid(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= comp_params.width || id.y >= comp_params.height) { return; }
  let i = id.y * comp_params.width + id.x;
  let src = unpack_unit(comp_source[i]);
  let e = clamp(comp_mask[i], 0.0, 1.0) * clamp(comp_params.opacity, 0.0, 1.0);
  let c = comp_params.color.rgb;
  if (comp_params.placement == PLACEMENT_OVER_SOURCE) {
    // The colour over the source, both straight: a half-transparent source counts by its
    // alpha (an opaque one mixes by the mask alone); nothing drawn keeps the pixel.
    let a = e + src.a * (1.0 - e);
    let blended = (c * e + src.rgb * src.a * (1.0 - e)) / max(a, 1e-6);
    let mixed = select(blended, src.rgb, a * 255.0 < 0.5);
    comp_out[i] = pack_unit(vec4<f32>(select(mixed, c * e + src.rgb * (1.0 - e), src.a >= 1.0), a));
  } else {
    // The source over the colour, both straight: divided by the alpha it ends with (an
    // alpha that rounds to 0 gives transparent black).
    let k = 1.0 - src.a;
    let a = src.a + e * k;
    let mixed = src.rgb * src.a + c * e * k;
    let visible = a * 255.0 >= 0.5;
    comp_out[i] = pack_unit(vec4<f32>(select(vec3<f32>(0.0), mixed / max(a, 1e-6), visible), a));
  }
}

@compute @workgroup_size(16, 16, 1)
fn apply_alpha_mask(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= comp_params.width || id.y >= comp_params.height) { return; }
  let i = id.y * comp_params.width + id.x;
  let src = unpack_unit(comp_source[i]);
  comp_out[i] = pack_unit(vec4<f32>(src.rgb, src.a * clamp(comp_mask[i], 0.0, 1.0)));
}

@compute @workgroup_size(16, 16, 1)
fn scalar_to_rgba(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= comp_params.width || id.y >= comp_params.height) { return; }
  let i = id.y * comp_params.width + id.x;
  let s = clamp(comp_mask[i], 0.0, 1.0) * 255.0;
  var b = floor(s);
  if (s - b >= 0.5) { b = b + 1.0; }
  let v = u32(b);
  comp_out[i] = v | (v << 8u) | (v << 16u) | (255u << 24u);
}
