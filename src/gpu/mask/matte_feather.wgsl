// Feathered matte: `derive_keep` computes the keep value of every pixel from a luma key or a
// colour key (the kernel id of the per-pixel block), `apply_keep` multiplies alpha by
// 1 - strength x (1 - keep) with the keep field blurred in between. Mirrors
// `effects::matte` (luma_keep_amount, color_keep_amount, keyed_alpha).

struct PerPixelParams {
  kernel_id: u32,
  width: u32,
  height: u32,
  _pad0: u32,
  params_a: vec4<f32>,
  params_b: vec4<f32>,
  params_c: vec4<f32>,
  params_d: vec4<f32>,
  params_e: vec4<f32>,
  params_f: vec4<f32>,
  params_g: vec4<f32>,
  params_h: vec4<f32>,
  params_i: vec4<f32>,
};

const KERNEL_COLOR_KEY: u32 = 32u;

@group(0) @binding(0) var<uniform> derive_params: PerPixelParams;
@group(0) @binding(1) var<storage, read> derive_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> derive_keep_field: array<f32>;

@group(1) @binding(0) var<uniform> apply_params: PerPixelParams;
@group(1) @binding(1) var<storage, read> apply_pixels: array<u32>;
@group(1) @binding(2) var<storage, read> apply_keep_field: array<f32>;
@group(1) @binding(3) var<storage, read_write> apply_out: array<u32>;

fn unpack_bytes(word: u32) -> vec4<f32> {
  return vec4<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu),
                   f32(word >> 24u));
}

fn lane(v: f32) -> u32 {
  return u32(max(v, 0.0) + 0.5);
}

fn luma_keep(rgb: vec3<f32>) -> f32 {
  let a = derive_params.params_a;
  var v = 0.2126 * rgb.r + 0.7152 * rgb.g + 0.0722 * rgb.b;
  let source = lane(a.x);
  if (source == 1u) { v = min(rgb.r, min(rgb.g, rgb.b)); }
  if (source == 2u) { v = max(rgb.r, max(rgb.g, rgb.b)); }
  if (source == 3u) { v = rgb.r; }
  if (source == 4u) { v = rgb.g; }
  if (source == 5u) { v = rgb.b; }
  let lo = a.z - a.w / 2.0;
  let hi = a.z + a.w / 2.0;
  var s = 0.0;
  if (abs(hi - lo) < 0.000001) {
    s = select(1.0, 0.0, v < lo);
  } else {
    s = smoothstep(lo, hi, v);
  }
  return select(s, 1.0 - s, lane(a.y) == 1u);
}

fn color_keep(rgb: vec3<f32>) -> f32 {
  let a = derive_params.params_a;
  let b = derive_params.params_b;
  let d = rgb - a.xyz;
  var distance = sqrt(d.r * d.r + d.g * d.g + d.b * d.b) / 1.7320508;
  let mode = lane(a.w);
  if (mode == 1u) {
    distance = sqrt(0.2126 * d.r * d.r + 0.7152 * d.g * d.g + 0.0722 * d.b * d.b);
  } else if (mode == 2u) {
    let cb = -0.168736 * d.r - 0.331264 * d.g + 0.5 * d.b;
    let cr = 0.5 * d.r - 0.418688 * d.g - 0.081312 * d.b;
    distance = sqrt(cb * cb + cr * cr) / 1.41421356;
  }
  let hi = b.x + b.y;
  var keyed = 0.0;
  if (abs(hi - b.x) < 0.000001) {
    keyed = select(0.0, 1.0, distance <= b.x);
  } else {
    keyed = 1.0 - smoothstep(b.x, hi, distance);
  }
  return select(1.0 - keyed, keyed, b.w != 0.0);
}

@compute @workgroup_size(16, 16, 1)
fn derive_keep(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= derive_params.width || id.y >= derive_params.height) { return; }
  let i = id.y * derive_params.width + id.x;
  let rgb = unpack_bytes(derive_pixels[i]).rgb / 255.0;
  var keep = 0.0;
  if (derive_params.kernel_id == KERNEL_COLOR_KEY) { keep = color_keep(rgb); } else { keep = luma_keep(rgb); }
  derive_keep_field[i] = clamp(keep, 0.0, 1.0);
}

@compute @workgroup_size(16, 16, 1)
fn apply_keep(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= apply_params.width || id.y >= apply_params.height) { return; }
  let i = id.y * apply_params.width + id.x;
  let src = unpack_bytes(apply_pixels[i]);
  let keep = clamp(apply_keep_field[i], 0.0, 1.0);
  var strength = apply_params.params_b.x;
  if (apply_params.kernel_id == KERNEL_COLOR_KEY) { strength = apply_params.params_b.z; }
  strength = clamp(strength, 0.0, 1.0);
  let res = vec4<f32>(src.rgb, src.a * (1.0 - strength * (1.0 - keep)));
  let v = vec4<u32>(clamp(res + vec4<f32>(0.5), vec4<f32>(0.0), vec4<f32>(255.0)));
  apply_out[i] = v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}
