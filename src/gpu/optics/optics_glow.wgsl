// The optics glow program: bright masks and per-channel highlight energy from a packed RGBA8
// frame, the weighted sum of blurred scalar fields, and the composite that puts the light
// back. Colour maths is linear light; alpha passes through from the input. Composed behind
// the "color-alpha" and "optics-energy" fragments.

struct GlowParams {
  width: u32,
  height: u32,
  mode_id: u32,
  quality_model: u32,
  threshold: f32,
  falloff: f32,
  intensity: f32,
  veil_w: f32,
  tint_r: f32,
  tint_g: f32,
  tint_b: f32,
  softness: f32,
};

@group(0) @binding(0) var<uniform> bm_params: GlowParams;
@group(0) @binding(1) var<storage, read> bm_in: array<u32>;
@group(0) @binding(2) var<storage, read_write> bm_out: array<f32>;

@group(0) @binding(0) var<uniform> bp_params: GlowParams;
@group(0) @binding(1) var<storage, read> bp_in: array<u32>;
@group(0) @binding(2) var<storage, read_write> bp_r: array<f32>;
@group(0) @binding(3) var<storage, read_write> bp_g: array<f32>;
@group(0) @binding(4) var<storage, read_write> bp_b: array<f32>;

@group(0) @binding(0) var<uniform> ac_params: GlowParams;
@group(0) @binding(1) var<storage, read> ac_in: array<f32>;
@group(0) @binding(2) var<storage, read_write> ac_acc: array<f32>;

@group(0) @binding(0) var<uniform> co_params: GlowParams;
@group(0) @binding(1) var<storage, read> co_in: array<u32>;
@group(0) @binding(2) var<storage, read> field_a: array<f32>;
@group(0) @binding(3) var<storage, read> field_b: array<f32>;
@group(0) @binding(4) var<storage, read> field_c: array<f32>;
@group(0) @binding(5) var<storage, read_write> co_out: array<u32>;

@group(0) @binding(0) var<uniform> eh_params: GlowParams;
@group(0) @binding(1) var<storage, read> eh_in: array<u32>;
@group(0) @binding(2) var<storage, read_write> eh_out: array<vec4<f32>>;

@group(0) @binding(0) var<uniform> ec_params: GlowParams;
@group(0) @binding(1) var<storage, read> ec_in: array<u32>;
@group(0) @binding(2) var<storage, read> ec_core: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read> ec_tail: array<vec4<f32>>;
@group(0) @binding(4) var<storage, read_write> ec_out: array<u32>;

fn unpack(word: u32) -> vec4<f32> {
  return vec4<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu),
                   f32(word >> 24u)) / 255.0;
}

fn pack_channel(c: f32) -> u32 {
  return u32(clamp(floor(c * 255.0 + 0.5), 0.0, 255.0));
}

fn pack(c: vec4<f32>) -> u32 {
  return pack_channel(c.r) | (pack_channel(c.g) << 8u) | (pack_channel(c.b) << 16u) |
         (pack_channel(c.a) << 24u);
}

fn srgb_to_linear_channel(v: f32) -> f32 {
  let c = clamp(v, 0.0, 1.0);
  if (c <= 0.04045) { return c / 12.92; }
  return pow((c + 0.055) / 1.055, 2.4);
}

fn linear_to_srgb_channel(v: f32) -> f32 {
  let c = clamp(v, 0.0, 1.0);
  if (c <= 0.0031308) { return c * 12.92; }
  return 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

fn srgb_to_linear(c: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(srgb_to_linear_channel(c.r), srgb_to_linear_channel(c.g),
                   srgb_to_linear_channel(c.b));
}

fn linear_to_srgb(c: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(linear_to_srgb_channel(c.r), linear_to_srgb_channel(c.g),
                   linear_to_srgb_channel(c.b));
}

fn perceptual_threshold_to_linear(t: f32) -> f32 {
  return srgb_to_linear_channel(clamp(t, 0.0, 1.0));
}

fn linear_luminance(c: vec3<f32>) -> f32 {
  return dot(c, vec3<f32>(0.2126, 0.7152, 0.0722));
}

fn screen_linear(src: vec3<f32>, add: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(1.0) - (vec3<f32>(1.0) - src) * (vec3<f32>(1.0) - add);
}

@compute @workgroup_size(16, 16, 1)
fn bright_mask(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= bm_params.width || id.y >= bm_params.height) { return; }
  let idx = id.y * bm_params.width + id.x;
  let px = unpack(bm_in[idx]);
  let luma = linear_luminance(srgb_to_linear(px.rgb));
  let t = perceptual_threshold_to_linear(bm_params.threshold);
  let lift = clamp((luma - t) / max(1.0 - t, 0.001), 0.0, 1.0);
  bm_out[idx] = pow(lift, max(bm_params.falloff, 0.001)) * px.a;
}

@compute @workgroup_size(16, 16, 1)
fn bright_pass(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= bp_params.width || id.y >= bp_params.height) { return; }
  let idx = id.y * bp_params.width + id.x;
  let px = unpack(bp_in[idx]);
  let lin = srgb_to_linear(px.rgb);
  let t = perceptual_threshold_to_linear(bp_params.threshold);
  var e: vec3<f32>;
  if (bp_params.quality_model >= 1u) {
    let knee_width = max(bp_params.softness, 0.001) * max(1.0 - t, 0.001);
    e = eq_highlight_excess(lin, t, knee_width);
  } else {
    let lo = t * (1.0 - bp_params.softness);
    let hi = max(t, lo + 0.001);
    e = lin * smoothstep(lo, hi, linear_luminance(lin));
  }
  bp_r[idx] = e.r * px.a;
  bp_g[idx] = e.g * px.a;
  bp_b[idx] = e.b * px.a;
}

@compute @workgroup_size(16, 16, 1)
fn accumulate(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= ac_params.width || id.y >= ac_params.height) { return; }
  let idx = id.y * ac_params.width + id.x;
  ac_acc[idx] = ac_acc[idx] + ac_in[idx] * ac_params.intensity;
}

@compute @workgroup_size(16, 16, 1)
fn composite(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= co_params.width || id.y >= co_params.height) { return; }
  let idx = id.y * co_params.width + id.x;
  let src = unpack(co_in[idx]);
  let s = srgb_to_linear(src.rgb);
  let t = srgb_to_linear(vec3<f32>(co_params.tint_r, co_params.tint_g, co_params.tint_b));
  let k = co_params.intensity;
  let a = field_a[idx];
  let b = field_b[idx];
  let c = field_c[idx];
  var result: vec3<f32>;
  switch (co_params.mode_id) {
    case 1u: {
      let spread = vec3<f32>(t.r * clamp(a, 0.0, 1.0), t.g * clamp(b, 0.0, 1.0),
                             t.b * clamp(b, 0.0, 1.0));
      result = clamp(s + spread * k, vec3<f32>(0.0), vec3<f32>(1.0));
    }
    case 2u: {
      let add = clamp(vec3<f32>(a * t.r, b * t.g, c * t.b) * k, vec3<f32>(0.0), vec3<f32>(1.0));
      result = screen_linear(s, add);
    }
    case 3u: {
      let m = clamp(a, 0.0, 1.5);
      let g = clamp(b, 0.0, 1.5);
      let col = mix(t, vec3<f32>(1.0), smoothstep(0.45, 0.95, m));
      let add = clamp(min(col * m + t * (0.45 * g), vec3<f32>(1.0)), vec3<f32>(0.0), vec3<f32>(1.0));
      result = s + (screen_linear(s, add) - s) * k;
    }
    case 4u: {
      let modulation = mix(vec3<f32>(1.0), t, clamp(co_params.veil_w, 0.0, 1.0));
      let light = clamp(vec3<f32>(a, b, c) * modulation * k, vec3<f32>(0.0), vec3<f32>(1.0));
      result = screen_linear(s, light);
    }
    default: {
      let m = clamp(a + b * co_params.veil_w, 0.0, 1.0);
      result = s + (screen_linear(s, vec3<f32>(m)) - s) * k;
    }
  }
  co_out[idx] = pack(vec4<f32>(linear_to_srgb(result), src.a));
}

// The highlight as a premultiplied linear colour: it keeps its own chroma.
@compute @workgroup_size(16, 16, 1)
fn enhanced_highlight(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= eh_params.width || id.y >= eh_params.height) { return; }
  let idx = id.y * eh_params.width + id.x;
  let px = unpack(eh_in[idx]);
  let lin = eq_srgb_to_linear(px.rgb);
  let t = eq_srgb_to_linear_channel(clamp(eh_params.threshold, 0.0, 1.0));
  let knee_width = max(eh_params.softness, 0.001) * max(1.0 - t, 0.001);
  let e = eq_highlight_excess(lin, t, knee_width);
  eh_out[idx] = vec4<f32>(e * px.a, px.a);
}

// Core and tail light mixed by the tail share (`falloff`), tinted by `veil_w`, screened on.
@compute @workgroup_size(16, 16, 1)
fn enhanced_composite(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= ec_params.width || id.y >= ec_params.height) { return; }
  let idx = id.y * ec_params.width + id.x;
  let px = unpack(ec_in[idx]);
  let s = eq_srgb_to_linear(px.rgb);
  let energy = mix(ec_core[idx].rgb, ec_tail[idx].rgb, clamp(ec_params.falloff, 0.0, 1.0));
  let t = eq_srgb_to_linear(vec3<f32>(ec_params.tint_r, ec_params.tint_g, ec_params.tint_b));
  let modulation = mix(vec3<f32>(1.0), t, clamp(ec_params.veil_w, 0.0, 1.0));
  let light = max(energy * modulation * ec_params.intensity, vec3<f32>(0.0));
  let result = eq_screen_linear(s, light);
  ec_out[idx] = pack(vec4<f32>(eq_linear_to_srgb(result), px.a));
}
